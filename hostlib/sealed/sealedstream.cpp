// Sealing and opening as two small jobs of the pipeline. Their work is
// sealrecord or openrecord on one slot, a pure function of the slot, its
// index and finality, the header and the keyed cipher.
#include "hostlib/sealed/sealedstream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/module/portablejob.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

namespace {

const char *const toolong = "the input is longer than 2^32 chunks of 64 KiB (256 TiB), the most a sealed file holds";

// Four chunks a thread: with two, a round's one I/O task and the last chunk
// taken left threads idle for a third of the round (README, Speed).
pipelineshape shapestream(std::size_t chunkbytes, const workerpool &pool, std::uint64_t firstindex,
                          std::uint64_t donebefore) {
    return {chunkbytes, recordsize, 4 * std::size_t{std::max(1u, pool.size())}, firstindex, donebefore};
}

// The parameters that both jobs' work reads: the keyed cipher and the
// whole header, of either version, which is all the module's process
// needs to make the job again.
class recordjob : public portablejob {
public:
    recordjob(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength)
        : cipher(cipher), header(header, header + headerlength) {}

    std::vector<std::uint8_t> parameters() const override { return header; }

protected:
    blockcipher cipher;
    std::vector<std::uint8_t> header;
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
        return {};
    }

    void work(pipelinebatch &b, std::size_t i) const override {
        sealrecord(cipher, header.data(), header.size(), b.first + i, b.isfinal(i), b.slot(i), b.inlengths[i]);
        knownoutput(b, i);
    }

    void knownoutput(pipelinebatch &b, std::size_t i) const override { b.outlengths[i] = b.inlengths[i] + tagsize; }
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
        return {};
    }

    void work(pipelinebatch &b, std::size_t i) const override {
        const recordverdict verdict =
            openrecord(cipher, header.data(), header.size(), b.first + i, b.isfinal(i), b.slot(i), b.inlengths[i]);
        b.verdicts[i] = static_cast<std::uint8_t>(verdict);
        knownoutput(b, i);
    }

    // A record shorter than its tag never passes, whatever a verdict says.
    void knownoutput(pipelinebatch &b, std::size_t i) const override {
        if (b.verdicts[i] == 0 && b.inlengths[i] < tagsize)
            b.verdicts[i] = static_cast<std::uint8_t>(recordverdict::cutinside);
        b.outlengths[i] = b.verdicts[i] == 0 ? b.inlengths[i] - tagsize : 0;
    }

    status describe(std::uint8_t verdict, std::uint64_t index) const override {
        return describerecord(static_cast<recordverdict>(verdict), index, header.size());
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
    if (parameters.size() < headersize) return nullptr;
    if (kind == static_cast<std::uint32_t>(jobkind::seal))
        return std::make_unique<sealjob>(cipher, parameters.data(), parameters.size());
    if (kind == static_cast<std::uint32_t>(jobkind::open))
        return std::make_unique<openjob>(cipher, parameters.data(), parameters.size());
    return nullptr;
}

status sealchunks(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, source &in,
                  sink &out, workerpool &pool, const progressfunction &progress, std::uint64_t firstindex) {
    sealjob job(cipher, header, headerlength);
    return runportable(cipher, job, shapestream(chunksize, pool, firstindex, 0), in, out, pool, progress);
}

status openchunks(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, source &in,
                  sink &out, workerpool &pool, const progressfunction &progress, std::uint64_t firstindex) {
    openjob job(cipher, header, headerlength);
    return runportable(cipher, job, shapestream(recordsize, pool, firstindex, headerlength), in, out, pool, progress);
}

}  // namespace kuznechik::host
