// The pipeline: batches read with one byte of read-ahead, so that every
// batch knows whether the stream ends with it; batch k worked on while one
// of the pool's tasks writes batch k - 1 and reads batch k + 1 into its
// slots, so that the pool sees one round at a time.
#include "hostlib/system/pipeline.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace kuznechik::host {

namespace {

// Reads chunks into the slots of a batch. The source gives short reads only
// at its end; the byte read ahead between batches is plaintext too, and is
// wiped once it is in a slot and when the reader goes.
class batchreader {
public:
    batchreader(source &in, const pipelineshape &shape)
        : in(in), chunkbytes(shape.chunkbytes), offset(shape.readoffset), next(shape.firstindex) {}
    batchreader(const batchreader &) = delete;
    batchreader &operator=(const batchreader &) = delete;
    ~batchreader() { wipe(&lookahead, sizeof lookahead); }

    // Reads up to b.capacity chunks into b, numbering them on from the last
    // batch; none at all when the stream ended before a byte of the first.
    status read(pipelinebatch &b);

private:
    source &in;
    std::size_t chunkbytes;
    std::size_t offset;
    std::uint64_t next;
    bool ahead = false;  // lookahead holds the first byte of the next chunk
    std::uint8_t lookahead = 0;
};

status batchreader::read(pipelinebatch &b) {
    b.count = 0;
    b.first = next;
    b.last = false;
    while (b.count < b.capacity) {
        std::uint8_t *slot = b.slot(b.count) + offset;
        std::size_t have = 0, got = 0;
        if (ahead) slot[have++] = lookahead;
        ahead = false;
        wipe(&lookahead, sizeof lookahead);
        b.filled = std::max(b.filled, b.count + 1);
        if (status s = in.read(slot + have, chunkbytes - have, got); !s) return s;
        have += got;
        b.reach = std::max(b.reach, offset + have);
        b.last = have < chunkbytes;
        if (have > 0) b.inlengths[b.count++] = have;
        if (b.last) break;
    }
    if (!b.last) {  // a whole batch of whole chunks: does the stream go on?
        std::size_t got = 0;
        if (status s = in.read(&lookahead, 1, got); !s) return s;
        ahead = got == 1;
        b.last = !ahead;
    }
    next += b.count;
    return {};
}

// Writes the first count chunks of b to out, noting after each one the input
// bytes done, for the progress calls that the calling thread makes.
status writebatch(sink &out, const pipelinebatch &b, std::size_t count, std::uint64_t &done,
                  std::vector<std::uint64_t> &marks) {
    marks.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (status s = out.write(b.slot(i) + b.outstarts[i], b.outlengths[i]); !s) return s;
        done += b.inlengths[i];
        marks.push_back(done);
    }
    return {};
}

void report(const progressfunction &progress, const std::vector<std::uint64_t> &marks) {
    if (progress)
        for (const std::uint64_t done : marks) progress(done);
}

// The most chunks a batch needs: fewer than the shape's for a source of
// known size that has fewer left.
std::size_t choosebatchchunks(const pipelineshape &shape, const source &in) {
    const long long left = in.size();
    if (left < 0) return shape.batchchunks;
    const std::uint64_t chunks = static_cast<std::uint64_t>(left) / shape.chunkbytes + 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(shape.batchchunks, chunks));
}

// Batch which of the two, in its own memory or in the place given.
std::unique_ptr<pipelinebatch> makebatch(std::size_t capacity, std::size_t slotbytes, const batchplace *place,
                                         std::size_t which) {
    if (place == nullptr) return std::make_unique<pipelinebatch>(capacity, slotbytes);
    return std::make_unique<pipelinebatch>(capacity, slotbytes, place->areas[which]);
}

}  // namespace

pipelinebatch::pipelinebatch(std::size_t capacity, std::size_t slotbytes)
    : capacity(capacity),
      slotbytes(slotbytes),
      owned(new std::uint8_t[capacity * slotbytes]),
      slots(owned.get()),
      inlengths(capacity),
      outstarts(capacity),
      outlengths(capacity),
      verdicts(capacity) {}

pipelinebatch::pipelinebatch(std::size_t capacity, std::size_t slotbytes, std::uint8_t *memory)
    : capacity(capacity),
      slotbytes(slotbytes),
      slots(memory),
      inlengths(capacity),
      outstarts(capacity),
      outlengths(capacity),
      verdicts(capacity) {}

// Only the bytes that held data: a slot of a sealed file's chunk is 64 KiB,
// and wiping all of it for a file of 4 KiB faulted in 15 pages that no one
// had touched.
pipelinebatch::~pipelinebatch() {
    const std::size_t used = std::min(reach, slotbytes);
    for (std::size_t i = 0; i < filled; ++i) wipe(slot(i), used);
    wipe(carry.data(), carry.size());
}

void pipelinebatch::notewritten() {
    for (std::size_t i = 0; i < count; ++i) reach = std::max(reach, outstarts[i] + outlengths[i]);
}

status pipelinejob::judge(pipelinebatch &b, std::size_t &released) {
    released = b.count;
    for (std::size_t i = 0; i < b.count; ++i) {
        if (b.verdicts[i] == 0) continue;
        released = i;
        return describe(b.verdicts[i], b.first + i);
    }
    return {};
}

status pipelinejob::describe(std::uint8_t, std::uint64_t index) const {
    return failure(fault::failedcheck, cause::damaged, "chunk " + std::to_string(index) + " failed its check");
}

status runpipeline(pipelinejob &job, const pipelineshape &shape, source &in, sink &out, workerpool &pool,
                   const progressfunction &progress, const batchplace *place) {
    std::size_t capacity = choosebatchchunks(shape, in);
    if (place != nullptr) capacity = std::max<std::size_t>(1, std::min(capacity, place->bytes / shape.slotbytes));
    const std::unique_ptr<pipelinebatch> one = makebatch(capacity, shape.slotbytes, place, 0);
    const std::unique_ptr<pipelinebatch> two = makebatch(capacity, shape.slotbytes, place, 1);
    pipelinebatch *current = one.get(), *previous = two.get();
    batchreader reader(in, shape);
    std::vector<std::uint64_t> marks;
    marks.reserve(capacity);
    std::uint64_t done = shape.donebefore;
    std::size_t unwritten = 0;  // chunks of *previous still to be written
    if (status s = reader.read(*current); !s) return s;
    if (status s = job.admit(*current); !s) return s;
    for (;;) {
        status wrote, read;
        const bool more = !current->last;
        // A job of one batch has nothing to write or read beside its work,
        // whose one task then runs on this thread: no thread is started.
        const std::size_t io = unwritten > 0 || more ? 1 : 0;
        pool.run(job.counttasks(*current) + io, [&](std::size_t task) {
            if (task >= io) return job.work(*current, task - io);
            wrote = writebatch(out, *previous, unwritten, done, marks);
            if (wrote && more) read = reader.read(*previous);
        });
        current->notewritten();
        if (!wrote) return wrote;
        report(progress, marks);
        std::size_t released = 0;
        const status verdict = job.judge(*current, released);
        if (!verdict || !more) {
            const status wrotelast = writebatch(out, *current, released, done, marks);
            report(progress, marks);
            return verdict ? wrotelast : verdict;
        }
        if (!read) return read;
        if (status s = job.admit(*previous); !s) return s;
        unwritten = current->count;
        std::swap(current, previous);
    }
}

}  // namespace kuznechik::host
