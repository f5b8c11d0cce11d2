// The host library's curve: public keys and identities of GOST R 34.10-2012
// on the curve id-tc26-gost-3410-2012-256-paramSetA (RFC 7836, appendix
// A.2), for the key agreement VKO_GOSTR3410_2012_256 that seals a file to
// a public key. An identity is the secret d (0 < d < q); its public key is
// Q = d P. Both are exchanged in text forms ("kzpub" and 128 hex digits,
// "kzsecret" and 64 hex digits) or in the PEM forms of other GOST tools
// (RFC 9215). Built on <kuznechik/host/system.h>.
#ifndef KUZNECHIK_HOST_CURVE_H
#define KUZNECHIK_HOST_CURVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kuznechik/host/system.h>

namespace kuznechik::host {

// A public key: a point that passed the point check (coordinates below p,
// on the curve, of order q), encoded as x then y, 32 bytes each,
// little-endian. The readers below make only checked ones.
struct publickey {
    std::uint8_t bytes[64];
};

// An identity: d and its public key Q = d P, computed once when d is
// assigned. d lives in the object (never moved, never copied) and is wiped
// when it goes or takes another.
class identity {
public:
    identity() = default;
    identity(const identity &) = delete;
    identity &operator=(const identity &) = delete;
    ~identity() { clear(); }

    // Takes d (32 bytes, little-endian) when 0 < d < q, and computes Q in
    // the same time for every d: ok, else badinput (cause badkeyform) "not a
    // valid identity", nothing held. d is copied; the caller wipes its own.
    status assign(const std::uint8_t d[32]);
    // A new identity from the operating system's random generator (64
    // bytes reduced mod q - 1, plus 1): systemerror without random bytes.
    status generate();
    void clear();
    bool held() const { return present; }
    // d, 32 bytes little-endian: for the key agreement only.
    const std::uint8_t *secret() const { return d; }
    const publickey &key() const { return q; }

private:
    std::uint8_t d[32] = {};
    publickey q{};
    bool present = false;
};

// A public key in its text form, text being all of it (no line end); where
// names it in a refusal: "not a valid public key: " + where for a point
// that fails the check, where + " is not a public key (kzpub and 128 hex
// digits)" for text of another form. badinput, cause badkeyform.
status parsepublickey(const std::string &text, const std::string &where, publickey &key);

// The public keys of a recipients file's bytes, named name in messages:
// kzpub lines, # comments and empty lines (at least one key), or one PEM
// public key (-----BEGIN PUBLIC KEY-----, RFC 9215). A line of another form
// is refused with its number, as is a public key that fails the point
// check ("not a valid public key: line 3 of team.txt"), and a PEM key of
// another algorithm or curve with its OID.
status parserecipients(const std::uint8_t *bytes, std::size_t length, const std::string &name,
                       std::vector<publickey> &keys);

// The identity of an identity file's bytes, named name in messages:
// exactly one kzsecret line among # comments and empty lines (the "#
// public key:" comment is ignored: the key comes from d), or one
// unencrypted PKCS#8 PEM private key. d = 0 or d >= q is "not a valid
// identity"; out holds nothing on any failure.
status parseidentity(const std::uint8_t *bytes, std::size_t length, const std::string &name, identity &out);

// "kzpub" and the 128 lower-case hex digits of the key's 64 bytes.
std::string formatpublickey(const publickey &key);

}  // namespace kuznechik::host

#endif
