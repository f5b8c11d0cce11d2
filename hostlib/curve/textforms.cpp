// The text forms of public keys and identities, and the files made of them.
#include <cstring>

#include "hostlib/curve/keyforms.h"
#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/vko.h"

namespace kuznechik::host {

namespace {

// Turns kzpub and kzsecret lines into key bytes and back. On reading, forlines cuts a file into
// numbered lines and hands them to a lambda in parserecipients or parseidentity, which checks
// prefix and length, decodes the hex by masks, then tests the result as a curve point or a scalar.
// A file that begins as PEM goes whole to the PEM parsers instead. On writing, digitof makes the
// digits, and what formatidentityfile writes parseidentity can read. Nothing is kept between
// calls.
constexpr char publicprefix[] = "kzpub";
constexpr char identityprefix[] = "kzsecret";
constexpr char pembegin[] = "-----BEGIN ";
constexpr char publiccomment[] = "# public key: ";
// sizeof counts the closing zero, so 1 comes off: 5 characters here, 8 for the identity prefix.
constexpr std::size_t publicprefixsize = sizeof publicprefix - 1;
constexpr std::size_t identityprefixsize = sizeof identityprefix - 1;

status refuse(const std::string &message) { return failure(fault::badinput, cause::badkeyform, message); }

bool beginswith(const std::uint8_t *bytes, std::size_t length, const char *prefix) {
    const std::size_t size = std::strlen(prefix);
    // The length is tested first, so memcmp does not read past the end of a short input.
    return length >= size && std::memcmp(bytes, prefix, size) == 0;
}

// All ones when low <= c <= high, else zero (c, low and high below 2^8).
std::uint32_t rangemask(std::uint32_t c, std::uint32_t low, std::uint32_t high) {
    // Outside the range one difference wraps and sets bit 31, and 1 - 1 gives zero; inside, 0 - 1
    // gives all ones. For '5' in '0'..'9' the differences are 5 and 4, so all ones; for 'a', 0x39
    // - 0x61 wraps, so zero.
    return (((c - low) | (high - c)) >> 31) - 1;
}

// The value of a hex digit, and in valid all ones when it is one: by masks,
// not by a branch or a table.
std::uint32_t digitvalue(std::uint8_t c, std::uint32_t &valid) {
    // Folds 'A'..'F' onto 'a'..'f'. The decimal test below takes c itself, since the fold would
    // turn the byte 0x10 into '0'.
    const std::uint32_t lower = c | 0x20u;
    const std::uint32_t decimal = rangemask(c, '0', '9');
    const std::uint32_t letter = rangemask(lower, 'a', 'f');
    valid = decimal | letter;
    // At most one mask is set, so the other term vanishes: 'F' folds to 'f' and gives 0x66 - 0x61
    // + 10 = 15. A byte that is no digit gives 0, which only valid tells from a real '0'.
    return (decimal & (c - std::uint32_t{'0'})) | (letter & (lower - std::uint32_t{'a'} + 10));
}

// The lower-case hex digit of a value below 16, by masks.
char digitof(std::uint32_t value) {
    const std::uint32_t letter = rangemask(value, 10, 15);
    // The mask adds the gap of 39 between '9' + 1 and 'a': 11 gives 48 + 11 + 39 = 98, 'b'.
    return static_cast<char>(value + '0' + (letter & ('a' - '0' - 10)));
}

// One line of a text file: where it starts, its length without its line
// end, its number from 1.
struct textline {
    const std::uint8_t *bytes;
    std::size_t length;
    std::size_t number;
};

// Splits the bytes into lines at 0a, one 0d before it removed; calls take
// for each line that is neither empty nor a comment, until it fails.
// Refuses a byte order mark at the start.
template <typename function>
status forlines(const std::uint8_t *bytes, std::size_t length, const std::string &name, function take) {
    if (beginswith(bytes, length, "\xef\xbb\xbf"))
        return refuse(name + " begins with a byte order mark, which a key file may not have");
    std::size_t start = 0, number = 0;
    while (start < length) {
        // Counted before empty lines and comments are skipped, so that messages give the line
        // number an editor shows.
        ++number;
        const void *found = std::memchr(bytes + start, '\n', length - start);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(found) - bytes)
                                      : length;
        std::size_t size = end - start;
        // A carriage return with no line feed after it stays part of the last line, and so fails
        // the exact length checks.
        if (found && size > 0 && bytes[end - 1] == '\r') --size;
        if (size > 0 && bytes[start] != '#') {
            if (status s = take(textline{bytes + start, size, number}); !s) return s;
        }
        start = end + 1;
    }
    return {};
}

std::string lineof(const textline &line, const std::string &name) {
    return "line " + std::to_string(line.number) + " of " + name;
}

// The 64 bytes of a public key's 128 hex digits (public: any time will do),
// false when one is no hex digit.
bool decodepublicdigits(const std::uint8_t *digits, std::uint8_t out[64]) {
    std::uint32_t all = ~0u;
    for (std::size_t i = 0; i < 64; ++i) {
        std::uint32_t high = 0, low = 0;
        const std::uint32_t value = digitvalue(digits[2 * i], high) << 4 | digitvalue(digits[2 * i + 1], low);
        all &= high & low;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return all != 0;
}

// A public key's text; a refusal as parsepublickey's.
status parsepublictext(const std::uint8_t *text, std::size_t length, const std::string &where, publickey &key) {
    // The order matters: the exact length must hold before 128 digits are read after the prefix.
    if (length != publickeytextsize || !beginswith(text, length, publicprefix) ||
        !decodepublicdigits(text + publicprefixsize, key.bytes))
        return refuse(where + " is not a public key (kzpub and 128 hex digits)");
    // key already holds the decoded bytes here, so a caller may use it only after success.
    if (!checkpoint(key.bytes)) return refuse("not a valid public key: " + where);
    return {};
}

}  // namespace

// Decodes all 64 digits even after a bad one, so the time does not show where it stands. d is
// written in either case; the caller must test the returned mask, all ones or zero, before using
// it.
std::uint32_t decodeidentityhex(const std::uint8_t digits[64], std::uint8_t d[32]) {
    std::uint32_t all = ~0u;
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint32_t high = 0, low = 0;
        const std::uint32_t value = digitvalue(digits[2 * i], high) << 4 | digitvalue(digits[2 * i + 1], low);
        all &= high & low;
        d[i] = static_cast<std::uint8_t>(value);
    }
    return all;
}

status parsepublickey(const std::string &text, const std::string &where, publickey &key) {
    return parsepublictext(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), where, key);
}

// All or nothing: one bad line empties keys, so no caller seals to part of a list. Keys keep the
// file's order, and a repeated key is kept twice.
status parserecipients(const std::uint8_t *bytes, std::size_t length, const std::string &name,
                       std::vector<publickey> &keys) {
    keys.clear();
    if (beginswith(bytes, length, pembegin)) {
        publickey key;
        if (status s = parsepempublickey(bytes, length, name, key); !s) return s;
        keys.push_back(key);
        return {};
    }
    status result = forlines(bytes, length, name, [&](const textline &line) {
        // Tested before the general refusal, so that a secret put in the wrong file gets its own
        // warning. The message gives the line number, not the line.
        if (beginswith(line.bytes, line.length, identityprefix))
            return refuse(lineof(line, name) + " is an identity, not a public key: keep it secret");
        if (!beginswith(line.bytes, line.length, publicprefix))
            return refuse(lineof(line, name) +
                          " is not a public key (a recipients file holds kzpub lines, # comments and empty lines)");
        publickey key;
        if (status s = parsepublictext(line.bytes, line.length, lineof(line, name), key); !s) return s;
        keys.push_back(key);
        return status{};
    });
    // forlines succeeds on a file that is empty or all comments, so that case is caught here.
    if (result && keys.empty()) result = refuse(name + " holds no public key");
    if (!result) keys.clear();
    return result;
}

status parseidentity(const std::uint8_t *bytes, std::size_t length, const std::string &name, std::uint8_t d[32]) {
    if (beginswith(bytes, length, pembegin)) return parsepemidentity(bytes, length, name, d);
    // The line number of the identity seen, 0 for none yet: numbers start at 1.
    std::size_t found = 0;
    status result = forlines(bytes, length, name, [&](const textline &line) {
        if (beginswith(line.bytes, line.length, publicprefix))
            return refuse(lineof(line, name) + " is a public key, not an identity");
        if (!beginswith(line.bytes, line.length, identityprefix) || line.length != identitytextsize)
            return refuse(lineof(line, name) +
                          " is not an identity (an identity file holds one kzsecret line and 64 hex digits)");
        // Stands before the decoding, so a second identity is refused without being written over
        // the first in d.
        if (found != 0)
            return refuse(name + " holds more than one identity (lines " + std::to_string(found) + " and " +
                          std::to_string(line.number) + ")");
        found = line.number;
        if (decodeidentityhex(line.bytes + identityprefixsize, d) == 0)
            return refuse(lineof(line, name) +
                          " is not an identity (an identity file holds one kzsecret line and 64 hex digits)");
        if (!isvalidscalar(d)) return refuse("not a valid identity: " + lineof(line, name));
        return status{};
    });
    if (result && found == 0) result = refuse(name + " holds no identity (a kzsecret line or a PEM private key)");
    // A later line can fail after d was filled by a good one, so d is wiped on every refusal from
    // the lines.
    if (!result) wipe(d, 32);
    return result;
}

bool isidentityform(const std::uint8_t *bytes, std::size_t length) {
    // 32 bytes is the size of a raw key, whose first byte may by chance be '#'. Public keys count
    // as a form below, since parseidentity has its own refusal for them.
    if (length == 32) return false;
    return beginswith(bytes, length, identityprefix) || beginswith(bytes, length, publicprefix) ||
           beginswith(bytes, length, "#") || beginswith(bytes, length, pembegin);
}

std::string formatpublickey(const publickey &key) {
    std::string text(publicprefix);
    for (std::uint8_t byte : key.bytes) {
        text += digitof(byte >> 4);
        text += digitof(byte & 15u);
    }
    return text;
}

// Writes 8 + 64 = 72 characters straight into the caller's buffer, with no closing zero and no
// line end; no string holds a copy of the secret.
void formatidentity(const std::uint8_t d[32], char line[identitytextsize]) {
    std::memcpy(line, identityprefix, identityprefixsize);
    for (std::size_t i = 0; i < 32; ++i) {
        line[identityprefixsize + 2 * i] = digitof(d[i] >> 4);
        line[identityprefixsize + 2 * i + 1] = digitof(d[i] & 15u);
    }
}

// Needs 0 < d < q, as computepublickey does. The string built here holds public text only.
void formatidentityfile(const std::uint8_t d[32], std::uint8_t text[identityfilesize]) {
    publickey key;
    computepublickey(d, key.bytes);
    const std::string comment = publiccomment + formatpublickey(key) + "\n";
    std::memcpy(text, comment.data(), comment.size());
    formatidentity(d, reinterpret_cast<char *>(text + comment.size()));
    // The comment line takes 14 + 133 + 1 = 148 bytes and the identity 72, so this line end
    // belongs at index 220.
    text[identityfilesize - 1] = '\n';
}

}  // namespace kuznechik::host
