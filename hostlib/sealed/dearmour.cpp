// Reading armour: each line taken whole from a buffer of text, checked,
// and decoded before any of its bytes are given out; a line that can only
// be the last waits for the END line and the end of the text.
#include <kuznechik/sealed.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "hostlib/sealed/armourlines.h"

namespace kuznechik::host {

namespace {

// Text is read from its source in blocks of this many bytes.
constexpr std::size_t blockbytes = 65536;
// The most bytes of a line and its end: 64 characters, 0d, 0a.
constexpr std::size_t linemost = armourlinechars + 2;

constexpr std::uint8_t notbase64 = 0xff;
constexpr std::uint8_t padding = 0xfe;

constexpr std::array<std::uint8_t, 256> makevalues() {
    std::array<std::uint8_t, 256> values{};
    for (auto &v : values) v = notbase64;
    for (std::size_t i = 0; i < 64; ++i) values[static_cast<std::uint8_t>(base64alphabet[i])] = static_cast<std::uint8_t>(i);
    values['='] = padding;
    return values;
}
constexpr std::array<std::uint8_t, 256> values = makevalues();

status damagedat(std::uint64_t line) {
    return failure(fault::failedcheck, cause::damaged, "the armoured file is damaged at line " + std::to_string(line));
}

bool isbase64(const std::uint8_t *chars, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (values[chars[i]] >= 64) return false;
    return length > 0;
}

// Whether a line looks like one of the body: base64's characters and =.
bool isbodylike(const std::uint8_t *chars, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (values[chars[i]] == notbase64) return false;
    return length > 0;
}

// Decodes the length characters of a body line into out (at most 48
// bytes, count in decodedlength), as the only form each sealed file has:
// whole groups of four characters, = only in the last group as xx== or
// xxx= (padded is then set), the unused bits of the last character before
// it zero. A line that text ended inside (partial) may end in one to three
// characters of a group, which give the whole bytes they hold. False for
// anything else.
bool decodeline(const std::uint8_t *chars, std::size_t length, bool partial, std::uint8_t *out,
                std::size_t &decodedlength, bool &padded) {
    decodedlength = 0;
    padded = false;
    if (length == 0 || length > armourlinechars || (!partial && length % 4 != 0)) return false;
    const std::size_t groups = length / 4;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint8_t *c = chars + 4 * g;
        const std::uint8_t a = values[c[0]], b = values[c[1]], x = values[c[2]], y = values[c[3]];
        if (a >= 64 || b >= 64 || x == notbase64 || y == notbase64) return false;
        const bool last = g + 1 == groups && length % 4 == 0;
        if (x == padding || y == padding) {
            // xx== holds one byte, xxx= two; = nowhere else.
            if (!last || (x == padding && y != padding)) return false;
            if (x == padding && (b & 0x0f) != 0) return false;
            if (x != padding && (x & 0x03) != 0) return false;
            padded = true;
        }
        out[decodedlength++] = static_cast<std::uint8_t>(a << 2 | b >> 4);
        if (x != padding) out[decodedlength++] = static_cast<std::uint8_t>(b << 4 | x >> 2);
        if (y != padding) out[decodedlength++] = static_cast<std::uint8_t>(x << 6 | y);
    }
    // What text ended inside of a group: two characters hold a byte, three
    // hold two.
    const std::size_t rest = length % 4;
    const std::uint8_t *c = chars + 4 * groups;
    if (rest > 0 && !isbase64(c, rest)) return false;
    if (rest >= 2) out[decodedlength++] = static_cast<std::uint8_t>(values[c[0]] << 2 | values[c[1]] >> 4);
    if (rest == 3) out[decodedlength++] = static_cast<std::uint8_t>(values[c[1]] << 4 | values[c[2]] >> 2);
    return true;
}

}  // namespace

armoursource::armoursource(source &text, const std::uint8_t *readahead, std::size_t readaheadlength)
    : text(text), buffer(readahead, readahead + readaheadlength) {}

status armoursource::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    if (!fault) return fault;
    while (got < length) {
        if (decodedlength > 0) {
            const std::size_t taken = std::min(length - got, decodedlength);
            std::memcpy(data + got, decoded + decodedstart, taken);
            got += taken;
            decodedstart += taken;
            decodedlength -= taken;
            continue;
        }
        if (ended || cutline != 0) break;
        decodedstart = 0;
        if (status s = begun ? takebody() : takebegin(); !s) {
            fault = s;
            decodedlength = 0;
            return s;
        }
    }
    return {};
}

status armoursource::finish() const {
    if (!fault) return fault;
    if (cutline != 0) return damagedat(cutline);
    return {};
}

std::uint64_t armoursource::locate(std::uint64_t bytes) const {
    const std::uint64_t lineend = crlf ? 2 : 1;
    const std::uint64_t remainder = bytes % armourlinebytes;
    return armourbeginsize + lineend + bytes / armourlinebytes * (armourlinechars + lineend) + (remainder * 4 + 2) / 3;
}

status armoursource::fill(std::size_t wanted) {
    if (buffer.size() - position >= wanted || textended) return {};
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(position));
    position = 0;
    const std::size_t had = buffer.size(), asked = std::max(blockbytes, wanted);
    buffer.resize(had + asked);
    std::size_t got = 0;
    const status s = text.read(buffer.data() + had, asked, got);
    buffer.resize(had + got);
    textended = !s || got < asked;
    return s;
}

// The next line: whole (its end removed), partial (text ended inside it)
// or none (text ended before it); a line longer than a body line may be
// is damaged as soon as that shows.
status armoursource::takeline(lineform &form, std::size_t &start, std::size_t &length) {
    if (status s = fill(linemost + 1); !s) return s;
    const std::size_t available = buffer.size() - position;
    start = position;
    if (available == 0) {
        form = lineform::none;
        length = 0;
        return {};
    }
    ++line;
    const std::uint8_t *begin = buffer.data() + position;
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(begin, '\n', std::min(available, linemost)));
    if (end == nullptr) {
        if (available >= linemost) return damagedat(line);
        // Text that ends between a line's 0d and its 0a ends inside the line.
        form = lineform::partial;
        length = crlf && begin[available - 1] == '\r' ? available - 1 : available;
        position += available;
        return {};
    }
    form = lineform::whole;
    length = static_cast<std::size_t>(end - begin);
    position += length + 1;
    if (crlf) {
        if (length == 0 || begin[length - 1] != '\r') return damagedat(line);
        --length;
    }
    return {};
}

// Line 1, whose end says how every line ends.
status armoursource::takebegin() {
    lineform form;
    std::size_t start = 0, length = 0;
    if (status s = takeline(form, start, length); !s) return s;
    begun = true;
    const std::uint8_t *chars = buffer.data() + start;
    const bool marked = length >= armourbeginsize && std::memcmp(chars, armourbegin, armourbeginsize) == 0;
    if (form == lineform::partial && marked && length == armourbeginsize) {
        cutline = line;
        return {};
    }
    if (form != lineform::whole || !marked) return damagedat(line == 0 ? 1 : line);
    if (length == armourbeginsize + 1 && chars[armourbeginsize] == '\r') crlf = true;
    else if (length != armourbeginsize) return damagedat(line);
    return {};
}

// A line of the body, or the END line.
status armoursource::takebody() {
    lineform form;
    std::size_t start = 0, length = 0;
    if (status s = takeline(form, start, length); !s) return s;
    if (form == lineform::none) {
        cutline = line + 1;
        return {};
    }
    const std::uint8_t *chars = buffer.data() + start;
    if (form == lineform::whole && length == armourendsize && std::memcmp(chars, armourend, armourendsize) == 0)
        return checkended();
    bool padded = false;
    if (!decodeline(chars, length, form == lineform::partial, decoded, decodedlength, padded)) return damagedat(line);
    if (form == lineform::partial) {
        cutline = line;
        return {};
    }
    // A short or padded line ends the body: its bytes wait for the END line.
    if (length < armourlinechars || padded) return takeend(line);
    return {};
}

// The END line after the body's last line (lastline), then the end of the
// text. A line of the body there means that lastline was not the last.
status armoursource::takeend(std::uint64_t lastline) {
    lineform form;
    std::size_t start = 0, length = 0;
    if (status s = takeline(form, start, length); !s) return s;
    if (form == lineform::none) {
        cutline = line + 1;
        return {};
    }
    const std::uint8_t *chars = buffer.data() + start;
    if (form == lineform::whole && length == armourendsize && std::memcmp(chars, armourend, armourendsize) == 0)
        return checkended();
    if (form == lineform::whole && isbodylike(chars, length)) return damagedat(lastline);
    return damagedat(line);
}

status armoursource::checkended() {
    if (status s = fill(1); !s) return s;
    if (buffer.size() > position) return damagedat(line + 1);
    ended = true;
    return {};
}

}  // namespace kuznechik::host
