// Passphrases as a sealed file takes them: what is refused, the one
// place that checks them (passphrase::assign), and the line that a
// passphrase file holds.
#include <kuznechik/sealed.h>

#include <cstring>

namespace kuznechik::host {

namespace {

status refuse(const std::string &name, const char *what) {
    return failure(fault::badinput, cause::badpassphrase, name + " " + what);
}

// The length of the UTF-8 sequence (RFC 3629) that starts at text[0], with
// length bytes available; 0 when the bytes there are not one: a stray
// continuation byte, C0, C1 or F5-FF, an overlong form, a surrogate, a code
// point above 10FFFF or a sequence cut short.
std::size_t measuresequence(const std::uint8_t *text, std::size_t length) {
    const std::uint8_t lead = text[0];
    if (lead < 0x80) return 1;
    std::size_t size = 0;
    std::uint8_t low = 0x80, high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) size = 2;
    else if (lead >= 0xe0 && lead <= 0xef) size = 3;
    else if (lead >= 0xf0 && lead <= 0xf4) size = 4;
    else return 0;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
    if (length < size || text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < size; ++i)
        if (text[i] < 0x80 || text[i] > 0xbf) return 0;
    return size;
}

bool isutf8(const std::uint8_t *text, std::size_t length) {
    while (length > 0) {
        const std::size_t size = measuresequence(text, length);
        if (size == 0) return false;
        text += size;
        length -= size;
    }
    return true;
}

}  // namespace

status checkpassphrase(const std::uint8_t *passphrase, std::size_t length, const std::string &name) {
    if (length == 0) return refuse(name, "is empty");
    if (length > maximumpassphrase) return refuse(name, "is longer than 1024 bytes");
    for (std::size_t i = 0; i < length; ++i)
        if (passphrase[i] < 0x20 || passphrase[i] == 0x7f) return refuse(name, "holds a control character");
    if (!isutf8(passphrase, length)) return refuse(name, "is not UTF-8");
    if (length >= 3 && passphrase[0] == 0xef && passphrase[1] == 0xbb && passphrase[2] == 0xbf)
        return refuse(name, "begins with a byte order mark");
    return {};
}

status passphrase::assign(const std::uint8_t *given, std::size_t givenlength, const std::string &name) {
    clear();
    if (status s = checkpassphrase(given, givenlength, name); !s) return s;
    std::memcpy(bytes, given, givenlength);
    length = givenlength;
    return {};
}

void passphrase::clear() {
    wipe(bytes, sizeof bytes);
    length = 0;
}

std::size_t measurepassphraseline(const std::uint8_t *bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (bytes[i] == 0x0a) return i > 0 && bytes[i - 1] == 0x0d ? i - 1 : i;
    return length;
}

}  // namespace kuznechik::host
