// One direction of one mode of GOST R 34.13-2015 over a stream that comes
// chunk by chunk, for transformstream: the chaining state (the shift
// register of CBC, CFB and OFB, the counter of CTR) carries over from one
// chunk to the next, so a stream cut anywhere on a block boundary gives the
// same bytes as one call. The cipher is used only through crypt and
// decrypt, one block at a time.
#ifndef KUZNECHIK_HOSTLIB_MODESTATE_H
#define KUZNECHIK_HOSTLIB_MODESTATE_H

#include <cstddef>
#include <cstdint>
#include <kuznechik/host/modes.h>
#include <vector>

namespace kuznechik::host {

// The fixed parameters of the job; the chaining state lives in a carry of
// carrysize() bytes that the caller keeps between chunks (a batch of the
// pipeline holds it), so that transforming a chunk is a function of the
// chunk, the carry and these parameters alone.
class modestate {
public:
    // job.iv must have passed checkiv.
    modestate(const blockcipher &cipher, const modejob &job);

    // Whether the blocks of a chunk are independent, so that pieces of it
    // may run on several threads at once.
    bool parallel() const { return isparallel(m, encrypting); }

    // The bytes of the chaining state: the counter block of CTR, the shift
    // register of CBC, CFB and OFB with its leading block first, none for ECB.
    std::size_t carrysize() const { return m == mode::ecb ? 0 : m == mode::ctr ? 16 : iv.size(); }

    // Writes the chaining state before the first chunk, from the IV.
    void startcarry(std::uint8_t *carry) const;

    // Whether a chunk may be transformed in place (in and out the same
    // buffer): all but CBC and CFB decryption, whose pieces read the
    // ciphertext block before their first, which another piece overwrites.
    bool inplace() const { return encrypting || (m != mode::cbc && m != mode::cfb); }

    // Transforms blocks first to last of a chunk of length bytes from in to
    // out (the same buffer where inplace() says so, else buffers that do not
    // overlap); the chunk's last block may be
    // partial in CFB, OFB and CTR. For a parallel mode, pieces of one chunk
    // may run at once and only read carry; for the others, one call covers
    // the whole chunk and moves carry past it.
    void transformpiece(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                        std::size_t last, std::uint8_t *carry) const;

    // After all pieces of a parallel chunk: moves carry past it.
    void finishchunk(const std::uint8_t *in, std::size_t length, std::uint8_t *carry) const;

private:
    void transformsequential(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                             std::size_t last, std::uint8_t *reg) const;
    void transformcounter(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                          std::size_t last, const std::uint8_t *counter) const;

    blockcipher cipher;
    mode m;
    bool encrypting;
    std::vector<std::uint8_t> iv;
};

}  // namespace kuznechik::host

#endif
