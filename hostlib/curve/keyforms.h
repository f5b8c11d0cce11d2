// The forms public keys and identities take in files and on command lines:
// the text forms ("kzpub" and 128 hex digits, "kzsecret" and 64 hex
// digits), identity files and recipients files made of such lines, and the
// PEM forms of other GOST tools (RFC 9215: a SubjectPublicKeyInfo, an
// unencrypted PKCS#8 private key). They are parsed here, from bytes, and
// not where files are read, because each one is checked as it is parsed:
// a public key passes checkpoint, an identity is 0 < d < q. Every refusal
// is badinput with one line that names where the key was (a line number,
// a file's name) and never holds a byte of an identity.
//
// Text: a file's lines are split at 0a, one 0d right before it removed,
// and nothing else; no other whitespace is allowed in a line, a file must
// not begin with a byte order mark, lines beginning with # are comments
// and empty lines are ignored. Hex digits are read in either case and
// written in lower case. The digits of an identity are decoded, and
// written, without a branch or a table index on them.
#ifndef KUZNECHIK_HOSTLIB_CURVE_KEYFORMS_H
#define KUZNECHIK_HOSTLIB_CURVE_KEYFORMS_H

#include <kuznechik/host/curve.h>
#include <kuznechik/host/system.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kuznechik::host {

constexpr std::size_t publickeytextsize = 5 + 128;  // "kzpub" and the digits
constexpr std::size_t identitytextsize = 8 + 64;    // "kzsecret" and the digits
// An identity file as written: "# public key: kzpub...", then the identity
// line, each ended by 0a.
constexpr std::size_t identityfilesize = 14 + publickeytextsize + 1 + identitytextsize + 1;

// ---------------------------------------------------------------- readers

// parsepublickey and parserecipients are in <kuznechik/host/curve.h>.

// The identity d (32 bytes, little-endian) of an identity file's bytes,
// named name in messages: exactly one kzsecret line among # comments and
// empty lines (the "# public key:" comment is ignored: the key comes from
// d), or one unencrypted PKCS#8 PEM private key. d = 0 or d >= q is "not a
// valid identity". d is wiped on any failure; the caller wipes it after
// use.
status parseidentity(const std::uint8_t *bytes, std::size_t length, const std::string &name, std::uint8_t d[32]);

// Whether a key file's bytes are in one of an identity file's forms
// rather than a key file's (exactly 32 bytes, or 64 hex digits and an
// optional line end): they begin with "kzsecret", "kzpub" (a public key
// given for an identity, refused as one), "#" or "-----BEGIN ", and
// are not 32 bytes long. Looks at the first bytes only.
bool isidentityform(const std::uint8_t *bytes, std::size_t length);

// ---------------------------------------------------------------- writers

// "kzsecret" and the 64 lower-case hex digits of d, little-endian, into
// line (no line end, no terminator).
void formatidentity(const std::uint8_t d[32], char line[identitytextsize]);

// The identity file of d: "# public key: " and the text form of d P, 0a,
// the identity line, 0a. The caller wipes text after use.
void formatidentityfile(const std::uint8_t d[32], std::uint8_t text[identityfilesize]);

// The key as a PEM public key (-----BEGIN PUBLIC KEY-----): its
// SubjectPublicKeyInfo of id-tc26-gost3410-12-256 with the parameters
// id-tc26-gost-3410-2012-256-paramSetA and no digest, in base64 lines of 64
// characters, each line ended by 0a.
std::string formatpempublickey(const publickey &key);

// ------------------------------------------------- the steps inside

// The PEM readers, for parserecipients and parseidentity: the whole of the
// bytes must be one PEM block (BEGIN line, base64 lines, END line, each
// ended by 0a or 0d 0a, the last one's optional).
status parsepempublickey(const std::uint8_t *bytes, std::size_t length, const std::string &name,
                         publickey &key);
status parsepemidentity(const std::uint8_t *bytes, std::size_t length, const std::string &name,
                        std::uint8_t d[32]);

// d from 64 hex digits (little-endian byte order, each byte's two digits
// most significant first), without a branch or a table on them: all ones
// in the result when every digit is one, else zero.
std::uint32_t decodeidentityhex(const std::uint8_t digits[64], std::uint8_t d[32]);

// d from a PKCS#8 privateKey OCTET STRING's content: 32 bytes of d
// little-endian, the same within an OCTET STRING (0420 and 32 bytes), or
// a DER INTEGER of d (big-endian, 1 to 32 bytes of value); which form is
// told by the length and the first bytes, and the bytes of d are taken
// without a branch on them. false for another form.
bool decodeprivatekey(const std::uint8_t *content, std::size_t length, std::uint8_t d[32]);

}  // namespace kuznechik::host

#endif
