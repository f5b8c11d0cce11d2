// The module's process, the parts common to every system: this process's
// calls, each one message and one reply whose every field is checked before
// it is used; the pipeline's batches handed over in shared memory; and the
// child's serving loop, which runs the work of a job on the module.
#include "hostlib/module/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "hostlib/module/example.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/threads.h"

namespace kuznechik::host {

struct moduleprocess::state {
    std::unique_ptr<childprocess> child;
    std::string path, name, confinement;
    bool confined = false;
    std::int32_t blockbits = 0, keybits = 0;
    std::uint32_t sequence = 0;
    status failed;  // the first failure of the process: every later call gives it
    bool pending = false;  // the trial's verdict is still to be read
    bool released = false;  // asked to end: no call may follow

    status settle();

    control &shared() { return *reinterpret_cast<control *>(child->memory()); }
    std::uint8_t *blocks() { return child->memory() + blocksat; }
    bool jobbegins = false;  // the next batch begins the job in control
    unsigned look = shortlook;  // how long await looks before it sleeps
    status call(message request, message &reply, modulecall what);
    status post(message request, modulecall what);
    status await(message &reply, modulecall what);
    status fail(const processend &end, modulecall what);
    status sendbatch(pipelinebatch &b, modulecall what);
    status readbatch(pipelinebatch &b, const portablejob &job, modulecall what);
};

namespace {

// memcpy for lengths that may be 0, where a vector's data may be null.
void copybytes(void *to, const void *from, std::size_t length) {
    if (length > 0) std::memcpy(to, from, length);
}

const char *during(modulecall what) {
    switch (what) {
        case modulecall::setup: return "in setup";
        case modulecall::crypt: return "in crypt";
        case modulecall::decrypt: return "in decrypt";
        case modulecall::getciphername: return "in getciphername";
        default: return "during the job";
    }
}

// Whether a signal or an exception is the process's own fault, not one
// sent to it: the names signalname gives on each system.
bool isfault(const std::string &how) {
    static const char *const faults[] = {
        "segmentation fault", "bus error",       "illegal instruction",      "abort",         "floating point exception",
        "trace trap",         "access violation", "stack overflow",          "privileged instruction", "in-page error",
        "misaligned access",  "integer division by zero", "breakpoint", "fast fail",
    };
    for (const char *fault : faults)
        if (how == fault) return true;
    return how.rfind("exception", 0) == 0;
}

// The one line for a process that ended or broke off, without the path.
std::string describeend(const processend &end, modulecall what) {
    if (end.silent != 0) return "the module has not answered for " + std::to_string(end.silent) + " s";
    if (!end.refused.empty()) return end.refused;
    if (!end.broken.empty()) return "the module's process broke the protocol (" + end.broken + ")";
    if (end.report.what == operation::forbidden)
        return "the module tried a system call it may not make: " + systemcallname(end.report.value[0]);
    if (end.report.what == operation::crashed && end.report.value[1] != 0)
        return what == modulecall::getciphername ? "getciphername wrote past " + std::to_string(2 * namecapacity) +
                                                        " bytes"
                                                  : "the module wrote past the block";
    if (end.signaled && end.how == "bad system call") return "the module tried a system call it may not make";
    if (end.signaled && isfault(end.how))
        return std::string("the module crashed ") + during(what) + " (" + end.how + ")";
    if (end.signaled) return "the module's process was killed during the job (" + end.how + ")";
    return "the module's process ended during the job (exit status " + std::to_string(end.code) + ")";
}

// The cause of the end that describeend tells.
cause causeofend(const processend &end) {
    if (end.silent != 0) return cause::moduletimeout;
    if (!end.refused.empty()) return cause::moduleforbidden;  // an open or a thread the broker refused
    if (!end.broken.empty()) return cause::moduleprotocol;
    if (end.report.what == operation::forbidden) return cause::moduleforbidden;
    if (end.report.what == operation::crashed) return cause::modulecrashed;
    if (end.signaled && end.how == "bad system call") return cause::moduleforbidden;
    if (end.signaled && isfault(end.how)) return cause::modulecrashed;
    return end.signaled ? cause::modulekilled : cause::moduleended;
}

}  // namespace

status moduleprocess::state::fail(const processend &end, modulecall what) {
    failed = failure(fault::badinput, causeofend(end), path + ": " + describeend(end, what));
    return failed;
}

status moduleprocess::state::call(message request, message &reply, modulecall what) {
    if (status s = post(request, what); !s) return s;
    return await(reply, what);
}

// Reads the trial's verdict once, when a call first needs the module:
// until then the host does its own work while the module is tried.
status moduleprocess::state::settle() {
    if (!pending) return failed;
    pending = false;
    message hello;
    status verdict;
    if (!child->awaithello(hello, verdict)) {
        child.reset();
        return failed = verdict;
    }
    const char *text = reinterpret_cast<const char *>(blocks());
    name.assign(text, strnlen(text, namecapacity));
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    blockbits = static_cast<std::int32_t>(hello.value[0]);
    keybits = static_cast<std::int32_t>(hello.value[1]);
    confinement = child->confinement();
    confined = child->confined();
    return failed;
}

status moduleprocess::state::post(message request, modulecall what) {
    if (status v = settle(); !v) return v;
    if (released) return failure(fault::systemerror, cause::moduleended, path + ": the module's process is ending");
    if (!child) return failed = failure(fault::badinput, cause::modulestart, "no module's process is running");
    request.sequence = ++sequence;
    processend end;
    // Stored first: the child that sees it reads the channel, where the
    // request then waits for it.
    storeword(shared().posted, sequence);
    if (!child->send(request, end)) return fail(end, what);
    return {};
}

status moduleprocess::state::await(message &reply, modulecall what) {
    if (!failed) return failed;
    processend end;
    storeprocessor(shared().hostprocessor);
    awaitword(shared().answered, sequence, false, shared().childprocessor, look);
    look = shortlook;
    if (!child->receive(reply, end)) return fail(end, what);
    if (reply.sequence != sequence) end.broken = "a reply to another request";
    else if (reply.what == operation::refused) return failure(fault::systemerror, cause::modulerefused, path + ": the module's process "
                                                                                          "could not do what it was asked");
    else if (reply.what != operation::done) end.broken = "a reply of an unknown kind";
    if (end.broken.empty()) return {};
    child->finish(end);
    end.broken = end.broken.empty() ? "a reply it may not give" : end.broken;
    return fail(end, what);
}

// ---------------------------------------------------------------- the calls

moduleprocess::moduleprocess() : s(std::make_unique<state>()) {}

moduleprocess::~moduleprocess() {
    if (s->child) stop();
}

const std::string &moduleprocess::path() const { return s->path; }
const std::string &moduleprocess::name() const { return s->name; }
std::int32_t moduleprocess::blockbits() const { return s->blockbits; }
std::int32_t moduleprocess::keybits() const { return s->keybits; }
const std::string &moduleprocess::confinement() const { return s->confinement; }
bool moduleprocess::confined() const { return s->confined; }

namespace {

std::atomic<unsigned> timeoutseconds{60};

}  // namespace

unsigned moduletimeout() { return timeoutseconds.load(); }

void setmoduletimeout(unsigned seconds) { timeoutseconds.store(seconds); }

status moduleprocess::verdict() { return s->settle(); }

blockcipher moduleprocess::cipher() {
    blockcipher cipher;
    cipher.process = this;
    return cipher;
}

status moduleprocess::setup(const std::uint8_t key[32]) {
    protectmemory();
    if (status v = s->settle(); !v) return v;
    std::memcpy(s->shared().key, key, 32);
    message reply;
    message request;
    request.what = operation::setup;
    const status result = s->call(request, reply, modulecall::setup);
    // The child wiped its side; a child that failed may not have.
    if (s->child) wipe(s->shared().key, 32);
    return result;
}

status moduleprocess::crypt(bool encrypting, std::uint8_t *blocks, std::size_t count) {
    const modulecall what = encrypting ? modulecall::crypt : modulecall::decrypt;
    for (std::size_t done = 0; done < count;) {
        const std::size_t take = std::min(count - done, blockbytes / 16);
        if (status v = s->settle(); !v) return v;
        std::memcpy(s->blocks(), blocks + 16 * done, 16 * take);
        message request, reply;
        request.what = operation::crypt;
        request.value[1] = take;
        request.value[2] = encrypting ? 1 : 0;
        if (status r = s->call(request, reply, what); !r) return r;
        std::memcpy(blocks + 16 * done, s->blocks(), 16 * take);
        wipe(s->blocks(), 16 * take);
        done += take;
    }
    return {};
}

status moduleprocess::chain(std::uint8_t chain[16], const std::uint8_t *blocks, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t take = std::min(count - done, blockbytes / 16 - 1);
        if (status v = s->settle(); !v) return v;
        std::memcpy(s->blocks(), chain, 16);
        std::memcpy(s->blocks() + 16, blocks + 16 * done, 16 * take);
        message request, reply;
        request.what = operation::chain;
        request.value[1] = take;
        if (status r = s->call(request, reply, modulecall::crypt); !r) return r;
        std::memcpy(chain, s->blocks(), 16);
        wipe(s->blocks(), 16 * (take + 1));
        done += take;
    }
    return {};
}

status moduleprocess::cryptwithin(bool encrypting, std::uint8_t *span, std::size_t length, std::size_t at) {
    if (status v = s->settle(); !v) return v;
    if (length > blockbytes || at > length || length - at < 16)
        return failure(fault::badinput, cause::usage, "no block at that offset of the span");
    std::memcpy(s->blocks(), span, length);
    message request, reply;
    request.what = operation::crypt;
    request.value[0] = at;
    request.value[1] = 1;
    request.value[2] = encrypting ? 1 : 0;
    if (status r = s->call(request, reply, encrypting ? modulecall::crypt : modulecall::decrypt); !r) return r;
    std::memcpy(span, s->blocks(), length);
    wipe(s->blocks(), length);
    return {};
}

status moduleprocess::writename(char *buffer, std::size_t size, bool &returned) {
    returned = false;
    if (status v = s->settle(); !v) return v;
    size = std::min(size, 2 * namecapacity);
    std::memcpy(s->blocks(), buffer, size);
    message request, reply;
    request.what = operation::name;
    if (status r = s->call(request, reply, modulecall::getciphername); !r) return r;
    std::memcpy(buffer, s->blocks(), size);
    returned = reply.value[0] == 1;
    return {};
}

status moduleprocess::rate(modulecall call, unsigned threads, double seconds, double &persecond) {
    message request, reply;
    request.what = operation::rate;
    request.value[0] = static_cast<std::uint64_t>(call);
    request.value[1] = threads;
    request.value[2] = static_cast<std::uint64_t>(seconds * 1000);
    if (status v = s->settle(); !v) return v;
    if (s->child) s->child->admitthreads(call == modulecall::setup ? 1 : threads);
    const status r = s->call(request, reply, call);
    persecond = r ? static_cast<double>(reply.value[0]) / 1000 : 0;
    return r;
}

// Ending the child: its look at posted ends too, as for any request, so
// that it reads the quit instead of looking on for the rest of 0.5 ms.
void moduleprocess::release() {
    if (!s->child || s->pending || s->released) return;
    s->released = true;
    if (s->child->memory() != nullptr) storeword(s->shared().posted, s->sequence + 1);
    s->child->letgo();
}

status moduleprocess::stop() {
    if (!s->child) return s->failed;
    if (s->pending) {
        // Never needed: ended without its verdict.
        s->pending = false;
        s->child.reset();
        return s->failed;
    }
    processend end;
    if (s->child->memory() != nullptr) storeword(s->shared().posted, s->sequence + 1);
    s->child->finish(end);
    s->child.reset();
    if (!s->failed) return s->failed;
    if (end.ended && !end.signaled && end.code == 0 && end.broken.empty()) return {};
    return s->fail(end, modulecall::none);
}

status keycipher(const blockcipher &cipher, const std::uint8_t key[32]) {
    if (cipher.process != nullptr) return cipher.process->setup(key);
    cipher.setup(key);
    return {};
}

status checkcipher(const blockcipher &cipher) {
    return cipher.process != nullptr ? cipher.process->s->settle() : status{};
}

status cryptblocks(const blockcipher &cipher, bool encrypting, std::uint8_t *data, std::size_t count) {
    if (cipher.process != nullptr) return cipher.process->crypt(encrypting, data, count);
    const blockfunction f = encrypting ? cipher.encrypt : cipher.decrypt;
    for (std::size_t i = 0; i < count; ++i) f(data + 16 * i);
    return {};
}

void encryptremote(const blockcipher &cipher, std::uint8_t block[16]) {
    if (!cipher.process->crypt(true, block, 1)) wipe(block, 16);
}

void encryptblocks(const blockcipher &cipher, std::uint8_t *data, std::size_t count) {
    if (cipher.process == nullptr) {
        for (std::size_t i = 0; i < count; ++i) cipher.encrypt(data + 16 * i);
    } else if (!cipher.process->crypt(true, data, count)) {
        wipe(data, 16 * count);
    }
}

void chainblocks(const blockcipher &cipher, std::uint8_t chain[16], const std::uint8_t *blocks, std::size_t count) {
    if (cipher.process != nullptr) {
        if (!cipher.process->chain(chain, blocks, count)) wipe(chain, 16);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (int j = 0; j < 16; ++j) chain[j] ^= blocks[16 * i + j];
        cipher.encrypt(chain);
    }
}

// ---------------------------------------------------------------- batches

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

status beginmoduleprocess(const std::string &path, const std::string &program, jobmaker maker, moduleprocess &out) {
    moduleprocess::state &s = *out.s;
    s = moduleprocess::state{};
    s.path = path;
    status result;
    s.child = startchild(path, program, maker, result);
    if (!s.child) return s.failed = result;
    s.pending = true;
    return {};
}

status startmoduleprocess(const std::string &path, const std::string &program, jobmaker maker, moduleprocess &out) {
    if (status s = beginmoduleprocess(path, program, maker, out); !s) return s;
    return out.verdict();
}

// ---------------------------------------------------------------- the child

workerpool &moduleserver::poolof(std::uint64_t threads) {
    const unsigned n = static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, 1024));
    if (!pool || pool->size() != n) pool = std::make_unique<workerpool>(n);
    return *pool;
}

namespace {

// ---------------------------------------------------------------- block slots

// In the module's process every block of a job goes to crypt and decrypt
// alone, in a slot of 16 bytes at the very end of its page, before a page
// that can be neither read nor written, with 16 random bytes (the canary)
// right before it: a write past the block faults in that page, a write
// before it changes the canary, which is checked after each call, and
// either ends the process with "the module wrote past the block". Each
// thread has a slot of its own, made on its first block.
constexpr std::size_t mostslots = 1024;
std::atomic<std::uintptr_t> slotends[mostslots];  // each slot's end: the first byte of its guard page
std::atomic<std::size_t> slotsmade{0};
// A fault this far past a slot's end is a write past its block: the
// guard is one page, of 4 to 64 KiB, and nothing else of the process lies
// within 64 KiB of a slot (each has pages of its own).
constexpr std::size_t guardreach = 65536;
std::uint8_t canary[16];
blockfunction modulecrypt = nullptr, moduledecrypt = nullptr;
std::intptr_t servingchannel = -1;
thread_local std::uint8_t *ownslot = nullptr;

// This thread's slot (canary, then the block), made on first use; null
// when the system gives no memory or every slot is taken.
std::uint8_t *takeslot() {
    if (ownslot != nullptr) return ownslot;
    const std::size_t index = slotsmade.fetch_add(1);
    if (index >= mostslots) return nullptr;
    char *made = mapguarded(32);
    if (made == nullptr) return nullptr;
    slotends[index].store(reinterpret_cast<std::uintptr_t>(made + 32));
    ownslot = reinterpret_cast<std::uint8_t *>(made);
    std::memcpy(ownslot, canary, sizeof canary);
    return ownslot;
}

// Ends the process as a crash in the guard would: the host reads that the
// module wrote past the block.
[[noreturn]] void wrotepast() {
    message report;
    report.what = operation::crashed;
    report.value[0] = 11;  // the fault a write into the guard raises on every system this runs on
    report.value[1] = 1;
    sendmessage(servingchannel, report);
    std::_Exit(1);
}

// f on block, through this thread's slot, which keeps the last block as a
// local of the work would, in this process's own memory. Copying 16 bytes
// each way and comparing 16 costs some 1.5 % of ctr on one thread (37.8
// against 38.4 MB/s, x86-64).
void throughslot(blockfunction f, unsigned char *block) {
    std::uint8_t *slot = takeslot();
    if (slot == nullptr) wrotepast();
    std::memcpy(slot + 16, block, 16);
    f(slot + 16);
    std::memcpy(block, slot + 16, 16);
    if (std::memcmp(slot, canary, sizeof canary) != 0) wrotepast();
}

void slotcrypt(unsigned char *block) { throughslot(modulecrypt, block); }
void slotdecrypt(unsigned char *block) { throughslot(moduledecrypt, block); }

// The module's cipher as the jobs in its process call it: through slots.
blockcipher slottedcipher(const module &m) {
    modulecrypt = m.crypt;
    moduledecrypt = m.decrypt;
    return blockcipher{m.setup, slotcrypt, slotdecrypt};
}

// Makes the job that control describes, with a pool of its threads.
bool beginjob(moduleserver &s) {
    control &c = s.shared();
    const std::uint64_t length = c.parameterbytes;
    if (length > mostparameters) return false;
    s.job = s.maker(static_cast<std::uint32_t>(c.jobkind), std::vector<std::uint8_t>(c.parameters, c.parameters + length),
                    slottedcipher(s.m));
    s.poolof(c.threads);
    return s.job != nullptr;
}

bool runbatch(moduleserver &s, const message &request, message &reply) {
    if (request.value[2] == 1 && !beginjob(s)) return false;
    control &c = s.shared();
    const std::uint64_t count = c.count, capacity = c.capacity, slotbytes = c.slotbytes, carrybytes = c.carrybytes;
    if (!s.job || request.value[0] > 1 || count > capacity || capacity > mostchunks || slotbytes == 0 ||
        capacity * slotbytes > areabytes || carrybytes > mostcarry)
        return false;
    pipelinebatch b(capacity, slotbytes, s.memory + areaat(request.value[0]));
    b.count = count;
    b.first = c.first;
    b.last = c.last != 0;
    for (std::size_t i = 0; i < count; ++i) {
        b.inlengths[i] = std::min<std::uint64_t>(c.inlengths[i], slotbytes);
        b.outstarts[i] = c.outstarts[i];
        b.outlengths[i] = c.outlengths[i];
        b.verdicts[i] = 0;
    }
    b.carry.assign(c.carry, c.carry + carrybytes);
    pipelinejob &job = *s.job;
    s.pool->run(job.counttasks(b), [&](std::size_t task) { job.work(b, task); });
    for (std::size_t i = 0; i < count; ++i) {
        c.outstarts[i] = b.outstarts[i];
        c.outlengths[i] = b.outlengths[i];
        c.verdicts[i] = b.verdicts[i];
    }
    copybytes(c.carry, b.carry.data(), carrybytes);
    reply.value[0] = count;
    return true;
}

using clock = std::chrono::steady_clock;

double elapsed(clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); }

// Calls per second of crypt or decrypt on threads threads together, each
// on its own block, or of setup on one; in rounds so that the clock is
// read rarely.
double measure(moduleserver &s, modulecall call, std::uint64_t threads, double seconds) {
    std::uint8_t key[32];
    parsehex(example::key, key, sizeof key);
    const blockfunction f = call == modulecall::decrypt ? s.m.decrypt : s.m.crypt;
    const std::size_t n = call == modulecall::setup ? 1 : static_cast<std::size_t>(std::clamp<std::uint64_t>(threads, 1, 1024));
    std::vector<unsigned long long> calls(n, 0);
    workerpool &pool = s.poolof(std::max<std::uint64_t>(n, s.pool ? s.pool->size() : 1));
    const auto start = clock::now();
    pool.run(n, [&](std::size_t t) {
        std::uint8_t block[16] = {static_cast<std::uint8_t>(t)};
        const auto begin = clock::now();
        unsigned long long count = 0;
        const int round = call == modulecall::setup ? 100 : 1000;
        do {
            if (call == modulecall::setup)
                for (int i = 0; i < round; ++i) s.m.setup(key);
            else
                for (int i = 0; i < round; ++i) f(block);
            count += static_cast<unsigned long long>(round);
        } while (elapsed(begin) < seconds);
        calls[t] = count;
    });
    const double wall = elapsed(start);
    unsigned long long total = 0;
    for (const unsigned long long c : calls) total += c;
    return static_cast<double>(total) / wall;
}

}  // namespace

bool moduleserver::answer(const message &request, message &reply) {
    moduleserver &s = *this;
    control &c = s.shared();
    std::uint8_t *blocks = s.memory + blocksat;
    switch (request.what) {
        case operation::setup: {
            std::uint8_t key[32];
            std::memcpy(key, c.key, sizeof key);
            wipe(c.key, sizeof c.key);
            s.m.setup(key);
            wipe(key, sizeof key);
            return true;
        }
        case operation::crypt: {
            if (request.value[0] > blockbytes || request.value[1] > (blockbytes - request.value[0]) / 16) return false;
            const blockfunction f = request.value[2] == 1 ? s.m.crypt : s.m.decrypt;
            for (std::uint64_t i = 0; i < request.value[1]; ++i) f(blocks + request.value[0] + 16 * i);
            return true;
        }
        case operation::chain: {
            if (request.value[1] > blockbytes / 16 - 1) return false;
            for (std::uint64_t i = 1; i <= request.value[1]; ++i) {
                for (int j = 0; j < 16; ++j) blocks[j] ^= blocks[16 * i + j];
                s.m.crypt(blocks);
            }
            return true;
        }
        case operation::name:
            reply.value[0] = s.m.getciphername(reinterpret_cast<char *>(blocks)) == reinterpret_cast<char *>(blocks);
            return true;
        case operation::batch: return runbatch(s, request, reply);
        case operation::rate:
            reply.value[0] = static_cast<std::uint64_t>(
                1000 * measure(s, static_cast<modulecall>(request.value[0]), request.value[1],
                               static_cast<double>(request.value[2]) / 1000));
            return true;
        default: return false;
    }
}

bool sayhello(std::intptr_t channel, std::uint8_t *memory, const module &m, const std::string &name,
              std::uint64_t confinement) {
    std::memset(memory + blocksat, 0, namecapacity);
    std::memcpy(memory + blocksat, name.data(), std::min(name.size(), namecapacity - 1));
    message hello;
    hello.what = operation::hello;
    hello.value[0] = static_cast<std::uint64_t>(m.getblocksize());
    hello.value[1] = static_cast<std::uint64_t>(m.getkeysize());
    hello.value[2] = confinement;
    // The mark and the hello in one write: one wake-up of the host.
    char said[1 + sizeof hello];
    said[0] = trialpassed;
    std::memcpy(said + 1, &hello, sizeof hello);
    return sendtochannel(channel, said, sizeof said);
}

// A reply or a request usually follows within microseconds (one block, a
// key, the next step of a header), and a blocking read that sleeps costs a
// wake-up: 58 us a round trip between two processors of this machine (a
// virtual machine, Linux 6), 3.5 us when each side first looks at a word.
// It looks for 0.5 ms (shortlook): long enough for a small file's batch
// (0.36 ms for 4 KiB sealed) and for the host's work between two files of
// one command, each of which a look of 50 us missed and paid some 60 us to
// wake from (1,000 files sealed in one command: 0.77 s against 0.88 s); the
// reply to a larger batch is awaited for 50 us (batchlook). Yielding
// while it looks leaves the processor to the other side when both share
// one, and to the workers. On the same processor as the other side it does
// not wait at all: the two share one while the process starts (97 starts in
// 100, x86-64, Linux 7.3), and a side that looks only slows the other, which
// made info 15 % slower.
void awaitword(std::uint64_t &word, std::uint64_t value, bool differs, const std::uint64_t &peer,
               unsigned microseconds) {
    const std::atomic_ref<std::uint64_t> shared(word);
    const std::atomic_ref<const std::uint64_t> other(peer);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while ((shared.load(std::memory_order_acquire) == value) == differs && std::chrono::steady_clock::now() < until) {
        if (other.load(std::memory_order_relaxed) == currentprocessor()) return;
        std::this_thread::yield();
    }
}

void storeword(std::uint64_t &word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_release);
}

void storeprocessor(std::uint64_t &word) {
    std::atomic_ref<std::uint64_t>(word).store(currentprocessor(), std::memory_order_relaxed);
}

bool isslotguard(std::uintptr_t address) {
    const std::size_t made = std::min(slotsmade.load(), mostslots);
    for (std::size_t i = 0; i < made; ++i) {
        const std::uintptr_t end = slotends[i].load();
        if (end != 0 && address >= end && address - end < guardreach) return true;
    }
    return false;
}

int serve(std::intptr_t channel, std::uint8_t *memory, const module &m, jobmaker maker) {
    servingchannel = channel;
    if (!randombytes(canary, sizeof canary)) return 1;
    moduleserver s{memory, m, maker, nullptr, nullptr};
    message request;
    std::uint64_t answered = 0;
    for (;;) {
        awaitword(s.shared().posted, answered, true, s.shared().hostprocessor, shortlook);
        if (!receivemessage(channel, request)) return 0;
        storeprocessor(s.shared().childprocessor);
        message reply;
        reply.sequence = request.sequence;
        if (request.what == operation::quit) {
            sendmessage(channel, reply);
            return 0;
        }
        reply.what = s.answer(request, reply) ? operation::done : operation::refused;
        if (!sendmessage(channel, reply)) return 0;
        storeword(s.shared().answered, answered = request.sequence);
    }
}

}  // namespace kuznechik::host
