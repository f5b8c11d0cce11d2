// The host library's modules: load a cipher module, check it, try it in a
// child process first, and the cipher as the modes use it. Built on
// <kuznechik/host/files.h> and <kuznechik/host/system.h>.
#ifndef KUZNECHIK_HOST_MODULE_H
#define KUZNECHIK_HOST_MODULE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define KUZNECHIK_NO_PROTOTYPES
#include <kuznechik/exports.h>
#include <kuznechik/host/files.h>
#include <kuznechik/host/system.h>

namespace kuznechik::host {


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
// stays loaded and the status is badinput. The path is opened for the
// check and again for the load: openmodule opens it once.
//
// A module loaded here shares everything with this process: it can write
// to any of its files and descriptors, read every key and plaintext in its
// memory, end it with any exit status (a job's output then looks complete),
// and its crashes are this process's. The fault guard catches only some of
// that. A host that must survive its modules uses openmoduleprocess
// instead; loadmodule is for hosts that accept the
// cost for the module they trust, and for the module's process itself.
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
// must give the standard's example, then unloads it. A child that fails,
// dies or hangs for more than a few seconds gives badinput with what
// happened. The child is started and confined as the module's process is
// (openmoduleprocess), and ends once tried: program afresh with an empty
// environment and no descriptor or handle but its own; on Linux
// unprivileged, under one system-call filter installed before the module
// is mapped, its opens answered by this process with the module file (a
// module that makes a call that process may not make fails its trial); on
// Windows in a job object, on a restricted token where granted.
status trymodule(const std::string &path, const std::string &program);

// The child's side of trymodule and openmodule, called with the module's
// path and the channel's text (the descriptors or handles that the parent
// passed); returns the exit code the child's main returns.
int runtrial(const std::string &path, const std::string &channel);

// ------------------------------------------------------- one call for hosts

// A module opened by openmodule: its exports, its name as it reports it,
// and its file, held open from the check to closemodule (a descriptor on
// Linux, a handle on Windows; -1 when none).
struct openedmodule {
    ::kuznechik::host::module module;
    std::string name;
    std::intptr_t file = -1;
};

// Opens the module file at path once and takes everything from that open
// file, so that what was checked is what is tried and what is loaded, even
// if the path names another file meanwhile: checks its structure, tries it
// in a child process started from program (this program's executable,
// which hands the child to runtrial), loads it here and checks its sizes
// and reads its name. The child is trymodule's. On Linux the child gets
// the descriptor and both load the module through it; on Windows the file is held open so that no
// one may write, rename or delete it until closemodule, and loaded by its
// path. On failure nothing stays open or loaded and the status says why
// (badinput for the module's faults, systemerror for the system's). The
// module is then in this process, with what loadmodule says that costs.
status openmodule(const std::string &path, const std::string &program, openedmodule &out);

// Unloads a module that openmodule opened, then lets go of its file; m is
// empty afterwards.
void closemodule(openedmodule &m);

// ---------------------------------------------------------------- the cipher

class moduleprocess;

// The cipher as the modes use it: the module's exports in this process, or
// the module's process. setup must not overlap any other call; encrypt and
// decrypt may run on any number of threads at once.
struct blockcipher {
    setupfunction setup = nullptr;
    blockfunction encrypt = nullptr;
    blockfunction decrypt = nullptr;
    // Set when the module runs in a process of its own: every call then goes
    // there, and the three functions are null.
    moduleprocess *process = nullptr;
};

blockcipher cipherof(const module &m);

// Keys the cipher with a key of 32 bytes; through the module's process the
// key crosses in shared memory and is wiped on both sides once setup has
// run. A module's process that failed gives its failure.
status keycipher(const blockcipher &cipher, const std::uint8_t key[32]);

// Whether the cipher can still be used: ok in this process, else the
// failure of the module's process, if it failed.
status checkcipher(const blockcipher &cipher);

// Encrypts (or decrypts) count blocks of 16 bytes at data in place.
status cryptblocks(const blockcipher &cipher, bool encrypting, std::uint8_t *data, std::size_t count);

// One block through crypt, for code that has no status to return: through
// the module's process a failure is kept there (the block is wiped), and
// every later call with a status (keycipher, a stream, stop) gives it.
void encryptremote(const blockcipher &cipher, std::uint8_t block[16]);
inline void encryptblock(const blockcipher &cipher, std::uint8_t block[16]) {
    if (cipher.process == nullptr) return cipher.encrypt(block);
    encryptremote(cipher, block);
}

// Encrypts count blocks at data in place as encryptblock does, in one call
// through the module's process (a failure is kept there, the blocks wiped).
void encryptblocks(const blockcipher &cipher, std::uint8_t *data, std::size_t count);

// Chains count blocks at blocks into chain through crypt, each XORed into
// it and chain encrypted (the CBC chain of a MAC), in one call through the
// module's process; a failure is kept as encryptremote keeps it (chain is
// wiped).
void chainblocks(const blockcipher &cipher, std::uint8_t chain[16], const std::uint8_t *blocks, std::size_t count);

// ------------------------------------------------------ the module's process

// The argument after which a program started by openmoduleprocess finds
// what its module's process needs: the program must then call
// runmoduleprocess.
constexpr const char *processoption = "--internal-module-process";

// The jobs a module's process can run, handed down by the layer that knows
// them: a function that makes, in the module's process, the job of a kind
// with its parameters over the cipher there, or null for a kind or
// parameters it does not know. libraryjobs (<kuznechik/sealed.h>) makes
// every job of the library; null makes none (a process for the calls
// below only: keys, blocks, names, rates).
class pipelinejob;
using jobmaker = std::unique_ptr<pipelinejob> (*)(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
                                                  const blockcipher &cipher);

// Starts the module at path in a process of its own from program (this
// program's executable, whose main hands processoption's arguments to
// runmoduleprocess with the same jobs): the trial of trymodule runs there,
// and the process then stays and serves the calls below and every job that
// jobs makes, which reach it through out.cipher(). The failure of the trial
// is trymodule's. On Linux the process is program started afresh, holding
// nothing but the module, its channel and the shared memory, unprivileged
// and under one system-call filter installed before the module is mapped,
// its opens answered by this process (a thread of it answers them); the
// first call makes this process not dumpable. On Windows it runs in a job
// object, on a restricted token where granted.
status openmoduleprocess(const std::string &path, const std::string &program, jobmaker jobs, moduleprocess &out);

// openmoduleprocess without the wait: ok once the process is started (the
// file opened and checked), while the module is loaded and tried there, so
// that the host can open its files meanwhile; the trial's verdict is
// out.verdict(), which every call into the module awaits first. A module
// that fails its trial fails the first such call with trymodule's verdict.
// Where the system tries the module before it returns (Windows), a failed
// trial fails this call.
status beginmoduleprocess(const std::string &path, const std::string &program, jobmaker jobs, moduleprocess &out);

// The module's process's main: arguments are those after processoption,
// jobs the jobs its host hands down. Returns the exit code (it ends
// through _exit on Linux).
int runmoduleprocess(const std::vector<std::string> &arguments, jobmaker jobs);

// Starts a module's process from program (this program's executable)
// before the module is known, so that its start overlaps this process's
// own (reading its command line, checking the module file): the next
// openmoduleprocess or beginmoduleprocess for program takes it and hands
// it the module file. One that is never taken ends with this process.
// Linux only: elsewhere it does nothing.
void prestartmoduleprocess(const std::string &program, jobmaker jobs);

// How long this process waits for the module's process to answer any
// request, in seconds, before it ends it and fails the call ("the module
// has not answered for 60 s"); 0 waits for ever. 60 unless set: generous
// for a slow machine's largest batch. For every module's process of this
// process from then on.
void setmoduletimeout(unsigned seconds);

// The export an operation of the module's process calls, for messages.
enum class modulecall { none, setup, crypt, decrypt, getciphername };

// A module that runs in a process of its own, which holds it, its key
// schedule and the threads that call it, and nothing else: no file, no
// descriptor but its channel and the shared memory of the batches. Whatever
// that process does (ends, crashes, is killed, breaks the protocol, makes a
// system call it may not make), the calls here fail with one line naming
// the module, and this process goes on. Destroying it ends the process.
class moduleprocess {
public:
    moduleprocess();
    moduleprocess(const moduleprocess &) = delete;
    moduleprocess &operator=(const moduleprocess &) = delete;
    ~moduleprocess();

    // The trial's verdict, awaited the first time (every call below awaits
    // it first): ok when the module passed and the process serves, else
    // the trial's failure, which every later call gives too.
    status verdict();

    // The module's path, its name as it reports it (non-printable bytes as
    // '?') and the sizes it reports, in bits; with what confines it, known
    // once the verdict is.
    const std::string &path() const;
    const std::string &name() const;
    std::int32_t blockbits() const;
    std::int32_t keybits() const;
    // What confines the process on this system, in a few words; whether
    // that is all of this system's confinement (else the words say what is
    // missing, and why: a kernel or an emulator that refuses the filter).
    const std::string &confinement() const;
    bool confined() const;

    blockcipher cipher();

    status setup(const std::uint8_t key[32]);
    status crypt(bool encrypting, std::uint8_t *blocks, std::size_t count);
    // chainblocks through the process: count blocks XORed into chain, each
    // followed by crypt on chain, in one request per 4095 blocks.
    status chain(std::uint8_t chain[16], const std::uint8_t *blocks, std::size_t count);
    // crypt (or decrypt) on the block at offset at of span (length bytes,
    // at most 64 KiB), with the whole span copied there and back, so that
    // what the module does to the bytes around the block shows.
    status cryptwithin(bool encrypting, std::uint8_t *span, std::size_t length, std::size_t at);
    // Calls getciphername on a copy of buffer (size bytes, at most
    // 2 * namecapacity) and copies it back; returned: whether the module
    // gave the buffer's address back.
    status writename(char *buffer, std::size_t size, bool &returned);
    // Calls of call (setup with the key set last, crypt or decrypt) per
    // second on threads threads of the process for seconds, measured there.
    status rate(modulecall call, unsigned threads, double seconds, double &persecond);
    // Asks the process to end without waiting for it, so that it ends while
    // this process does other work (commits its output); no call but stop
    // may follow, and stop then waits for it.
    void release();
    // Ends the process: ok when it exited as asked, else how it ended.
    status stop();

    struct state;
    std::unique_ptr<state> s;
};

}  // namespace kuznechik::host

#endif
