// Sealing and opening as two small jobs of the pipeline. Their work is a
// batch's records sealed or opened in pieces, each a pure function of its
// chunk's slot, index and finality, the header and the keyed cipher.
#include "hostlib/sealed/sealedstream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/module/portablejob.h"
#include "hostlib/sealed/mgm.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

namespace {

const char *const toolong = "the input is longer than 2^32 chunks of 64 KiB (256 TiB), the most a sealed file holds";

// A chunk's slot: the share of its pieces (the sum of the tag's shares
// added so far, and how many pieces have added theirs), then the record.
constexpr std::size_t recordat = 64;
constexpr std::size_t slotsize = recordat + recordsize;
constexpr std::size_t sharewords = 4;  // the fieldsum; then the count

// Four chunks a thread, at most 64 (4 MiB) to a batch: each round of the
// pool waits for its slowest thread, and the pieces of a chunk keep that
// wait to a piece's time, so a batch needs only enough of them to leave
// the threads little idle between batches.
pipelineshape shapestream(std::size_t chunkbytes, const workerpool &pool, std::uint64_t firstindex,
                          std::uint64_t donebefore) {
    const std::size_t chunks = std::min<std::size_t>(64, 4 * std::size_t{std::max(1u, pool.size())});
    return {chunkbytes, slotsize, chunks, firstindex, donebefore, recordat};
}

// A batch's chunks are cut into pieces of whole blocks, each a task of the
// pool, so that the threads stay busy to the end of the batch and a file of
// a few chunks is spread over all of them: some eight pieces a thread, of
// at most 8 KiB of text (about as long as one of ctr's, MGM reading the
// cipher twice a block) and at least 1 KiB (each piece encrypts its
// counters' starts again: 2 blocks in 128). On one thread a chunk is one
// piece. The header's blocks go with the text's first piece while they
// cost at most an eighth of it, else in pieces of their own, twice as
// long as the text's (a block of the header costs one encryption).
constexpr std::size_t piecesathread = 8;
constexpr std::size_t mostpieceblocks = 512;
constexpr std::size_t leastpieceblocks = 64;

std::atomic_ref<std::uint64_t> shareword(std::uint8_t *slot, std::size_t word) {
    return std::atomic_ref<std::uint64_t>(reinterpret_cast<std::uint64_t *>(slot)[word]);
}

// The parameters that both jobs' work reads: the keyed cipher, the whole
// header, of either version, and the threads the work runs on, which is
// all the module's process needs to make the job again. The work of a
// batch is its chunks' pieces: each adds its share of the tag's sum to its
// chunk's slot, and the last of a chunk's pieces to do so finishes the
// chunk.
class recordjob : public portablejob {
public:
    recordjob(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, unsigned threads)
        : cipher(cipher), header(header, header + headerlength), threads(std::max(1u, threads)) {}

    // The header, then the threads in four bytes, least significant first.
    std::vector<std::uint8_t> parameters() const override {
        std::vector<std::uint8_t> bytes = header;
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(threads >> shift));
        return bytes;
    }

    std::size_t counttasks(const pipelinebatch &b) const override {
        const cut c = choosecut(b);
        std::size_t tasks = 0;
        for (std::size_t i = 0; i < b.count; ++i) tasks += countpieces(b, i, c);
        return tasks;
    }

    void work(pipelinebatch &b, std::size_t task) const override {
        const cut c = choosecut(b);
        std::size_t i = 0, pieces = 0;
        for (; i < b.count; ++i) {
            pieces = countpieces(b, i, c);
            if (task < pieces) break;
            task -= pieces;
        }
        if (i == b.count) return;
        const std::size_t headerblocks = countblocks(header.size());
        recordpiece piece;
        if (task < c.headerpieces) {
            piece.headerfirst = task * 2 * c.blocks;
            piece.headerlast = std::min(headerblocks, piece.headerfirst + 2 * c.blocks);
        } else {
            const std::size_t k = task - c.headerpieces;
            if (k == 0 && c.headerpieces == 0) piece.headerlast = headerblocks;
            piece.first = k * c.blocks;
            piece.last = piece.first + c.blocks;
        }
        mgmstarts starts;
        startrecord(cipher, b.first + i, b.isfinal(i), starts);
        fieldsum share;
        workpiece(b, i, starts, piece, share);
        if (pieces == 1 || addshare(b.slot(i), share, pieces)) {
            if (pieces > 1) takeshare(b.slot(i), share);
            finish(b, i, starts, share);
        }
        wipe(&share, sizeof share);
    }

protected:
    // Clears each chunk's share: the slots are not zeroed before they are read into.
    void clearshares(pipelinebatch &b) const {
        for (std::size_t i = 0; i < b.count; ++i) std::memset(b.slot(i), 0, 8 * (sharewords + 1));
    }

    // The text's bytes of chunk i, as the slot holds them.
    virtual std::size_t textlength(const pipelinebatch &b, std::size_t i) const = 0;
    virtual void workpiece(pipelinebatch &b, std::size_t i, const mgmstarts &starts, const recordpiece &piece,
                           fieldsum &share) const = 0;
    virtual void finish(pipelinebatch &b, std::size_t i, const mgmstarts &starts, const fieldsum &sum) const = 0;

    std::uint8_t *record(pipelinebatch &b, std::size_t i) const { return b.slot(i) + recordat; }

    blockcipher cipher;
    std::vector<std::uint8_t> header;
    unsigned threads;

private:
    // How a batch's chunks are cut: text pieces of blocks blocks, and the
    // header's pieces of each chunk (0: with the first of the text).
    struct cut {
        std::size_t blocks, headerpieces;
    };

    cut choosecut(const pipelinebatch &b) const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < b.count; ++i) total += countblocks(textlength(b, i));
        const std::size_t even = (total + piecesathread * threads - 1) / (piecesathread * threads);
        const std::size_t blocks = threads == 1 ? chunksize / 16
                                                : std::clamp<std::size_t>((even + 31) / 32 * 32, leastpieceblocks,
                                                                          mostpieceblocks);
        const std::size_t headerblocks = countblocks(header.size());
        return {blocks, 4 * headerblocks <= blocks ? 0 : (headerblocks + 2 * blocks - 1) / (2 * blocks)};
    }

    std::size_t countpieces(const pipelinebatch &b, std::size_t i, const cut &c) const {
        return c.headerpieces + std::max<std::size_t>(1, (countblocks(textlength(b, i)) + c.blocks - 1) / c.blocks);
    }

    // Adds share to the slot's sum; true for the last of pieces to add.
    static bool addshare(std::uint8_t *slot, const fieldsum &share, std::size_t pieces) {
        for (std::size_t w = 0; w < sharewords; ++w) shareword(slot, w).fetch_xor(share.words[w], std::memory_order_relaxed);
        return shareword(slot, sharewords).fetch_add(1, std::memory_order_acq_rel) + 1 == pieces;
    }

    // Takes the slot's sum, leaving zeros.
    static void takeshare(std::uint8_t *slot, fieldsum &sum) {
        for (std::size_t w = 0; w <= sharewords; ++w) {
            const std::uint64_t value = shareword(slot, w).exchange(0, std::memory_order_relaxed);
            if (w < sharewords) sum.words[w] = value;
        }
    }
};

class sealjob final : public recordjob {
public:
    using recordjob::recordjob;

    std::uint32_t kind() const override { return static_cast<std::uint32_t>(jobkind::seal); }

    // An empty input is one empty final chunk.
    status admit(pipelinebatch &b) override {
        if (b.count == 0) {
            b.count = 1;
            b.inlengths[0] = 0;
            b.last = true;
        }
        if (b.first + b.count > maximumchunks) return failure(fault::badinput, cause::toolong, toolong);
        clearshares(b);
        return {};
    }

    void knownoutput(pipelinebatch &b, std::size_t i) const override {
        b.outstarts[i] = recordat;
        b.outlengths[i] = b.inlengths[i] + tagsize;
    }

private:
    std::size_t textlength(const pipelinebatch &b, std::size_t i) const override {
        return std::min(b.inlengths[i], chunksize);
    }
    void workpiece(pipelinebatch &b, std::size_t i, const mgmstarts &starts, const recordpiece &piece,
                   fieldsum &share) const override {
        sealrecordpiece(cipher, starts, header.data(), header.size(), record(b, i), textlength(b, i), piece, share);
    }
    void finish(pipelinebatch &b, std::size_t i, const mgmstarts &starts, const fieldsum &sum) const override {
        finishsealrecord(cipher, starts, header.size(), record(b, i), textlength(b, i), sum);
        knownoutput(b, i);
    }
};

class openjob final : public recordjob {
public:
    using recordjob::recordjob;

    std::uint32_t kind() const override { return static_cast<std::uint32_t>(jobkind::open); }

    status admit(pipelinebatch &b) override {
        if (b.count == 0)
            return failure(
                fault::failedcheck, cause::cutshort,
                "the sealed file is cut short after its header (at byte " + std::to_string(header.size()) + ")");
        clearshares(b);
        return {};
    }

    // A record shorter than its tag never passes, whatever a verdict says.
    void knownoutput(pipelinebatch &b, std::size_t i) const override {
        if (b.verdicts[i] == 0 && b.inlengths[i] < tagsize)
            b.verdicts[i] = static_cast<std::uint8_t>(recordverdict::cutinside);
        b.outstarts[i] = recordat;
        b.outlengths[i] = b.verdicts[i] == 0 ? b.inlengths[i] - tagsize : 0;
    }

    status describe(std::uint8_t verdict, std::uint64_t index) const override {
        return describerecord(static_cast<recordverdict>(verdict), index, header.size());
    }

private:
    std::size_t recordlength(const pipelinebatch &b, std::size_t i) const {
        return std::min(b.inlengths[i], recordsize);
    }
    std::size_t textlength(const pipelinebatch &b, std::size_t i) const override {
        const std::size_t length = recordlength(b, i);
        return length < tagsize ? 0 : length - tagsize;
    }
    void workpiece(pipelinebatch &b, std::size_t i, const mgmstarts &starts, const recordpiece &piece,
                   fieldsum &share) const override {
        openrecordpiece(cipher, starts, header.data(), header.size(), b.first + i, record(b, i), recordlength(b, i),
                        piece, share);
    }
    void finish(pipelinebatch &b, std::size_t i, const mgmstarts &starts, const fieldsum &sum) const override {
        const recordverdict verdict = finishopenrecord(cipher, starts, header.data(), header.size(), b.first + i,
                                                       b.isfinal(i), record(b, i), recordlength(b, i), sum);
        b.verdicts[i] = static_cast<std::uint8_t>(verdict);
        knownoutput(b, i);
    }
};

}  // namespace

status checksealable(const source &in) {
    const long long size = in.size();
    if (size > 0 && static_cast<unsigned long long>(size) > maximumchunks * chunksize)
        return failure(fault::badinput, cause::toolong, toolong);
    return {};
}

std::unique_ptr<pipelinejob> makerecordjob(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
                                           const blockcipher &cipher) {
    if (parameters.size() < headersize + 4) return nullptr;
    const std::size_t headerlength = parameters.size() - 4;
    unsigned threads = 0;
    for (int i = 0; i < 4; ++i) threads |= unsigned{parameters[headerlength + i]} << (8 * i);
    if (threads == 0 || threads > 1024) return nullptr;
    if (kind == static_cast<std::uint32_t>(jobkind::seal))
        return std::make_unique<sealjob>(cipher, parameters.data(), headerlength, threads);
    if (kind == static_cast<std::uint32_t>(jobkind::open))
        return std::make_unique<openjob>(cipher, parameters.data(), headerlength, threads);
    return nullptr;
}

status sealchunks(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, source &in,
                  sink &out, workerpool &pool, const progressfunction &progress, std::uint64_t firstindex) {
    sealjob job(cipher, header, headerlength, pool.size());
    return runportable(cipher, job, shapestream(chunksize, pool, firstindex, 0), in, out, pool, progress);
}

status openchunks(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, source &in,
                  sink &out, workerpool &pool, const progressfunction &progress, std::uint64_t firstindex) {
    openjob job(cipher, header, headerlength, pool.size());
    return runportable(cipher, job, shapestream(recordsize, pool, firstindex, headerlength), in, out, pool, progress);
}

}  // namespace kuznechik::host
