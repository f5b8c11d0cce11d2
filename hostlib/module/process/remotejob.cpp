// The pipeline's batches handed over to the module's process in shared
// memory, and taken back with only the bytes and each chunk's verdict read
// from it: every length, start and count is this process's own.
#include <algorithm>
#include <cstring>

#include "hostlib/module/portablejob.h"
#include "hostlib/module/process/hostside.h"

namespace kuznechik::host {

namespace {

// memcpy for lengths that may be 0, where a vector's data may be null.
void copybytes(void *to, const void *from, std::size_t length) {
    if (length > 0) std::memcpy(to, from, length);
}

}  // namespace

status moduleprocess::state::sendbatch(pipelinebatch &b, modulecall what) {
    control &c = shared();
    if (b.count > mostchunks || b.carry.size() > mostcarry)
        return failure(fault::systemerror, cause::usage, "a batch larger than the module's process takes");
    c.count = b.count;
    c.first = b.first;
    c.last = b.last ? 1 : 0;
    c.capacity = b.capacity;
    c.slotbytes = b.slotbytes;
    c.carrybytes = b.carry.size();
    for (std::size_t i = 0; i < b.count; ++i) {
        c.inlengths[i] = b.inlengths[i];
        c.outstarts[i] = b.outstarts[i];
        c.outlengths[i] = b.outlengths[i];
        c.verdicts[i] = 0;
    }
    copybytes(c.carry, b.carry.data(), b.carry.size());
    message request;
    request.what = operation::batch;
    request.value[0] = b.slots == child->memory() + areaat(0) ? 0 : 1;
    request.value[1] = b.count;
    request.value[2] = jobbegins ? 1 : 0;
    jobbegins = false;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < b.count; ++i) bytes += b.inlengths[i];
    look = bytes <= 65536 ? shortlook : batchlook;
    return post(request, what);
}

namespace {

// A value of the shared memory, read exactly once: the child may change it
// at any moment, and a check must hold for the value then used.
template <typename value>
value readonce(const value &shared) {
    return *static_cast<const volatile value *>(&shared);
}

}  // namespace

// Takes what the work made of the batch: from the shared memory only the
// bytes and each chunk's verdict, each read once; every length, start and
// count is this process's own (job.knownoutput), never read back.
status moduleprocess::state::readbatch(pipelinebatch &b, const portablejob &job, modulecall what) {
    message reply;
    if (status r = await(reply, what); !r) return r;
    control &c = shared();
    processend end;
    if (reply.value[0] != b.count) end.broken = "verdicts for chunks it was not given";
    for (std::size_t i = 0; i < b.count && end.broken.empty(); ++i) {
        b.verdicts[i] = readonce(c.verdicts[i]);
        job.knownoutput(b, i);
        if (b.outstarts[i] > b.slotbytes || b.outlengths[i] > b.slotbytes - b.outstarts[i])
            end.broken = "an output past its slot";
    }
    if (end.broken.empty()) {
        copybytes(b.carry.data(), c.carry, b.carry.size());
        return {};
    }
    child->finish(end);
    end.broken = end.broken.empty() ? "a reply it may not give" : end.broken;
    return fail(end, modulecall::none);
}

namespace {

// A portable job whose work is done in the module's process: the batch is
// handed over as soon as it is admitted, and one task of the pipeline's
// waits for it while another writes the batch before and reads the next,
// so that the two processes overlap even on one thread; admitting and
// judging stay here.
class remotejob final : public pipelinejob {
public:
    remotejob(moduleprocess::state &process, portablejob &inner) : process(process), inner(inner) {}

    status admit(pipelinebatch &b) override {
        if (status s = inner.admit(b); !s) return s;
        if (inner.counttasks(b) == 0) return {};
        return result = process.sendbatch(b, inner.calls());
    }
    std::size_t counttasks(const pipelinebatch &b) const override { return inner.counttasks(b) > 0 ? 1 : 0; }
    void work(pipelinebatch &b, std::size_t) const override {
        if (result) result = process.readbatch(b, inner, inner.calls());
    }
    status judge(pipelinebatch &b, std::size_t &released) override {
        released = 0;
        if (!result) return result;
        return inner.judge(b, released);
    }
    status describe(std::uint8_t verdict, std::uint64_t index) const override {
        return inner.describe(verdict, index);
    }

private:
    moduleprocess::state &process;
    portablejob &inner;
    mutable status result;
};

}  // namespace

status runportable(const blockcipher &cipher, portablejob &job, const pipelineshape &shape, source &in, sink &out,
                   workerpool &pool, const progressfunction &progress) {
    if (cipher.process == nullptr) return runpipeline(job, shape, in, out, pool, progress);
    moduleprocess::state &process = *cipher.process->s;
    const std::vector<std::uint8_t> parameters = job.parameters();
    if (status v = process.settle(); !v) return v;
    if (parameters.size() > mostparameters || shape.slotbytes > areabytes)
        return failure(fault::systemerror, cause::usage, "a job larger than the module's process takes");
    // The job begins with its first batch, and ends when another begins.
    control &c = process.shared();
    copybytes(c.parameters, parameters.data(), parameters.size());
    c.jobkind = job.kind();
    c.parameterbytes = parameters.size();
    c.threads = pool.size();
    process.child->admitthreads(pool.size());
    process.jobbegins = true;
    remotejob remote(process, job);
    batchplace place;
    place.areas[0] = process.child->memory() + areaat(0);
    place.areas[1] = process.child->memory() + areaat(1);
    place.bytes = std::min(areabytes, mostchunks * shape.slotbytes);
    return runpipeline(remote, shape, in, out, pool, progress, &place);
}

}  // namespace kuznechik::host
