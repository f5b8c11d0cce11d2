// Hex text for keys, IVs and blocks, most significant byte first.
#include <kuznechik/host/files.h>

namespace kuznechik::host {

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit.
int digitvalue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parsehex(const std::string &text, std::uint8_t *out, std::size_t length) {
    // length counts bytes, so the text must have exactly twice as many digits; prefixes and spaces
    // are refused.
    if (text.size() != 2 * length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const int high = digitvalue(text[2 * i]);
        const int low = digitvalue(text[2 * i + 1]);
        // Pairs before a bad one are already in out, so its content counts only when the result is
        // true.
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::string formathex(const std::uint8_t *bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        // The high half comes first: byte A7 gives digits[10] and digits[7], "a7".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace kuznechik::host
