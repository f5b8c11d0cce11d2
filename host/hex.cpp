/*
 * Converts between bytes and pairs of hex digits, high digit first, with lengths counted in bytes.
 */
#include "host/hex.h"

namespace hex {

namespace {

int digitvalue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The digits are checked in order, so reading stops at the first bad one. "a7" gives 10 * 16 + 7 =
// 167. The last test refuses longer text.
bool parse(const char *text, std::uint8_t *out, std::size_t length) {
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const int high = digitvalue(text[2 * i]);
        if (high < 0) return false;  // also stops at a terminating zero
        const int low = digitvalue(text[2 * i + 1]);
        if (low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return text[2 * length] == '\0';
}

// text needs room for 2 * length + 1 characters.
void format(const std::uint8_t *bytes, std::size_t length, char *text) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * length] = '\0';
}

}  // namespace hex
