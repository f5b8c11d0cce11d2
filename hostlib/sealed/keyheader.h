// The keys of a version 1 header in one step: the cipher keyed with K,
// K_F derived from the header, the cipher keyed with K_F and the header's
// tag computed under it. Where the cipher is a module's process, all of it
// is one job there (kind header), one request instead of twelve round
// trips between the processes.
#ifndef KUZNECHIK_HOSTLIB_KEYHEADER_H
#define KUZNECHIK_HOSTLIB_KEYHEADER_H

#include <kuznechik/host/modes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hostlib/system/pipeline.h"

namespace kuznechik::host {

// Keys the cipher with K_F of key and the header's bytes 0-47, and writes
// the header tag under K_F to tag: what seal writes into bytes 48-63, and
// what open compares with them. The cipher stays keyed with K_F, for the
// records; a failure of the module's process is the status.
status keyheader(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t header[48],
                 std::uint8_t tag[16], workerpool &pool);

// The job of keyheader, in the module's process (it takes no parameters);
// null for any.
std::unique_ptr<pipelinejob> makeheaderjob(const std::vector<std::uint8_t> &parameters, const blockcipher &cipher);

}  // namespace kuznechik::host

#endif
