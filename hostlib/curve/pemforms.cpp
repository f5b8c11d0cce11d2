// The PEM forms of RFC 9215 (RFC 7468's textual encoding): a public key's
// SubjectPublicKeyInfo and an identity's unencrypted PKCS#8 PrivateKeyInfo,
// of the algorithm id-tc26-gost3410-12-256 with the parameters
// id-tc26-gost-3410-2012-256-paramSetA. The base64 of a private key is
// decoded by masks, without a branch or a table on its characters.
#include <cstring>

#include "hostlib/curve/der.h"
#include "hostlib/curve/keyforms.h"
#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"

namespace kuznechik::host {

namespace {

// 1.2.643.7.1.1.1.1 and 1.2.643.7.1.1.1.2: GOST R 34.10-2012 with 256- and
// 512-bit keys.
constexpr std::uint8_t gost256oid[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
constexpr std::uint8_t gost512oid[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};
// 1.2.643.7.1.2.1.1.1, id-tc26-gost-3410-2012-256-paramSetA.
constexpr std::uint8_t paramsetaoid[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
// 1.2.643.7.1.1.2.2, id-tc26-gost3411-12-256.
constexpr std::uint8_t digest256oid[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};

const char *const onlyparamseta = "only id-tc26-gost-3410-2012-256-paramSetA is supported";

status refuse(const std::string &message) { return failure(fault::badinput, cause::badkeyform, message); }

std::uint32_t rangemask(std::uint32_t c, std::uint32_t low, std::uint32_t high) {
    return (((c - low) | (high - c)) >> 31) - 1;
}

std::uint32_t equalmask(std::uint32_t c, std::uint32_t value) { return rangemask(c, value, value); }

// The 6 bits of a base64 character (RFC 4648, section 4), and in valid all
// ones when it is one, by masks.
std::uint32_t sextetof(std::uint8_t c, std::uint32_t &valid) {
    const std::uint32_t upper = rangemask(c, 'A', 'Z'), lower = rangemask(c, 'a', 'z'),
                        decimal = rangemask(c, '0', '9'), plus = equalmask(c, '+'), slash = equalmask(c, '/');
    valid = upper | lower | decimal | plus | slash;
    return (upper & (c - std::uint32_t{'A'})) | (lower & (c - std::uint32_t{'a'} + 26)) |
           (decimal & (c - std::uint32_t{'0'} + 52)) | (plus & 62u) | (slash & 63u);
}

char characterof(std::uint32_t sextet) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return alphabet[sextet & 63];  // for public keys only
}

// Base64 text, a multiple of 4 characters with = only as padding at its
// end and no bits set that padding drops, into out (which the caller has
// sized to 3/4 of the text). false for anything else.
bool decodebase64(const std::uint8_t *text, std::size_t length, std::uint8_t *out, std::size_t &outlength) {
    outlength = 0;
    if (length == 0 || length % 4 != 0) return false;
    const std::size_t padding = text[length - 1] != '=' ? 0 : text[length - 2] != '=' ? 1 : 2;
    std::uint32_t all = ~0u;
    for (std::size_t i = 0; i < length; i += 4) {
        const std::size_t characters = i + 4 == length ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint32_t valid = 0;
            const std::uint32_t sextet = j < characters ? sextetof(text[i + j], valid) : 0;
            if (j < characters) all &= valid;
            group = group << 6 | sextet;
        }
        const std::size_t bytes = characters - 1;  // 4 characters give 3 bytes, 3 give 2, 2 give 1
        // The bits below the last whole byte must be zero: one base64 text
        // for each byte string.
        all &= equalmask(group & ((1u << (8 * (3 - bytes))) - 1), 0);
        for (std::size_t j = 0; j < bytes; ++j) out[outlength++] = static_cast<std::uint8_t>(group >> (16 - 8 * j));
    }
    return all != 0;
}

// The one PEM block of the whole bytes: a BEGIN line, base64 lines of 1 to
// 76 characters, the END line with the same label, each line ended by 0a
// or 0d 0a (the last one may lack it), nothing else. The label in label, the decoded bytes in der
// (sized beforehand, so that it never moves: a private key's bytes are
// wiped by the caller).
bool readpem(const std::uint8_t *bytes, std::size_t length, std::string &label, std::vector<std::uint8_t> &der) {
    std::vector<std::uint8_t> body;
    body.reserve(length);
    der.assign(length, 0);
    std::size_t start = 0, line = 0;
    std::string end;
    bool result = false;
    while (start < length) {
        // The last line's line end may be missing.
        const void *found = std::memchr(bytes + start, '\n', length - start);
        const std::size_t stop =
            found ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(found) - bytes) : length;
        std::size_t size = stop - start;
        if (found && size > 0 && bytes[stop - 1] == '\r') --size;
        if (line == 0) {
            const std::string text(reinterpret_cast<const char *>(bytes + start), size);
            if (text.size() < 16 || text.compare(0, 11, "-----BEGIN ") != 0 ||
                text.compare(text.size() - 5, 5, "-----") != 0)
                break;
            label = text.substr(11, text.size() - 16);
            end = "-----END " + label + "-----";
        } else if (size == end.size() && std::memcmp(bytes + start, end.data(), size) == 0) {
            result = stop + 1 >= length;
            break;
        } else {
            if (size == 0 || size > 76) break;
            body.insert(body.end(), bytes + start, bytes + start + size);
        }
        ++line;
        start = stop + 1;
    }
    std::size_t decoded = 0;
    if (result && !decodebase64(body.data(), body.size(), der.data(), decoded))
        result = false;
    wipe(body.data(), body.size());
    if (!result) {
        wipe(der.data(), der.size());
        der.clear();
        return false;
    }
    // Shrink without moving: the bytes past the decoded ones are zero.
    der.resize(decoded);
    return true;
}

// The AlgorithmIdentifier: ok for id-tc26-gost3410-12-256 with paramSetA
// (and optionally the 256-bit digest), else the refusal naming the curve
// or the algorithm.
status checkalgorithm(derreader &outer, const std::string &name) {
    derreader algorithm;
    if (!outer.read(dersequence, algorithm)) return refuse(name + ": not a GOST R 34.10-2012 key");
    const bool small = algorithm.readoid(gost256oid, sizeof gost256oid);
    if (!small && !algorithm.readoid(gost512oid, sizeof gost512oid))
        return refuse(name + ": not a GOST R 34.10-2012 key");
    derreader parameters, oid;
    if (!algorithm.read(dersequence, parameters) || !algorithm.empty() || parameters.peek() != deroid)
        return refuse(name + ": not a GOST R 34.10-2012 key");
    derreader named = parameters;
    if (!small || !parameters.readoid(paramsetaoid, sizeof paramsetaoid)) {
        if (!named.read(deroid, oid)) return refuse(name + ": not a GOST R 34.10-2012 key");
        return refuse(name + ": a key of another curve (parameters OID " + formatoid(oid.data, oid.length) +
                      "): " + onlyparamseta);
    }
    if (!parameters.empty() && !parameters.readoid(digest256oid, sizeof digest256oid))
        return refuse(name + ": not a GOST R 34.10-2012 key");
    if (!parameters.empty()) return refuse(name + ": not a GOST R 34.10-2012 key");
    return {};
}

// The label's refusal, for a PEM block of another kind than wanted.
status refuselabel(const std::string &label, const std::string &wanted, const std::string &name) {
    if (label == "ENCRYPTED PRIVATE KEY")
        return refuse(name + " holds an encrypted private key: only an unencrypted one (BEGIN PRIVATE KEY) is read");
    if (wanted == "PRIVATE KEY" && label == "PUBLIC KEY") return refuse(name + " holds a public key, not an identity");
    if (wanted == "PUBLIC KEY" && label == "PRIVATE KEY")
        return refuse(name + " holds a private key, not a public key: keep it secret");
    return refuse(name + ": not a GOST R 34.10-2012 key");
}

}  // namespace

bool decodeprivatekey(const std::uint8_t *content, std::size_t length, std::uint8_t d[32]) {
    std::memset(d, 0, 32);
    if (length == 32) {
        std::memcpy(d, content, 32);
        return true;
    }
    if (length == 34 && content[0] == deroctetstring && content[1] == 32) {
        std::memcpy(d, content + 2, 32);
        return true;
    }
    // A DER INTEGER, d big-endian: 1 to 33 bytes of content (a leading zero
    // when the top bit is set), positive and in its shortest form. These
    // rules look at d's first bytes, so they are masks, joined once.
    if (length < 3 || content[0] != derinteger || content[1] != length - 2 || length - 2 > 33) return false;
    const std::uint8_t *value = content + 2;
    const std::size_t size = length - 2;
    std::uint32_t bad = value[0] >> 7;  // negative
    if (size > 1) bad |= equalmask(value[0], 0) & (rangemask(value[1], 0, 0x7f) & 1);  // a needless leading zero
    if (size == 33) bad |= ~equalmask(value[0], 0) & 1;                              // more than 32 bytes
    for (std::size_t i = 0; i < size && i < 32; ++i) d[i] = value[size - 1 - i];
    return bad == 0;
}

status parsepempublickey(const std::uint8_t *bytes, std::size_t length, const std::string &name,
                         publickey &key) {
    std::string label;
    std::vector<std::uint8_t> der;
    if (!readpem(bytes, length, label, der))
        return refuse(name + " is not one PEM block (BEGIN line, base64 lines, END line) and nothing else");
    if (label != "PUBLIC KEY") return refuselabel(label, "PUBLIC KEY", name);
    derreader whole{der.data(), der.size()}, info, bits;
    if (!whole.read(dersequence, info) || !whole.empty()) return refuse(name + ": not a GOST R 34.10-2012 key");
    if (status s = checkalgorithm(info, name); !s) return s;
    // The BIT STRING: no unused bits, then the OCTET STRING of the 64 bytes.
    if (!info.read(derbitstring, bits) || !info.empty() || bits.length != 67 || bits.data[0] != 0 ||
        bits.data[1] != deroctetstring || bits.data[2] != 64)
        return refuse(name + ": not a GOST R 34.10-2012 key");
    std::memcpy(key.bytes, bits.data + 3, 64);
    if (!checkpoint(key.bytes)) return refuse(name + ": not a valid public key");
    return {};
}

status parsepemidentity(const std::uint8_t *bytes, std::size_t length, const std::string &name,
                        std::uint8_t d[32]) {
    std::string label;
    std::vector<std::uint8_t> der;
    if (!readpem(bytes, length, label, der)) {
        wipe(d, 32);
        return refuse(name + " is not one PEM block (BEGIN line, base64 lines, END line) and nothing else");
    }
    status result;
    derreader whole{der.data(), der.size()}, info, version, secret;
    if (label != "PRIVATE KEY") {
        result = refuselabel(label, "PRIVATE KEY", name);
    } else if (!whole.read(dersequence, info) || !whole.empty() || !info.read(derinteger, version) ||
               version.length != 1 || version.data[0] != 0) {
        result = refuse(name + ": not a GOST R 34.10-2012 key");
    } else if (result = checkalgorithm(info, name); result) {
        if (!info.read(deroctetstring, secret) || !info.empty() ||
            !decodeprivatekey(secret.data, secret.length, d))
            result = refuse(name + ": not a GOST R 34.10-2012 key");
        else if (!isvalidscalar(d))
            result = refuse("not a valid identity: " + name);
    }
    wipe(der.data(), der.size());
    if (!result) wipe(d, 32);
    return result;
}

std::string formatpempublickey(const publickey &key) {
    // SEQUENCE { SEQUENCE { OID, SEQUENCE { OID } }, BIT STRING { 00 04 40 key } }: 96 bytes.
    std::uint8_t der[96] = {0x30, 0x5e, 0x30, 0x17, 0x06, 0x08};
    std::size_t at = 6;
    std::memcpy(der + at, gost256oid, sizeof gost256oid);
    at += sizeof gost256oid;
    const std::uint8_t parameters[] = {0x30, 0x0b, 0x06, 0x09};
    std::memcpy(der + at, parameters, sizeof parameters);
    at += sizeof parameters;
    std::memcpy(der + at, paramsetaoid, sizeof paramsetaoid);
    at += sizeof paramsetaoid;
    const std::uint8_t bits[] = {0x03, 0x43, 0x00, 0x04, 0x40};
    std::memcpy(der + at, bits, sizeof bits);
    at += sizeof bits;
    std::memcpy(der + at, key.bytes, 64);
    std::string text = "-----BEGIN PUBLIC KEY-----\n";
    std::string line;
    for (std::size_t i = 0; i < sizeof der; i += 3) {  // 96 bytes: whole groups, no padding
        const std::uint32_t group = std::uint32_t{der[i]} << 16 | std::uint32_t{der[i + 1]} << 8 | der[i + 2];
        for (int j = 18; j >= 0; j -= 6) line += characterof(group >> j);
        if (line.size() == 64 || i + 3 == sizeof der) {
            text += line + "\n";
            line.clear();
        }
    }
    return text + "-----END PUBLIC KEY-----\n";
}

}  // namespace kuznechik::host
