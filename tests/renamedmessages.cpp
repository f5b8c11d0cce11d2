// The host tool with every message renamed: the same objects as
// kuznechikhost, and before main a rewriter that puts each message that
// failure makes (the library's and the tool's) in capitals after
// "RENAMED: ". Whatever the tool decides on a
// failure (an exit status, a hint, its own line instead, a quiet end) it
// must decide the same here, where no message has the text it had
// (renamed.sh).
#include <string>

#include "hostlib/system/status.h"

namespace {

std::string rename(const std::string &message) {
    std::string renamed = "RENAMED: ";
    for (const char c : message) renamed += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return renamed;
}

const bool renaming = (kuznechik::host::rewritemessages(rename), true);

}  // namespace
