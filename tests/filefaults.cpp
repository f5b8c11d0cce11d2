// Every system call of the files layer failed in turn, through its table
// (hostlib/files/systemcalls.h), on Linux and under Wine: each job as the
// tool runs it (the key file read, the input opened, the output opened,
// sealed or opened, committed; a new key file made) is run once with the
// real calls, its calls recorded, then once for each of its calls and
// each fault, that call alone made to fail: an I/O error, no space, an
// interrupted call (Linux), a short read or write. The rules:
//   - an interrupted call or a short one changes nothing: the job passes,
//     its output byte for byte what it is without the fault;
//   - an I/O error or no space either leaves the job's result as it is
//     without the fault (a call whose failure is harmless, such as the
//     writeback hint), or fails it as a failure of the system (exit status
//     3) with the cause of the fault; the calls that carry the data and
//     make it last (reading, writing, syncing, naming) always fail it;
//   - a job that fails leaves nothing at its output's path and no
//     temporary beside it, keeps an existing file unchanged, and leaves a
//     stream holding only what it was given whole: of a sealed file's
//     plaintext, whole chunks, each authenticated.
// Each job runs on a file system with unnamed temporaries and, on Linux,
// as on one without them (every O_TMPFILE refused), where a named
// temporary takes their place. Usage: filefaults FOLDER (it works in a new
// folder inside, removed at the end); the last line says "N passed, M
// failed", and the exit code is the verdict.
#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

#include "hostlib/files/systemcalls.h"

namespace host = kuznechik::host;
namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

int passed = 0, failed = 0;

void check(bool ok, const std::string &what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    // The first hundred say enough; the count says the rest.
    if (failed <= 100) std::printf("FAIL: %s\n", what.c_str());
}

// ------------------------------------------------------------ the faults

// How one call is made to fail.
enum class faultkind { none, ioerror, nospace, interrupted, shortened };

const char *describe(faultkind f) {
    switch (f) {
        case faultkind::none:
            return "none";
        case faultkind::ioerror:
            return "an I/O error";
        case faultkind::nospace:
            return "no space";
        case faultkind::interrupted:
            return "interrupted";
        case faultkind::shortened:
            return "short";
    }
    return "?";
}

// The run's calls, by name, in the order made; the one to fail (its index
// in that order) and how; and whether every O_TMPFILE is refused.
struct plan {
    std::vector<std::string> calls;
    std::size_t target = static_cast<std::size_t>(-1);
    faultkind fault = faultkind::none;
    bool struck = false;  // the target was reached and failed
    bool nounnamed = false;
} current;

// What the next call does: counted, and failed when it is the target. A
// call that cannot be short is not failed by a short fault (struck stays
// false, and the run does not count).
faultkind strike(const char *name, bool canbeshort) {
    const std::size_t index = current.calls.size();
    current.calls.push_back(name);
    if (index != current.target) return faultkind::none;
    if (current.fault == faultkind::shortened && !canbeshort) return faultkind::none;
    current.struck = true;
    return current.fault;
}

#ifdef _WIN32

constexpr bool caninterrupt = false;
const host::systemcalls &real = host::realcalls;

// Fails as the fault says: false with the system's last error set.
BOOL failcall(faultkind f) {
    SetLastError(f == faultkind::nospace ? ERROR_DISK_FULL : ERROR_IO_DEVICE);
    return FALSE;
}

HANDLE WINAPI fakecreatefile(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g) {
    if (const faultkind k = strike("CreateFileW", false); k != faultkind::none) {
        failcall(k);
        return INVALID_HANDLE_VALUE;
    }
    return real.createfile(a, b, c, d, e, f, g);
}
BOOL WINAPI fakereadfile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
    const faultkind k = strike("ReadFile", c > 1);
    if (k == faultkind::shortened) return real.readfile(a, b, c / 2, d, e);
    if (k != faultkind::none) return failcall(k);
    return real.readfile(a, b, c, d, e);
}
BOOL WINAPI fakewritefile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
    const faultkind k = strike("WriteFile", c > 1);
    if (k == faultkind::shortened) return real.writefile(a, b, c / 2, d, e);
    if (k != faultkind::none) return failcall(k);
    return real.writefile(a, b, c, d, e);
}
BOOL WINAPI fakeclosehandle(HANDLE a) {
    // Closed all the same, as the system does: a handle is never left open.
    const BOOL closed = real.closehandle(a);
    if (const faultkind k = strike("CloseHandle", false); k != faultkind::none) return failcall(k);
    return closed;
}
BOOL WINAPI fakeflushfilebuffers(HANDLE a) {
    if (const faultkind k = strike("FlushFileBuffers", false); k != faultkind::none) return failcall(k);
    return real.flushfilebuffers(a);
}
BOOL WINAPI fakesetfileinformationbyhandle(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d) {
    if (const faultkind k = strike("SetFileInformationByHandle", false); k != faultkind::none) return failcall(k);
    return real.setfileinformationbyhandle(a, b, c, d);
}
BOOL WINAPI fakegetfileinformationbyhandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b) {
    if (const faultkind k = strike("GetFileInformationByHandle", false); k != faultkind::none) return failcall(k);
    return real.getfileinformationbyhandle(a, b);
}
DWORD WINAPI fakegetfiletype(HANDLE a) {
    if (const faultkind k = strike("GetFileType", false); k != faultkind::none) {
        failcall(k);
        return FILE_TYPE_UNKNOWN;
    }
    return real.getfiletype(a);
}
BOOL WINAPI fakegetfilesizeex(HANDLE a, PLARGE_INTEGER b) {
    if (const faultkind k = strike("GetFileSizeEx", false); k != faultkind::none) return failcall(k);
    return real.getfilesizeex(a, b);
}
DWORD WINAPI fakegetfinalpathnamebyhandle(HANDLE a, LPWSTR b, DWORD c, DWORD d) {
    if (const faultkind k = strike("GetFinalPathNameByHandleW", false); k != faultkind::none) {
        failcall(k);
        return 0;
    }
    return real.getfinalpathnamebyhandle(a, b, c, d);
}
DWORD WINAPI fakegetfullpathname(LPCWSTR a, DWORD b, LPWSTR c, LPWSTR *d) {
    if (const faultkind k = strike("GetFullPathNameW", false); k != faultkind::none) {
        failcall(k);
        return 0;
    }
    return real.getfullpathname(a, b, c, d);
}
DWORD WINAPI fakegetfileattributes(LPCWSTR a) {
    if (const faultkind k = strike("GetFileAttributesW", false); k != faultkind::none) {
        failcall(k);
        return INVALID_FILE_ATTRIBUTES;
    }
    return real.getfileattributes(a);
}
BOOL WINAPI fakesetfileattributes(LPCWSTR a, DWORD b) {
    if (const faultkind k = strike("SetFileAttributesW", false); k != faultkind::none) return failcall(k);
    return real.setfileattributes(a, b);
}
BOOL WINAPI fakesetfiletime(HANDLE a, const FILETIME *b, const FILETIME *c, const FILETIME *d) {
    if (const faultkind k = strike("SetFileTime", false); k != faultkind::none) return failcall(k);
    return real.setfiletime(a, b, c, d);
}
BOOL WINAPI fakemovefileex(LPCWSTR a, LPCWSTR b, DWORD c) {
    if (const faultkind k = strike("MoveFileExW", false); k != faultkind::none) return failcall(k);
    return real.movefileex(a, b, c);
}
BOOL WINAPI fakedeletefile(LPCWSTR a) {
    if (const faultkind k = strike("DeleteFileW", false); k != faultkind::none) return failcall(k);
    return real.deletefile(a);
}
BOOL WINAPI fakegetconsolemode(HANDLE a, LPDWORD b) {
    if (const faultkind k = strike("GetConsoleMode", false); k != faultkind::none) return failcall(k);
    return real.getconsolemode(a, b);
}

const host::systemcalls faketable = {
    fakecreatefile,
    fakereadfile,
    fakewritefile,
    fakeclosehandle,
    fakeflushfilebuffers,
    fakesetfileinformationbyhandle,
    fakegetfileinformationbyhandle,
    fakegetfiletype,
    fakegetfilesizeex,
    fakegetfinalpathnamebyhandle,
    fakegetfullpathname,
    fakegetfileattributes,
    fakesetfileattributes,
    fakesetfiletime,
    fakemovefileex,
    fakedeletefile,
    fakegetconsolemode,
};

// The calls that carry the data or make it last: a failure of any of them
// fails the job.
const std::vector<std::string> essential = {"ReadFile", "WriteFile", "FlushFileBuffers", "SetFileTime"};

// Whether a call names an output, or syncs a folder (none on Windows).
bool namescall(const std::string &call) { return call == "SetFileInformationByHandle" || call == "MoveFileExW"; }
bool folderssync(const std::string &) { return false; }

#else

constexpr bool caninterrupt = true;
const host::systemcalls &real = host::realcalls;

// The result of a call that the fault fails: -1 with its errno.
int failcall(faultkind f) {
    errno = f == faultkind::ioerror ? EIO : f == faultkind::nospace ? ENOSPC : EINTR;
    return -1;
}

// The descriptor of the process's status, which the umask is read from:
// its reads are not the job's data.
int statusfile = -1;

int fakeopen(int a, const char *b, int c, mode_t d) {
    if (const faultkind k = strike("openat", false); k != faultkind::none) return failcall(k);
    if (current.nounnamed && (c & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int opened = real.open(a, b, c, d);
    if (std::strcmp(b, "/proc/self/status") == 0) statusfile = opened;
    return opened;
}
ssize_t fakeread(int a, void *b, size_t c) {
    const faultkind k = strike(a == statusfile ? "read of the umask" : "read", c > 1);
    if (k == faultkind::shortened) return real.read(a, b, c / 2);
    if (k != faultkind::none) return failcall(k);
    return real.read(a, b, c);
}
ssize_t fakewrite(int a, const void *b, size_t c) {
    const faultkind k = strike("write", c > 1);
    if (k == faultkind::shortened) return real.write(a, b, c / 2);
    if (k != faultkind::none) return failcall(k);
    return real.write(a, b, c);
}
int fakeclose(int a) {
    // Closed all the same, as Linux does whatever close says.
    if (a == statusfile) statusfile = -1;
    const int closed = real.close(a);
    if (const faultkind k = strike("close", false); k != faultkind::none) return failcall(k);
    return closed;
}
int fakefstat(int a, struct stat *b) {
    if (const faultkind k = strike("fstat", false); k != faultkind::none) return failcall(k);
    return real.fstat(a, b);
}
int fakefstatat(int a, const char *b, struct stat *c, int d) {
    if (const faultkind k = strike("fstatat", false); k != faultkind::none) return failcall(k);
    return real.fstatat(a, b, c, d);
}
ssize_t fakereadlinkat(int a, const char *b, char *c, size_t d) {
    if (const faultkind k = strike("readlinkat", false); k != faultkind::none) return failcall(k);
    return real.readlinkat(a, b, c, d);
}
int fakefcntl(int a, int b, int c) {
    if (const faultkind k = strike("fcntl", false); k != faultkind::none) return failcall(k);
    return real.fcntl(a, b, c);
}
int fakeflock(int a, int b) {
    if (const faultkind k = strike("flock", false); k != faultkind::none) return failcall(k);
    return real.flock(a, b);
}
int fakelinkat(int a, const char *b, int c, const char *d, int e) {
    if (const faultkind k = strike("linkat", false); k != faultkind::none) return failcall(k);
    return real.linkat(a, b, c, d, e);
}
int fakerenameat(int a, const char *b, int c, const char *d) {
    if (const faultkind k = strike("renameat", false); k != faultkind::none) return failcall(k);
    return real.renameat(a, b, c, d);
}
int fakeunlinkat(int a, const char *b, int c) {
    if (const faultkind k = strike("unlinkat", false); k != faultkind::none) return failcall(k);
    return real.unlinkat(a, b, c);
}
int fakefchmod(int a, mode_t b) {
    if (const faultkind k = strike("fchmod", false); k != faultkind::none) return failcall(k);
    return real.fchmod(a, b);
}
int fakefutimens(int a, const struct timespec b[2]) {
    if (const faultkind k = strike("futimens", false); k != faultkind::none) return failcall(k);
    return real.futimens(a, b);
}
int fakesyncfilerange(int a, off_t b, off_t c, unsigned int d) {
    if (const faultkind k = strike("sync_file_range", false); k != faultkind::none) return failcall(k);
    return real.syncfilerange(a, b, c, d);
}
int fakefdatasync(int a) {
    if (const faultkind k = strike("fdatasync", false); k != faultkind::none) return failcall(k);
    return real.fdatasync(a);
}
int fakefsync(int a) {
    if (const faultkind k = strike("fsync", false); k != faultkind::none) return failcall(k);
    return real.fsync(a);
}
int fakepoll(struct pollfd *a, nfds_t b, int c) {
    if (const faultkind k = strike("poll", false); k != faultkind::none) return failcall(k);
    return real.poll(a, b, c);
}
int fakeisatty(int a) {
    if (const faultkind k = strike("isatty", false); k != faultkind::none) return failcall(k), 0;
    return real.isatty(a);
}
mode_t fakeumask(mode_t a) { return real.umask(a); }  // which cannot fail

const host::systemcalls faketable = {
    fakeopen,          fakeread,      fakewrite,  fakeclose,    fakefstat,    fakefstatat, fakereadlinkat,
    fakefcntl,         fakeflock,     fakelinkat, fakerenameat, fakeunlinkat, fakefchmod,  fakefutimens,
    fakesyncfilerange, fakefdatasync, fakefsync,  fakepoll,     fakeisatty,   fakeumask,
};

const std::vector<std::string> essential = {"read",   "write",    "fdatasync", "fsync",
                                            "linkat", "renameat", "fchmod",    "futimens"};

// Whether a call names an output, or syncs a folder (data is synced with
// fdatasync).
bool namescall(const std::string &call) { return call == "linkat" || call == "renameat"; }
bool folderssync(const std::string &call) { return call == "fsync"; }

#endif

// The cause a fault must be reported with.
host::cause causeof(faultkind f) { return f == faultkind::nospace ? host::cause::nospace : host::cause::ioerror; }

// ------------------------------------------------------------ the files

bytes readbytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writebytes(const fs::path &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> listfolder(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinnames(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += " " + name;
    return text;
}

// A stream the output may be: a pipe whose other end a thread drains. On
// Windows a named pipe of two instances, as the output looks at what its
// path is through one and writes through the other, each drained by a
// thread of its own.
class stream {
public:
    bool open() {
#ifdef _WIN32
        static int made = 0;
        name = "\\\\.\\pipe\\filefaults-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
        for (int i = 0; i < 2; ++i) {
            ends[i] = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
            if (ends[i] == INVALID_HANDLE_VALUE) return false;
        }
        for (int i = 0; i < 2; ++i) {
            halves[i].end = ends[i];
            drainers[i] = CreateThread(nullptr, 0, drain, &halves[i], 0, nullptr);
            if (drainers[i] == nullptr) return false;
        }
        return true;
#else
        int pair[2];
        if (pipe(pair) != 0) return false;
        reading = pair[0];
        writing = pair[1];
        name = "/dev/fd/" + std::to_string(writing);
        drainer = std::thread([this] {
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(reading, buffer, sizeof buffer)) > 0)
                received.insert(received.end(), buffer, buffer + got);
        });
        return true;
#endif
    }
    // Ends the stream and gives what it received.
    bytes close() {
#ifdef _WIN32
        // An instance that no writer came to: one that connects and goes
        // ends its wait.
        for (int i = 0; i < 2; ++i) {
            HANDLE poke = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
        }
        bytes all;
        for (int i = 0; i < 2; ++i) {
            WaitForSingleObject(drainers[i], INFINITE);
            CloseHandle(drainers[i]);
            CloseHandle(ends[i]);
            all.insert(all.end(), halves[i].received.begin(), halves[i].received.end());
        }
        return all;
#else
        ::close(writing);
        drainer.join();
        ::close(reading);
        return received;
#endif
    }
    std::string name;

private:
#ifdef _WIN32
    // One instance's reader: waits for a writer, then takes all it writes.
    struct half {
        HANDLE end = INVALID_HANDLE_VALUE;
        bytes received;
    };
    static DWORD WINAPI drain(void *argument) {
        half &h = *static_cast<half *>(argument);
        if (!ConnectNamedPipe(h.end, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 0;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(h.end, buffer, sizeof buffer, &got, nullptr) && got > 0)
            h.received.insert(h.received.end(), buffer, buffer + got);
        return 0;
    }
    HANDLE ends[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    HANDLE drainers[2] = {nullptr, nullptr};
    half halves[2];
#else
    int reading = -1, writing = -1;
    std::thread drainer;
    bytes received;
#endif
};

// ------------------------------------------------------------ the jobs

// What a job writes to: a new file, an existing file it replaces (on
// Windows a read-only one, with force), the same through a symbolic link
// (Linux), a new file beside its input as a command over several files
// writes it (the input's mode and time kept, its writeback started, the
// folder synced at the end), or a stream.
enum class target { newfile, existing, linked, beside, stream };
enum class kind { seal, open, keygen };

const char *describe(target t) {
    switch (t) {
        case target::newfile:
            return "a new file";
        case target::existing:
            return "an existing file";
        case target::linked:
            return "an existing file through a link";
        case target::beside:
            return "a file beside its input";
        case target::stream:
            return "a stream";
    }
    return "?";
}

// One job: what it does, where it writes, whether its key file is a FIFO
// that a thread fills (Linux), and whether every O_TMPFILE is refused.
struct job {
    kind k;
    target t;
    bool fifokey = false;
    bool nounnamed = false;
};

struct fixture {
    host::blockcipher cipher{};
    fs::path folder;
    bytes plaintext, sealed, oldfile;
    std::uint8_t salt[32] = {};
};

// The job's status and what it left: the output's bytes (of the stream,
// or of the file at the path, empty when there is none), and the folder's
// names.
struct outcome {
    host::status result;
    bool present = false;
    bytes output;
    std::vector<std::string> names;
};

const char *const keyname = "k.key";
const bytes key(32, 0x11);

std::string inputname(const job &j) { return j.t == target::beside && j.k == kind::open ? "input.kz" : "input"; }

std::string outputname(const job &j) {
    if (j.k == kind::keygen) return "new.key";
    if (j.t == target::beside) return j.k == kind::seal ? "input.kz" : "input";
    return j.t == target::linked ? "output.link" : "output";
}

// The names in the folder before the job, sorted: the key file, the input
// (the plaintext to seal, or the sealed file to open), and the old file at
// the output's path (and the link to it).
std::vector<std::string> namesbefore(const job &j) {
    std::vector<std::string> names = {keyname};
    if (j.k != kind::keygen) names.push_back(inputname(j));
    if (j.t == target::existing || j.t == target::linked) names.push_back("output");
    if (j.t == target::linked) names.push_back("output.link");
    std::sort(names.begin(), names.end());
    return names;
}

void prepare(const fixture &f, const job &j) {
    for (const auto &entry : fs::directory_iterator(f.folder)) {
#ifdef _WIN32
        SetFileAttributesW(entry.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
        fs::remove_all(entry.path());
    }
#ifndef _WIN32
    if (j.fifokey)
        mkfifo((f.folder / keyname).c_str(), 0600);
    else
#endif
        writebytes(f.folder / keyname, key);
    if (j.k == kind::keygen) return;
    writebytes(f.folder / inputname(j), j.k == kind::seal ? f.plaintext : f.sealed);
    if (j.t == target::existing || j.t == target::linked) writebytes(f.folder / "output", f.oldfile);
    if (j.t == target::linked) fs::create_symlink("output", f.folder / "output.link");
#ifdef _WIN32
    if (j.t == target::existing) SetFileAttributesW((f.folder / "output").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
#endif
}

// A FIFO's writer: opens it (when the job opens it to read) and writes the
// key; a job that never opens it is let go by a reader of the test's own.
class fifowriter {
public:
    explicit fifowriter(const fs::path &path) : path(path) {
#ifndef _WIN32
        writer = std::thread([this] {
            const int descriptor = ::open(this->path.c_str(), O_WRONLY | O_CLOEXEC);
            if (descriptor < 0) return;
            ssize_t ignored = ::write(descriptor, key.data(), key.size());
            static_cast<void>(ignored);
            ::close(descriptor);
        });
#endif
    }
    ~fifowriter() {
#ifndef _WIN32
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (reader >= 0) ::close(reader);
#endif
    }

private:
    fs::path path;
#ifndef _WIN32
    std::thread writer;
#endif
};

// Runs the job as the tool does, through whatever table is in place.
outcome runjob(const fixture &f, const job &j) {
    outcome o;
    stream s;
    std::string path = (f.folder / outputname(j)).string();
    if (j.t == target::stream) {
        if (!s.open()) {
            o.result = host::failure(host::fault::systemerror, host::cause::systemfailed, "no pipe for the stream");
            return o;
        }
        path = s.name;
    }
    std::unique_ptr<fifowriter> writer;
    if (j.fifokey) writer = std::make_unique<fifowriter>(f.folder / keyname);
    host::replacesystemcalls(&faketable);
    if (j.k == kind::keygen) {
        o.result = host::makekeyfile(path);
    } else {
        std::uint8_t given[32];
        host::status r = host::readkeyfile((f.folder / keyname).string(), given);
        host::inputfile in;
        host::outputfile out;
        host::foldersync folders;
        if (r) r = in.open((f.folder / inputname(j)).string());
        host::outputoptions options;
        options.input = &in;
        options.privatefile = j.k == kind::open;
        // A new file takes the umask's mode, or its input's.
        options.keepmode = j.t != target::newfile;
        options.createlater = j.k == kind::open;
        options.force = j.t == target::existing;
        if (j.t == target::beside) {
            options.keeptime = true;
            options.refuseexisting = true;
            options.folders = &folders;
        }
        if (r) r = out.open(path, options);
        if (r && out.terminal()) r = host::failure(host::fault::badinput, host::cause::usage, "a terminal?");
        host::workerpool pool(1);
        if (r)
            r = j.k == kind::seal ? host::sealwithsalt(f.cipher, given, f.salt, in, out, pool)
                                  : host::opensealed(f.cipher, given, in, out, pool);
        if (r && j.t == target::beside) out.startflush();
        if (r)
            r = out.commit();
        else
            out.abandon();
        if (r) r = folders.sync();
        host::wipe(given, sizeof given);
        o.result = r;
    }
    host::replacesystemcalls(nullptr);
    writer.reset();
    if (j.t == target::stream) {
        o.output = s.close();
        o.present = true;
    } else if (fs::exists(path)) {
        o.present = true;
        o.output = readbytes(path);
    }
    o.names = listfolder(f.folder);
    return o;
}

// Whether a stream's bytes are what a failed job may leave: a prefix of
// what it writes whole, and for an opening whole chunks only.
bool isauthenticatedprefix(const bytes &got, const bytes &whole, kind k) {
    if (got.size() > whole.size() || !std::equal(got.begin(), got.end(), whole.begin())) return false;
    return k != kind::open || got.size() % 65536 == 0 || got.size() == whole.size();
}

void checkjob(const fixture &f, const job &j) {
    const kind k = j.k;
    const target t = j.t;
    const std::string name = std::string(k == kind::seal   ? "seal"
                                         : k == kind::open ? "open"
                                                           : "keygen") +
                             " to " + describe(t) + (j.fifokey ? ", the key file a FIFO" : "") +
                             (j.nounnamed ? ", no unnamed temporaries" : "");
    prepare(f, j);
    current = plan{};
    current.nounnamed = j.nounnamed;
    const outcome clean = runjob(f, j);
    const std::vector<std::string> calls = current.calls;
    const bytes expected = k == kind::seal ? f.sealed : k == kind::open ? f.plaintext : bytes();
    check(clean.result.ok(), name + ": passes without a fault: " + clean.result.message);
    if (k != kind::keygen)
        check(clean.output == expected,
              name + ": the output is the one expected (" + std::to_string(clean.output.size()) + " bytes)");
    else
        check(clean.output.size() == 32, name + ": a key file of 32 bytes");
    const std::vector<std::string> cleannames = clean.names;
    // Where the output got its name: its last naming call.
    std::size_t named = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (namescall(calls[i])) named = i;

    std::vector<faultkind> faults = {faultkind::ioerror, faultkind::nospace, faultkind::shortened};
    if (caninterrupt) faults.push_back(faultkind::interrupted);
    for (std::size_t i = 0; i < calls.size(); ++i)
        for (const faultkind fault : faults) {
            prepare(f, j);
            current = plan{};
            current.nounnamed = j.nounnamed;
            current.target = i;
            current.fault = fault;
            const outcome o = runjob(f, j);
            if (!current.struck) continue;
            const std::string row =
                name + ", call " + std::to_string(i) + " (" + calls[i] + ") " + describe(fault) + ": ";
            const bool harmless = fault == faultkind::interrupted || fault == faultkind::shortened;
            const bool carries = std::find(essential.begin(), essential.end(), calls[i]) != essential.end();
            if (harmless || (o.result && !carries)) {
                check(o.result.ok(), row + "the job passes as without it: " + o.result.message);
                if (k != kind::keygen) check(o.output == expected, row + "the same output");
                check(o.names == cleannames, row + "the folder as without it:" + joinnames(o.names));
                continue;
            }
            check(!o.result, row + "the job fails");
            check(o.result.kind == host::fault::systemerror, row + "a failure of the system: " + o.result.message);
            check(o.result.reason == causeof(fault), row + "the fault's cause: " + o.result.message);
            // The folder's sync comes after the output has its name: a
            // replaced file cannot come back, and a command over several
            // files syncs its folders once its outputs are all named; there
            // the new output stays, whole, and the job says it failed.
            if (i > named && t != target::newfile && t != target::stream && folderssync(calls[i])) {
                check(o.present && o.output == expected, row + "the new output stays whole");
                check(o.names == cleannames, row + "nothing beside it:" + joinnames(o.names));
                continue;
            }
            check(o.names == namesbefore(j), row + "nothing left beside the output:" + joinnames(o.names));
            if (t == target::stream)
                check(isauthenticatedprefix(o.output, expected, k),
                      row + "the stream holds whole chunks only (" + std::to_string(o.output.size()) + " bytes)");
            else if (t == target::existing || t == target::linked)
                check(o.present && o.output == f.oldfile, row + "the existing file unchanged");
            else
                check(!o.present, row + "nothing at the output");
        }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::printf("usage: filefaults FOLDER\n");
        return 2;
    }
    // As the tool has it: a FIFO's writer whose reader has gone gets EPIPE.
    host::preparestandardstreams();
    host::module loaded;
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, loaded); !s) {
        std::printf("FAIL: %s\n", s.message.c_str());
        return 1;
    }
    fixture f;
    f.cipher = host::cipherof(loaded);
    f.folder = fs::path(argv[1]) / ("filefaults." + std::to_string(
#ifdef _WIN32
                                                        GetCurrentProcessId()
#else
                                                        getpid()
#endif
                                                            ));
    fs::create_directories(f.folder);
    // Two chunks, the second short: two records, each written on its own.
    f.plaintext.resize(65536 + 100);
    for (std::size_t i = 0; i < f.plaintext.size(); ++i) f.plaintext[i] = static_cast<std::uint8_t>(i % 251);
    f.oldfile = {'t', 'h', 'e', ' ', 'o', 'l', 'd', '\n'};
    for (std::size_t i = 0; i < 32; ++i) f.salt[i] = static_cast<std::uint8_t>(i);
    {
        host::memorysource in(f.plaintext);
        host::memorysink out;
        host::workerpool pool(1);
        if (!host::sealwithsalt(f.cipher, key.data(), f.salt, in, out, pool)) {
            std::printf("FAIL: cannot seal the fixture\n");
            return 1;
        }
        f.sealed = out.bytes;
    }
    std::vector<job> jobs;
    for (const bool nounnamed : {false, true}) {
#ifdef _WIN32
        if (nounnamed) continue;  // a Windows temporary is named always
#endif
        for (const kind k : {kind::seal, kind::open})
            for (const target t : {target::newfile, target::existing, target::linked, target::beside, target::stream}) {
#ifdef _WIN32
                if (t == target::linked) continue;  // a link needs a privilege there
#endif
                jobs.push_back({k, t, false, nounnamed});
            }
        jobs.push_back({kind::keygen, target::newfile, false, nounnamed});
    }
#ifndef _WIN32
    jobs.push_back({kind::seal, target::newfile, true, false});
#endif
    for (const job &j : jobs) checkjob(f, j);
    fs::remove_all(f.folder);
    host::unloadmodule(loaded);
    std::printf("filefaults: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
