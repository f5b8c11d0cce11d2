// A kind-03 stanza's fields and keys.
#include "hostlib/sealed/recipient.h"

#include <kuznechik/host/system.h>

#include <cstring>

#include "hostlib/curve/point.h"
#include "hostlib/curve/vko.h"
#include "hostlib/sealed/derivekey.h"

namespace kuznechik::host {

namespace {

// The derivation takes this label without its closing zero byte. A change to any letter changes
// each wrapping key, so stanzas already written would no longer open.
constexpr char recipientlabel[] = "kuznechik sealed file v2 recipient";
// The fields run: kind at 0, reserved bytes 1-7, the UKM at 8-15, E at 16-79. With E's 64 bytes
// they end at 80, which is recipientfieldsize.
constexpr std::size_t ukmoffset = 8;
constexpr std::size_t ephemeraloffset = 16;

// KEK = VKO(scalar, point, the fields' UKM), then W_j from it.
bool derivefromscalar(const blockcipher &cipher, const std::uint8_t scalar[32], const std::uint8_t point[64],
                      const std::uint8_t recipient[64], const std::uint8_t header[48], std::uint32_t j,
                      const std::uint8_t fields[recipientfieldsize], std::uint8_t wrappingkey[32]) {
    std::uint8_t kek[32];
    // The result is held back rather than returned at once, so that a failed agreement still goes
    // through the derivation and the wiping of the KEK.
    const bool agreed = computevko(scalar, point, fields + ukmoffset, kek);
    std::uint8_t context[recipientcontextsize];
    makerecipientcontext(header, j, fields, recipient, context);
    deriverecipientkey(cipher, kek, context, wrappingkey);
    wipe(kek, sizeof kek);
    return agreed;
}

}  // namespace

status makeukm(std::uint8_t ukm[8]) {
    for (;;) {
        if (status s = randombytes(ukm, 8); !s) return s;
        // The OR of the eight bytes is zero only when each of them is. Such a UKM must not leave
        // here, since checkrecipientfields refuses it and the stanza could not be opened.
        std::uint8_t any = 0;
        for (int i = 0; i < 8; ++i) any |= ukm[i];
        if (any != 0) return {};
    }
}

void makerecipientfields(const std::uint8_t e[32], const std::uint8_t ukm[8], std::uint8_t fields[recipientfieldsize]) {
    // Clears bytes 0-7 together; the kind then goes over byte 0, so this has to come first.
    std::memset(fields, 0, ukmoffset);
    fields[0] = recipientkind;
    std::memcpy(fields + ukmoffset, ukm, 8);
    computepublickey(e, fields + ephemeraloffset);
}

bool checkrecipientfields(const std::uint8_t fields[recipientfieldsize]) {
    std::uint8_t reserved = 0, ukm = 0;
    for (std::size_t i = 1; i < ukmoffset; ++i) reserved |= fields[i];
    for (std::size_t i = ukmoffset; i < ephemeraloffset; ++i) ukm |= fields[i];
    // The point check stands last, so it runs only for fields whose kind, reserved bytes and UKM
    // have passed.
    return fields[0] == recipientkind && reserved == 0 && ukm != 0 && checkpoint(fields + ephemeraloffset);
}

void makerecipientcontext(const std::uint8_t header[48], std::uint32_t j, const std::uint8_t fields[recipientfieldsize],
                          const std::uint8_t recipient[64], std::uint8_t context[recipientcontextsize]) {
    std::memcpy(context, header, 48);
    // Most significant byte first: j = 258 is stored as 00 00 01 02.
    for (int i = 0; i < 4; ++i) context[48 + i] = static_cast<std::uint8_t>(j >> (24 - 8 * i));
    std::memcpy(context + 52, fields, recipientfieldsize);
    // Q starts at 52 + 80 = 132 and ends at 196, filling the context exactly.
    std::memcpy(context + 52 + recipientfieldsize, recipient, 64);
}

void deriverecipientkey(const blockcipher &cipher, const std::uint8_t kek[32],
                        const std::uint8_t context[recipientcontextsize], std::uint8_t wrappingkey[32]) {
    static_cast<void>(keycipher(cipher, kek));  // a failure stays with the cipher
    derivekey(cipher, reinterpret_cast<const std::uint8_t *>(recipientlabel), sizeof recipientlabel - 1, context,
              recipientcontextsize, wrappingkey, 32);
}

bool derivewriterkey(const blockcipher &cipher, const std::uint8_t e[32], const std::uint8_t recipient[64],
                     const std::uint8_t header[48], std::uint32_t j, const std::uint8_t fields[recipientfieldsize],
                     std::uint8_t wrappingkey[32]) {
    // Q goes in twice, as the point that e multiplies and as the last 64 bytes of the context.
    return derivefromscalar(cipher, e, recipient, recipient, header, j, fields, wrappingkey);
}

bool derivereaderkey(const blockcipher &cipher, const std::uint8_t d[32], const std::uint8_t recipient[64],
                     const std::uint8_t header[48], std::uint32_t j, const std::uint8_t fields[recipientfieldsize],
                     std::uint8_t wrappingkey[32]) {
    // Here the point is E from the fields, and Q enters the context only. Since d E = d e P = e Q,
    // and the context bytes are the writer's, both sides reach the same W_j.
    return derivefromscalar(cipher, d, fields + ephemeraloffset, recipient, header, j, fields, wrappingkey);
}

}  // namespace kuznechik::host
