// Padding procedure 2 of GOST R 34.13-2015 over a stream, for ECB and CBC:
// encryption appends 80 and zero bytes up to a whole block to the last
// chunk; decryption holds back each chunk's last block until the next
// chunk shows whether it is the message's last, then checks and removes
// the padding. The modes that take partial blocks pass through unchanged.
#ifndef KUZNECHIK_HOSTLIB_PADDING_H
#define KUZNECHIK_HOSTLIB_PADDING_H

#include <cstddef>
#include <cstdint>
#include <kuznechik/host/modes.h>

namespace kuznechik::host {

// The last length (0 to 15) bytes of a message, then one byte 80 and zero
// bytes up to a whole block, written to out.
void pad(const std::uint8_t *tail, std::size_t length, std::uint8_t out[16]);

// Whether the last block of a decrypted message ends in 80 and 0 to 15 zero
// bytes; if so, length is the number of message bytes before the 80.
bool unpad(const std::uint8_t block[16], std::size_t &length);

class padding {
public:
    explicit padding(const modejob &job);
    ~padding();

    // Before a chunk of got bytes in in (with room for 16 more) is
    // transformed: the length to transform, the padding block appended to
    // the final chunk when encrypting. total counts the input so far, this
    // chunk included, for messages.
    status prepare(std::uint8_t *in, std::size_t got, bool final, std::uint64_t total, std::size_t &length);

    // After the chunk's length bytes of output were written to out + 16:
    // puts the block held from the chunk before into out[0 .. 16), holds
    // back the new last block, removes the padding of the final one. The
    // bytes to write are out[start .. start + count).
    status finish(std::uint8_t *out, std::size_t length, bool final, std::size_t &start, std::size_t &count);

private:
    bool encrypting;
    bool whole;     // ECB and CBC: whole blocks only
    bool padded;    // with padding procedure 2
    bool holdback;  // decrypting with padding: the last block waits
    bool holding = false;
    std::uint8_t held[16] = {};
};

}  // namespace kuznechik::host

#endif
