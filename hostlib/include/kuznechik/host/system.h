// The host library's lowest layer: statuses, bytes as streams, the
// operating system (random bytes, threads, the worker pool, the standard
// streams, the fault guard), and the secrets' helpers. It knows no file
// format, no mode and no module.
#ifndef KUZNECHIK_HOST_SYSTEM_H
#define KUZNECHIK_HOST_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kuznechik::host {

// ---------------------------------------------------------------- status

// The kinds of failure, which a program maps to its own exit codes.
enum class fault {
    none,
    failedcheck,  // the data failed a check: padding, a MAC, a tag, a sealed file's content
    badinput,     // what the caller gave is wrong: a module, a key file, a parameter
    systemerror,  // the system failed: reading or writing, threads, the random generator
};

// An operation's outcome: ok, or a fault with a one-line message that
// holds no key material.
struct status {
    fault kind = fault::none;
    std::string message;

    bool ok() const { return kind == fault::none; }
    explicit operator bool() const { return ok(); }
};

status failure(fault kind, std::string message);

// ---------------------------------------------------------------- streams

// Where bytes come from. read fills data with length bytes, fewer only at
// the end of the input (got says how many; 0 at the end).
class source {
public:
    virtual ~source() = default;
    virtual status read(std::uint8_t *data, std::size_t length, std::size_t &got) = 0;
    // The number of bytes still to come, where it is known, else -1.
    virtual long long size() const { return -1; }
};

// Where bytes go.
class sink {
public:
    virtual ~sink() = default;
    virtual status write(const std::uint8_t *data, std::size_t length) = 0;
};

// Bytes held in memory, as a source and as a sink: for tests, and for hosts
// that have their data in memory already.
class memorysource final : public source {
public:
    explicit memorysource(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
    status read(std::uint8_t *data, std::size_t length, std::size_t &got) override;
    long long size() const override { return static_cast<long long>(bytes.size() - position); }

private:
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

class memorysink final : public sink {
public:
    status write(const std::uint8_t *data, std::size_t length) override;
    std::vector<std::uint8_t> bytes;
};

// Called after every chunk with the number of input bytes done so far.
using progressfunction = std::function<void(std::uint64_t done)>;

// ---------------------------------------------------------------- workers

// Threads started once for a job and fed with work: the caller's thread
// takes part, so a pool of n runs on n threads with n - 1 started. A thread
// starts when a round first has a task for it, so a small job starts few.
class workerpool {
public:
    // threads: 0 for one per processor. When the system refuses a thread,
    // the pool runs on the threads it has (complete() says so).
    explicit workerpool(unsigned threads);
    workerpool(const workerpool &) = delete;
    workerpool &operator=(const workerpool &) = delete;
    ~workerpool();

    // Threads that run tasks, the caller's included: those asked for, or
    // those started once the system refused one.
    unsigned size() const;
    // Whether no thread has been refused.
    bool complete() const;
    // Runs task(0), ..., task(count - 1) on the pool's threads and the
    // calling thread, each index once, and returns when all have finished;
    // one job at a time. A task that throws (std::bad_alloc) ends the round
    // early: the tasks not yet begun are skipped, and once every thread has
    // left the round the first exception is thrown again on the calling
    // thread, as if the work had run there.
    void run(std::size_t count, const std::function<void(std::size_t)> &task);

    struct state;

private:
    std::unique_ptr<state> s;
};

// The number of processors this process may run on, at least 1.
unsigned processors();

// Makes the standard streams safe to use; a program calls it first thing.
// Descriptors 0, 1 and 2 that are closed are opened on the null device, so
// that no file of the job takes their number, and are remembered: reading
// standard input or writing standard output is then an error ("standard
// input is closed"). Standard input and output become binary (Windows); a
// closed pipe and a file past the size limit become errors that writes
// report, not signals that end the process (POSIX).
void preparestandardstreams();

// Guards the process against its module and the system, for a program
// that runs jobs: a fatal signal (segmentation fault, bus error, illegal
// instruction, abort, floating point) prints one line "program: ..." that
// names the signal and says whether the module's code caused it (a signal
// sent by another process never is), removes every output's temporary and
// ends the process as the signal would; every terminating signal
// (interrupt, hangup, quit, termination, ...) removes the temporaries too;
// and exit called while any output file is open (only a module does that)
// removes them and exits with status 2 and one line. Any number of outputs
// may be open at once, each in the guard's registry, the library's only
// global state. The one place the library prints, because a dying process
// has no caller left; faults on several threads at once print one line.
void guardprocess(const std::string &program);

// The path of this program's own executable file, for trymodule and for
// finding files installed beside it; empty if the system does not say.
std::string executablepath();


// ---------------------------------------------------------------- secrets
// Fills data with bytes from the operating system's random generator;
// systemerror if none can be had (data is then wiped).
status randombytes(std::uint8_t *data, std::size_t length);

// Keeps this process from leaving its memory behind for the rest of its
// life: no core dump, and not dumpable (on Linux no process of the same user
// may read its memory or attach to it). Called as soon as a key is in
// memory. Nothing on Windows, which has no such switch for a process.
void protectmemory();

// Overwrites length bytes with zeros in a way the compiler may not drop.
void wipe(void *data, std::size_t length);

// Whether a and b, length bytes each, are equal, in a time that does not
// depend on where they differ. Every tag and MAC comparison goes through it.
bool equalconstanttime(const std::uint8_t *a, const std::uint8_t *b, std::size_t length);

}  // namespace kuznechik::host

#endif
