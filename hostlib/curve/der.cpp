// DER's tag-length-value, read strictly.
#include "hostlib/curve/der.h"

#include <cstring>

namespace kuznechik::host {

// The content is a view into the same buffer, not a copy, and both readers change only after every
// check has passed. content must be a different reader from this one, since it is set before data
// and length advance.
bool derreader::read(std::uint8_t tag, derreader &content) {
    if (length < 2 || data[0] != tag) return false;
    std::size_t size = data[1], header = 2;
    if (size >= 0x80) {
        // Long form: 1 or 2 bytes of length (no key here is 64 KiB), no
        // leading zero, and not a length the short form could give.
        const std::size_t bytes = size & 0x7f;
        // The bytes 82 01 00 give two length bytes, size 256 and header 4.
        if (bytes == 0 || bytes > 2 || length < 2 + bytes || data[2] == 0) return false;
        size = 0;
        for (std::size_t i = 0; i < bytes; ++i) size = size << 8 | data[2 + i];
        if (size < 0x80) return false;
        header += bytes;
    }
    // The checks above ensure length >= header, so the subtraction cannot wrap.
    if (size > length - header) return false;
    content.data = data + header;
    content.length = size;
    data += header + size;
    length -= header + size;
    return true;
}

bool derreader::readoid(const std::uint8_t *oid, std::size_t oidlength) {
    derreader copy = *this, content;
    // Reading through a copy leaves this reader at the element when the identifier differs.
    if (!copy.read(deroid, content) || content.length != oidlength ||
        std::memcmp(content.data, oid, oidlength) != 0)
        return false;
    *this = copy;
    return true;
}

std::string formatoid(const std::uint8_t *content, std::size_t length) {
    if (length == 0 || (content[length - 1] & 0x80) != 0) return "?";
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (std::size_t i = 0; i < length; ++i) {
        // value is zero only at a component's start, as a leading 80 is refused.
        if (value == 0 && content[i] == 0x80) return "?";  // a component with a leading zero
        if (value >> 56) return "?";
        value = value << 7 | (content[i] & 0x7f);
        if (content[i] & 0x80) continue;
        if (first) {
            // The first number packs two components: 2a is 42, giving 1 and 2, so 2a 85 03 becomes
            // "1.2.643".
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text += std::to_string(top);
            value -= 40 * top;
            first = false;
        }
        text += '.';
        text += std::to_string(value);
        value = 0;
    }
    return text;
}

}  // namespace kuznechik::host
