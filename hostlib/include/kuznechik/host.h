// The host library: what a program needs to use a cipher module with the
// six exports safely. Load and check a module (a module file is outside
// input, as hostile as a file from the network), run the modes of GOST R
// 34.13-2015 over streams with their padding, compute the MAC, read key
// files, write output files that appear whole or not at all, and spread the
// work over a pool of threads. Sealed files are in <kuznechik/sealed.h>.
//
// Nothing here prints, exits or keeps global state: every operation that
// can fail returns a status, which says what kind of failure it was and
// gives one line for a person. Paths are UTF-8 on every system.
#ifndef KUZNECHIK_HOST_H
#define KUZNECHIK_HOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define KUZNECHIK_NO_PROTOTYPES
#include <kuznechik/exports.h>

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

// ---------------------------------------------------------------- modules

// A module loaded into this process: its six exports.
struct module {
    void *handle = nullptr;
    setupfunction setup = nullptr;
    blockfunction crypt = nullptr;
    blockfunction decrypt = nullptr;
    sizefunction getblocksize = nullptr;
    sizefunction getkeysize = nullptr;
    namefunction getciphername = nullptr;
};

// Loads the module file at path into this process. A bare file name is the
// file in the current folder, never a library found on a search path. The
// file's structure is checked before the system's loader sees it, and each
// export must be the file's own, not a dependency's. On failure nothing
// stays loaded and the status is badinput.
status loadmodule(const std::string &path, module &out);

// Unloads a module that loadmodule loaded; m is empty afterwards.
void unloadmodule(module &m);

// The largest cipher name a module may write: getciphername gets a buffer
// of this many bytes that ends right at an inaccessible page.
constexpr std::size_t namecapacity = 4096;

// What the module calls itself, up to its first zero, with any byte that
// is not printable ASCII shown as '?'. The buffer ends at an inaccessible
// page: a module that writes past namecapacity bytes faults at once
// instead of overwriting this program's memory.
std::string readciphername(const module &m);

// The module must report a block size of 128 bits and a key size of 256;
// else badinput, naming the values it reported.
status checksizes(const module &m);

// The argument after which a program started by trymodule finds the path
// of the module to try: the program must then call runtrial.
constexpr const char *trialoption = "--internal-module-trial";

// Tries the module at path in a child process, where a crash costs
// nothing: program (this program's own executable, which hands the child
// to runtrial) loads it, reads its name into a guarded buffer, checks its
// sizes and runs setup, crypt and decrypt on a few blocks: crypt must change
// a block, decrypt must undo it, and a module that calls itself "Kuznechik"
// must give the standard's example. A child that fails, dies or hangs for
// more than a few seconds gives badinput with what happened.
status trymodule(const std::string &path, const std::string &program);

// The path of this program's own executable file, for trymodule and for
// finding files installed beside it; empty if the system does not say.
std::string executablepath();

// The child's side of trymodule, called with the module's path and the
// descriptor or handle (as text) that trymodule passed; returns the exit
// code the child's main returns.
int runtrial(const std::string &path, const std::string &channel);

// ---------------------------------------------------------------- the cipher

// The cipher as the modes use it: the module's exports. setup must not
// overlap any other call; encrypt and decrypt may run on any number of
// threads at once.
struct blockcipher {
    setupfunction setup = nullptr;
    blockfunction encrypt = nullptr;
    blockfunction decrypt = nullptr;
};

blockcipher cipherof(const module &m);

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

// A file to read, or standard input for "-".
class inputfile final : public source {
public:
    inputfile() = default;
    inputfile(const inputfile &) = delete;
    inputfile &operator=(const inputfile &) = delete;
    ~inputfile() override;

    status open(const std::string &path);
    status read(std::uint8_t *data, std::size_t length, std::size_t &got) override;
    long long size() const override;
    // How messages name it: the path, or "standard input".
    const std::string &name() const { return shown; }
    // The system's handle: a std::FILE *.
    void *handle() const { return file; }

private:
    void *file = nullptr;
    bool owned = false;
    long long bytes = -1;
    long long done = 0;
    std::string shown;
};

// An output file that appears whole or not at all. A path is written
// through a temporary in its folder (created exclusively, synced, renamed
// over the path by commit; on any failure, or if the process dies, it is
// removed or never had a name). A symbolic link is followed: its target is
// replaced, the link stays. A path that names a device or a pipe, and "-"
// (standard output), are written to directly: what is written is released
// at once.
class outputfile final : public sink {
public:
    outputfile();
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;
    ~outputfile() override;  // abandons what was not committed

    // Refuses a path, or standard output, that is the same file as input
    // (badinput). A new file gets mode 0600 when privatefile is set, else
    // what the umask gives; a replaced file keeps its mode.
    status open(const std::string &path, const inputfile *input, bool privatefile = false);
    status write(const std::uint8_t *data, std::size_t length) override;
    // Flushes and closes; a temporary is synced to disk and renamed over
    // the path. On failure nothing of the output is left.
    status commit();
    // Drops the output: the temporary is removed.
    void abandon();
    // Whether bytes reach their reader as they are written (standard output,
    // a pipe, a device), so that what is written is released at once.
    bool streaming() const;
    // Whether the output is a terminal.
    bool terminal() const;

    struct state;

private:
    std::unique_ptr<state> s;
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
    // calling thread, each index once, and returns when all have finished.
    // Tasks must not throw; one job at a time.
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
// names the signal and says whether the module's code caused it, removes
// the output's temporary and ends the process as the signal would; every
// terminating signal (interrupt, hangup, quit, termination, ...) removes
// the temporary too; and exit called while an output file is open (only a
// module does that) removes it and exits with status 2 and one line. The one
// place the library prints, because a dying process has no caller left.
void guardprocess(const std::string &program);

// ---------------------------------------------------------------- modes

// The modes of operation of GOST R 34.13-2015 for a 128-bit cipher: ECB,
// CBC, CFB (s = n = 128), OFB and CTR.
enum class mode { ecb, cbc, cfb, ofb, ctr };

// The mode's name ("ecb", ...), and back; parsemode is false for any other.
const char *modename(mode m);
bool parsemode(const std::string &text, mode &m);

// Whether a mode in one direction may spread its blocks over threads (ECB
// and CTR both ways, CBC and CFB decryption).
bool isparallel(mode m, bool encrypting);

// Whether the mode needs whole blocks and so is padded (ECB and CBC).
bool needswholeblocks(mode m);

// The length in bytes of an IV for the mode: none for ECB, 8 for CTR (the
// counter starts at IV || 0^64), a whole number of blocks for CBC, CFB and
// OFB, whose shift register it fills. Else badinput saying what it takes.
status checkiv(mode m, std::size_t length);

struct modejob {
    mode m = mode::ctr;
    bool encrypting = true;
    std::vector<std::uint8_t> iv;  // has passed checkiv
    bool padding = true;           // ECB, CBC: padding procedure 2 added, or checked and removed
};

// Runs one mode in one direction over everything in, into out, on the
// pool's threads where the mode allows (the output is the same bytes for
// every pool), with padding procedure 2 for ECB and CBC. The cipher must be
// keyed. Bad padding or a bad length is failedcheck (badinput for whole
// blocks required by padding none); reading and writing faults are
// systemerror. Memory: a few MiB, whatever the input's length.
status transformstream(const blockcipher &cipher, const modejob &job, source &in, sink &out, workerpool &pool,
                       const progressfunction &progress = {});

// The MAC of GOST R 34.13-2015 (s = bits, a multiple of 8 from 8 to 128)
// of everything in, under the keyed cipher.
status computemac(const blockcipher &cipher, source &in, unsigned bits, std::vector<std::uint8_t> &mac,
                  const progressfunction &progress = {});

// ---------------------------------------------------------------- hex text

// Decodes text, exactly 2 * length hex digits of either case, into out[0 ..
// length - 1], the first pair of digits being byte 0 (most significant byte
// first, as the standard prints its values). False for any other text.
bool parsehex(const std::string &text, std::uint8_t *out, std::size_t length);

// The 2 * length lower-case hex digits of bytes.
std::string formathex(const std::uint8_t *bytes, std::size_t length);

// ---------------------------------------------------------------- keys and secrets

// Reads a 256-bit key from a key file ("-": standard input): exactly 32 raw
// bytes, or 64 hex digits with one optional line end (\n or \r\n). Anything
// else is badinput saying what is wrong, never anything of the key. When
// the file can be read by others than its owner, warning says so (the key
// is still read). The caller wipes key after setup.
status readkeyfile(const std::string &path, std::uint8_t key[32], std::string *warning = nullptr);

// Fills data with bytes from the operating system's random generator;
// systemerror if none can be had (data is then wiped).
status randombytes(std::uint8_t *data, std::size_t length);

// Writes a new key file of 32 random bytes at path: created exclusively
// (an existing file is never replaced), readable by its owner only, synced.
// On any failure nothing is left behind.
status makekeyfile(const std::string &path);

// Overwrites length bytes with zeros in a way the compiler may not drop.
void wipe(void *data, std::size_t length);

// Whether a and b, length bytes each, are equal, in a time that does not
// depend on where they differ. Every tag and MAC comparison goes through it.
bool equalconstanttime(const std::uint8_t *a, const std::uint8_t *b, std::size_t length);

}  // namespace kuznechik::host

#endif
