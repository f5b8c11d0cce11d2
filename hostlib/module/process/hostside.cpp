// The module's process, this process's side on every system: its calls,
// each one message and one reply whose every field is checked before it is
// used. The batches are in remotejob.cpp, the system's side of the child
// in hostside_linux.cpp and hostside_windows.cpp.
#include "hostlib/module/process/hostside.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/child.h"

namespace kuznechik::host {

namespace {

// Turns each cipher operation into a numbered request to the child process that runs the module. A
// call goes through settle, which reads the child's opening verdict once, then post, which numbers
// and sends the request, then await, which waits for the answer and checks its number. Keys and
// blocks travel in shared memory, copied in before the post and out after the await, so calls on
// one object must not overlap. When the child ends or breaks off, fail keeps the cause, and later
// calls return it. The free functions at the end choose between such a process and cipher
// functions called directly.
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
    // Takes in exceptions that are told only by a text beginning with this word, which the list
    // above can't name one by one.
    return how.rfind("exception", 0) == 0;
}

// The one line for a process that ended or broke off, without the path.
std::string describeend(const processend &end, modulecall what) {
    // The first test that holds decides, so the order matters: a child ended for its silence may
    // also show a signal, and must be told as silent. causeofend goes through the same order, so a
    // change here needs the same change there, or the line and the cause disagree.
    if (end.silent != 0) return "the module has not answered for " + std::to_string(end.silent) + " s";
    if (!end.refused.empty()) return end.refused;
    if (!end.broken.empty()) return "the module's process broke the protocol (" + end.broken + ")";
    if (end.report.what == operation::forbidden)
        return "the module tried a system call it may not make: " + systemcallname(end.report.value[0]);
    // A second value of 0 means no overrun was reported; such a crash goes on to the tests below,
    // which name the signal.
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

// Overwrites failed, which settle hands to every later call, so one bad end makes the whole object
// unusable until beginmoduleprocess resets it.
status moduleprocess::state::fail(const processend &end, modulecall what) {
    failed = failure(fault::badinput, causeofend(end), path + ": " + describeend(end, what));
    return failed;
}

// The request is a copy, because post writes the sequence number into it.
status moduleprocess::state::call(message request, message &reply, modulecall what) {
    if (status s = post(request, what); !s) return s;
    return await(reply, what);
}

// Reads the trial's verdict once, when a call first needs the module:
// until then the host does its own work while the module is tried.
status moduleprocess::state::settle() {
    if (!pending) return failed;
    // Cleared before the wait, so that a failed trial isn't awaited again: later calls return
    // failed at once.
    pending = false;
    message hello;
    status verdict;
    if (!child->awaithello(hello, verdict)) {
        child.reset();
        return failed = verdict;
    }
    const char *text = reinterpret_cast<const char *>(blocks());
    // The name comes from the module, so it need not end in a zero: strnlen stops at namecapacity.
    // Bytes outside 0x20 to 0x7E then become question marks, which keeps control characters out of
    // whatever prints the name.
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
    // After release the child has been let go, so a request would wait for an answer that isn't
    // coming. This isn't kept in failed, and stop can still report how the child ended.
    if (released) return failure(fault::systemerror, cause::moduleended, path + ": the module's process is ending");
    // Reached when no process was ever begun, or after stop: settle returns failed, which is still
    // a success then.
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
    // Returns the kept failure first, since after one there is no answer to wait for.
    if (!failed) return failed;
    processend end;
    storeprocessor(shared().hostprocessor);
    awaitword(shared().answered, sequence, false, shared().childprocessor, look);
    // Only the first wait uses the look that the state began with; the ones after it use
    // shortlook.
    look = shortlook;
    if (!child->receive(reply, end)) return fail(end, what);
    // The number is checked before the kind: a stale reply marked done would otherwise pass off
    // old shared memory as this request's result.
    if (reply.sequence != sequence) end.broken = "a reply to another request";
    else if (reply.what == operation::refused) return failure(fault::systemerror, cause::modulerefused, path + ": the module's process "
                                                                                          "could not do what it was asked");
    else if (reply.what != operation::done) end.broken = "a reply of an unknown kind";
    if (end.broken.empty()) return {};
    // Ends the child, as nothing it says after a wrong reply can be matched to a request. finish
    // may leave broken empty, and the general words then stand in, so that the end is still told
    // as a broken protocol.
    child->finish(end);
    end.broken = end.broken.empty() ? "a reply it may not give" : end.broken;
    return fail(end, what);
}

// ---------------------------------------------------------------- the calls

moduleprocess::moduleprocess() : s(std::make_unique<state>()) {}

moduleprocess::~moduleprocess() {
    // The status of stop is lost here; a caller who wants to know how the child ended calls stop
    // first.
    if (s->child) stop();
}

const std::string &moduleprocess::path() const { return s->path; }
const std::string &moduleprocess::name() const { return s->name; }
std::int32_t moduleprocess::blockbits() const { return s->blockbits; }
std::int32_t moduleprocess::keybits() const { return s->keybits; }
const std::string &moduleprocess::confinement() const { return s->confinement; }
bool moduleprocess::confined() const { return s->confined; }

namespace {

// One limit for the whole program, atomic so that one thread may set it while another reads it.
std::atomic<unsigned> timeoutseconds{60};

}  // namespace

unsigned moduletimeout() { return timeoutseconds.load(); }

void setmoduletimeout(unsigned seconds) { timeoutseconds.store(seconds); }

status moduleprocess::verdict() { return s->settle(); }

blockcipher moduleprocess::cipher() {
    blockcipher cipher;
    // The cipher keeps a bare pointer to this object, which must therefore outlive it.
    cipher.process = this;
    return cipher;
}

status moduleprocess::setup(const std::uint8_t key[32]) {
    protectmemory();
    // Settled before the key is copied, because a failed trial resets the child and with it the
    // shared memory.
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
    // Works in place, one batch of shared memory at a time. If a later batch fails, the earlier
    // ones are already transformed, so the caller must discard the buffer. A count of 0 succeeds
    // without asking for the verdict.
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
        // One block of the shared memory is kept for the chain. If it held 4 blocks, 5 blocks of
        // data would go as 3 and then 2.
        const std::size_t take = std::min(count - done, blockbytes / 16 - 1);
        if (status v = s->settle(); !v) return v;
        std::memcpy(s->blocks(), chain, 16);
        std::memcpy(s->blocks() + 16, blocks + 16 * done, 16 * take);
        message request, reply;
        request.what = operation::chain;
        request.value[1] = take;
        if (status r = s->call(request, reply, modulecall::crypt); !r) return r;
        // The child leaves the new chain value in the first block; carried into the next batch, it
        // makes the batches give the same result as one long run.
        std::memcpy(chain, s->blocks(), 16);
        wipe(s->blocks(), 16 * (take + 1));
        done += take;
    }
    return {};
}

status moduleprocess::cryptwithin(bool encrypting, std::uint8_t *span, std::size_t length, std::size_t at) {
    if (status v = s->settle(); !v) return v;
    // The test of at against length comes before the subtraction, which would wrap otherwise. For
    // a length of 40, an offset of 24 leaves 16 bytes and passes; 25 leaves 15 and is refused.
    // This is the caller's error, so failed isn't set.
    if (length > blockbytes || at > length || length - at < 16)
        return failure(fault::badinput, cause::usage, "no block at that offset of the span");
    std::memcpy(s->blocks(), span, length);
    message request, reply;
    request.what = operation::crypt;
    request.value[0] = at;
    request.value[1] = 1;
    request.value[2] = encrypting ? 1 : 0;
    if (status r = s->call(request, reply, encrypting ? modulecall::crypt : modulecall::decrypt); !r) return r;
    // The whole span comes back, not just the block, so the caller also sees what the module
    // changed around it.
    std::memcpy(span, s->blocks(), length);
    wipe(s->blocks(), length);
    return {};
}

status moduleprocess::writename(char *buffer, std::size_t size, bool &returned) {
    returned = false;
    if (status v = s->settle(); !v) return v;
    size = std::min(size, 2 * namecapacity);
    // The caller's bytes go in first, so those the module doesn't write come back unchanged. Bytes
    // past the clamped size are never touched.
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
    // Seconds go as whole milliseconds and the rate comes back in thousandths: 1.5 s is sent as
    // 1500, and a reply of 2500 means 2.5 a second.
    request.value[2] = static_cast<std::uint64_t>(seconds * 1000);
    if (status v = s->settle(); !v) return v;
    // Set before the request goes out, so that the number is in place when the child acts on it.
    // Setup is admitted one thread, whatever the caller asks for.
    if (s->child) s->child->admitthreads(call == modulecall::setup ? 1 : threads);
    const status r = s->call(request, reply, call);
    persecond = r ? static_cast<double>(reply.value[0]) / 1000 : 0;
    return r;
}

// Ending the child: its look at posted ends too, as for any request, so
// that it reads the quit instead of looking on for the rest of 0.5 ms.
void moduleprocess::release() {
    // A child whose verdict was never read is left to stop, which drops it without a wait.
    if (!s->child || s->pending || s->released) return;
    s->released = true;
    // The state's own sequence isn't raised, so stop later stores the same number again: after 7
    // requests both store 8.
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
    // An earlier failure outranks the way the child ended now, which is often just its
    // consequence.
    if (!s->failed) return s->failed;
    // Only an exit by itself with status 0 and an unbroken protocol counts as a good end; anything
    // else becomes a failure, even if every call succeeded.
    if (end.ended && !end.signaled && end.code == 0 && end.broken.empty()) return {};
    return s->fail(end, modulecall::none);
}

status keycipher(const blockcipher &cipher, const std::uint8_t key[32]) {
    if (cipher.process != nullptr) return cipher.process->setup(key);
    cipher.setup(key);
    return {};
}

status checkcipher(const blockcipher &cipher) {
    // For a module's process this also returns a failure kept from an earlier call, so it can be
    // asked after the functions below that return no status.
    return cipher.process != nullptr ? cipher.process->s->settle() : status{};
}

status cryptblocks(const blockcipher &cipher, bool encrypting, std::uint8_t *data, std::size_t count) {
    if (cipher.process != nullptr) return cipher.process->crypt(encrypting, data, count);
    const blockfunction f = encrypting ? cipher.encrypt : cipher.decrypt;
    for (std::size_t i = 0; i < count; ++i) f(data + 16 * i);
    return {};
}

void encryptremote(const blockcipher &cipher, std::uint8_t block[16]) {
    // There is no status to return, so the block is wiped on failure, lest the caller take the
    // plain input for ciphertext.
    if (!cipher.process->crypt(true, block, 1)) wipe(block, 16);
}

void encryptblocks(const blockcipher &cipher, std::uint8_t *data, std::size_t count) {
    if (cipher.process == nullptr) {
        for (std::size_t i = 0; i < count; ++i) cipher.encrypt(data + 16 * i);
    } else if (!cipher.process->crypt(true, data, count)) {
        // Wipes all the blocks, including batches that did succeed, so that no mix of plain and
        // encrypted data is left.
        wipe(data, 16 * count);
    }
}

void chainblocks(const blockcipher &cipher, std::uint8_t chain[16], const std::uint8_t *blocks, std::size_t count) {
    if (cipher.process != nullptr) {
        if (!cipher.process->chain(chain, blocks, count)) wipe(chain, 16);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Each block is mixed into the chain before the encryption, so the result depends on all
        // the blocks and their order, and the data itself stays unchanged.
        for (int j = 0; j < 16; ++j) chain[j] ^= blocks[16 * i + j];
        cipher.encrypt(chain);
    }
}

status beginmoduleprocess(const std::string &path, const std::string &program, jobmaker jobs, moduleprocess &out) {
    moduleprocess::state &s = *out.s;
    // Clears the failure, sequence number and release of an earlier use; a child still held is
    // dropped without stop's report.
    s = moduleprocess::state{};
    s.path = path;
    status result;
    s.child = startchild(path, program, jobs, result);
    if (!s.child) return s.failed = result;
    // Success here means only that the child was started. Whether the module was accepted is
    // learned at the first settle, so the host can work meanwhile.
    s.pending = true;
    return {};
}

status openmoduleprocess(const std::string &path, const std::string &program, jobmaker jobs, moduleprocess &out) {
    if (status s = beginmoduleprocess(path, program, jobs, out); !s) return s;
    // Waits for the trial at once, for callers that need the name and sizes straight away.
    return out.verdict();
}

void prestartmoduleprocess(const std::string &program, jobmaker jobs) { prestartchild(program, jobs); }
}  // namespace kuznechik::host
