// The steps of an output file on Linux. A temporary is an unnamed file in
// the output's folder (O_TMPFILE), which gets a name only once its data is
// on disk: a new file its own name at once, an existing one a short name
// that the very next call renames over it. Where the filesystem has no
// unnamed files, a named temporary takes its place, registered with the
// fault guard. The folder is opened once and every later step is relative
// to it, so that a folder renamed during the job gets the whole file and
// the old place gets none.
//
// Linux cannot rename an unnamed file over another, so a SIGKILL between
// the link and the rename leaves the short name (two system calls wide;
// a few in a thousand random kills of a job that replaces a file). That
// name is the output's own (leftovername) and the temporary holds a lock
// while it lives, which the kernel drops when the process dies: the next
// job on the same output finds the name unlocked and removes it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostlib/files/outputsystem.h"
#include "hostlib/files/systemcalls.h"
#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// How many symbolic links are followed before the path is taken for a loop,
// as the kernel counts.
constexpr int linklimit = 40;

status failwith(const std::string &what, const std::string &shown, int number) {
    return failure(fault::systemerror, causeoferrno(number), what + " " + shown + ": " + errortext(number));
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
    const int descriptor =
        uninterrupted([&] { return syscalls->open(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (descriptor >= 0 || errno != EACCES) return descriptor;
    return uninterrupted([&] { return syscalls->open(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
}

// Closes a descriptor of this layer's own. Linux has closed it whatever
// close says, so that it is never closed again.
void closedescriptor(int descriptor) { syscalls->close(descriptor); }

// The umask, without changing it even for a moment where the system says
// what it is (another thread may be creating a file meanwhile).
mode_t readumask() {
    const int descriptor =
        uninterrupted([] { return syscalls->open(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC, 0); });
    if (descriptor >= 0) {
        char text[4096];
        std::size_t length = 0;
        for (ssize_t got = 1; got > 0 && length<sizeof text - 1; length += got> 0 ? static_cast<std::size_t>(got) : 0)
            got = uninterrupted([&] { return syscalls->read(descriptor, text + length, sizeof text - 1 - length); });
        closedescriptor(descriptor);
        text[length] = '\0';
        unsigned value = 0;
        if (const char *line = std::strstr(text, "\nUmask:");
            line != nullptr && std::sscanf(line, "\nUmask: %o", &value) == 1)
            return static_cast<mode_t>(value);
    }
    const mode_t mask = syscalls->umask(0);
    syscalls->umask(mask);
    return mask;
}

// Whether the folder open as descriptor is sticky and writable by every
// user (/tmp, /var/tmp): where another user may plant a name that the
// kernel's protected_symlinks, protected_fifos and protected_regular rules
// keep a shell's > from following or opening.
bool sharedfolder(int descriptor, struct stat &folder) {
    return uninterrupted([&] { return syscalls->fstat(descriptor, &folder); }) == 0 &&
           (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// Whether an entry of owner in a shared folder may be followed or written,
// as the kernel's rules allow: it belongs to this process's user, or to the
// folder's owner. The superuser is held to them too, as the kernel holds it.
bool trustedowner(uid_t owner, const struct stat &folder) { return owner == geteuid() || owner == folder.st_uid; }

// What an entry is, for the refusal.
const char *entrykind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISREG(mode)) return "a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an entry";
}

// The refusal of an entry of another user in a shared folder, shown as
// shown: badinput, nothing written.
status refuseforeign(const std::string &shown, const struct stat &entry) {
    if (S_ISLNK(entry.st_mode))
        return failure(fault::badinput, cause::foreignentry,
                       "refusing to follow " + shown + ", a link that belongs to another user");
    return failure(fault::badinput, cause::foreignentry,
                   "refusing to write " + shown + ", " + entrykind(entry.st_mode) +
                       " that belongs to another user in a shared folder");
}

// The refusal when the entry place names, as facts describe it, is
// another user's in a shared folder; ok elsewhere.
status checkentry(const outputplace &place, const std::string &shown, const struct stat &facts) {
    struct stat folder;
    if (S_ISDIR(facts.st_mode) || !sharedfolder(place.folder, folder) || trustedowner(facts.st_uid, folder)) return {};
    return refuseforeign(shown, facts);
}

// Follows symbolic links from path to the file to be written: place's
// folder and name say where it is (or would be, for a link that points
// nowhere yet). In a shared folder a link, and what is found at the end,
// must belong to this user or the folder's owner (checkentry). 0, or the
// errno of a failure; refused is set when an entry was refused.
int followlinks(const std::string &path, outputplace &place, struct stat &facts, bool &exists, status &refused) {
    if (path.empty()) return ENOENT;
    std::string folder;
    splitpath(path, folder, place.name);
    place.folder = openfolder(AT_FDCWD, folder);
    if (place.folder < 0) return errno;
    std::string shown = path;  // the link or file as a refusal names it
    for (int hops = 0;; ++hops) {
        if (place.name.empty()) return EISDIR;
        exists = uninterrupted([&] {
                     return syscalls->fstatat(place.folder, place.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW);
                 }) == 0;
        if (!exists) return errno == ENOENT ? 0 : errno;
        if (refused = checkentry(place, shown, facts); !refused) return 0;
        if (!S_ISLNK(facts.st_mode)) return 0;
        if (hops == linklimit) return ELOOP;
        char target[4096];
        const ssize_t length = uninterrupted(
            [&] { return syscalls->readlinkat(place.folder, place.name.c_str(), target, sizeof target); });
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
        const std::string next(target, static_cast<std::size_t>(length));
        // The target as the refusal names it: relative to the link's folder.
        std::string shownfolder, ignored;
        splitpath(shown, shownfolder, ignored);
        shown = next.front() == '/' || shownfolder == "." ? next : shownfolder + "/" + next;
        splitpath(next, folder, place.name);
        const int opened = openfolder(place.folder, folder);
        if (opened < 0) return errno;
        closedescriptor(place.folder);
        place.folder = opened;
    }
}

fileidentity identityof(const struct stat &facts) {
    fileidentity identity;
    // A character device (the null device, a terminal) may be read and
    // written by one job.
    if (S_ISCHR(facts.st_mode)) return identity;
    identity.device = facts.st_dev;
    identity.index = facts.st_ino;
    identity.known = true;
    return identity;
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

// Locks the temporary open as descriptor for as long as the process holds
// it, so that the next job on the output leaves its name alone: whether
// it may have the output's own name.
bool locktemporary(int descriptor) {
    return uninterrupted([&] { return syscalls->flock(descriptor, LOCK_EX | LOCK_NB); }) == 0;
}

// The temporary's name for an attempt: the output's own first, when the
// temporary is locked, then random ones (another job's temporary, alive,
// holds the own name).
status choosetemporaryname(const outputplace &place, int attempt, bool locked, std::string &name) {
    if (attempt == 0 && locked) {
        name = leftovername(place.name);
        return {};
    }
    return maketemporaryname(name);
}

// Removes what a job killed between naming its temporary and the rename
// left at the output's own temporary name: a regular file of this user,
// with no other name, that no living process holds locked. A job that is
// alive holds its lock, and the file is checked to be still the one locked.
void removeleftover(const outputplace &place) {
    const std::string name = leftovername(place.name);
    const int descriptor = uninterrupted([&] {
        return syscalls->open(place.folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    });
    if (descriptor < 0) return;
    struct stat held, named;
    if (uninterrupted([&] { return syscalls->fstat(descriptor, &held); }) == 0 && S_ISREG(held.st_mode) &&
        held.st_uid == geteuid() && held.st_nlink == 1 && locktemporary(descriptor) &&
        uninterrupted([&] { return syscalls->fstatat(place.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW); }) ==
            0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        uninterrupted([&] { return syscalls->unlinkat(place.folder, name.c_str(), 0); });
    closedescriptor(descriptor);
}

// Creates a named temporary in place's folder, exclusively and never
// through a link, locked and registered for the handlers that remove it if
// the process dies. Under the output's own name it is unlocked for one
// system call after its creation: a second job on the same output that
// looks then removes it, and this one fails to rename it ("cannot
// replace"), the old file kept.
status createnamed(outputplace &place, int &descriptor) {
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (status result = choosetemporaryname(place, attempt, true, name); !result) return result;
        place.entry = registertemporary(place.folder, name.c_str());
        descriptor = uninterrupted([&] {
            return syscalls->open(place.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                  0600);
        });
        if (descriptor >= 0) {
            place.temporary = name;
            if (attempt == 0 && !locktemporary(descriptor)) {
                // Unlocked, the own name would be taken for a leftover.
                uninterrupted([&] { return syscalls->unlinkat(place.folder, name.c_str(), 0); });
                closedescriptor(descriptor);
                place.temporary.clear();
                forgettemporary(place.entry);
                place.entry = -1;
                continue;
            }
            return {};
        }
        const int reason = errno;
        forgettemporary(place.entry);
        place.entry = -1;
        if (reason != EEXIST || attempt == 8) return failwith("cannot create", place.shown, reason);
    }
}

// Gives the unnamed file a name in place's folder; 0, or the errno of a
// failure. Through /proc, which needs no privilege; AT_EMPTY_PATH where
// /proc is missing and the process may use it.
int linkunnamed(const outputplace &place, int descriptor, const char *proc, const std::string &name) {
    if (uninterrupted(
            [&] { return syscalls->linkat(AT_FDCWD, proc, place.folder, name.c_str(), AT_SYMLINK_FOLLOW); }) == 0)
        return 0;
    const int reason = errno;
    if (reason == ENOENT &&
        uninterrupted([&] { return syscalls->linkat(descriptor, "", place.folder, name.c_str(), AT_EMPTY_PATH); }) == 0)
        return 0;
    return reason;
}

// Puts the unnamed file in place of the existing one: a fresh short name,
// registered beforehand, then the link and the rename back to back, so
// that a kill finds the short name for two system calls only. 0, or the
// errno of a failure (a name left by one is removed by removetemporary).
int replacewithunnamed(outputplace &place, int descriptor, const char *proc) {
    const bool locked = locktemporary(descriptor);
    for (int attempt = 0;; ++attempt) {
        std::string name;
        if (!choosetemporaryname(place, attempt, locked, name)) return EIO;
        place.entry = registertemporary(place.folder, name.c_str());
        const int reason = linkunnamed(place, descriptor, proc, name);
        if (reason == 0) {
            place.unnamed = false;
            if (uninterrupted([&] {
                    return syscalls->renameat(place.folder, name.c_str(), place.folder, place.name.c_str());
                }) == 0) {
                forgettemporary(place.entry);
                place.entry = -1;
                return 0;
            }
            place.temporary = name;
            return errno;
        }
        forgettemporary(place.entry);
        place.entry = -1;
        if (reason != EEXIST || attempt == 8) return reason;
    }
}

int placefile(outputplace &place, int descriptor, bool exists) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", descriptor);
    if (place.unnamed && !exists) {
        // Nothing to replace: the file gets its own name and no other.
        const int reason = linkunnamed(place, descriptor, proc, place.name);
        if (reason != EEXIST || place.refuseexisting) {
            if (reason == 0) place.unnamed = false;
            return reason;
        }
    }
    if (place.unnamed) return replacewithunnamed(place, descriptor, proc);
    if (uninterrupted([&] {
            return syscalls->renameat(place.folder, place.temporary.c_str(), place.folder, place.name.c_str());
        }) != 0)
        return errno;
    forgettemporary(place.entry);
    place.entry = -1;
    place.temporary.clear();
    return 0;
}

}  // namespace

status failsystem(const std::string &what, const std::string &shown) { return failwith(what, shown, errno); }

status findoutput(const std::string &path, outputplace &place, outputfacts &facts) {
    struct stat found;
    bool exists = false;
    status refused;
    const int reason = followlinks(path, place, found, exists, refused);
    if (!refused) return refused;
    if (reason != 0) {
        // A path that leads nowhere the user could mean is theirs to mend.
        status result = failwith("cannot create", place.shown, reason);
        if (result.reason == cause::notfound || result.reason == cause::isfolder || result.reason == cause::badpath)
            result.kind = fault::badinput;
        return result;
    }
    if (!exists) return {};
    facts.identity = identityof(found);
    facts.kind = S_ISREG(found.st_mode)   ? targetkind::regular
                 : S_ISDIR(found.st_mode) ? targetkind::folder
                                          : targetkind::stream;
    // As rm asks before it removes such a file: its owner made it so. The
    // superuser writes anything, and is not asked.
    facts.writeprotected = S_ISREG(found.st_mode) && (found.st_mode & S_IWUSR) == 0 && found.st_uid == geteuid() &&
                           geteuid() != 0;
    return {};
}

status openstream(outputplace &place, nativehandle &handle, bool &regular) {
    regular = false;
    // The links were followed and checked already: one put at the name
    // since is not followed, and what opens is checked again.
    const int descriptor = uninterrupted([&] {
        return syscalls->open(place.folder, place.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    });
    if (descriptor < 0) return failwith("cannot open", place.shown, errno);
    struct stat facts;
    if (uninterrupted([&] { return syscalls->fstat(descriptor, &facts); }) != 0) {
        const status result = failwith("cannot open", place.shown, errno);
        closedescriptor(descriptor);
        return result;
    }
    if (status result = checkentry(place, place.shown, facts); !result) {
        closedescriptor(descriptor);
        return result;
    }
    if (S_ISREG(facts.st_mode)) {
        closedescriptor(descriptor);
        regular = true;
        return {};
    }
    handle = descriptor;
    return {};
}

status createtemporary(outputplace &place, nativehandle &handle) {
    removeleftover(place);
    int descriptor =
        uninterrupted([&] { return syscalls->open(place.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
    if (descriptor >= 0) {
        place.unnamed = true;
        handle = descriptor;
        return {};
    }
    const int reason = errno;
    if (reason != EOPNOTSUPP && reason != EISDIR && reason != EINVAL) return failwith("cannot create", place.shown, reason);
    const status result = createnamed(place, descriptor);
    if (result) handle = descriptor;
    return result;
}

status writehandle(nativehandle handle, const std::uint8_t *data, std::size_t length, const std::string &shown) {
    const int descriptor = static_cast<int>(handle);
    std::size_t done = 0;
    while (done < length) {
        const std::size_t part = length - done < (1u << 30) ? length - done : (1u << 30);
        const ssize_t put = syscalls->write(descriptor, data + done, part);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return failwith("cannot write", shown, errno);
        if (put == 0)
            return failure(fault::systemerror, cause::ioerror, "cannot write " + shown + ": the system took no bytes");
        done += static_cast<std::size_t>(put);
    }
    return {};
}

void startwriteback(nativehandle handle, unsigned long long from, unsigned long long length) {
    syscalls->syncfilerange(static_cast<int>(handle), static_cast<off_t>(from), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

// fdatasync is all that fsync would give here: the temporary is a new
// file, so its data, its size and the blocks that hold them are all there
// is to keep, and fdatasync waits for exactly those (it skips only the
// times, which nothing reads back). Its mode is set after, and the name
// that makes the file reachable is the folder's, synced on its own.
status synctemporary(const outputplace &place, nativehandle handle) {
    if (uninterrupted([&] { return syscalls->fdatasync(static_cast<int>(handle)); }) != 0)
        return failwith("cannot write", place.shown, errno);
    return {};
}

status placetemporary(outputplace &place, nativehandle &handle) {
    const int descriptor = static_cast<int>(handle);
    struct stat facts;
    const bool exists = uninterrupted([&] {
                            return syscalls->fstatat(place.folder, place.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW);
                        }) == 0;
    if (exists && place.refuseexisting) return failwith("cannot create", place.shown, EEXIST);
    // Another user's file put at the name since it was checked: its mode
    // is not taken, nor is it replaced.
    if (exists) {
        if (status result = checkentry(place, place.shown, facts); !result) return result;
    }
    const mode_t mode = exists && S_ISREG(facts.st_mode) ? facts.st_mode & 07777
                        : place.newmode >= 0            ? static_cast<mode_t>(place.newmode)
                        : place.privatefile             ? 0600
                                                        : 0666 & ~readumask();
    if (place.keeptime) {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(place.source.seconds),
                                           static_cast<long>(place.source.nanoseconds)}};
        if (uninterrupted([&] { return syscalls->futimens(descriptor, times); }) != 0)
            return failwith("cannot write", place.shown, errno);
    }
    if (uninterrupted([&] { return syscalls->fchmod(descriptor, mode); }) != 0)
        return failwith("cannot write", place.shown, errno);
    if (const int reason = placefile(place, descriptor, exists); reason != 0)
        return failwith(exists ? "cannot replace" : "cannot create", place.shown, reason);
    place.replaced = exists;
    return {};
}

status syncheldfolder(nativehandle folder, const std::string &shown) {
    // A filesystem that cannot sync folders says EINVAL, and a folder
    // opened without read permission cannot be synced at all (EBADF).
    if (uninterrupted([&] { return syscalls->fsync(static_cast<int>(folder)); }) != 0 && errno != EINVAL &&
        errno != EBADF)
        return failwith("cannot write", shown, errno);
    return {};
}

status syncfolder(const outputplace &place) { return syncheldfolder(place.folder, place.shown); }

void unnameoutput(const outputplace &place) {
    uninterrupted([&] { return syscalls->unlinkat(place.folder, place.name.c_str(), 0); });
}

nativehandle holdfolder(const outputplace &place) {
    if (place.folder < 0) return nohandle;
    const int copy = uninterrupted([&] { return syscalls->fcntl(place.folder, F_DUPFD_CLOEXEC, 0); });
    return copy < 0 ? nohandle : copy;
}

void removetemporary(outputplace &place) {
    if (!place.temporary.empty())
        uninterrupted([&] { return syscalls->unlinkat(place.folder, place.temporary.c_str(), 0); });
    place.temporary.clear();
    forgettemporary(place.entry);
    place.entry = -1;
    if (place.folder >= 0) closedescriptor(place.folder);
    place.folder = -1;
}

// EINTR from close is no failure: Linux has closed the descriptor, and
// what was written to it is the system's.
bool closehandle(nativehandle handle) { return syscalls->close(static_cast<int>(handle)) == 0 || errno == EINTR; }

fileidentity identifyhandle(nativehandle handle) {
    struct stat facts;
    if (handle == nohandle || uninterrupted([&] { return syscalls->fstat(static_cast<int>(handle), &facts); }) != 0)
        return {};
    return identityof(facts);
}

fileidentity identifypath(const std::string &path) {
    struct stat facts;
    if (uninterrupted([&] { return syscalls->fstatat(AT_FDCWD, path.c_str(), &facts, 0); }) != 0) return {};
    return identityof(facts);
}

sourcefacts describesource(nativehandle handle) {
    sourcefacts facts;
    struct stat found;
    if (handle == nohandle || uninterrupted([&] { return syscalls->fstat(static_cast<int>(handle), &found); }) != 0 ||
        !S_ISREG(found.st_mode))
        return facts;
    facts.regular = true;
    facts.mode = static_cast<unsigned>(found.st_mode & 0777);
    facts.seconds = static_cast<std::int64_t>(found.st_mtim.tv_sec);
    facts.nanoseconds = static_cast<std::int64_t>(found.st_mtim.tv_nsec);
    return facts;
}

nativehandle handleofinput(const inputfile &input) { return input.handle(); }

nativehandle namedescriptor(const std::string &path) {
    static const struct {
        const char *prefix;
        int number;  // -1: the number follows the prefix
    } names[] = {{"/dev/stdin", 0}, {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/", -1}, {"/proc/self/fd/", -1}};
    for (const auto &n : names) {
        const std::size_t length = std::strlen(n.prefix);
        if (path.compare(0, length, n.prefix) != 0) continue;
        if (n.number >= 0 && path.size() != length) continue;
        long number = n.number;
        if (n.number < 0) {
            const std::string digits = path.substr(length);
            char *end = nullptr;
            number = digits.empty() || digits.size() > 9 ? -1 : std::strtol(digits.c_str(), &end, 10);
            if (number < 0 || end == nullptr || *end != '\0') return nohandle;
        }
        // Only a descriptor that is not open names none; a check that fails
        // otherwise leaves the write to say what is wrong.
        const int flags = uninterrupted([&] { return syscalls->fcntl(static_cast<int>(number), F_GETFD, 0); });
        return flags == -1 && errno == EBADF ? nohandle : number;
    }
    return nohandle;
}

nativehandle standardoutput() { return wasclosed(1) ? nohandle : 1; }

bool isterminal(nativehandle handle) { return syscalls->isatty(static_cast<int>(handle)) == 1; }

}  // namespace kuznechik::host
