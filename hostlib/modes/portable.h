// The modes' jobs as the module's process makes them again from their
// kind's parameters: the transform of a stream and the MAC.
#ifndef KUZNECHIK_HOSTLIB_PORTABLE_H
#define KUZNECHIK_HOSTLIB_PORTABLE_H

#include <kuznechik/host/modes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hostlib/system/pipeline.h"

namespace kuznechik::host {

// The transform of transformstream, from the parameters its job gave; null
// for parameters that no job gives.
std::unique_ptr<pipelinejob> maketransformjob(const std::vector<std::uint8_t> &parameters, const blockcipher &cipher);

// The MAC of computemac (it takes no parameters).
std::unique_ptr<pipelinejob> makemacjob(const blockcipher &cipher);

}  // namespace kuznechik::host

#endif
