// Padding procedure 2 over a stream: the one place where it is added,
// checked and removed.
#include "hostlib/modes/padding.h"

#include <cstring>

namespace kuznechik::host {

// Encryption grows the final chunk by 1 to 16 bytes before the transform, while decryption with
// padding runs one block behind, so the block to check is still at hand when the final chunk
// comes. Each chunk goes through prepare, the transform, then finish, in stream order, since held
// and holding pass from one finish to the next.
void pad(const std::uint8_t *tail, std::size_t length, std::uint8_t out[16]) {
    // Built apart from out, since prepare passes the same address for tail and out. length must
    // stay below 16 to leave room for the 80.
    std::uint8_t block[16] = {};
    std::memcpy(block, tail, length);
    block[length] = 0x80;
    std::memcpy(out, block, 16);
}

bool unpad(const std::uint8_t block[16], std::size_t &length) {
    std::size_t i = 16;
    while (i > 0 && block[i - 1] == 0) --i;
    // A block of zeros alone ends with i at 0, which must be tested before block[i - 1] is read.
    if (i == 0 || block[i - 1] != 0x80) return false;
    length = i - 1;
    return true;
}

padding::padding(const modejob &job)
    : encrypting(job.encrypting),
      whole(needswholeblocks(job.m)),
      padded(job.padding),
      holdback(whole && !job.encrypting && job.padding) {}

padding::~padding() { wipe(held, sizeof held); }

status padding::prepare(std::uint8_t *in, std::size_t got, bool final, std::uint64_t total, std::size_t &length) {
    length = got;
    if (!whole || !final) return {};
    const std::size_t tail = got % 16;
    if (encrypting && padded) {
        // Whole input gains a full block too: 35 bytes become 48, and so do 32.
        pad(in + got - tail, tail, in + got - tail);
        length = got - tail + 16;
        return {};
    }
    if (tail == 0) return {};
    if (holdback)
        return failure(
            fault::failedcheck, cause::badpadding,
            "bad padding: the input is " + std::to_string(total) + " bytes, not a whole number of 16-byte blocks");
    return failure(
        fault::badinput, cause::usage,
        "with --padding none the input must be whole 16-byte blocks; it is " + std::to_string(total) + " bytes");
}

status padding::finish(std::uint8_t *out, std::size_t length, bool final, std::size_t &start, std::size_t &count) {
    start = 16;
    count = length;
    if (!holdback) return {};
    if (holding) {
        std::memcpy(out, held, 16);
        start = 0;
        count += 16;
    }
    // count includes the block put back above, so an empty final chunk takes that block up again
    // and still checks its padding.
    holding = count >= 16;
    if (holding) {
        count -= 16;
        std::memcpy(held, out + start + count, 16);
    }
    if (!final) return {};
    std::size_t kept = 0;
    if (!holding)
        return failure(fault::failedcheck, cause::badpadding,
                       "bad padding: the input is empty; a padded message has at least one block");
    // With a block held and 32 new bytes, count went to 48, then 32; if 5 message bytes precede
    // the 80, it ends at 37.
    if (!unpad(held, kept))
        return failure(fault::failedcheck, cause::badpadding,
                       "bad padding: the last block does not end in 80 and 0 to 15 zero bytes (a wrong key, IV or "
                       "mode, or damaged data)");
    count += kept;  // the held block still lies right after the bytes to write
    return {};
}

}  // namespace kuznechik::host
