// The hash function of GOST R 34.11-2012, "Streebog" (RFC 6986), with
// 512- and 256-bit results: as a running state fed in pieces of any length,
// and in one call. Messages and digests are byte strings; a 64-byte string
// v[0..63] stands for the number v[0] + 256 v[1] + ... + 256^63 v[63], so
// the standard's vectors, written as numbers, read here byte-reversed.
#ifndef KUZNECHIK_HOSTLIB_HASH_STREEBOG_H
#define KUZNECHIK_HOSTLIB_HASH_STREEBOG_H

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// A message being hashed: h, N and Sigma as eight 64-bit words each (word j
// is bytes 8j .. 8j + 7, least significant first), and the bytes of a block
// not yet whole. Copying it forks the message (HMAC keeps its padded-key
// states so); every copy wipes itself when it ends.
struct streebogstate {
    std::uint64_t h[8] = {};
    std::uint64_t n[8] = {};
    std::uint64_t sigma[8] = {};
    std::uint8_t block[64] = {};
    std::size_t blocklength = 0;
    std::size_t digestlength = 64;

    streebogstate() = default;
    streebogstate(const streebogstate &) = default;
    streebogstate &operator=(const streebogstate &) = default;
    ~streebogstate();  // wipes all of it

    // Starts a new message whose digest is digestlength bytes: 64 or 32
    // (Streebog-512 or -256; any other value is taken as 64).
    void init(std::size_t digestlength);

    // Takes the next length bytes of the message. A block is compressed as
    // soon as it is whole: the last block is the padded rest, even empty.
    void update(const std::uint8_t *data, std::size_t length);

    // Writes the digest, digestlength bytes (for 32, the 512-bit h's most
    // significant half, bytes 32-63), and wipes the state: init starts anew.
    void finish(std::uint8_t *digest);
};

// Streebog-512 of data[0 .. length - 1].
void hashstreebog512(const std::uint8_t *data, std::size_t length, std::uint8_t digest[64]);

// Streebog-256 of data[0 .. length - 1].
void hashstreebog256(const std::uint8_t *data, std::size_t length, std::uint8_t digest[32]);

// The steps inside, on byte strings, for the tests of the standard's
// intermediate values: out = LPS(in) (out and in may be the same), and
// h = g_N(h, m).
void transformlps(const std::uint8_t in[64], std::uint8_t out[64]);
void compressblock(std::uint8_t h[64], const std::uint8_t n[64], const std::uint8_t m[64]);

}  // namespace kuznechik::host

#endif
