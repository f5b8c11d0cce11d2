// Files to read, or standard input: what every system shares. Opening and
// reading, through the table of system calls, are inputfile_linux.cpp and
// inputfile_windows.cpp.
#include <kuznechik/host/files.h>

namespace kuznechik::host {

inputfile::~inputfile() { close(); }

long long inputfile::size() const {
    if (bytes < 0) return -1;
    return bytes > done ? bytes - done : 0;
}

}  // namespace kuznechik::host
