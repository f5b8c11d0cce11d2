// The module's process: a child that holds the module and runs the work
// step of the pipeline's jobs, and this process's side of it. The parts
// common to every system are in process.cpp (the protocol, the checks of
// every reply, the child's serving loop); starting, confining, waking and
// reaping the child are in process_linux.cpp and process_windows.cpp.
//
// The channel carries fixed-size messages, one each way per operation; the
// bytes (keys, blocks, batches, their chunk tables) lie in shared memory:
//   control  the key, the job's parameters, the batch's chunk table, the
//            trial's steps
//   blocks   single blocks and the name buffer, then a guard
//   batch 0, batch 1  the pipeline's two batches, each followed by a guard
// The guards are mapped inaccessible in the child only: a module that
// writes past the memory it was given faults there, and says so.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_H
#define KUZNECHIK_HOSTLIB_PROCESS_H

#include <kuznechik/host/module.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/module/trial.h"
#include "hostlib/system/pipeline.h"

namespace kuznechik::host {

// ---------------------------------------------------------------- portable jobs

// A job of the pipeline whose work step the module's process can run: its
// kind and parameters make the same job there (jobmaker), where the work
// runs on the module's own exports; admitting and judging stay here.
class portablejob : public pipelinejob {
public:
    virtual std::uint32_t kind() const = 0;
    virtual std::vector<std::uint8_t> parameters() const = 0;
    // The export the work calls most, for the message when it crashes.
    virtual modulecall calls() const { return modulecall::crypt; }
    // Sets where the work puts chunk i's output in its slot and how long it
    // is, as this process knows it without the module's word (a sealed
    // chunk is its input and a tag; an opened one its record less the tag
    // when its verdict, the module's, passed): by default as admit left
    // them. The module's process is never asked.
    virtual void knownoutput(pipelinebatch &b, std::size_t i) const {
        static_cast<void>(b);
        static_cast<void>(i);
    }
};

// The kinds of portable job, one per job type of the library.
enum class jobkind : std::uint32_t { transform = 1, mac, seal, open, header };

// Makes the job of kind with parameters over cipher, in the module's
// process; null for a kind or parameters it does not know.
using jobmaker = std::unique_ptr<pipelinejob> (*)(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
                                                  const blockcipher &cipher);

// Runs job over the pipeline: in this process with the cipher's exports, or
// with its work step in the module's process when the cipher is one.
status runportable(const blockcipher &cipher, portablejob &job, const pipelineshape &shape, source &in, sink &out,
                   workerpool &pool, const progressfunction &progress);

// Starts the module's process for the module at path from program (this
// program's executable, which hands the child to runmoduleprocess), where
// the module is tried as trymodule tries it and then kept: out then holds
// its name and sizes. The jobs it runs are made with maker.
status startmoduleprocess(const std::string &path, const std::string &program, jobmaker maker, moduleprocess &out);

// startmoduleprocess without waiting for the trial: ok once the process
// runs (the file opened and checked); the verdict is out.verdict(), which
// every call into the module awaits first.
status beginmoduleprocess(const std::string &path, const std::string &program, jobmaker maker, moduleprocess &out);

// The child's side, from the arguments after processoption; the exit code.
int servemoduleprocess(const std::vector<std::string> &arguments, jobmaker maker);

// ---------------------------------------------------------------- the protocol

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

// ---------------------------------------------------------------- the system parts

// How the child ended, or broke off, as the host saw it.
struct processend {
    bool ended = false;     // the process is gone
    bool signaled = false;  // by the signal (or exception) named in how
    int code = 0;           // else its exit status
    std::string how;
    message report;  // what it said last: forbidden or crashed, else done
    std::string broken;  // a reply that breaks the protocol, what is wrong
    // What the host's side refused it and ended it for (a file opened once
    // the module was loaded, more threads than the jobs asked for), as the
    // line says it; empty for none.
    std::string refused;
    unsigned silent = 0;  // it did not answer for this many seconds, and was ended
};

// How long the host waits for any answer of the module's process, in
// seconds; 0 waits for ever (setmoduletimeout).
unsigned moduletimeout();

// The system's side of one module's process, made by startchild.
class childprocess {
public:
    virtual ~childprocess() = default;
    // Waits for the trial's verdict the first time, then gives it again:
    // true with the hello when the module passed, else false with the
    // verdict in result (the child is then gone).
    virtual bool awaithello(message &hello, status &result) = 0;
    // The shared memory, sharedbytes long; valid once awaithello passed.
    virtual std::uint8_t *memory() = 0;
    // Sends request, then waits for its reply; false when the child ended
    // or broke off instead, with end saying how. One request at a time:
    // between send and receive this process may do other work.
    virtual bool send(const message &request, processend &end) = 0;
    virtual bool receive(message &reply, processend &end) = 0;
    // Asks the child to end without waiting; finish then waits.
    virtual void letgo() {}
    // Asks the child to end (unless letgo did) and waits for it; end says
    // how it ended.
    virtual void finish(processend &end) = 0;
    // What confines it on this system, in a few words, and whether that
    // is all this system's confinement (else the words say what is
    // missing, and why).
    virtual std::string confinement() const = 0;
    virtual bool confined() const = 0;
    // The job about to run asks for threads threads in the child: where
    // the host bounds the threads it may start, the bound grows to admit
    // them.
    virtual void admitthreads(std::uint64_t threads) { static_cast<void>(threads); }
};

// Starts the child for the module at path, which runs its trial; its
// hello is awaited by awaithello, where the system lets the host go on
// meanwhile. Null, with the reason in result, when the file cannot be
// opened or checked, or the child cannot be started (on a system that
// judges at once: when the trial fails).
std::unique_ptr<childprocess> startchild(const std::string &path, const std::string &program, jobmaker maker,
                                         status &result);

// Starts the child for program ahead, before its module is known; the
// next startchild for program takes it (a system that cannot does
// nothing).
void prestartchild(const std::string &program, jobmaker maker);

// The child's side over its channel: sends and receives one message; false
// when the host is gone.
bool sendmessage(std::intptr_t channel, const message &m);
bool receivemessage(std::intptr_t channel, message &m);

// The serving side: what it keeps between requests, and one request's
// answer (false for one it cannot answer), for the loop and for a system
// that serves in the host's own process.
struct moduleserver {
    std::uint8_t *memory;
    const module &m;
    jobmaker maker;
    std::unique_ptr<pipelinejob> job;
    std::unique_ptr<workerpool> pool;

    control &shared() { return *reinterpret_cast<control *>(memory); }
    workerpool &poolof(std::uint64_t threads);
    bool answer(const message &request, message &reply);
};

// The child's word that its trial passed, on channel: the trial's mark,
// then the hello with m's sizes and confinement (what confines it, as the
// system's side reads it), its name in the blocks part of memory; false
// when the host is gone.
bool sayhello(std::intptr_t channel, std::uint8_t *memory, const module &m, const std::string &name,
              std::uint64_t confinement);

// How long a side looks at a word, in microseconds: for a reply or a
// request that usually comes within a fraction of a millisecond, and for
// the reply to a batch of more than one chunk's work (milliseconds, during
// which the look would take a processor from the pipeline's own threads).
constexpr unsigned shortlook = 500, batchlook = 50;

// Waits up to about microseconds, yielding the processor, until word
// (in the shared memory) holds value, or (differs) no longer does; at
// once when the other side last said it ran on this processor (peer),
// where waiting would only take its time. Stores of such words with
// storeword; storeprocessor stores this thread's processor.
void awaitword(std::uint64_t &word, std::uint64_t value, bool differs, const std::uint64_t &peer,
               unsigned microseconds);
void storeword(std::uint64_t &word, std::uint64_t value);
void storeprocessor(std::uint64_t &word);

// The child's serving loop over channel and memory, on module m: answers
// every request until quit or the host is gone; the exit code.
int serve(std::intptr_t channel, std::uint8_t *memory, const module &m, jobmaker maker);

// Whether address lies in the inaccessible page after a block's slot (the
// child's wrapped cipher), for the crash handler: safe in a signal handler.
bool isslotguard(std::uintptr_t address);

// The text of a signal's number ("segmentation fault"), empty when unknown.
std::string signalname(int number);
// The name of a system call's number on this processor.
std::string systemcallname(std::uint64_t number);

}  // namespace kuznechik::host

#endif
