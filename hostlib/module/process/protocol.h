// What the host and the module's process say to each other: the channel
// carries fixed-size messages, one each way per operation; the bytes (keys,
// blocks, batches, their chunk tables) lie in shared memory:
//   control  the key, the job's parameters, the batch's chunk table, the
//            trial's steps
//   blocks   single blocks and the name buffer, then a guard
//   batch 0, batch 1  the pipeline's two batches, each followed by a guard
// The guards are mapped inaccessible in the child only: a module that
// writes past the memory it was given faults there, and says so.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_PROTOCOL_H
#define KUZNECHIK_HOSTLIB_PROCESS_PROTOCOL_H

#include <cstddef>
#include <cstdint>

#include "hostlib/module/trial.h"

namespace kuznechik::host {

// What a message asks or tells.
enum class operation : std::uint32_t {
    hello = 1,  // child: the trial passed; value 0, 1: block and key bits, 2: filtered (Linux) or what
                // confines it (Windows); the name in blocks
    setup,      // the key in control
    crypt,      // value 0: offset in blocks, 1: count, 2: 1 to encrypt
    name,       // getciphername on blocks; reply value 0: whether it returned the buffer
    batch,      // value 0: the batch area (0 or 1), 2: 1 when the job in control begins; the table in control
    rate,       // value 0: the call, 1: threads, 2: seconds in milliseconds; reply value 0: calls per 1000 s
    quit,
    done,       // child: the operation is done
    refused,    // child: it could not be done (no memory, a job it does not know)
    forbidden,  // child: value 0: the system call it may not make
    crashed,    // child: value 0: the signal, 1: whether in a guard
    chain,      // value 1: count; the chain at blocks, the count blocks after it; reply: the chain at blocks
};

struct message {
    operation what = operation::done;
    std::uint32_t sequence = 0;
    std::uint64_t value[3] = {0, 0, 0};
};

// The layout of the shared memory; every part starts on a 64 KiB boundary,
// the largest page of the systems this runs on.
constexpr std::size_t pagespan = 64u << 10;
constexpr std::size_t mostchunks = 512;  // chunks in a batch
constexpr std::size_t mostparameters = 4096;
constexpr std::size_t mostcarry = 4096;
constexpr std::size_t controlbytes = pagespan;
constexpr std::size_t blockbytes = pagespan;
constexpr std::size_t areabytes = 16u << 20;
constexpr std::size_t blocksat = controlbytes;
constexpr std::size_t areaat(std::size_t which) { return blocksat + blockbytes + pagespan + which * (areabytes + pagespan); }
constexpr std::size_t sharedbytes = areaat(2);

// The control part: the key, the parameters and one batch's chunk table.
struct control {
    std::uint8_t key[32];
    std::uint64_t jobkind, parameterbytes, threads;  // the job a batch may begin
    std::uint8_t parameters[mostparameters];
    std::uint64_t count, first, last, capacity, slotbytes, carrybytes;
    std::uint64_t inlengths[mostchunks], outstarts[mostchunks], outlengths[mostchunks];
    std::uint8_t verdicts[mostchunks];
    std::uint8_t carry[mostcarry];
    // The sequence of the last request the host sent and of the last reply
    // the child sent, each stored after its message: hints that let the
    // other side wait a moment without sleeping (awaitword). The messages
    // stay what counts. Each side's processor as it stored it on taking a
    // request (the child) or waiting for a reply (the host), so that the
    // other does not wait on the processor it would take.
    std::uint64_t posted, answered;
    std::uint64_t hostprocessor, childprocessor;
    // The trial's steps, which the module's process records here (the
    // memory it shares from its start): read by the host only if the trial
    // ends without its verdict, and by the broker to tell when loading is
    // over.
    steprecord trialsteps;
};
static_assert(sizeof(control) <= controlbytes);

}  // namespace kuznechik::host

#endif
