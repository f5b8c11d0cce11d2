// The name of a refused system call, from libseccomp, which knows every
// call of every processor; the filter itself is the library's own
// (filter_linux.cpp).
#include <seccomp.h>

#include <cstdlib>
#include <string>

#include "hostlib/module/process/child.h"

namespace kuznechik::host {

std::string systemcallname(std::uint64_t number) {
    char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    if (name == nullptr) return "number " + std::to_string(number);
    std::string text(name);
    std::free(name);
    return text;
}

}  // namespace kuznechik::host
