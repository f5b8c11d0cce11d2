// Reading a sealed file's header from its stream as a reader does, for
// opening and for inspecting: as many bytes as each field says, in order,
// stopping at the first refusal, so that a file of a later release is
// answered from its first unknown byte and a cut one from where it ends.
#ifndef KUZNECHIK_HOSTLIB_READHEADER_H
#define KUZNECHIK_HOSTLIB_READHEADER_H

#include <kuznechik/host/system.h>

#include <cstdint>
#include <vector>

namespace kuznechik::host {

// Reads the header from in into header, which ends up as long as the
// bytes read: bytes 0-15, then by the version byte the rest of version 1's
// 64 bytes, or version 2's salt, each stanza's kind byte and then the rest
// of that stanza, and the tag; then its fields are checked (checkheader,
// checkheader2). failedcheck with the reader's message, header then
// holding what was read up to the refusal; a failure of in is its own.
// When passphrase is set, a version 1 file is refused ("this file is
// sealed with a key file") as soon as its version byte is read.
status readheader(source &in, std::vector<std::uint8_t> &header, bool passphrase = false);

}  // namespace kuznechik::host

#endif
