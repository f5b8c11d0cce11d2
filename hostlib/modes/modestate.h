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

class modestate {
public:
    // job.iv must have passed checkiv.
    modestate(const blockcipher &cipher, const modejob &job);

    // Whether the blocks of a chunk are independent, so that pieces of it
    // may run on several threads at once.
    bool parallel() const { return isparallel(m, encrypting); }

    // Transforms blocks first to last of a chunk of length bytes from in to
    // out (buffers that do not overlap); the chunk's last block may be
    // partial in CFB, OFB and CTR. For a parallel mode, pieces of one chunk
    // may run at once; for the others, one call covers the whole chunk.
    void transformpiece(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                        std::size_t last);

    // After all pieces of a parallel chunk: moves the state past it.
    void finishchunk(const std::uint8_t *in, std::size_t length);

private:
    void transformsequential(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                             std::size_t last);
    void transformcounter(const std::uint8_t *in, std::uint8_t *out, std::size_t length, std::size_t first,
                          std::size_t last) const;
    // The i-th block of the feedback sequence of a parallel chunk: the
    // register's blocks from its leading one, then the chunk's input.
    const std::uint8_t *feedback(const std::uint8_t *in, std::size_t i) const;
    const std::uint8_t *leading() const { return reg.data() + 16 * regstart; }
    // Shifts a block into the register: the leading block leaves it.
    void shiftin(const std::uint8_t block[16]);

    blockcipher cipher;
    mode m;
    bool encrypting;
    std::vector<std::uint8_t> reg;  // CBC, CFB, OFB: z blocks, the leading one at regstart
    std::size_t regblocks = 0;
    std::size_t regstart = 0;
    std::uint8_t counter[16] = {};  // CTR: the counter of the chunk's first block
};

}  // namespace kuznechik::host

#endif
