// The steps of an output file on Windows. A temporary is a file beside the
// output with a short name, marked to be deleted when its handle closes,
// so that a process that dies in any way leaves nothing; it is flushed,
// the mark taken off and renamed over the file through the same handle.
// Its path is also registered with the fault guard for Ctrl+C. A process
// killed between the file's creation and its mark leaves it: its name is
// the output's own (leftovername), and it is opened without sharing its
// deletion, so that the next job on the output deletes it only once no
// process holds it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostlib/files/outputsystem.h"
#include "hostlib/system/faults.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

HANDLE handleof(nativehandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The full path of wide, so that the temporary and the rename do not
// depend on the current folder; empty on failure.
std::wstring makefullpath(const std::wstring &wide) {
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return {};
    std::wstring full(length, L'\0');
    const DWORD used = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (used == 0 || used >= length) return {};
    full.resize(used);
    return full;
}

// The path of the file an open handle names, symbolic links resolved;
// empty when the system does not say.
std::wstring resolvepath(HANDLE handle) {
    const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, VOLUME_NAME_DOS);
    if (length == 0) return {};
    std::wstring path(length, L'\0');
    const DWORD used = GetFinalPathNameByHandleW(handle, path.data(), length, VOLUME_NAME_DOS);
    if (used == 0 || used >= length) return {};
    path.resize(used);
    return path;
}

// Marks the temporary to be deleted when its handle closes, or takes the
// mark off.
bool setdeleteonclose(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

fileidentity identityof(HANDLE handle) {
    fileidentity identity;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information)) return identity;
    identity.device = information.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.known = true;
    return identity;
}

// Opens path to read its facts only, following links; INVALID_HANDLE_VALUE
// when it cannot.
HANDLE openfacts(const std::wstring &path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Renames the flushed temporary over place's file through its handle, or
// by path where the filesystem cannot (closing the handle first).
bool renameover(outputplace &place, nativehandle &handle) {
    const std::wstring target = widen(place.name);
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    FILE_RENAME_INFO *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, target.data(), bytes);
    if (SetFileInformationByHandle(handleof(handle), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return true;
    CloseHandle(handleof(handle));
    handle = nohandle;
    return MoveFileExW(widen(place.temporary).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

status failsystem(const std::string &what, const std::string &shown) {
    const cause reason = lastcause();
    return failure(fault::systemerror, reason, what + " " + shown + ": " + lasterror());
}

status findoutput(const std::string &path, outputplace &place, outputfacts &facts) {
    const std::wstring wide = widen(path);
    std::wstring target = makefullpath(wide);
    if (target.empty()) return failsystem("cannot create", place.shown);
    HANDLE existing = openfacts(wide);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
        BY_HANDLE_FILE_INFORMATION information;
        const bool known = disk && GetFileInformationByHandle(existing, &information);
        facts.identity = identityof(existing);
        facts.kind = !disk ? outputkind::stream
                     : known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? outputkind::folder
                                                                                             : outputkind::regular;
        facts.writeprotected = known && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        // A symbolic link is followed: its target is what gets replaced.
        const std::wstring resolved = disk ? resolvepath(existing) : std::wstring();
        CloseHandle(existing);
        if (!resolved.empty()) target = resolved;
    } else {
        // A folder that does not exist is the user's to mend, not the
        // system's failure.
        const std::size_t separator = target.find_last_of(L"\\/");
        const DWORD folder = separator == std::wstring::npos
                                 ? INVALID_FILE_ATTRIBUTES
                                 : GetFileAttributesW(target.substr(0, separator + 1).c_str());
        if (separator != std::wstring::npos &&
            (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            status result = failsystem("cannot create", place.shown);
            result.kind = fault::badinput;
            return result;
        }
    }
    place.name = narrow(target);
    return {};
}

status openstream(outputplace &place, nativehandle &handle, bool &regular) {
    regular = false;
    HANDLE opened = CreateFileW(widen(place.name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failsystem("cannot open", place.shown);
    handle = reinterpret_cast<nativehandle>(opened);
    return {};
}

status createtemporary(outputplace &place, nativehandle &handle) {
    const std::size_t separator = place.name.find_last_of("\\/");
    const std::string folder = separator == std::string::npos ? std::string() : place.name.substr(0, separator + 1);
    const std::string own = folder + leftovername(place.name);
    // What a killed job left; a living job's temporary refuses deletion.
    DeleteFileW(widen(own).c_str());
    for (int attempt = 0;; ++attempt) {
        std::uint8_t random[6];
        if (status result = randombytes(random, sizeof random); !result) return result;
        const std::string name = attempt == 0 ? own : folder + ".kz" + formathex(random, sizeof random) + ".tmp";
        place.entry = registertemporary(-1, name.c_str());
        HANDLE opened = CreateFileW(widen(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            handle = reinterpret_cast<nativehandle>(opened);
            place.temporary = name;
            // Without the mark (a filesystem that refuses it)
            // removetemporary still removes the file, and the next job on
            // the output what a kill left.
            setdeleteonclose(opened, true);
            return {};
        }
        const DWORD code = GetLastError();
        forgettemporary(place.entry);
        place.entry = -1;
        if (code != ERROR_FILE_EXISTS || attempt == 8) {
            SetLastError(code);
            return failsystem("cannot create", place.shown);
        }
    }
}

status writehandle(nativehandle handle, const std::uint8_t *data, std::size_t length, const std::string &shown) {
    std::size_t done = 0;
    while (done < length) {
        const DWORD part = static_cast<DWORD>(length - done < (1u << 30) ? length - done : (1u << 30));
        DWORD put = 0;
        if (!WriteFile(handleof(handle), data + done, part, &put, nullptr)) {
            // A pipe whose reader has closed its end gives ERROR_NO_DATA,
            // ERROR_BROKEN_PIPE or ERROR_PIPE_NOT_CONNECTED: readergone.
            return failsystem("cannot write", shown);
        }
        if (put == 0) return failure(fault::systemerror, cause::ioerror, "cannot write " + shown + ": the system took no bytes");
        done += put;
    }
    return {};
}

void startwriteback(nativehandle, unsigned long long, unsigned long long) {}

status synctemporary(const outputplace &place, nativehandle handle) {
    if (!FlushFileBuffers(handleof(handle))) return failsystem("cannot write", place.shown);
    return {};
}

status placetemporary(outputplace &place, nativehandle &handle) {
    // A read-only file is replaced only when forced (the policy asked);
    // the rename cannot replace it while the attribute is set.
    const std::wstring target = widen(place.name);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (place.refuseexisting && attributes != INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_EXISTS);
        return failsystem("cannot create", place.shown);
    }
    if (place.keeptime) {
        FILETIME time;
        const auto ticks = static_cast<std::uint64_t>(place.source.seconds);
        time.dwLowDateTime = static_cast<DWORD>(ticks);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        if (!SetFileTime(handleof(handle), nullptr, nullptr, &time)) return failsystem("cannot write", place.shown);
    }
    if (!setdeleteonclose(handleof(handle), false)) return failsystem("cannot write", place.shown);
    if (place.force && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!renameover(place, handle)) {
        const status result = failsystem("cannot replace", place.shown);
        if (handle != nohandle) setdeleteonclose(handleof(handle), true);
        return result;
    }
    forgettemporary(place.entry);
    place.entry = -1;
    place.temporary.clear();
    return {};
}

// The rename through the handle is written through by the file system;
// there is no folder to sync on Windows.
status syncfolder(const outputplace &) { return {}; }

nativehandle holdfolder(const outputplace &) { return nohandle; }

status syncheldfolder(nativehandle, const std::string &) { return {}; }

void removetemporary(outputplace &place) {
    if (!place.temporary.empty()) DeleteFileW(widen(place.temporary).c_str());
    place.temporary.clear();
    forgettemporary(place.entry);
    place.entry = -1;
}

bool closehandle(nativehandle handle) { return CloseHandle(handleof(handle)) != 0; }

sourcefacts describesource(nativehandle handle) {
    sourcefacts facts;
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == nohandle || GetFileType(handleof(handle)) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handleof(handle), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return facts;
    facts.regular = true;
    facts.seconds = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                              information.ftLastWriteTime.dwLowDateTime);
    return facts;
}

fileidentity identifyhandle(nativehandle handle) {
    if (handle == nohandle) return {};
    return identityof(handleof(handle));
}

fileidentity identifypath(const std::string &path) {
    HANDLE opened = openfacts(widen(path));
    if (opened == INVALID_HANDLE_VALUE) return {};
    const fileidentity identity = identityof(opened);
    CloseHandle(opened);
    return identity;
}

nativehandle handleofinput(const inputfile &input) {
    return static_cast<nativehandle>(_get_osfhandle(_fileno(static_cast<std::FILE *>(input.handle()))));
}

// Windows has no paths that name a process's descriptors.
nativehandle namedescriptor(const std::string &) { return nohandle; }

nativehandle standardoutput() {
    if (wasclosed(1)) return nohandle;
    const intptr_t handle = _get_osfhandle(_fileno(stdout));
    return handle == -1 ? nohandle : static_cast<nativehandle>(handle);
}

bool isterminal(nativehandle handle) {
    DWORD consolemode;
    return GetConsoleMode(handleof(handle), &consolemode) != 0;
}

}  // namespace kuznechik::host
