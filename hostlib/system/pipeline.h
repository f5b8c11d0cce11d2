// The pipeline that every stream of the library runs on: read a batch of
// chunks, work on them over the worker pool, judge, write; while the pool
// works on one batch, one of its tasks writes the batch before and reads
// the batch after, so reading, the work and writing overlap.
//
// The work step is a pure function of the batch: it reads the chunks' input
// bytes, their indices and finality, the batch's carry and the job's fixed
// parameters, and writes only the chunks' output bytes, their lengths and
// verdicts and the carry. Nothing of the stream, the files or the job's
// running state is reachable from it, so that it can run anywhere the batch
// can be handed, another process included. Admitting and judging run on the
// calling thread, between the batches.
#ifndef KUZNECHIK_HOSTLIB_PIPELINE_H
#define KUZNECHIK_HOSTLIB_PIPELINE_H

#include <kuznechik/host/system.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kuznechik::host {

// The shape of a job's stream: chunks of chunkbytes input bytes (the last
// one shorter), each read into a slot of slotbytes bytes at readoffset
// (room before and after for what the work adds), at most batchchunks to a
// batch.
struct pipelineshape {
    std::size_t chunkbytes = 0;
    std::size_t slotbytes = 0;
    std::size_t batchchunks = 1;
    std::uint64_t firstindex = 0;  // the index of the stream's first chunk
    std::uint64_t donebefore = 0;  // input bytes done before it, for progress
    std::size_t readoffset = 0;    // where in its slot each chunk is read
};

// Chunks of the stream in memory, each in its slot, with what the work made
// of them. The slots are wiped when the batch goes: they held plaintext.
struct pipelinebatch {
    pipelinebatch(std::size_t capacity, std::size_t slotbytes);
    // A batch whose slots lie in memory the caller owns (shared with the
    // process that does the work), of capacity * slotbytes bytes at least.
    pipelinebatch(std::size_t capacity, std::size_t slotbytes, std::uint8_t *memory);
    pipelinebatch(const pipelinebatch &) = delete;
    pipelinebatch &operator=(const pipelinebatch &) = delete;
    ~pipelinebatch();

    std::uint8_t *slot(std::size_t i) { return slots + i * slotbytes; }
    const std::uint8_t *slot(std::size_t i) const { return slots + i * slotbytes; }
    bool isfinal(std::size_t i) const { return last && i + 1 == count; }
    // Takes the outputs the work wrote into reach.
    void notewritten();

    std::size_t capacity, slotbytes;
    std::unique_ptr<std::uint8_t[]> owned;  // the slots, unless the caller gave them
    std::uint8_t *slots;
    std::vector<std::size_t> inlengths;   // input bytes of each chunk
    std::vector<std::size_t> outstarts;   // where in its slot each chunk's output starts (0 unless set)
    std::vector<std::size_t> outlengths;  // output bytes of each chunk
    std::vector<std::uint8_t> verdicts;   // 0: the chunk passed; else why not, in the job's terms
    std::vector<std::uint8_t> carry;      // state the work takes in and gives back (a mode's chaining)
    std::size_t count = 0;                // chunks read
    std::size_t filled = 0;               // the most slots ever read into, to wipe
    std::size_t reach = 0;                // the most bytes of a slot ever read or written, to wipe
    std::uint64_t first = 0;              // the index of the first
    bool last = false;                    // the stream ends with this batch: its last chunk is final
};

// What a stream does to its chunks.
class pipelinejob {
public:
    virtual ~pipelinejob() = default;

    // On the calling thread, right after a batch is read: refuses it, or
    // completes it (an empty input as one empty chunk) and sets what the
    // work needs (its carry, lengths).
    virtual status admit(pipelinebatch &b) = 0;

    // How many tasks the work of b takes: one per chunk unless the job
    // cuts them finer or runs them in order in one task.
    virtual std::size_t counttasks(const pipelinebatch &b) const { return b.count; }

    // The pure step, on any of the pool's threads: task t of batch b, which
    // it reads and writes only as this file's opening comment says.
    virtual void work(pipelinebatch &b, std::size_t task) const = 0;

    // On the calling thread, once the work of b is done: how many of its
    // chunks may be written, and the failure that stops the stream after
    // them. By default every chunk before the first with a verdict other
    // than 0, failing with describe.
    virtual status judge(pipelinebatch &b, std::size_t &released);

    // The failure of chunk index, whose verdict was not 0.
    virtual status describe(std::uint8_t verdict, std::uint64_t index) const;
};

// Where the two batches' slots lie when not in the pipeline's own memory:
// two areas of bytes each; the batches then hold no more chunks than fit.
struct batchplace {
    std::uint8_t *areas[2] = {nullptr, nullptr};
    std::size_t bytes = 0;
};

// Runs job over everything in, writing each chunk's output to out in order,
// and calls progress after each chunk written with the input bytes done.
// Memory: two batches, in place when it is given.
status runpipeline(pipelinejob &job, const pipelineshape &shape, source &in, sink &out, workerpool &pool,
                   const progressfunction &progress, const batchplace *place = nullptr);

}  // namespace kuznechik::host

#endif
