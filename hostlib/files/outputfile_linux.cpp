// Output files on Linux. A regular file is written to an unnamed file in
// its folder (O_TMPFILE), which gets a name only once its data is on disk,
// so that a process killed at any moment leaves nothing behind; where the
// filesystem has no unnamed files, a named temporary with a short random
// name takes its place and the process's handlers remove it. The folder is
// opened once and every later step is relative to it, so that a folder
// renamed during the job gets the whole file and the old place gets none.
#include <fcntl.h>
#include <kuznechik/host/files.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hostlib/system/faults.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

struct outputfile::state {
    int descriptor = -1;   // where the bytes go
    bool owned = false;    // whether descriptor is closed here (not standard output)
    bool direct = false;   // standard output, a pipe or a device, written to directly
    bool unnamed = false;  // descriptor is an O_TMPFILE file without a name
    bool injob = false;    // beginjob has been called, endjob not yet
    bool committed = false;
    int folder = -1;                 // the folder of a file written through a temporary
    std::string name;                // the file's name in folder
    std::string temporary;           // a named temporary in folder, empty when there is none
    std::string shown;               // the path as messages show it
    mode_t newmode = 0600;           // the mode of the file if it is new
    unsigned long long written = 0;  // bytes written to a temporary
    unsigned long long flushed = 0;  // of them, handed to the disk already
};

namespace {

// How many symbolic links are followed before the path is taken for a loop,
// as the kernel counts.
constexpr int linklimit = 40;

// Bytes written to a temporary before they are handed to the disk, so that
// the sync at the end waits for the last of them only.
constexpr unsigned long long flushstep = 8ull << 20;

status failwith(const std::string &what, const std::string &shown, int number) {
    return failure(fault::systemerror, what + " " + shown + ": " + errortext(number));
}

// The folder part of path ("." when it has none) and the rest.
void splitpath(const std::string &path, std::string &folder, std::string &name) {
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a folder relative to the folder at (or absolute) for the *at calls,
// readable where it may be, so that it can be synced; -1 with errno.
int openfolder(int at, const std::string &folder) {
    const int descriptor = openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0 || errno != EACCES) return descriptor;
    return openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The umask, without changing it even for a moment where the system says
// what it is (another thread may be creating a file meanwhile).
mode_t readumask() {
    if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(value);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Follows symbolic links from path to the file that is to be written:
// s.folder and s.name say where it is (or would be, for a link that points
// nowhere yet), facts what it is when exists. 0, or the errno of a failure.
int followlinks(const std::string &path, outputfile::state &s, struct stat &facts, bool &exists) {
    if (path.empty()) return ENOENT;
    std::string folder;
    splitpath(path, folder, s.name);
    s.folder = openfolder(AT_FDCWD, folder);
    if (s.folder < 0) return errno;
    for (int hops = 0;; ++hops) {
        if (s.name.empty()) return EISDIR;
        exists = fstatat(s.folder, s.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(facts.st_mode)) return 0;
        if (hops == linklimit) return ELOOP;
        char target[4096];
        const ssize_t length = readlinkat(s.folder, s.name.c_str(), target, sizeof target);
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
        splitpath(std::string(target, static_cast<std::size_t>(length)), folder, s.name);
        const int next = openfolder(s.folder, folder);
        if (next < 0) return errno;
        close(s.folder);
        s.folder = next;
    }
}

// Whether the file described by facts is the input, which must never be
// replaced while it is read. A character device (the null device, a
// terminal) may be both.
bool isinput(const struct stat &facts, const inputfile *input) {
    if (input == nullptr || input->handle() == nullptr || S_ISCHR(facts.st_mode)) return false;
    struct stat in;
    if (fstat(fileno(static_cast<std::FILE *>(input->handle())), &in) != 0) return false;
    return in.st_dev == facts.st_dev && in.st_ino == facts.st_ino;
}

// A short temporary name of fixed length, so that it fits in any folder
// that holds the output's own name.
status maketemporaryname(std::string &name) {
    std::uint8_t random[6];
    const status result = randombytes(random, sizeof random);
    if (!result) return result;
    name = ".kz" + formathex(random, sizeof random) + ".tmp";
    return {};
}

// Creates a named temporary in s.folder, registered for the handlers that
// remove it if the process dies.
status createnamed(outputfile::state &s) {
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (status result = maketemporaryname(name); !result) return result;
        settemporary(s.folder, name.c_str());
        s.descriptor = openat(s.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (s.descriptor >= 0) {
            s.temporary = name;
            return {};
        }
        const int reason = errno;
        cleartemporary();
        if (reason != EEXIST || attempt == 8) return failwith("cannot create", s.shown, reason);
    }
}

// The file that will replace s.name: unnamed where the filesystem allows.
status createtemporary(outputfile::state &s) {
    s.descriptor = openat(s.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (s.descriptor >= 0) {
        s.unnamed = true;
        return {};
    }
    const int reason = errno;
    if (reason != EOPNOTSUPP && reason != EISDIR && reason != EINVAL) return failwith("cannot create", s.shown, reason);
    return createnamed(s);
}

// Opens an existing pipe or device to be written directly; false when it
// turned out to be a regular file after all (replaced meanwhile).
status opendirect(outputfile::state &s, bool &regular) {
    regular = false;
    s.descriptor = openat(s.folder, s.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (s.descriptor < 0) return failwith("cannot open", s.shown, errno);
    struct stat facts;
    if (fstat(s.descriptor, &facts) == 0 && S_ISREG(facts.st_mode)) {
        close(s.descriptor);
        s.descriptor = -1;
        regular = true;
        return {};
    }
    s.owned = true;
    s.direct = true;
    return {};
}

status openstandardoutput(outputfile::state &s, const inputfile *input) {
    if (wasclosed(1)) return failure(fault::systemerror, "standard output is closed");
    struct stat facts;
    if (fstat(1, &facts) == 0 && isinput(facts, input))
        return failure(fault::badinput, "standard output names the input file");
    s.descriptor = 1;
    s.direct = true;
    return {};
}

status openpath(outputfile::state &s, const std::string &path, const inputfile *input, bool privatefile) {
    struct stat facts;
    bool exists = false;
    if (const int reason = followlinks(path, s, facts, exists); reason != 0)
        return failwith("cannot create", s.shown, reason);
    if (exists && isinput(facts, input))
        return failure(fault::badinput, "the output " + path + " names the input file");
    if (exists && S_ISDIR(facts.st_mode)) return failwith("cannot write", s.shown, EISDIR);
    if (exists && !S_ISREG(facts.st_mode)) {
        bool regular = false;
        if (status result = opendirect(s, regular); !result || !regular) return result;
    }
    s.newmode = privatefile ? 0600 : 0666 & ~readumask();
    return createtemporary(s);
}

// Gives the unnamed file a name in s.folder; 0, or the errno of a failure.
// Through /proc, which needs no privilege; AT_EMPTY_PATH where /proc is
// missing and the process may use it.
int linkunnamed(const outputfile::state &s, const std::string &name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", s.descriptor);
    if (linkat(AT_FDCWD, proc, s.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int reason = errno;
    if (reason == ENOENT && linkat(s.descriptor, "", s.folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return reason;
}

// Gives the unnamed file a temporary name beside s.name, registered while
// it exists; 0, or the errno of a failure.
int nameunnamed(outputfile::state &s) {
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (!maketemporaryname(name)) return EIO;
        settemporary(s.folder, name.c_str());
        const int reason = linkunnamed(s, name);
        if (reason == 0) {
            s.temporary = name;
            s.unnamed = false;
            return 0;
        }
        cleartemporary();
        if (reason != EEXIST || attempt == 8) return reason;
    }
}

// Puts the synced temporary in place of s.name; 0, or the errno of a
// failure (a named temporary left by one is removed by abandon).
int replacetarget(outputfile::state &s, bool exists) {
    if (s.unnamed && !exists) {
        // Nothing to replace: the file gets its own name and no other.
        const int reason = linkunnamed(s, s.name);
        if (reason != EEXIST) return reason;
    }
    if (s.unnamed) {
        if (const int reason = nameunnamed(s); reason != 0) return reason;
    }
    if (renameat(s.folder, s.temporary.c_str(), s.folder, s.name.c_str()) != 0) return errno;
    cleartemporary();
    s.temporary.clear();
    return 0;
}

// Syncs the temporary, gives it its mode and puts it in place.
status finishtemporary(outputfile::state &s) {
    if (fsync(s.descriptor) != 0) return failwith("cannot write", s.shown, errno);
    struct stat facts;
    const bool exists = fstatat(s.folder, s.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    const mode_t mode = exists && S_ISREG(facts.st_mode) ? facts.st_mode & 07777 : s.newmode;
    if (fchmod(s.descriptor, mode) != 0) return failwith("cannot write", s.shown, errno);
    if (const int reason = replacetarget(s, exists); reason != 0)
        return failwith(exists ? "cannot replace" : "cannot create", s.shown, reason);
    // The name is in place; syncing the folder makes it last through a
    // crash. A filesystem that cannot sync folders says EINVAL, and a folder
    // opened without read permission cannot be synced at all (EBADF).
    if (fsync(s.folder) != 0 && errno != EINVAL && errno != EBADF) return failwith("cannot write", s.shown, errno);
    return {};
}

}  // namespace

outputfile::outputfile() : s(std::make_unique<state>()) {}

outputfile::~outputfile() {
    if (!s->committed) abandon();
}

status outputfile::open(const std::string &path, const inputfile *input, bool privatefile) {
    abandon();
    s = std::make_unique<state>();
    s->shown = path == "-" ? "standard output" : path;
    const status result = path == "-" ? openstandardoutput(*s, input) : openpath(*s, path, input, privatefile);
    if (!result) {
        abandon();
        return result;
    }
    beginjob();
    s->injob = true;
    return {};
}

status outputfile::write(const std::uint8_t *data, std::size_t length) {
    if (s->descriptor < 0) return failwith("cannot write", s->shown, EBADF);
    std::size_t done = 0;
    while (done < length) {
        const std::size_t part = length - done < (1u << 30) ? length - done : (1u << 30);
        const ssize_t put = ::write(s->descriptor, data + done, part);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return failwith("cannot write", s->shown, errno);
        if (put == 0) return failure(fault::systemerror, "cannot write " + s->shown + ": the system took no bytes");
        done += static_cast<std::size_t>(put);
    }
    if (!s->direct) {
        s->written += length;
        if (s->written - s->flushed >= flushstep) {
            sync_file_range(s->descriptor, static_cast<off_t>(s->flushed), static_cast<off_t>(s->written - s->flushed),
                            SYNC_FILE_RANGE_WRITE);
            s->flushed = s->written;
        }
    }
    return {};
}

status outputfile::commit() {
    if (s->committed) return {};
    if (s->descriptor < 0) return failwith("cannot write", s->shown, EBADF);
    status result;
    if (!s->direct) result = finishtemporary(*s);
    if (result && s->owned) {
        const int descriptor = s->descriptor;
        s->descriptor = -1;
        if (close(descriptor) != 0 && s->direct) result = failwith("cannot write", s->shown, errno);
    }
    if (!result) {
        abandon();
        return result;
    }
    abandon();  // closes the folder and ends the job; nothing is left to remove
    s->committed = true;
    return {};
}

void outputfile::abandon() {
    if (s->owned && s->descriptor >= 0) close(s->descriptor);
    s->descriptor = -1;
    s->owned = false;
    if (!s->temporary.empty()) {
        unlinkat(s->folder, s->temporary.c_str(), 0);
        cleartemporary();
        s->temporary.clear();
    }
    if (s->folder >= 0) close(s->folder);
    s->folder = -1;
    if (s->injob) endjob();
    s->injob = false;
}

bool outputfile::streaming() const { return s->direct; }

bool outputfile::terminal() const { return s->direct && s->descriptor >= 0 && isatty(s->descriptor) == 1; }

}  // namespace kuznechik::host
