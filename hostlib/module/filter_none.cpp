// The module's process without a system-call filter, for builds without
// libseccomp: the process boundary, the closed descriptors and the limits
// still hold.
#include "hostlib/module/filter.h"
#include "hostlib/module/process.h"

namespace kuznechik::host {

filterprogram makefilter(filterstage, int, int) { return {}; }

bool loadfilter(const filterprogram &) { return false; }

std::string systemcallname(std::uint64_t number) { return "number " + std::to_string(number); }

}  // namespace kuznechik::host
