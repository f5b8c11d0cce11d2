// transformstream: a mode over a stream, chunk by chunk, on a worker pool.
// While the pool transforms one chunk in pieces, one of its tasks writes
// the chunk before and reads the chunk after, so reading, the cipher and
// writing overlap. Buffers are sized to the input when its size is known
// and are never filled before use; only the bytes used are wiped.
#include <algorithm>
#include <memory>

#include "hostlib/modes/modestate.h"
#include "hostlib/modes/padding.h"

namespace kuznechik::host {

namespace {

// Chunks of 4 MiB: few enough rounds of the pool that waiting for its
// slowest thread costs little, small enough to keep memory bounded.
constexpr std::size_t largestchunk = 4u << 20;

// Parallel chunks are cut into pieces of this many blocks (16 KiB, some
// 0.8 ms of the cipher): small enough to even out the threads' shares,
// large enough that taking one costs nothing.
constexpr std::size_t pieceblocks = 1024;

struct chunk {
    std::unique_ptr<std::uint8_t[]> in;   // capacity + 16: room for the padding block
    std::unique_ptr<std::uint8_t[]> out;  // 16 + capacity + 16: room for a held block
    std::size_t got = 0;
    std::size_t used = 0;  // the most bytes of in ever filled, to wipe
    std::size_t start = 0, count = 0;  // the output to write
};

// A chunk whose first read comes out short is the input's last; for a
// known size the capacity is one more than the size, so a small input
// takes one read and one small buffer.
std::size_t choosecapacity(long long size) {
    if (size < 0 || static_cast<unsigned long long>(size) >= largestchunk) return largestchunk;
    return (static_cast<std::size_t>(size) / 16 + 1) * 16;
}

status readchunk(source &in, chunk &c, std::size_t capacity) {
    status s = in.read(c.in.get(), capacity, c.got);
    c.used = std::max(c.used, c.got + 16);
    return s;
}

class engine {
public:
    engine(const blockcipher &cipher, const modejob &job, source &in, sink &out, workerpool &pool)
        : state(cipher, job), pad(job), in(in), out(out), pool(pool), capacity(choosecapacity(in.size())) {
        for (chunk &c : chunks) {
            c.in.reset(new std::uint8_t[capacity + 16]);
            c.out.reset(new std::uint8_t[capacity + 32]);
        }
    }
    ~engine() {
        for (chunk &c : chunks) {
            wipe(c.in.get(), c.used);
            wipe(c.out.get(), std::min(c.used + 16, capacity + 32));
        }
    }

    status run(const progressfunction &progress);

private:
    status runchunk(chunk &current, chunk *previous, chunk &next, bool final);

    modestate state;
    padding pad;
    source &in;
    sink &out;
    workerpool &pool;
    std::size_t capacity;
    chunk chunks[2];
    std::uint64_t total = 0;
};

status engine::runchunk(chunk &current, chunk *previous, chunk &next, bool final) {
    total += current.got;
    std::size_t length = 0;
    status s = pad.prepare(current.in.get(), current.got, final, total, length);
    if (!s) return s;
    const std::size_t blocks = (length + 15) / 16;
    const std::size_t pieces = state.parallel() ? (blocks + pieceblocks - 1) / pieceblocks : (blocks > 0 ? 1 : 0);
    const std::size_t perpiece = state.parallel() ? pieceblocks : blocks;
    status io;
    pool.run(1 + pieces, [&](std::size_t task) {
        if (task == 0) {
            if (previous != nullptr) io = out.write(previous->out.get() + previous->start, previous->count);
            if (io && !final) io = readchunk(in, next, capacity);
            return;
        }
        const std::size_t first = (task - 1) * perpiece;
        state.transformpiece(current.in.get(), current.out.get() + 16, length, first,
                             std::min(blocks, first + perpiece));
    });
    if (!io) return io;
    state.finishchunk(current.in.get(), length);
    return pad.finish(current.out.get(), length, final, current.start, current.count);
}

status engine::run(const progressfunction &progress) {
    chunk *current = &chunks[0], *other = &chunks[1];
    status s = readchunk(in, *current, capacity);
    bool first = true;
    while (s) {
        const bool final = current->got < capacity;
        s = runchunk(*current, first ? nullptr : other, *other, final);
        if (!s) break;
        if (progress) progress(total);
        if (final) return out.write(current->out.get() + current->start, current->count);
        first = false;
        std::swap(current, other);
    }
    return s;
}

}  // namespace

status transformstream(const blockcipher &cipher, const modejob &job, source &in, sink &out, workerpool &pool,
                       const progressfunction &progress) {
    engine e(cipher, job, in, out, pool);
    return e.run(progress);
}

}  // namespace kuznechik::host
