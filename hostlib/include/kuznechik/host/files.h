// The host library's files: input files, output files that appear whole or
// not at all, key files and hex text. Built on <kuznechik/host/system.h>.
#ifndef KUZNECHIK_HOST_FILES_H
#define KUZNECHIK_HOST_FILES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kuznechik/host/system.h>

namespace kuznechik::host {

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
    // The system's handle: a descriptor (Linux) or a HANDLE (Windows); -1
    // when none is open.
    std::intptr_t handle() const { return file; }

private:
    void close();

    std::intptr_t file = -1;
    bool owned = false;
    long long bytes = -1;
    long long done = 0;
    std::string shown;
};

// A file a job reads, which its output may not be: its path, and how
// messages name it ("the key file").
struct jobfile {
    std::string path;
    std::string role;
};

// The files a command of several jobs reads (every job's input, the key
// file, ...), each identified once when added, so that no output of any of
// its jobs may be one of them however many there are.
class readset {
public:
    readset();
    readset(const readset &) = delete;
    readset &operator=(const readset &) = delete;
    ~readset();

    // Adds the file at path, named role in messages ("the input a.txt").
    // False, with earlier set to the role it was added under, when the same
    // file (by identity, through links) is in the set already; a path that
    // names no file is not added and gives true.
    bool add(const std::string &path, const std::string &role, std::string *earlier = nullptr);

    struct state;
    std::unique_ptr<state> s;
};

// The folders of outputs committed with their folder's sync put off: sync
// makes every new name in them last through a crash, each folder once, so
// that a command writing many files in one folder pays one folder sync
// instead of one per file. Until sync has returned ok, a crash may lose a
// committed output's name (its data is on disk before it is named).
class foldersync {
public:
    foldersync();
    foldersync(const foldersync &) = delete;
    foldersync &operator=(const foldersync &) = delete;
    ~foldersync();  // closes the folders, unsynced if sync was not called

    // Syncs every folder held, then lets them go: the first failure, after
    // trying them all.
    status sync();

    struct state;
    std::unique_ptr<state> s;
};

// How an output file is opened.
struct outputoptions {
    const inputfile *input = nullptr;  // the job's input, if any
    std::vector<jobfile> reads;        // the other files the job reads
    const readset *others = nullptr;   // more files the job reads, identified beforehand
    bool privatefile = false;          // a new file is readable by its owner only
    bool keepmode = false;             // a new file takes the permission bits of input, when that is a regular file
    bool keeptime = false;             // the output takes the modification time of input, when that is a regular file
    bool force = false;                // a write-protected file, or one refused as existing, may be replaced
    bool refuseexisting = false;       // a file that exists is refused (badinput) unless force is set
    foldersync *folders = nullptr;     // commit leaves the folder's sync to it instead of syncing the folder
    bool createlater = false;          // a file's temporary is made by the first write (or commit), not by open
};

// An output file that appears whole or not at all. A path is written
// through a temporary in its folder (created exclusively, synced, renamed
// over the path by commit; on any failure, or if the process dies, it is
// removed or never had a name). A symbolic link is followed: its target is
// replaced, the link stays. A path that names a device or a pipe, "-"
// (standard output) and a path that names one of the process's open
// descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) are written to
// directly: what is written is released at once, nothing is replaced.
// Every descriptor or handle it opens is closed by commit, abandon, a
// failed write and the destructor.
class outputfile final : public sink {
public:
    outputfile();
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;
    ~outputfile() override;  // abandons what was not committed

    // Refuses (badinput, before anything is written) an output that is the
    // same file as the input or one of reads, compared by identity through
    // links, and a write-protected file of this process's user unless
    // force is set ("... is write-protected"), as it does any existing file
    // when refuseexisting is set ("... exists"). A new file gets the
    // input's permission bits with keepmode (when the input is a regular
    // file), else mode 0600 when privatefile is set, else what the umask
    // gives; a replaced file keeps its mode. In a folder that is sticky and
    // writable by all (/tmp), a link at the path, or a file, FIFO or device
    // found there, is followed or written only when it belongs to this
    // process's user or the folder's owner, as the kernel's
    // protected_symlinks, protected_fifos and protected_regular rules have
    // it whatever the system's settings ("refusing to follow PATH, a link
    // that belongs to another user", badinput). A path that is a folder, or
    // whose folder does not exist, is badinput.
    status open(const std::string &path, const outputoptions &options);
    // The same, with input as the only file the job reads.
    status open(const std::string &path, const inputfile *input, bool privatefile = false);
    // Writes all of data; a failure abandons the output. With createlater,
    // the first write (or a commit with nothing written) makes the
    // temporary, so that no output exists until there is something to put
    // in it.
    status write(const std::uint8_t *data, std::size_t length) override;
    // Flushes and closes; a temporary is synced to disk and renamed over
    // the path, and the folder synced (or handed to the options' folders,
    // to be synced with others later). On failure nothing of the output is
    // left.
    status commit();
    // The first half of commit: the temporary's data synced to disk, which
    // commit then skips. Outputs of one caller may sync on threads of their
    // own at once (one output a thread), so that the filesystem commits
    // their data together; a failure abandons the output.
    status syncdata();
    // Starts writing to disk what was written to a temporary and not yet
    // started (bytes go on their own every few MiB), so that commit waits
    // for less: for a caller that writes several outputs before it commits
    // them, whose syncs then find their data on its way.
    void startflush();
    // Drops the output: the temporary is removed.
    void abandon();
    // Whether bytes reach their reader as they are written (standard output,
    // a pipe, a device), so that what is written is released at once.
    bool streaming() const;
    // Whether the output is a terminal.
    bool terminal() const;

    struct state;

private:
    // Makes the temporary that open left to the first write (createlater).
    status maketemporary();

    std::unique_ptr<state> s;
};


// ---------------------------------------------------------------- hex text

// Decodes text, exactly 2 * length hex digits of either case, into out[0 ..
// length - 1], the first pair of digits being byte 0 (most significant byte
// first, as the standard prints its values). False for any other text.
bool parsehex(const std::string &text, std::uint8_t *out, std::size_t length);

// The 2 * length lower-case hex digits of bytes.
std::string formathex(const std::uint8_t *bytes, std::size_t length);

// ---------------------------------------------------------------- key files
// Reads a 256-bit key from a key file ("-": standard input): exactly 32 raw
// bytes, or 64 hex digits with one optional line end (\n or \r\n). Anything
// else is badinput saying what is wrong, never anything of the key. When
// the file can be read by others than its owner, warning says so (the key
// is still read). The caller wipes key after setup.
status readkeyfile(const std::string &path, std::uint8_t key[32], std::string *warning = nullptr);

// Writes a new key file of 32 random bytes at path: created exclusively
// (an existing file is never replaced), readable by its owner only, synced.
// On any failure nothing is left behind.
status makekeyfile(const std::string &path);

}  // namespace kuznechik::host

#endif
