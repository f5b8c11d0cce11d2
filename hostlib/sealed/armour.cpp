// Writing armour: the sealed file's bytes in base64 lines of 64
// characters between the two marker lines, streamed through a block of
// text that goes to the sink whole.
#include <kuznechik/sealed.h>

#include <cstring>

#include "hostlib/sealed/armourlines.h"

namespace kuznechik::host {

namespace {

// Text is handed to the sink in blocks of about this many bytes, not a
// line at a time.
constexpr std::size_t blockbytes = 65536;

// Appends the base64 of length bytes (at most 48) and a line end to text.
void encodeline(const std::uint8_t *bytes, std::size_t length, std::vector<std::uint8_t> &text) {
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t left = length - i;
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        text.push_back(static_cast<std::uint8_t>(base64alphabet[group >> 18]));
        text.push_back(static_cast<std::uint8_t>(base64alphabet[group >> 12 & 63]));
        text.push_back(static_cast<std::uint8_t>(left > 1 ? base64alphabet[group >> 6 & 63] : '='));
        text.push_back(static_cast<std::uint8_t>(left > 2 ? base64alphabet[group & 63] : '='));
    }
    text.push_back('\n');
}

void appendline(const char *line, std::size_t length, std::vector<std::uint8_t> &text) {
    text.insert(text.end(), line, line + length);
    text.push_back('\n');
}

}  // namespace

bool isarmour(const std::uint8_t *bytes, std::size_t length) {
    return length >= armourbeginsize && std::memcmp(bytes, armourbegin, armourbeginsize) == 0;
}

status armoursink::write(const std::uint8_t *data, std::size_t length) {
    if (!lastwrite) return lastwrite;
    if (!begun) {
        text.reserve(blockbytes + armourlinechars + 1);
        appendline(armourbegin, armourbeginsize, text);
        begun = true;
    }
    while (length > 0) {
        if (heldlength == 0 && length >= armourlinebytes) {
            encodeline(data, armourlinebytes, text);
            data += armourlinebytes;
            length -= armourlinebytes;
        } else {
            const std::size_t taken = std::min(length, armourlinebytes - heldlength);
            std::memcpy(held + heldlength, data, taken);
            heldlength += taken;
            data += taken;
            length -= taken;
            if (heldlength < armourlinebytes) break;
            encodeline(held, heldlength, text);
            heldlength = 0;
        }
        if (text.size() >= blockbytes)
            if (status s = flush(); !s) return s;
    }
    return {};
}

status armoursink::finish() {
    if (!lastwrite) return lastwrite;
    if (!begun) appendline(armourbegin, armourbeginsize, text);
    begun = true;
    if (heldlength > 0) encodeline(held, heldlength, text);
    heldlength = 0;
    appendline(armourend, armourendsize, text);
    return flush();
}

status armoursink::flush() {
    lastwrite = out.write(text.data(), text.size());
    text.clear();
    return lastwrite;
}

}  // namespace kuznechik::host
