// The MAC of GOST R 34.13-2015 for the 128-bit cipher as a running state,
// for the library's own use (the key derivation of sealed files); the
// public computemac of host.h runs it over a source.
#ifndef KUZNECHIK_HOSTLIB_MAC_H
#define KUZNECHIK_HOSTLIB_MAC_H

#include <kuznechik/host/modes.h>

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// R = E(0); K1 = R doubled, K2 = K1 doubled (a shift left by one bit, XOR
// 87 into the last byte when the top bit falls out); the last block XOR K1
// when whole, else padded with 80 00 ... and XOR K2; all blocks chained
// through E from C_0 = 0. The cipher must stay keyed until finish.
class macstate {
public:
    explicit macstate(const blockcipher &cipher) : cipher(cipher) {}
    macstate(const macstate &) = delete;
    macstate &operator=(const macstate &) = delete;
    ~macstate();  // wipes the chain and the held block

    // Takes the next length bytes of the message, in pieces of any length.
    void update(const std::uint8_t *data, std::size_t length);

    // Writes the last C, the MAC with s = 128; the MAC with s bits is its
    // leading s / 8 bytes. Ends the message: the state is then spent.
    void finish(std::uint8_t mac[16]);

    // The running state in carrybytes bytes, and back: a MAC computed in
    // pieces, each in a state of its own, as the pipeline's batches are.
    static constexpr std::size_t carrybytes = 33;
    void save(std::uint8_t *carry) const;
    void restore(const std::uint8_t *carry);

private:
    blockcipher cipher;
    std::uint8_t chain[16] = {};  // C_i
    std::uint8_t held[16] = {};   // the latest block, not chained until more follows
    std::size_t heldlength = 0;
};

}  // namespace kuznechik::host

#endif
