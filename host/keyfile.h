// Keys from key files, never from the command line, where every user of the
// machine can read them.
#ifndef KUZNECHIK_HOST_KEYFILE_H
#define KUZNECHIK_HOST_KEYFILE_H

#include <cstdint>
#include <string>

namespace host {

// Reads a 256-bit key from path ("-": standard input). The file holds
// exactly 32 raw bytes, or 64 hex digits (either case) with one optional
// line end (\n or \r\n). On anything else returns false with error saying
// what was wrong, its length or the position of a character that is no hex
// digit, and never anything of the key. The tool's copies of what it read
// are wiped before this returns; the caller wipes key after setup.
bool readkeyfile(const std::string &path, std::uint8_t key[32], std::string &error);

}  // namespace host

#endif
