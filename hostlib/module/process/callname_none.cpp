// The name of a refused system call, for builds without libseccomp: its
// number.
#include <string>

#include "hostlib/module/process/child.h"

namespace kuznechik::host {

std::string systemcallname(std::uint64_t number) { return "number " + std::to_string(number); }

}  // namespace kuznechik::host
