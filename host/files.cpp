/*
 * Wraps stdio streams for input and output. Input must be opened first, because opening the output
 * compares the two files' identities before creating or truncating anything. An output then takes
 * writes until commit flushes, syncs, closes and renames its temporary over the target; the
 * destructor abandons whatever was not committed. The name of the temporary is kept both in the
 * object and in one process-wide buffer that the interruption handler reads, so the handler knows
 * of one temporary at a time.
 */
#include "host/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

namespace {

// The temporary being written, for the handler of an interruption, which
// may only call what is safe in a signal handler: a fixed buffer, never
// freed, and no allocation.
#ifdef _WIN32
wchar_t pending[32768];
#else
char pending[4096];
#endif

// Clearing the first character is enough, as the handlers test only that one.
void clearpending() { pending[0] = 0; }

#ifdef _WIN32

BOOL WINAPI oninterrupt(DWORD) {
    if (pending[0] != 0) DeleteFileW(pending);
    return FALSE;  // and let Windows end the process as it would have
}

// The flag keeps a second output from registering the handler again, since Windows would keep both
// entries in its list.
void catchinterruptions() {
    static bool installed = false;
    if (!installed) SetConsoleCtrlHandler(oninterrupt, TRUE);
    installed = true;
}

#else

// After the cleanup the default action is restored and the signal raised again, so the process
// still ends by that signal and its parent can see which one it was.
void oninterrupt(int signal) {
    if (pending[0] != 0) unlink(pending);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void catchinterruptions() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, oninterrupt);
}

// The identity of an open file or of a path: device and inode.
bool sameidentity(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

#endif

std::string describe(const std::string &path) { return path.empty() ? "standard output" : path; }

}  // namespace

std::FILE *openfile(const std::string &path, const char *mode) {
#ifdef _WIN32
    // The narrow fopen would read the path in the active code page, not as UTF-8.
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Standard input leaves owned false and so stays open.
inputfile::~inputfile() {
    if (owned && file != nullptr) std::fclose(file);
}

// The size stays -1 for a pipe or a terminal; standard input redirected from a regular file does
// get one.
bool inputfile::open(const std::string &path, std::string &error) {
    shown = path.empty() ? "standard input" : path;
    if (path.empty()) {
        file = stdin;
    } else {
        file = openfile(path, "rb");
        if (file == nullptr) {
            error = "cannot open " + path + ": " + lasterror();
            return false;
        }
        owned = true;
    }
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER length;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &length)) bytes = length.QuadPart;
#else
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) bytes = status.st_size;
    // On Linux fopen can open a directory for reading and the failure would come only at the first
    // read, so it is reported here.
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "cannot read " + shown + ": " + std::strerror(EISDIR);
        return false;
    }
#endif
    return true;
}

// A short count from fread does not yet mean the end, so the loop goes on until length is reached
// or nothing arrives; ferror then tells a failure from the end of the input. Bytes read before a
// failure are still counted in got.
bool inputfile::read(std::uint8_t *data, std::size_t length, std::size_t &got, std::string &error) {
    got = 0;
    while (got < length) {
        const std::size_t n = std::fread(data + got, 1, length - got, file);
        got += n;
        if (n == 0) break;
    }
    if (std::ferror(file)) {
        error = "cannot read " + shown + ": " + lasterror();
        return false;
    }
    return true;
}

outputfile::~outputfile() {
    if (!committed) abandon();
}

// The input must already be open, as its handle is used without a null check.
bool outputfile::open(const std::string &target, const inputfile &input, std::string &error) {
    path = target;
    shown = describe(target);
    if (target.empty()) {
        file = stdout;
        tostdout = true;
        return true;
    }
#ifdef _WIN32
    const std::wstring wide = widen(target);
    // The same file as the input, by volume and file index.
    HANDLE existing = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool device = false;
    // When the target cannot be opened, device stays false and the temporary is tried; a real
    // problem with the path then shows when that is created.
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION a, b;
        HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input.handle())));
        const bool same = GetFileInformationByHandle(existing, &a) && GetFileInformationByHandle(in, &b) &&
                          a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                          a.nFileIndexLow == b.nFileIndexLow;
        device = GetFileType(existing) != FILE_TYPE_DISK;
        CloseHandle(existing);
        if (same) {
            sameasinput = true;
            error = "--out names the input file " + target;
            return false;
        }
    }
    if (device) {
        file = _wfopen(wide.c_str(), L"wb");
        if (file == nullptr) {
            error = "cannot open " + target + ": " + lasterror();
            return false;
        }
        return true;
    }
    catchinterruptions();
    // CREATE_NEW refuses a name that is taken, so an existing file is not overwritten; the next
    // number is tried instead, from 0 to 100, before giving up.
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring name =
            wide + L".kuznechik-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        if (name.size() >= sizeof pending / sizeof pending[0]) {
            error = "cannot write " + target + ": the path is too long";
            return false;
        }
        // Recorded before the file is created, so that there is no moment when it exists and the
        // handler does not know its name.
        wcscpy(pending, name.c_str());
        // FILE_SHARE_DELETE lets the handler delete the file while this handle is still open.
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
            error = "cannot create a file beside " + target + ": " + lasterror();
            clearpending();
            return false;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
        temporary = narrow(name);
        if (file == nullptr) {
            error = "cannot write " + temporary + ": " + lasterror();
            // A successful _open_osfhandle gives the handle to the descriptor, so closing the
            // descriptor closes both; the handle is closed directly only when that step failed.
            if (descriptor >= 0)
                _close(descriptor);
            else
                CloseHandle(handle);
            abandon();
            return false;
        }
        return true;
    }
#else
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    struct stat in;
    // stat follows symbolic links, so a link to the input is caught too.
    if (exists && fstat(fileno(input.handle()), &in) == 0 && sameidentity(existing, in)) {
        sameasinput = true;
        error = "--out names the input file " + target;
        return false;
    }
    // A directory also comes here, and fopen refuses it.
    if (exists && !S_ISREG(existing.st_mode)) {
        file = std::fopen(target.c_str(), "wb");
        if (file == nullptr) {
            error = "cannot open " + target + ": " + lasterror();
            return false;
        }
        return true;
    }
    // The temporary: .NAME.XXXXXX beside the named file, made with mkstemp.
    const std::size_t slash = target.rfind('/');
    // For out/a.bin the folder is "out/", the base "a.bin" and the pattern "out/.a.bin.XXXXXX".
    // Staying in the same folder keeps both names on one file system, which rename requires.
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string pattern = folder + "." + base + ".XXXXXX";
    if (pattern.size() >= sizeof pending) {
        error = "cannot write " + target + ": the path is too long";
        return false;
    }
    catchinterruptions();
    // mkstemp fills in the X characters inside pending itself, so the handler has the final name
    // without a further copy.
    std::memcpy(pending, pattern.c_str(), pattern.size() + 1);
    const int descriptor = mkstemp(pending);
    if (descriptor < 0) {
        error = "cannot create a file beside " + target + ": " + lasterror();
        clearpending();
        return false;
    }
    temporary = pending;
    // The mode a new file would get, or the mode of the file it replaces.
    mode_t mode;
    // mkstemp creates the file with mode 0600, so the mode is set explicitly. The mask 07777 drops
    // the file type: 0100644 becomes 0644.
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(descriptor, mode);
    file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = "cannot write " + temporary + ": " + lasterror();
        close(descriptor);
        abandon();
        return false;
    }
    return true;
#endif
}

// Success means that stdio took the bytes; an error that shows up later, when they leave its
// buffer, is caught in commit.
bool outputfile::write(const std::uint8_t *data, std::size_t length, std::string &error) {
    if (length == 0) return true;
    if (std::fwrite(data, 1, length, file) != length) {
        error = "cannot write to " + shown + ": " + lasterror();
        return false;
    }
#ifdef __linux__
    // Start writing a temporary to disk as it grows, so that the sync at
    // the end waits for its last part only (for 256 MiB on this machine the
    // final sync took 0.15 s instead of about 0.7).
    if (!temporary.empty()) {
        written += length;
        // The step is 8 MiB: with writes of 1 MiB, the eighth starts the range from 0 to 8 MiB.
        // fflush comes first because the kernel cannot write what is still in the stdio buffer.
        // The result of sync_file_range is ignored, as fsync in commit still decides.
        if (written - flushed >= (8u << 20) && std::fflush(file) == 0) {
            sync_file_range(fileno(file), static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                            SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
    }
#endif
    return true;
}

// Standard output is flushed but left open, and stays marked committed even on failure, as there
// is nothing to remove.
bool outputfile::commit(std::string &error) {
    committed = true;
    if (tostdout) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error = "cannot write to standard output: " + lasterror();
            return false;
        }
        return true;
    }
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    // The sync comes before the rename, so that a crash cannot leave the new name on incomplete
    // data. Direct outputs skip it, since devices and pipes may not support it.
    if (ok && !temporary.empty()) {
#ifdef _WIN32
        ok = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
#else
        ok = fsync(fileno(file)) == 0;
#endif
    }
    // The message is built before fclose, which could replace the system's error code.
    if (!ok) error = "cannot write to " + shown + ": " + lasterror();
    const bool closed = std::fclose(file) == 0;
    // The stream is gone even when fclose fails, so abandon must not close it again.
    file = nullptr;
    if (ok && !closed) {
        ok = false;
        error = "cannot write to " + shown + ": " + lasterror();
    }
    if (ok && !temporary.empty()) {
#ifdef _WIN32
        ok = MoveFileExW(widen(temporary).c_str(), widen(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
        if (!ok) error = "cannot replace " + path + ": " + lasterror();
    }
    if (!ok) {
        // Lets abandon remove the temporary; the destructor's later call then finds nothing left
        // to do.
        committed = false;
        abandon();
        return false;
    }
    // Cleared only after the rename, so an interruption before it still removes the temporary.
    clearpending();
    temporary.clear();
    return true;
}

// Can be called repeatedly, as it resets what it releases. A direct output is closed, but its path
// is not deleted.
void outputfile::abandon() {
    if (tostdout) return;
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    if (!temporary.empty()) {
#ifdef _WIN32
        DeleteFileW(widen(temporary).c_str());
#else
        unlink(temporary.c_str());
#endif
        clearpending();
        temporary.clear();
    }
}

}  // namespace host
