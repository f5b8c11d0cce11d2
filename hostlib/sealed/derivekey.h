// Key derivation in counter mode (NIST SP 800-108) with the MAC of GOST R
// 34.13-2015 (s = 128) as its pseudorandom function, and the file key of a
// sealed file built on it.
#ifndef KUZNECHIK_HOSTLIB_DERIVEKEY_H
#define KUZNECHIK_HOSTLIB_DERIVEKEY_H

#include <kuznechik/host/modes.h>

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// Fills out[0 .. length - 1] with MAC(u32(i) || label || 00 || context ||
// u32(8 length)) for i = 1, 2, ..., under the cipher as it is keyed; the
// last block is cut to what remains. length is below 2^29.
void derivekey(const blockcipher &cipher, const std::uint8_t *label, std::size_t labellength,
               const std::uint8_t *context, std::size_t contextlength, std::uint8_t *out, std::size_t length);

// The file key K_F of a sealed file: derivekey with the label "kuznechik
// sealed file v1" and the header's bytes 0-47 as the context. The cipher
// must be keyed with the key K.
void derivefilekey(const blockcipher &cipher, const std::uint8_t context[48], std::uint8_t filekey[32]);

// The key K_F of a version 2 file's records: derivekey with the label
// "kuznechik sealed file v2" and the header's bytes 0-47 as the context. The
// cipher must be keyed with the file key FK.
void derivefilekey2(const blockcipher &cipher, const std::uint8_t context[48], std::uint8_t recordkey[32]);

// The wrapping key W_j of a version 2 key-file stanza: derivekey with the
// label "kuznechik sealed file v2 key" and the context header bytes 0-47 ||
// u32(j) || the stanza's bytes 0-15 (68 bytes). The cipher must be keyed
// with the key file's key K.
void derivewrappingkey(const blockcipher &cipher, const std::uint8_t context[68], std::uint8_t wrappingkey[32]);

}  // namespace kuznechik::host

#endif
