// transformstream: a mode over a stream as a job of the pipeline, one chunk
// of up to 512 KiB a thread (4 MiB at most) a batch. The work transforms
// pieces of the chunk (all on one task for the modes whose blocks chain);
// padding is added when the chunk is admitted and checked when it is
// judged, and the chaining state goes from batch to batch in the batch's
// carry. Buffers are sized to the input when its size is known.
#include <algorithm>

#include "hostlib/modes/modestate.h"
#include "hostlib/modes/padding.h"
#include "hostlib/modes/portable.h"
#include "hostlib/module/portablejob.h"

namespace kuznechik::host {

namespace {

// Chunks of 512 KiB a thread for the modes that spread over threads (one
// thread's for the others), at most 4 MiB: few enough rounds of the pool
// that waiting for its slowest thread costs little (256 KiB a thread lost
// speed on a loaded machine: README, Speed), while memory follows the
// threads, as a sealed file's batches do.
constexpr std::size_t largestchunk = 4u << 20;
constexpr std::size_t threadchunk = 512u << 10;

// Parallel chunks are cut into pieces of this many blocks (16 KiB, some
// 0.8 ms of the cipher): small enough to even out the threads' shares,
// large enough that taking one costs nothing.
constexpr std::size_t pieceblocks = 1024;

// A chunk shorter than the capacity is the input's last; for a known size
// the capacity is one more than the size, so a small input takes one read
// and one small buffer.
std::size_t choosecapacity(long long size, unsigned threads) {
    const std::size_t most = std::min(largestchunk, threadchunk * std::max(1u, threads));
    if (size < 0 || static_cast<unsigned long long>(size) >= most) return most;
    return (static_cast<std::size_t>(size) / 16 + 1) * 16;
}

// A slot: 16 bytes of room for the block held back from the chunk before,
// then the chunk as read, with 16 more for the padding block. Where the
// mode allows, the output is written over the input, one buffer a chunk;
// CBC and CFB decryption write it to a second such region after the first.
class transformjob final : public portablejob {
public:
    transformjob(const blockcipher &cipher, const modejob &job, std::size_t capacity)
        : job(job), state(cipher, job), pad(job), capacity(capacity), chain(state.carrysize()) {
        state.startcarry(chain.data());
    }
    ~transformjob() override { wipe(chain.data(), chain.size()); }

    std::uint32_t kind() const override { return static_cast<std::uint32_t>(jobkind::transform); }

    // The mode, direction, padding and capacity, then the IV.
    std::vector<std::uint8_t> parameters() const override {
        std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(job.m), job.encrypting, job.padding};
        for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::uint8_t>(std::uint64_t{capacity} >> shift));
        bytes.insert(bytes.end(), job.iv.begin(), job.iv.end());
        return bytes;
    }

    modulecall calls() const override {
        return !job.encrypting && needswholeblocks(job.m) ? modulecall::decrypt : modulecall::crypt;
    }

    pipelineshape shape() const {
        const std::size_t region = capacity + 32;
        return {capacity, state.inplace() ? region : 2 * region, 1, 0, 0, 16};
    }

    // The length to transform, with the padding block of the final chunk,
    // goes in outlengths until the judge sets what is written.
    status admit(pipelinebatch &b) override {
        if (b.count == 0) {
            b.count = 1;
            b.inlengths[0] = 0;
            b.last = true;
        }
        total += b.inlengths[0];
        b.carry = chain;
        return pad.prepare(input(b), b.inlengths[0], b.last, total, b.outlengths[0]);
    }

    std::size_t counttasks(const pipelinebatch &b) const override {
        const std::size_t blocks = (b.outlengths[0] + 15) / 16;
        if (!state.parallel()) return blocks > 0 ? 1 : 0;
        return (blocks + pieceblocks - 1) / pieceblocks;
    }

    void work(pipelinebatch &b, std::size_t task) const override {
        const std::size_t length = b.outlengths[0], blocks = (length + 15) / 16;
        const std::size_t first = state.parallel() ? task * pieceblocks : 0;
        const std::size_t last = state.parallel() ? std::min(blocks, first + pieceblocks) : blocks;
        state.transformpiece(input(b), output(b), length, first, last, b.carry.data());
    }

    status judge(pipelinebatch &b, std::size_t &released) override {
        const std::size_t length = b.outlengths[0];
        if (state.parallel()) state.finishchunk(input(b), length, b.carry.data());
        chain = b.carry;
        std::size_t start = 0;
        released = 0;
        if (status s = pad.finish(output(b) - 16, length, b.last, start, b.outlengths[0]); !s) return s;
        b.outstarts[0] = static_cast<std::size_t>(output(b) - 16 - b.slot(0)) + start;
        released = 1;
        return {};
    }

private:
    std::uint8_t *input(pipelinebatch &b) const { return b.slot(0) + 16; }
    std::uint8_t *output(pipelinebatch &b) const {
        return state.inplace() ? input(b) : b.slot(0) + capacity + 32 + 16;
    }

    modejob job;
    modestate state;
    padding pad;
    std::size_t capacity;
    std::vector<std::uint8_t> chain;  // the chaining state between batches
    std::uint64_t total = 0;
};

}  // namespace

status transformstream(const blockcipher &cipher, const modejob &job, source &in, sink &out, workerpool &pool,
                       const progressfunction &progress) {
    transformjob mode(cipher, job, choosecapacity(in.size(), isparallel(job.m, job.encrypting) ? pool.size() : 1));
    return runportable(cipher, mode, mode.shape(), in, out, pool, progress);
}

std::unique_ptr<pipelinejob> maketransformjob(const std::vector<std::uint8_t> &parameters,
                                              const blockcipher &cipher) {
    if (parameters.size() < 11 || parameters[0] > static_cast<std::uint8_t>(mode::ctr)) return nullptr;
    modejob job;
    job.m = static_cast<mode>(parameters[0]);
    job.encrypting = parameters[1] != 0;
    job.padding = parameters[2] != 0;
    std::uint64_t capacity = 0;
    for (int i = 0; i < 8; ++i) capacity |= std::uint64_t{parameters[3 + i]} << (8 * i);
    job.iv.assign(parameters.begin() + 11, parameters.end());
    if (capacity == 0 || capacity > largestchunk || capacity % 16 != 0 || !checkiv(job.m, job.iv.size()))
        return nullptr;
    return std::make_unique<transformjob>(cipher, job, static_cast<std::size_t>(capacity));
}

}  // namespace kuznechik::host
