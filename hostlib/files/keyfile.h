// The parts of key files that differ between systems (keyfile_linux.cpp,
// keyfile_windows.cpp): reading a key file's bytes without leaving copies
// in buffers this library cannot wipe, the warning about a key file others
// can read, and the exclusive creation of a new one.
#ifndef KUZNECHIK_HOSTLIB_KEYFILE_H
#define KUZNECHIK_HOSTLIB_KEYFILE_H

#include <kuznechik/host/files.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuznechik::host {

// Reads a little more than the longest well-formed key file (64 hex digits
// and \r\n), so that a longer one is seen to be too long without reading it
// all.
constexpr std::size_t keytextlimit = 67;

// Reads up to limit bytes (keytextlimit for a key file; more for an
// identity file) of the key file at path ("-": standard input, shown as
// name) into text, straight from the system (no stdio buffer keeps a
// copy). Sets *warning when others than the owner may read the file. Any
// failure is badinput naming the file.
status readkeytext(const std::string &path, const std::string &name, std::uint8_t *text, std::size_t limit,
                   std::size_t &length, std::string *warning);

// The key in text[0 .. length - 1] of the key file named name (32 raw
// bytes, or 64 hex digits and an optional line end), or badinput saying
// what is wrong with the file: its length, or where a character is no hex
// digit, never a byte of it.
status parsekey(const std::uint8_t *text, std::size_t length, const std::string &name, std::uint8_t key[32]);

// Creates the file at path exclusively (never over an existing one: that
// is badinput), readable and writable by its owner only, writes the length
// bytes at key into it (a key, or an identity file's text) and syncs it.
// On any failure the file is removed again.
status writenewkeyfile(const std::string &path, const std::uint8_t *key, std::size_t length);

}  // namespace kuznechik::host

#endif
