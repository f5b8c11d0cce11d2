// Key files: what their bytes may be, the same on every system. The bytes
// are read and the file created by keyfile_linux.cpp or keyfile_windows.cpp.
#include "hostlib/files/keyfile.h"

#include <kuznechik/host/files.h>

namespace kuznechik::host {

namespace {

// Reads a 256-bit key from a file's bytes, and makes new key files. readkeyfile has readkeytext
// fill a stack buffer, parsekey judge it by length and then by content, and wipes the buffer
// whatever came of it. makekeyfile writes 32 random bytes raw, the form parsekey takes by length
// alone.
const char *const forms = "; a key file holds 32 raw bytes, or 64 hex digits and an optional line end";

int hexvalue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isallhex(const std::uint8_t *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (hexvalue(text[i]) < 0) return false;
    return true;
}

}  // namespace

status parsekey(const std::uint8_t *text, std::size_t length, const std::string &name, std::uint8_t key[32]) {
    const std::string file = "the key file " + name;
    if (length == 0) return failure(fault::badinput, cause::badkeyfile, file + " is empty (0 bytes)" + forms);
    if (length == 32) {
        // 32 hex digits are a 128-bit key someone wrote down, not 32 bytes
        // of a 256-bit one.
        if (isallhex(text, 32))
            return failure(fault::badinput, cause::badkeyfile, file + " looks like 128 bits in hex" + forms);
        for (std::size_t i = 0; i < 32; ++i) key[i] = text[i];
        return {};
    }
    // Counts the text without its one optional line end: 66 bytes ending in \r\n leave 64.
    std::size_t digits = length;
    if (digits >= 1 && text[digits - 1] == '\n') {
        --digits;
        if (digits >= 1 && text[digits - 1] == '\r') --digits;
    }
    if (digits == 32 && isallhex(text, 32))
        return failure(fault::badinput, cause::badkeyfile, file + " looks like 128 bits in hex" + forms);
    if (digits == 65 && length == 65 && text[64] == '\r')
        return failure(fault::badinput, cause::badkeyfile,
                       file + " ends in a carriage return without a line feed" + forms);
    if (digits != 64) {
        // The reader stops at keytextlimit, 67 bytes, so a length that reaches it says only that
        // the file is longer than 66.
        const std::string size = length >= keytextlimit ? "more than 66" : std::to_string(length);
        return failure(fault::badinput, cause::badkeyfile, file + " holds " + size + " bytes" + forms);
    }
    // Every digit is checked before key is touched, so hexvalue cannot give -1 in the loop below.
    // The message gives a position from 1, not the character.
    for (std::size_t i = 0; i < 64; ++i) {
        if (hexvalue(text[i]) < 0)
            return failure(fault::badinput, cause::badkeyfile,
                           file + " has a character that is no hex digit at position " + std::to_string(i + 1) + forms);
    }
    for (std::size_t i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(hexvalue(text[2 * i]) * 16 + hexvalue(text[2 * i + 1]));
    return {};
}

status readkeyfile(const std::string &path, std::uint8_t key[32], std::string *warning) {
    // Comes before any key byte is read into memory.
    protectmemory();
    if (warning != nullptr) warning->clear();
    const std::string name = path == "-" ? "standard input" : path;
    std::uint8_t text[keytextlimit];
    std::size_t length = 0;
    status result = readkeytext(path, name, text, sizeof text, length, warning);
    if (result) result = parsekey(text, length, name, key);
    // Runs after failures too, since a read that failed midway may have left part of a key in
    // text.
    wipe(text, sizeof text);
    if (!result) {
        wipe(key, 32);
        if (warning != nullptr) warning->clear();  // the refusal says enough
    }
    return result;
}

status makekeyfile(const std::string &path) {
    if (path == "-")
        return failure(fault::badinput, cause::usage, "a new key goes to a file, never to standard output");
    protectmemory();
    std::uint8_t key[32];
    status result = randombytes(key, sizeof key);
    // Skipped when the generator fails, so no file is created without a key to put in it.
    if (result) result = writenewkeyfile(path, key, sizeof key);
    wipe(key, sizeof key);
    return result;
}

}  // namespace kuznechik::host
