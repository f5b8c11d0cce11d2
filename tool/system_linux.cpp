// The tool's system facts on Linux and other POSIX systems.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tool/system.h"

namespace kuznechik::tool {

bool stderristerminal() { return isatty(STDERR_FILENO) == 1; }

void writestderr(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string environmentvalue(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string installedmodule(const std::string &program) {
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    return program.substr(0, slash) + "/../lib/libkuznechik.so";
}

}  // namespace kuznechik::tool
