// The key forms as a table of files and lines, each taken with its key or
// refused with its line: text forms, identity and recipients files, the
// PEM forms of other GOST tools (built here from their DER), keys of other
// algorithms and curves, identities at the edges (0, q - 1, q); and the
// writers, read back.
#include <kuznechik/host/system.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "hostlib/curve/keyforms.h"
#include "hostlib/curve/point.h"
#include "hostlib/curve/vko.h"
#include "tests/curve/check.h"

namespace curvetest {

namespace {

namespace host = kuznechik::host;

// The prefix of 8 characters and 64 digits, 72 in all. The digits are the bytes 01 to 20 in the
// order they are stored, the same d as countfrom(1, 32).
const char *const examplesecret = "kzssxjta8921670573006407878b8y8z9h4c3h705853545159282915732g0k8v6n2q6h42";
const char *const examplepublic =
    "kzpub000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0623f29508cc68b124c3d15a4e2a26e3e71dc391fb"
    "2c62d558071878e6814f9a3";
// E of the same example, another valid key; E + T, which is on the curve
// but fails the check.
const char *const otherpublic =
    "kzpubb6749ce1d202dd4550a1ad7a8797e16e47cfdb0a0b446465e447f56abb4dae1b43cad001b96e51d4f10df16549327c9eea30e0a74a"
    "df0ce5a01c5934ec52edc6";
const char *const badpublic =
    "kzpub58910cfdd528286f9fa92313b20cebe89555289723f5b327b10ddd07a7f8722a18269fe470df7e0e367d0e486d41bdda1d8d77bfb4"
    "9759c3a4fa09d8236e771d";
// Written in the byte order of an identity line, lowest byte first, so fromhex gives the stored
// bytes without reversing. The two constants differ in the first byte, 67 against 66.
const char *const qhex = "670c366c55af15c135667bc8dfcdd80f00000000000000000000000000000040";        // q, little-endian
const char *const qminus1hex = "660c366c55af15c135667bc8dfcdd80f00000000000000000000000000000040";  // q - 1

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A DER element of the tag and content.
bytes tlv(std::uint8_t tag, const bytes &content) {
    // Lengths below 0x80 take one byte; longer ones take 0x81 and then the length. That second
    // form holds up to 255 bytes, so content must not be longer. The largest structure here,
    // around a 128-byte key, has 170 bytes of content.
    bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(content.size()));
    }
    return cat({out, content});
}

// OID content in DER: the first byte 2a is 40 * 1 + 2 for "1.2", and 85 03 is 5 * 128 + 3 = 643,
// so this one reads 1.2.643.7.1.1.1.1. The expected messages for other curves spell their OIDs out
// in this dotted form.
const bytes gost256 = tlv(0x06, fromhex("2a85030701010101"));
const bytes gost512 = tlv(0x06, fromhex("2a85030701010102"));
const bytes paramseta = tlv(0x06, fromhex("2a8503070102010101"));
const bytes paramsetb = tlv(0x06, fromhex("2a8503070102010102"));
const bytes paramset512a = tlv(0x06, fromhex("2a8503070102010201"));
// Reads 1.2.643.2.2.35.1, the last but one byte 0x23 being 35.
const bytes cryptoproa = tlv(0x06, fromhex("2a850302022301"));
const bytes digest256 = tlv(0x06, fromhex("2a85030701010202"));
const bytes digest512 = tlv(0x06, fromhex("2a85030701010203"));
const bytes ecpublickey = tlv(0x06, fromhex("2a8648ce3d0201"));
const bytes prime256v1 = tlv(0x06, fromhex("2a8648ce3d030107"));
const bytes gost2001 = tlv(0x06, fromhex("2a8503020213"));

// The OID followed by a SEQUENCE of parameters, which the callers pass as already encoded elements
// joined by cat, or as a single element.
bytes algorithm(const bytes &oid, const bytes &parameters) { return tlv(0x30, cat({oid, tlv(0x30, parameters)})); }

bytes publicinfo(const bytes &algorithmid, const bytes &key) {
    // The BIT STRING begins with its count of unused bits, 0 here, and the key sits in an OCTET
    // STRING of its own inside it.
    return tlv(0x30, cat({algorithmid, tlv(0x03, cat({bytes{0x00}, tlv(0x04, key)}))}));
}

bytes privateinfo(const bytes &algorithmid, const bytes &secret, std::uint8_t version = 0) {
    // The secret is wrapped in one OCTET STRING whatever it is: callers pass the raw bytes of d,
    // or an already encoded OCTET STRING or INTEGER, to get the different forms of the private
    // key.
    return tlv(0x30, cat({tlv(0x02, bytes{version}), algorithmid, tlv(0x04, secret)}));
}

std::string base64(const bytes &b) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, b.size() - i);
        std::uint32_t group = 0;
        // Bytes missing from the last group count as zero, which leaves the unused low bits of its
        // last character clear.
        for (std::size_t j = 0; j < 3; ++j) group = group << 8 | (j < n ? b[i + j] : 0);
        // n bytes need n + 1 characters and the rest is padding: one byte gives two characters and
        // "==", three give four and none.
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// A PEM block in lines of 64 characters ended by end.
bytes pem(const std::string &label, const bytes &der, const std::string &end = "\n") {
    const std::string body = base64(der);
    std::string out = "-----BEGIN " + label + "-----" + end;
    // The last line may be shorter than 64, and an exact multiple of 64 adds no empty line. The
    // ending follows every line, END included, so the CRLF case differs in nothing else.
    for (std::size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + end;
    return text(out + "-----END " + label + "-----" + end);
}

// Skips the five characters of "kzpub" and gives the 64 key bytes.
bytes keybytes(const char *kzpub) { return fromhex(std::string(kzpub).substr(5)); }

// d big-endian, in its shortest DER INTEGER content.
bytes integerof(bytes littleendian) {
    // DER integers are big-endian and d is stored little-endian. The loop below drops leading zero
    // bytes while the next byte's top bit is clear, so small, the value 5, shrinks to the single
    // byte 05 and a zero d would keep one byte.
    bytes b = reversed(littleendian);
    while (b.size() > 1 && b[0] == 0 && b[1] < 0x80) b.erase(b.begin());
    // A set top bit would make the integer negative, so a zero byte goes before it.
    if (b[0] >= 0x80) b.insert(b.begin(), 0);
    return b;
}

// The refusal for a foreign curve is this text, the dotted OID of its parameters and then onlya.
const char *const anothercurve = "a key of another curve (parameters OID ";
const char *const onlya = "): only id-tc26-gost-3410-2012-256-paramSetA is supported";

// One file and what parsing it must give. For a refused file, refusal is the start of the message
// and keys stays empty; for one taken, keys lists the expected text forms in file order.
struct recipientscase {
    const char *what;
    bytes file;
    std::string refusal;           // empty: taken, with keys
    std::vector<std::string> keys;  // kzpub lines
};

void checkrecipients() {
    const bytes spki = publicinfo(algorithm(gost256, paramseta), keybytes(examplepublic));
    const bytes spkidigest = publicinfo(algorithm(gost256, cat({paramseta, digest256})), keybytes(examplepublic));
    const std::string upper = [] {
        std::string s = examplepublic;
        // Starts after the five-letter prefix, which has to stay in lower case: a case in the
        // table has it in upper case and is refused.
        for (std::size_t i = 5; i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        return s;
    }();
    bytes unusedbits = spki;
    // The structure ends with this byte, the two header bytes of the OCTET STRING and the 64 key
    // bytes, which puts it 67 from the end.
    unusedbits[unusedbits.size() - 67] = 1;  // the BIT STRING's unused-bits byte
    // The key is 65 bytes with the lengths around it correct, so the size is what must be refused
    // and not broken DER.
    bytes bitstringlong = publicinfo(algorithm(gost256, paramseta), cat({keybytes(examplepublic), bytes{0}}));
    // A key line has 133 characters, so cutting it at 132 leaves 127 digits, and a character
    // appended to that replaces the last digit. The 96 bytes of spki make 128 base64 characters;
    // the case with bits after the padding keeps 124 and ends in "AB==", where B leaves a nonzero
    // bit below the one byte it completes.
    const std::vector<recipientscase> table = {
        {"one key", text(std::string(examplepublic) + "\n"), "", {examplepublic}},
        {"comments, empty lines, CRLF, no last line end",
         text(std::string("# team\n\n") + examplepublic + "\r\n# bob\n" + otherpublic),
         "",
         {examplepublic, otherpublic}},
        {"upper-case digits", text(upper + "\n"), "", {examplepublic}},
        {"PEM public key", pem("PUBLIC KEY", spki), "", {examplepublic}},
        {"PEM public key, CRLF", pem("PUBLIC KEY", spki, "\r\n"), "", {examplepublic}},
        {"PEM public key with the digest", pem("PUBLIC KEY", spkidigest), "", {examplepublic}},
        {"empty file", text(""), "team.txt holds no public key", {}},
        {"only comments", text("# nobody\n\n"), "team.txt holds no public key", {}},
        {"byte order mark", text(std::string("\xef\xbb\xbf") + examplepublic + "\n"), "team.txt begins with a byte order mark", {}},
        {"a trailing space", text(std::string(examplepublic) + " \n"), "line 1 of team.txt is not a public key", {}},
        {"a leading space", text(std::string("\n ") + examplepublic + "\n"), "line 2 of team.txt is not a public key", {}},
        {"a lone CR", text(std::string(examplepublic) + "\r\r\n"), "line 1 of team.txt is not a public key", {}},
        {"127 digits", text(std::string(examplepublic).substr(0, 132) + "\n"), "line 1 of team.txt is not a public key", {}},
        {"upper-case prefix", text("KZPUB" + std::string(examplepublic).substr(5) + "\n"), "line 1 of team.txt is not a public key", {}},
        {"not hex", text(std::string(examplepublic).substr(0, 132) + "g\n"), "line 1 of team.txt is not a public key", {}},
        {"off the curve", text(std::string("# a\n") + examplepublic + "\n" + std::string(examplepublic).substr(0, 132) + "4\n"),
         "not a valid public key: line 3 of team.txt", {}},
        {"E + T", text(std::string(badpublic) + "\n"), "not a valid public key: line 1 of team.txt", {}},
        {"an identity", text(std::string(examplesecret) + "\n"), "line 1 of team.txt is an identity, not a public key", {}},
        {"PEM private key", pem("PRIVATE KEY", privateinfo(algorithm(gost256, paramseta), countfrom(1, 32))),
         "team.txt holds a private key, not a public key", {}},
        {"PEM of another GOST curve", pem("PUBLIC KEY", publicinfo(algorithm(gost256, paramsetb), keybytes(examplepublic))),
         std::string("team.txt: ") + anothercurve + "1.2.643.7.1.2.1.1.2" + onlya, {}},
        {"PEM of a CryptoPro curve", pem("PUBLIC KEY", publicinfo(algorithm(gost256, cryptoproa), keybytes(examplepublic))),
         std::string("team.txt: ") + anothercurve + "1.2.643.2.2.35.1" + onlya, {}},
        {"PEM of a 512-bit key", pem("PUBLIC KEY", publicinfo(algorithm(gost512, cat({paramset512a, digest512})), bytes(128, 1))),
         std::string("team.txt: ") + anothercurve + "1.2.643.7.1.2.1.2.1" + onlya, {}},
        {"PEM of an EC key", pem("PUBLIC KEY", publicinfo(algorithm(ecpublickey, prime256v1), bytes(65, 4))),
         "team.txt: not a GOST R 34.10-2012 key", {}},
        {"PEM of RSA", pem("RSA PUBLIC KEY", tlv(0x30, cat({tlv(0x02, bytes{1}), tlv(0x02, bytes{3})}))),
         "team.txt: not a GOST R 34.10-2012 key", {}},
        {"PEM of another digest", pem("PUBLIC KEY", publicinfo(algorithm(gost256, cat({paramseta, digest512})), keybytes(examplepublic))),
         "team.txt: not a GOST R 34.10-2012 key", {}},
        {"PEM with unused bits", pem("PUBLIC KEY", unusedbits), "team.txt: not a GOST R 34.10-2012 key", {}},
        {"PEM with a longer key", pem("PUBLIC KEY", bitstringlong), "team.txt: not a GOST R 34.10-2012 key", {}},
        {"PEM off the curve", pem("PUBLIC KEY", publicinfo(algorithm(gost256, paramseta), keybytes(badpublic))),
         "team.txt: not a valid public key", {}},
        {"PEM and a second key", cat({pem("PUBLIC KEY", spki), text(std::string(examplepublic) + "\n")}),
         "team.txt is not one PEM block", {}},
        {"PEM with a bad END", text("-----BEGIN PUBLIC KEY-----\n" + base64(spki) + "\n-----END PRIVATE KEY-----\n"),
         "team.txt is not one PEM block", {}},
        {"PEM with a space", text("-----BEGIN PUBLIC KEY-----\n " + base64(spki) + "\n-----END PUBLIC KEY-----\n"),
         "team.txt is not one PEM block", {}},
        {"PEM with bits after the padding", text("-----BEGIN PUBLIC KEY-----\n" + base64(spki).substr(0, 124) + "AB==\n-----END PUBLIC KEY-----\n"),
         "team.txt is not one PEM block", {}},
    };
    for (const recipientscase &c : table) {
        std::vector<host::publickey> keys;
        const host::status s = host::parserecipients(c.file.data(), c.file.size(), "team.txt", keys);
        if (c.refusal.empty()) {
            // The count is compared first, so the loop never reads past the expected list, and the
            // order of the keys counts too.
            bool same = s.ok() && keys.size() == c.keys.size();
            for (std::size_t i = 0; same && i < keys.size(); ++i) same = host::formatpublickey(keys[i]) == c.keys[i];
            check(same, std::string("recipients, ") + c.what + ": " + s.message);
        } else {
            check(!s.ok() && s.kind == host::fault::badinput && s.message.find(c.refusal) == 0 && keys.empty(),
                  std::string("recipients, ") + c.what + ": got \"" + s.message + "\"");
        }
    }
}

// For a refused file d stays empty and is not looked at; the output is then expected to be all
// zero.
struct identitycase {
    const char *what;
    bytes file;
    std::string refusal;  // empty: taken, with d
    bytes d;
};

void checkidentities() {
    const bytes d = countfrom(1, 32);
    const bytes q = fromhex(qhex), qminus1 = fromhex(qminus1hex);
    // Gives 73 characters with the line end. The table cuts this at 71 to lose the last digit and
    // at 72 to lose just the line end.
    auto line = [](const bytes &secret) { return "kzsecret" + tohex(secret) + "\n"; };
    const bytes a = algorithm(gost256, paramseta);
    bytes small(32, 0);
    // The lowest byte comes first, so this is d = 5, whose INTEGER is the three bytes 02 01 05.
    small[0] = 5;
    // Big-endian it begins 00 d0. The top bit of d0 is set, so integerof has to keep the zero
    // byte, and the reader has to take it as part of a shortest form.
    const bytes highbit = reversed(fromhex("00d0000000000000000000000000000000000000000000000000000000000001"));
    const std::vector<identitycase> table = {
        {"the identity line", text(line(d)), "", d},
        {"as keygen writes it", text(std::string("# public key: ") + examplepublic + "\n" + line(d)), "", d},
        {"comments and CRLF, no last line end", text("# mine\r\n\r\n" + std::string(examplesecret)), "", d},
        {"upper-case digits", text("kzsecret" + [&] {
             std::string s = tohex(d);
             for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return s;
         }()), "", d},
        {"d = q - 1", text(line(qminus1)), "", qminus1},
        {"d = 0", text(line(bytes(32, 0))), "not a valid identity: line 1 of me.key", {}},
        {"d = q", text("# x\n" + line(q)), "not a valid identity: line 2 of me.key", {}},
        {"d = 2^256 - 1", text(line(bytes(32, 0xff))), "not a valid identity: line 1 of me.key", {}},
        {"two identities", text(line(d) + "\n" + line(qminus1)), "me.key holds more than one identity (lines 1 and 3)", {}},
        {"none", text("# nothing\n"), "me.key holds no identity", {}},
        {"a public key", text(std::string(examplepublic) + "\n"), "line 1 of me.key is a public key, not an identity", {}},
        {"63 digits", text(line(d).substr(0, 71) + "\n"), "line 1 of me.key is not an identity", {}},
        {"not hex", text(line(d).substr(0, 71) + "x\n"), "line 1 of me.key is not an identity", {}},
        {"a trailing tab", text(line(d).substr(0, 72) + "\t\n"), "line 1 of me.key is not an identity", {}},
        {"byte order mark", text("\xef\xbb\xbf" + line(d)), "me.key begins with a byte order mark", {}},
        {"PKCS#8, d as 32 bytes", pem("PRIVATE KEY", privateinfo(a, d)), "", d},
        {"PKCS#8, d in an OCTET STRING", pem("PRIVATE KEY", privateinfo(a, tlv(0x04, d))), "", d},
        {"PKCS#8, d as an INTEGER", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, integerof(d)))), "", d},
        {"PKCS#8, a small d as an INTEGER", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, integerof(small)))), "", small},
        {"PKCS#8, an INTEGER with its top bit's zero byte", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, integerof(highbit)))), "", highbit},
        {"PKCS#8 with the digest", pem("PRIVATE KEY", privateinfo(algorithm(gost256, cat({paramseta, digest256})), d)), "", d},
        {"PKCS#8, d = q - 1", pem("PRIVATE KEY", privateinfo(a, qminus1)), "", qminus1},
        {"PKCS#8, d = 0", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, bytes{0}))), "not a valid identity: me.key", {}},
        {"PKCS#8, d = q", pem("PRIVATE KEY", privateinfo(a, tlv(0x04, q))), "not a valid identity: me.key", {}},
        {"PKCS#8, d = q as an INTEGER", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, integerof(q)))), "not a valid identity: me.key", {}},
        {"PKCS#8, a needless zero byte", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, cat({bytes{0}, integerof(d)})))),
         "me.key: not a GOST R 34.10-2012 key", {}},
        {"PKCS#8, a negative INTEGER", pem("PRIVATE KEY", privateinfo(a, tlv(0x02, bytes{0x80, 1}))),
         "me.key: not a GOST R 34.10-2012 key", {}},
        {"PKCS#8, 31 bytes", pem("PRIVATE KEY", privateinfo(a, countfrom(1, 31))), "me.key: not a GOST R 34.10-2012 key", {}},
        {"PKCS#8, version 1", pem("PRIVATE KEY", privateinfo(a, d, 1)), "me.key: not a GOST R 34.10-2012 key", {}},
        {"PKCS#8 of another curve", pem("PRIVATE KEY", privateinfo(algorithm(gost256, paramsetb), d)),
         std::string("me.key: ") + anothercurve + "1.2.643.7.1.2.1.1.2" + onlya, {}},
        {"PKCS#8 of a 512-bit key", pem("PRIVATE KEY", privateinfo(algorithm(gost512, paramset512a), bytes(64, 1))),
         std::string("me.key: ") + anothercurve + "1.2.643.7.1.2.1.2.1" + onlya, {}},
        {"PKCS#8 of an EC key", pem("PRIVATE KEY", privateinfo(algorithm(ecpublickey, prime256v1), d)),
         "me.key: not a GOST R 34.10-2012 key", {}},
        {"PKCS#8 of GOST R 34.10-2001", pem("PRIVATE KEY", privateinfo(algorithm(gost2001, cryptoproa), d)),
         "me.key: not a GOST R 34.10-2012 key", {}},
        {"an encrypted PKCS#8", pem("ENCRYPTED PRIVATE KEY", tlv(0x30, bytes{0x05, 0x00})),
         "me.key holds an encrypted private key", {}},
        {"an EC private key", pem("EC PRIVATE KEY", tlv(0x30, tlv(0x02, bytes{1}))), "me.key: not a GOST R 34.10-2012 key", {}},
        {"a PEM public key", pem("PUBLIC KEY", publicinfo(a, keybytes(examplepublic))), "me.key holds a public key, not an identity", {}},
        {"PKCS#8 and more", cat({pem("PRIVATE KEY", privateinfo(a, d)), text("\n")}), "me.key is not one PEM block", {}},
    };
    for (const identitycase &c : table) {
        std::uint8_t out[32];
        // Filled with a value other than zero, so that the zeros expected after a refusal show
        // that parseidentity wrote them and did not merely leave the buffer alone.
        std::memset(out, 0xee, sizeof out);
        const host::status s = host::parseidentity(c.file.data(), c.file.size(), "me.key", out);
        if (c.refusal.empty()) {
            check(s.ok() && bytes(out, out + 32) == c.d, std::string("identity, ") + c.what + ": " + s.message);
        } else {
            // A refused file must also leave 32 zero bytes in the output, so that no part of a key
            // that was read before the refusal stays behind.
            check(!s.ok() && s.kind == host::fault::badinput && s.message.find(c.refusal) == 0 &&
                      bytes(out, out + 32) == bytes(32, 0),
                  std::string("identity, ") + c.what + ": got \"" + s.message + "\"");
        }
    }
}

// The writers, and what they write read back.
void checkwriters() {
    const bytes d = countfrom(1, 32);
    host::publickey key;
    host::computepublickey(d.data(), key.bytes);
    check(host::formatpublickey(key) == examplepublic, "the text form of the example's public key");
    char line[host::identitytextsize];
    host::formatidentity(d.data(), line);
    // The string is built from the whole array, so this also fixes identitytextsize at 72, with no
    // room for a terminating zero.
    check(std::string(line, sizeof line) == examplesecret, "the text form of the example's identity");
    std::uint8_t file[host::identityfilesize];
    host::formatidentityfile(d.data(), file);
    // The comparison covers the size too: 14 characters before the key, 133 of key, 72 of identity
    // and two line ends make 221 bytes.
    check(std::string(reinterpret_cast<char *>(file), sizeof file) ==
              std::string("# public key: ") + examplepublic + "\n" + examplesecret + "\n",
          "the identity file of the example");
    std::uint8_t back[32];
    check(host::parseidentity(file, sizeof file, "me.key", back).ok() && bytes(back, back + 32) == d,
          "the identity file reads back");
    const std::string pemtext = host::formatpempublickey(key);
    // Built independently by the helpers above, with the curve as the one parameter and no digest,
    // and compared byte for byte, so line lengths and line ends matter. The 96 bytes of DER fill
    // two lines of 64 characters.
    const bytes expected = pem("PUBLIC KEY", publicinfo(algorithm(gost256, paramseta), keybytes(examplepublic)));
    check(text(pemtext) == expected, "the PEM public key: " + pemtext);
    std::vector<host::publickey> keys;
    check(host::parserecipients(reinterpret_cast<const std::uint8_t *>(pemtext.data()), pemtext.size(), "me.pem", keys).ok() &&
              keys.size() == 1 && std::memcmp(keys[0].bytes, key.bytes, 64) == 0,
          "the PEM public key reads back");
    host::publickey parsed;
    check(host::parsepublickey(examplepublic, "the argument of -r", parsed).ok() &&
              std::memcmp(parsed.bytes, key.bytes, 64) == 0,
          "a public key on a command line");
    const host::status off = host::parsepublickey(badpublic, "the argument of -r", parsed);
    // Here the whole message is compared, not just its beginning. The second argument of
    // parsepublickey is the name that the message gives to the source of the key.
    check(!off.ok() && off.message == "not a valid public key: the argument of -r", "an invalid one: " + off.message);
    const host::status shortkey = host::parsepublickey("kzpub00", "the argument of -r", parsed);
    check(!shortkey.ok() && shortkey.message == "the argument of -r is not a public key (kzpub and 128 hex digits)",
          "a short one: " + shortkey.message);
    // A key file's forms against an identity file's.
    const struct {
        bytes file;
        bool identity;
    } forms[] = {
        {text(examplesecret), true},
        {text(std::string("# public key: ") + examplepublic + "\n" + examplesecret + "\n"), true},
        {pem("PRIVATE KEY", privateinfo(algorithm(gost256, paramseta), d)), true},
        {bytes(32, '#'), false},
        {text(std::string(64, 'a') + "\n"), false},
        {countfrom(0, 32), false},
    };
    // The label is the first ten bytes of the file in hex, enough to tell the cases apart without
    // printing a whole key.
    for (const auto &c : forms)
        check(host::isidentityform(c.file.data(), c.file.size()) == c.identity, "identity form of " + tohex(c.file).substr(0, 20));
}

}  // namespace

void keyformtests() {
    checkrecipients();
    checkidentities();
    checkwriters();
}

}  // namespace curvetest
