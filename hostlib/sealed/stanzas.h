// The header of a sealed file, version 2: 48 bytes of fixed fields (magic,
// version 2, the chunk size's log2, the number n of stanzas, the salt S),
// n stanzas that each hold the random file key FK wrapped by MGM under a
// key of its own (64 bytes, derived from a key file, or from a passphrase
// by PBKDF2; or 128 bytes, from the VKO key agreed with a recipient's
// public key, whose stanza holds the writer's ephemeral E), and a 32-byte HMAC-Streebog-256 tag under FK over
// everything before it. The records after it are version 1's, under the
// key K_F derived from FK, with the whole header as their associated data.
//
// Every wrap and unwrap calls the cipher's setup (for a key file, once with
// its key for the derivation and once with W_j): none of these may overlap
// any other call of the cipher, and the cipher's key afterwards is none the
// caller can use; setuprecordkey keys it for the records.
#ifndef KUZNECHIK_HOSTLIB_STANZAS_H
#define KUZNECHIK_HOSTLIB_STANZAS_H

#include <kuznechik/sealed.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kuznechik::host {

constexpr std::size_t fixedfieldsize = 48;
constexpr std::size_t stanzasize = 64;
constexpr std::size_t headertag2size = 32;

// The length of a version 2 header with stanzas stanzas of 64 bytes
// (key files or a passphrase): 80 + 64 n.
constexpr std::size_t measureheader2(std::size_t stanzas) {
    return fixedfieldsize + stanzasize * stanzas + headertag2size;
}

// W_0 of a passphrase stanza: PBKDF2-HMAC-Streebog-512 of the passphrase
// with the salt "kuznechik sealed file v2 passphrase" || 00 || S, the count
// iterations, 32 bytes.
void derivepassphrasekey(const std::uint8_t *passphrase, std::size_t length, const std::uint8_t salt[32],
                         std::uint32_t iterations, std::uint8_t wrappingkey[32]);

// The header tag: HMAC-Streebog-256 under filekey over "kuznechik sealed
// file v2 header" || 00 || header[0 .. length - 33], length being the
// header's whole length, tag included.
void computeheadertag2(const std::uint8_t filekey[32], const std::uint8_t *header, std::size_t length,
                       std::uint8_t tag[32]);

// Builds the whole header for the ways in (1 to 16 distinct keys and
// public keys in the order waysin says, or one passphrase with its count)
// over salt and filekey into header. Each public key's stanza takes a
// fresh e and UKM from the operating system's random generator, or, when
// ephemerals is given (examples and tests), the next 40 bytes of it (e
// then UKM). badinput, and header empty, when the ways in are not such
// (no way, a passphrase with another, too many, a key or a public key
// twice, a public key off the curve, a count out of range, a passphrase
// that holds none, an e or UKM given out of range); systemerror without
// random bytes.
status buildheader2(const blockcipher &cipher, const waysin &ways, const std::uint8_t salt[32],
                    const std::uint8_t filekey[32], std::vector<std::uint8_t> &header,
                    const std::uint8_t *ephemerals = nullptr);

// The length of a stanza whose kind byte is kind: 64 for a key file (01)
// and a passphrase (02), 128 for a public key (03); 0 for a kind this
// reader does not know.
std::size_t measurestanza(std::uint8_t kind);

// The whole length of a version 2 header whose stanzas' kinds are known
// (checkheader2 passed it): 80 and each stanza's length.
std::size_t measurewholeheader2(const std::uint8_t *header);

// Checks the first length bytes of a file whose version byte reads 02 (or
// less, when they are cut short), as a reader does before anything else:
// the magic and version, the fixed fields, the stanzas' kinds one by one
// (a kind above 03 is "sealed by a newer version: stanza kind K", even when
// the file ends right after it), that the whole header is there, then
// every stanza's fields (a public key's E through the point check).
// failedcheck with the reader's message;
// bytes past the header (the records) are not looked at. A version 1
// header is refused as "not a version 2 sealed file": the caller tells the
// versions apart.
status checkheader2(const std::uint8_t *header, std::size_t length);

// Opens a header that checkheader2 passed: the kinds of its stanzas
// against those ring offers, a passphrase's count against ring's limit,
// and only then the ways in of the file's kinds asked of ring; then every
// pair of a given key and a key file's stanza, of a given identity and a
// public key's stanza (or the passphrase and its stanza), all of them,
// unwrapped with constant-time tag compares; FK is the first candidate
// whose header tag passes. failedcheck with the reader's
// message; ring's own failure as it is. FK in filekey only on success.
status unwrapfilekey(const blockcipher &cipher, keyring &ring, const std::uint8_t *header, std::uint8_t filekey[32]);

// Keys the cipher with K_F for the records: setup with FK, K_F derived from
// the header's first 48 bytes, setup with K_F. Nothing of either is kept.
void setuprecordkey(const blockcipher &cipher, const std::uint8_t *header, const std::uint8_t filekey[32]);

}  // namespace kuznechik::host

#endif
