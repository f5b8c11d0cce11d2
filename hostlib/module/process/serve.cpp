// The module's process, the child's serving loop on every system: the job
// a batch begins, made by the jobs' maker over the module's slotted
// cipher, each request's answer, the hello, and the loop.
#include "hostlib/module/process/serve.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hostlib/module/example.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/process/channel.h"
#include "hostlib/module/process/sharedword.h"
#include "hostlib/module/process/slots.h"
#include "hostlib/module/trial.h"

namespace kuznechik::host {

// Answers the host's requests inside the module's process. serve takes one message at a time from
// the channel, answer carries it out on the shared memory, and the reply goes back as done or
// refused under the request's sequence. The job and the thread pool stay in moduleserver between
// requests: beginjob makes both for the first batch of a job, and runbatch uses them again for
// those that follow. Speed measurements share that pool, which is replaced only when another size
// is asked for.
workerpool &moduleserver::poolof(std::uint64_t threads) {
    const unsigned n = static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, 1024));
    if (!pool || pool->size() != n) pool = std::make_unique<workerpool>(n);
    return *pool;
}

namespace {

// memcpy for lengths that may be 0, where a vector's data may be null.
void copybytes(void *to, const void *from, std::size_t length) {
    if (length > 0) std::memcpy(to, from, length);
}

// Makes the job that control describes, with a pool of its threads.
bool beginjob(moduleserver &s) {
    control &c = s.shared();
    const std::uint64_t length = c.parameterbytes;
    // The length is a local copy, checked before it bounds the read from the shared parameters.
    if (length > mostparameters) return false;
    s.job = s.maker(static_cast<std::uint32_t>(c.jobkind), std::vector<std::uint8_t>(c.parameters, c.parameters + length),
                    slottedcipher(s.m));
    // runbatch uses the pool without a test for null, so no job may be left in place without this
    // call.
    s.poolof(c.threads);
    return s.job != nullptr;
}

bool runbatch(moduleserver &s, const message &request, message &reply) {
    // A maker that gives no job leaves s.job null, so later batches are refused too until one
    // begins a job that can be made.
    if (request.value[2] == 1 && !beginjob(s)) return false;
    control &c = s.shared();
    const std::uint64_t count = c.count, capacity = c.capacity, slotbytes = c.slotbytes, carrybytes = c.carrybytes;
    // The table's loops stay within mostchunks because count is bounded by capacity and capacity
    // by mostchunks. 512 slots of 32 KiB fill the 16 MiB area exactly and still pass; an empty
    // batch passes too.
    if (!s.job || request.value[0] > 1 || count > capacity || capacity > mostchunks || slotbytes == 0 ||
        capacity * slotbytes > areabytes || carrybytes > mostcarry)
        return false;
    pipelinebatch b(capacity, slotbytes, s.memory + areaat(request.value[0]));
    b.count = count;
    b.first = c.first;
    b.last = c.last != 0;
    for (std::size_t i = 0; i < count; ++i) {
        // An input length past the slot is cut to it: 40000 in a slot of 32768 becomes 32768.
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
    // The chunks' bytes already lie in the shared area, so only the table and the carry are copied
    // back. The work must leave b.carry at least carrybytes long.
    copybytes(c.carry, b.carry.data(), carrybytes);
    // readbatch on the host compares this with its own count and takes any difference for a broken
    // reply.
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
    // Never smaller than the pool already there, so a measurement on 2 threads leaves a job's pool
    // of 8 as it is.
    workerpool &pool = s.poolof(std::max<std::uint64_t>(n, s.pool ? s.pool->size() : 1));
    const auto start = clock::now();
    pool.run(n, [&](std::size_t t) {
        std::uint8_t block[16] = {static_cast<std::uint8_t>(t)};
        const auto begin = clock::now();
        unsigned long long count = 0;
        const int round = call == modulecall::setup ? 100 : 1000;
        do {
            // Timing setup leaves the module keyed with the example key, so the real key has to be
            // set up again before blocks are encrypted.
            if (call == modulecall::setup)
                for (int i = 0; i < round; ++i) s.m.setup(key);
            else
                for (int i = 0; i < round; ++i) f(block);
            count += static_cast<unsigned long long>(round);
        } while (elapsed(begin) < seconds);
        calls[t] = count;
    });
    // The wall time runs until the last thread is done, overshoot included: 4 threads of 2,000,000
    // calls each in 0.5 s give 16,000,000 calls per second.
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
            // The shared copy is gone before the module runs, so the host must write the key anew
            // for each setup.
            wipe(c.key, sizeof c.key);
            s.m.setup(key);
            wipe(key, sizeof key);
            return true;
        }
        case operation::crypt: {
            // The offset is checked first so that the subtraction cannot wrap, and dividing avoids
            // an overflowing product. Offset 65504 leaves 32 bytes: 2 blocks pass, 3 are refused.
            if (request.value[0] > blockbytes || request.value[1] > (blockbytes - request.value[0]) / 16) return false;
            const blockfunction f = request.value[2] == 1 ? s.m.crypt : s.m.decrypt;
            for (std::uint64_t i = 0; i < request.value[1]; ++i) f(blocks + request.value[0] + 16 * i);
            return true;
        }
        case operation::chain: {
            // The chain itself takes the first of the 4096 blocks, so at most 4095 can follow; a
            // count of 0 returns the chain unchanged.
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

bool sayhello(std::intptr_t channel, std::uint8_t *memory, std::int32_t blockbits, std::int32_t keybits,
              const std::string &name, std::uint64_t confinement) {
    std::memset(memory + blocksat, 0, namecapacity);
    // One byte less than the capacity, so a name cut short still ends in a zero.
    std::memcpy(memory + blocksat, name.data(), std::min(name.size(), namecapacity - 1));
    message hello;
    hello.what = operation::hello;
    hello.value[0] = static_cast<std::uint64_t>(blockbits);
    hello.value[1] = static_cast<std::uint64_t>(keybits);
    hello.value[2] = confinement;
    // The mark and the hello in one write: one wake-up of the host.
    char said[1 + sizeof hello];
    said[0] = trialpassed;
    std::memcpy(said + 1, &hello, sizeof hello);
    return sendtochannel(channel, said, sizeof said);
}
// Returns 1 if the slots cannot be prepared, and 0 after quit or once the channel fails. A refused
// request does not end the loop.
int serve(std::intptr_t channel, std::uint8_t *memory, const module &m, jobmaker maker) {
    if (!prepareslots(channel)) return 1;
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
        // Stored only after the reply is sent, since the host may stop waiting on this word and
        // turn to the channel.
        storeword(s.shared().answered, answered = request.sequence);
    }
}

}  // namespace kuznechik::host
