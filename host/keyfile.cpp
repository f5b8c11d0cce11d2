/*
 * Reads a bounded amount from a file or standard input into a stack buffer, decides by its length
 * whether it is a raw or a hex key, and wipes the buffer after parsing, whether or not that
 * succeeded.
 */
#include "host/keyfile.h"

#include <cstdio>

#include "host/files.h"
#include "host/platform.h"

namespace host {

namespace {

// Reads a little more than the longest well-formed key file, so a longer
// one is seen as too long without reading it all.
constexpr std::size_t limit = 67;

int hexvalue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parsekey(const unsigned char *text, std::size_t length, const std::string &name, std::uint8_t key[32],
              std::string &error) {
    // Length alone decides: 32 bytes are taken as raw even if all of them are hex digits.
    if (length == 32) {
        for (std::size_t i = 0; i < 32; ++i) key[i] = text[i];
        return true;
    }
    std::size_t digits = length;
    if (digits >= 1 && text[digits - 1] == '\n') --digits;
    // A carriage return is dropped only if a newline was dropped after it: 66 bytes ending in \r\n
    // shrink to 65, then 64, while 65 bytes ending in a lone \r are refused.
    if (digits >= 1 && text[digits - 1] == '\r' && digits < length) --digits;
    if (digits != 64) {
        error = "the key file " + name + " holds " + (length >= limit ? "more than 66" : std::to_string(length)) +
                " bytes; a key file is 32 raw bytes, or 64 hex digits and an optional line end";
        return false;
    }
    // All digits are checked before any is decoded, so a bad file leaves key untouched.
    for (std::size_t i = 0; i < 64; ++i) {
        if (hexvalue(text[i]) < 0) {
            error = "the key file " + name + " has a character that is no hex digit at position " +
                    std::to_string(i + 1) + "; a key file is 32 raw bytes, or 64 hex digits and an optional line end";
            return false;
        }
    }
    for (std::size_t i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(hexvalue(text[2 * i]) * 16 + hexvalue(text[2 * i + 1]));
    return true;
}

}  // namespace

bool readkeyfile(const std::string &path, std::uint8_t key[32], std::string &error) {
    const bool standardinput = path == "-";
    const std::string name = standardinput ? "(standard input)" : path;
    std::FILE *file = standardinput ? stdin : openfile(path, "rb");
    if (file == nullptr) {
        error = "cannot open the key file " + path + ": " + lasterror();
        return false;
    }
    unsigned char text[limit];
    std::size_t length = 0;
    // A pipe may deliver the key in pieces, so reading goes on until the end or 67 bytes.
    while (length < limit) {
        const std::size_t n = std::fread(text + length, 1, limit - length, file);
        if (n == 0) break;
        length += n;
    }
    const bool failed = std::ferror(file) != 0;
    // Taken before fclose, which could change the system's error code.
    if (failed) error = "cannot read the key file " + name + ": " + lasterror();
    if (!standardinput) std::fclose(file);
    const bool ok = !failed && parsekey(text, length, name, key, error);
    wipe(text, sizeof text);
    return ok;
}

}  // namespace host
