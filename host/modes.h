// The modes of operation of GOST R 34.13-2015 for a 128-bit block cipher,
// over a stream that comes chunk by chunk: ECB, CBC, CFB (s = n = 128),
// OFB and CTR, the padding procedure 2, and the MAC. They use the cipher
// only through the module's crypt and decrypt, one block at a time, after
// the caller's setup. Hex values, IVs and registers are most significant
// byte first, as the standard writes them.
#ifndef KUZNECHIK_HOST_MODES_H
#define KUZNECHIK_HOST_MODES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define KUZNECHIK_NO_PROTOTYPES
#include <kuznechik/exports.h>

namespace host {

// The cipher as a host has it once setup has returned: the module's crypt
// and decrypt, each on one 16-byte block in place. Any number of calls may
// overlap, as the module's contract allows.
struct blockcipher {
    blockfunction encrypt;
    blockfunction decrypt;
};

enum class mode { ecb, cbc, cfb, ofb, ctr };

// The mode's name as the command line gives it ("ecb", ...), and back;
// parsemode returns false for any other text.
const char *modename(mode m);
bool parsemode(const std::string &text, mode &m);

// Whether the mode's blocks in this direction are independent of each
// other, so that a chunk may be spread over threads: ECB and CTR both ways,
// CBC and CFB when decrypting. OFB and the encryption of CBC and CFB chain
// every block to the one before.
bool isparallel(mode m, bool encrypting);

// Whether the mode needs whole blocks, so that its input is padded (ECB and
// CBC); CFB, OFB and CTR take a last partial block as it is.
bool needswholeblocks(mode m);

// Checks the length in bytes of an IV for the mode: none for ECB, 8 for
// CTR (the counter starts at IV || 0^64), a whole number of blocks (16, 32,
// ...) for CBC, CFB and OFB, whose shift register it fills. On a wrong
// length returns false with error saying what the mode takes.
bool checkiv(mode m, std::size_t length, std::string &error);

// One direction of one mode over a stream. The chaining state (the shift
// register of CBC, CFB and OFB, the counter of CTR) carries over from one
// chunk to the next, so a stream cut into chunks anywhere on a block
// boundary gives the same bytes as one call.
class modestream {
public:
    // iv must have passed checkiv. threads is how many threads a chunk may
    // be spread over where the mode allows it; the output is the same for
    // every count.
    modestream(const blockcipher &cipher, mode m, bool encrypting, const std::vector<std::uint8_t> &iv,
               unsigned threads);

    // Transforms length bytes from in to out (two buffers that do not
    // overlap). length is a multiple of 16, but for the last chunk of a
    // CFB, OFB or CTR stream, which may end in a partial block.
    void transform(const std::uint8_t *in, std::uint8_t *out, std::size_t length);

private:
    // Blocks first to last of the chunk (and the partial block after them,
    // if last is the end of a chunk that has one): one share of the work.
    void transformshare(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                        std::size_t last);
    // The i-th block of the feedback sequence of a parallel chunk: the
    // register's blocks from its leading one, then the chunk's input.
    const std::uint8_t *feedback(const std::uint8_t *in, std::size_t i) const;
    // Shifts a block into the register: the leading block leaves it.
    void shiftin(const std::uint8_t block[16]);

    blockcipher cipher;
    mode m;
    bool encrypting;
    unsigned threads;
    std::vector<std::uint8_t> reg;  // CBC, CFB, OFB: z blocks, the leading one at regstart
    std::size_t regblocks = 0;
    std::size_t regstart = 0;
    std::uint8_t counter[16] = {};  // CTR: the next counter block
};

// Padding procedure 2: the last length (0 to 15) bytes of a message, then
// one byte 80 and zero bytes up to a whole block, written to out.
void pad(const std::uint8_t *tail, std::size_t length, std::uint8_t out[16]);

// Removes padding procedure 2 from the last block of a decrypted message: it
// must end in 80 followed by 0 to 15 zero bytes. Returns false when it does
// not; otherwise sets length to the number of message bytes before the 80.
bool unpad(const std::uint8_t block[16], std::size_t &length);

// The MAC of GOST R 34.13-2015 over a stream: R = E(0), subkeys K1 and K2 by
// doubling, the last block XOR K1 when whole, else padded with 80 00 ... and
// XOR K2 (an empty message is one padded block), the blocks chained through
// E. update takes the message in pieces of any length.
class macstream {
public:
    explicit macstream(const blockcipher &cipher);
    void update(const std::uint8_t *data, std::size_t length);
    // The leading bits / 8 bytes of the MAC; bits is a multiple of 8 from 8
    // to 128. Ends the stream.
    std::vector<std::uint8_t> finish(unsigned bits);

private:
    blockcipher cipher;
    std::uint8_t chain[16] = {};  // C_i
    std::uint8_t tail[16] = {};   // the last block seen, not yet chained
    std::size_t taillength = 0;
};

}  // namespace host

#endif
