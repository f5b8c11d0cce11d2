// Every system call of the files layer (input, output and key files), one
// table per system: the real calls by default, and a test may put a table
// of its own in place to fail any one of them on demand, as SQLite's tests
// do through its table of system calls. Each call is one call through a
// pointer (syscalls), nothing more.
#ifndef KUZNECHIK_HOSTLIB_SYSTEMCALLS_H
#define KUZNECHIK_HOSTLIB_SYSTEMCALLS_H

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#endif

namespace kuznechik::host {

#ifdef _WIN32

struct systemcalls {
    HANDLE(WINAPI *createfile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *readfile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *writefile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *closehandle)(HANDLE);
    BOOL(WINAPI *flushfilebuffers)(HANDLE);
    BOOL(WINAPI *setfileinformationbyhandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    BOOL(WINAPI *getfileinformationbyhandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
    DWORD(WINAPI *getfiletype)(HANDLE);
    BOOL(WINAPI *getfilesizeex)(HANDLE, PLARGE_INTEGER);
    DWORD(WINAPI *getfinalpathnamebyhandle)(HANDLE, LPWSTR, DWORD, DWORD);
    DWORD(WINAPI *getfullpathname)(LPCWSTR, DWORD, LPWSTR, LPWSTR *);
    DWORD(WINAPI *getfileattributes)(LPCWSTR);
    BOOL(WINAPI *setfileattributes)(LPCWSTR, DWORD);
    BOOL(WINAPI *setfiletime)(HANDLE, const FILETIME *, const FILETIME *, const FILETIME *);
    BOOL(WINAPI *movefileex)(LPCWSTR, LPCWSTR, DWORD);
    BOOL(WINAPI *deletefile)(LPCWSTR);
    BOOL(WINAPI *getconsolemode)(HANDLE, LPDWORD);
};

#else

struct systemcalls {
    int (*open)(int folder, const char *path, int flags, mode_t mode);  // openat
    ssize_t (*read)(int, void *, size_t);
    ssize_t (*write)(int, const void *, size_t);
    int (*close)(int);
    int (*fstat)(int, struct stat *);
    int (*fstatat)(int, const char *, struct stat *, int);
    ssize_t (*readlinkat)(int, const char *, char *, size_t);
    int (*fcntl)(int descriptor, int command, int argument);
    int (*flock)(int, int);
    int (*linkat)(int, const char *, int, const char *, int);
    int (*renameat)(int, const char *, int, const char *);
    int (*unlinkat)(int, const char *, int);
    int (*fchmod)(int, mode_t);
    int (*futimens)(int, const struct timespec[2]);
    int (*syncfilerange)(int, off_t, off_t, unsigned int);
    int (*fdatasync)(int);
    int (*fsync)(int);
    int (*poll)(struct pollfd *, nfds_t, int);
    int (*isatty)(int);
    mode_t (*umask)(mode_t);
};

// Calls call again while it fails with EINTR: a signal that interrupts a
// call is no failure of it. (close is never called again: Linux has closed
// the descriptor whatever it says.)
template <typename function>
auto uninterrupted(function call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

#endif

// The real calls, and the table every call goes through.
extern const systemcalls realcalls;
extern const systemcalls *syscalls;

// Puts table in place of the real calls (null: the real ones again), for a
// test, while no other thread makes a call of the files layer.
void replacesystemcalls(const systemcalls *table);

}  // namespace kuznechik::host

#endif
