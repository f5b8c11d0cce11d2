// The keys of a version 2 stanza of kind 03, sealed to a public key Q:
// its fields (kind, the UKM, the ephemeral E = e P), the KEK of VKO that
// both sides agree on (the writer from e and Q, the reader from its
// identity d and E), and the wrapping key W_j derived from the KEK by the
// counter-mode derivation over the MAC, with the label "kuznechik sealed
// file v2 recipient" and the context header bytes 0-47 || u32(j) || the
// stanza's 80 bytes of fields || Q (196 bytes).
//
// The derivations call the cipher's setup with the KEK: none of them may
// overlap any other call of the cipher, and the cipher's key afterwards is
// none the caller can use. The KEK is wiped before they return.
#ifndef KUZNECHIK_HOSTLIB_RECIPIENT_H
#define KUZNECHIK_HOSTLIB_RECIPIENT_H

#include <kuznechik/host/module.h>

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

constexpr std::uint8_t recipientkind = 3;
constexpr std::size_t recipientstanzasize = 128;
constexpr std::size_t recipientfieldsize = 80;  // the bytes before the wrapped FK
constexpr std::size_t recipientcontextsize = 48 + 4 + recipientfieldsize + 64;

// A fresh UKM: 8 bytes of the operating system's random generator, drawn
// again in the (2^-64) case that all are zero. systemerror when the
// generator gives none.
status makeukm(std::uint8_t ukm[8]);

// The fields of a kind-03 stanza for the ephemeral scalar e: 03, seven
// zero bytes, the UKM, E = e P (64 bytes). In the same time for every e.
void makerecipientfields(const std::uint8_t e[32], const std::uint8_t ukm[8], std::uint8_t fields[recipientfieldsize]);

// Whether the fields of a kind-03 stanza are ones a reader takes: kind 03,
// reserved bytes 1-7 zero, a UKM other than 0, and an E that passes the
// point check. For a file's public bytes: any time will do.
bool checkrecipientfields(const std::uint8_t fields[recipientfieldsize]);

// The context of W_j: header bytes 0-47 || u32(j) || fields || Q.
void makerecipientcontext(const std::uint8_t header[48], std::uint32_t j, const std::uint8_t fields[recipientfieldsize],
                          const std::uint8_t recipient[64], std::uint8_t context[recipientcontextsize]);

// W_j from the KEK: the cipher keyed with the KEK, then the derivation
// with the recipient label over context.
void deriverecipientkey(const blockcipher &cipher, const std::uint8_t kek[32],
                        const std::uint8_t context[recipientcontextsize], std::uint8_t wrappingkey[32]);

// The writer's W_j of stanza j for the recipient's checked public key:
// KEK = VKO(e, Q, UKM), UKM being the fields' bytes 8-15. false when the
// agreed point is the point at infinity (no valid e gives it); W_j is
// derived all the same, and must not be used.
bool derivewriterkey(const blockcipher &cipher, const std::uint8_t e[32], const std::uint8_t recipient[64],
                     const std::uint8_t header[48], std::uint32_t j, const std::uint8_t fields[recipientfieldsize],
                     std::uint8_t wrappingkey[32]);

// The reader's W_j of stanza j for its identity d, whose public key Q = d P
// the caller computed once: KEK = VKO(d, E, UKM), with E (checked by
// checkrecipientfields) and the UKM from the fields. false as for the
// writer: the pair then does not pass, and W_j must not be used.
bool derivereaderkey(const blockcipher &cipher, const std::uint8_t d[32], const std::uint8_t recipient[64],
                     const std::uint8_t header[48], std::uint32_t j, const std::uint8_t fields[recipientfieldsize],
                     std::uint8_t wrappingkey[32]);

}  // namespace kuznechik::host

#endif
