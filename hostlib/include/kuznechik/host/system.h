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

// Why an operation failed, set where the failure is met: what a caller
// decides on (a hint to add, a way to go on), where the kind says only
// how bad it is. The same cause may come with different kinds (a path that
// does not exist is the user's to mend when it is an input, the system's
// when it is a folder that vanished during the job).
enum class cause : std::uint8_t {
    none,
    // The system, at a path or a stream.
    notfound,        // the path, or a folder on its way, does not exist
    isfolder,        // the path is a folder
    exists,          // a file is at the path, which may not be replaced
    writeprotected,  // its owner protected the file from writing
    permission,      // the system refused access to it
    foreignentry,    // a link or file of another user in a shared folder
    samefile,        // an output that is a file the job reads
    badpath,         // a path that cannot name a file: a loop of links, too long, a name no file may have
    nospace,         // no space left on the device, or past a size or quota limit
    ioerror,         // the device failed: an input/output error
    readergone,      // the pipe's reader has gone
    streamclosed,    // a standard stream that was closed when the program started
    resources,       // out of memory, descriptors, threads or processes
    norandom,        // the random generator gave nothing
    systemfailed,    // another failure of the system
    // What the caller gave.
    usage,              // a parameter or option that is wrong, or that does not go with another
    badkeyfile,         // a key file that holds no key
    badkeyform,         // a public key, identity or recipients file that is not one, or whose key is not valid
    badpassphrase,      // a passphrase a sealed file refuses: empty, too long, control bytes, not UTF-8
    passphrasesdiffer,  // two entries of a new passphrase that differ
    noterminal,         // a passphrase asked for where there is no terminal, or one that cannot convert it
    // The data.
    notsealed,       // not a sealed file
    newerversion,    // sealed by a newer version: the file, or one of its stanzas
    unsupported,     // a sealed file's parameters that this reader refuses
    wrongway,        // the file opens with another kind of way in than those given
    iterationlimit,  // a passphrase's count above the reader's limit
    wrongkey,        // no key, passphrase or identity given opens the file (or its header is damaged)
    damaged,         // a tag or the text fails: a header, a chunk, an armour's line
    cutshort,        // the file ends early: inside its header, after it, inside or after a chunk
    dataafter,       // bytes after the end of the sealed file
    toolong,         // more chunks than a sealed file holds
    badpadding,      // the padding of a decrypted message is wrong
    badmac,          // a MAC that does not match
    // The module and its process.
    notamodule,       // the file is no module this system loads, or lacks an export
    modulewrong,      // the module fails its trial: its sizes, its name, its answers
    modulestart,      // its process or its trial could not start
    moduleended,      // its process ended (exit) during the trial or a job
    modulecrashed,    // its code crashed, or wrote past the memory it was given
    modulekilled,     // its process was killed by a signal from outside
    moduleforbidden,  // it tried a system call it may not make
    moduleprotocol,   // its process broke the protocol: a reply it may not give
    moduletimeout,    // it did not answer in time
    modulerefused,    // its process could not do what it was asked (no memory, a job it does not know)
};

// An operation's outcome: ok, or a fault with its cause and a one-line
// message for a person, which holds no key material. Callers decide on
// kind and reason, never on the message's text.
struct status {
    fault kind = fault::none;
    cause reason = cause::none;
    std::string message;

    bool ok() const { return kind == fault::none; }
    explicit operator bool() const { return ok(); }
};

status failure(fault kind, cause reason, std::string message);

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

#ifdef _WIN32
// Text between UTF-8, the library's on every system, and UTF-16, Windows'
// own (paths, arguments, the environment, the console); invalid sequences
// become U+FFFD.
std::wstring widen(const std::string &text);
std::string narrow(const std::wstring &text);
#endif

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
