// The counter-mode key derivation over the MAC.
#include "hostlib/sealed/derivekey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hostlib/modes/mac.h"
#include "hostlib/system/bytes.h"

namespace kuznechik::host {

namespace {

constexpr char filekeylabel[] = "kuznechik sealed file v1";
// This label is a prefix of the next one, yet the two messages differ: after v2 comes the
// separator 00 here and a space there.
constexpr char recordkeylabel[] = "kuznechik sealed file v2";
constexpr char wrappingkeylabel[] = "kuznechik sealed file v2 key";

}  // namespace

void derivekey(const blockcipher &cipher, const std::uint8_t *label, std::size_t labellength,
               const std::uint8_t *context, std::size_t contextlength, std::uint8_t *out, std::size_t length) {
    std::uint8_t bits[4];
    // Taken before the loop counts length down, so every block carries the full output size: 256
    // for a 32-byte key.
    storeu32(static_cast<std::uint32_t>(8 * length), bits);
    const std::uint8_t separator = 0;
    std::uint8_t block[16];
    // The message whole, so that its blocks are chained in one call.
    std::vector<std::uint8_t> message(4 + labellength + 1 + contextlength + sizeof bits);
    // Bytes 0-3 stay free for the counter, the only part that changes between blocks.
    std::memcpy(message.data() + 4, label, labellength);
    message[4 + labellength] = separator;
    std::memcpy(message.data() + 5 + labellength, context, contextlength);
    std::memcpy(message.data() + 5 + labellength + contextlength, bits, sizeof bits);
    for (std::uint32_t i = 1; length > 0; ++i) {
        storeu32(i, message.data());
        // A fresh state for each block: it depends on its counter, not on the block before.
        macstate mac(cipher);
        mac.update(message.data(), message.size());
        mac.finish(block);
        // A length of 40 is filled as 16, 16 and 8 bytes; a length of 0 never enters the loop.
        const std::size_t take = std::min<std::size_t>(16, length);
        std::memcpy(out, block, take);
        out += take;
        length -= take;
    }
    // block still holds the last piece of the key, with any bytes that were cut off.
    wipe(block, sizeof block);
    wipe(message.data(), message.size());
}

void derivefilekey(const blockcipher &cipher, const std::uint8_t context[48], std::uint8_t filekey[32]) {
    // The label goes in without its terminating zero, since derivekey writes the separator itself:
    // 4 + 24 + 1 + 48 + 4 = 81 bytes of message.
    derivekey(cipher, asbytes(filekeylabel), sizeof filekeylabel - 1, context, 48, filekey, 32);
}

void derivefilekey2(const blockcipher &cipher, const std::uint8_t context[48], std::uint8_t recordkey[32]) {
    derivekey(cipher, asbytes(recordkeylabel), sizeof recordkeylabel - 1, context, 48, recordkey, 32);
}

void derivewrappingkey(const blockcipher &cipher, const std::uint8_t context[68], std::uint8_t wrappingkey[32]) {
    derivekey(cipher, asbytes(wrappingkeylabel), sizeof wrappingkeylabel - 1, context, 68, wrappingkey, 32);
}

}  // namespace kuznechik::host
