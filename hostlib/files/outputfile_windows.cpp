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
#include "hostlib/files/systemcalls.h"
#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

HANDLE handleof(nativehandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The full path of wide, so that the temporary and the rename do not
// depend on the current folder; empty on failure.
std::wstring makefullpath(const std::wstring &wide) {
    const DWORD length = syscalls->getfullpathname(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return {};
    std::wstring full(length, L'\0');
    const DWORD used = syscalls->getfullpathname(wide.c_str(), length, full.data(), nullptr);
    if (used == 0 || used >= length) return {};
    full.resize(used);
    return full;
}

// The path of the file an open handle names, symbolic links resolved;
// empty when the system does not say.
std::wstring resolvepath(HANDLE handle) {
    const DWORD length = syscalls->getfinalpathnamebyhandle(handle, nullptr, 0, VOLUME_NAME_DOS);
    if (length == 0) return {};
    std::wstring path(length, L'\0');
    const DWORD used = syscalls->getfinalpathnamebyhandle(handle, path.data(), length, VOLUME_NAME_DOS);
    if (used == 0 || used >= length) return {};
    path.resize(used);
    return path;
}

// Marks the temporary to be deleted when its handle closes, or takes the
// mark off.
bool setdeleteonclose(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return syscalls->setfileinformationbyhandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

fileidentity identityof(HANDLE handle) {
    fileidentity identity;
    BY_HANDLE_FILE_INFORMATION information;
    if (syscalls->getfiletype(handle) != FILE_TYPE_DISK || !syscalls->getfileinformationbyhandle(handle, &information))
        return identity;
    identity.device = information.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.known = true;
    return identity;
}

// Opens path to read its facts only, following links; INVALID_HANDLE_VALUE
// when it cannot.
HANDLE openfacts(const std::wstring &path) {
    return syscalls->createfile(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    if (syscalls->setfileinformationbyhandle(handleof(handle), FileRenameInfo, rename,
                                             static_cast<DWORD>(buffer.size())))
        return true;
    syscalls->closehandle(handleof(handle));
    handle = nohandle;
    return syscalls->movefileex(widen(place.temporary).c_str(), target.c_str(),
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
        const bool disk = syscalls->getfiletype(existing) == FILE_TYPE_DISK;
        BY_HANDLE_FILE_INFORMATION information;
        const bool known = disk && syscalls->getfileinformationbyhandle(existing, &information);
        facts.identity = identityof(existing);
        facts.kind = !disk                                                                     ? targetkind::stream
                     : known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? targetkind::folder
                                                                                               : targetkind::regular;
        facts.writeprotected = known && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        // A symbolic link is followed: its target is what gets replaced.
        const std::wstring resolved = disk ? resolvepath(existing) : std::wstring();
        syscalls->closehandle(existing);
        if (!resolved.empty()) target = resolved;
    } else {
        // Nothing there is the usual case; anything else that kept the
        // look from it is the system's failure.
        const DWORD code = GetLastError();
        if (causeofcode(code) != cause::notfound && causeofcode(code) != cause::badpath)
            return failsystem("cannot create", place.shown);
        // A folder that does not exist is the user's to mend, not the
        // system's failure.
        const std::size_t separator = target.find_last_of(L"\\/");
        const DWORD folder = separator == std::wstring::npos
                                 ? INVALID_FILE_ATTRIBUTES
                                 : syscalls->getfileattributes(target.substr(0, separator + 1).c_str());
        const DWORD looked = folder == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        if (folder == INVALID_FILE_ATTRIBUTES && separator != std::wstring::npos &&
            causeofcode(looked) != cause::notfound && causeofcode(looked) != cause::badpath)
            return failsystem("cannot create", place.shown);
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
    HANDLE opened = syscalls->createfile(widen(place.name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return failsystem("cannot open", place.shown);
    handle = reinterpret_cast<nativehandle>(opened);
    return {};
}

status createtemporary(outputplace &place, nativehandle &handle) {
    const std::size_t separator = place.name.find_last_of("\\/");
    const std::string folder = separator == std::string::npos ? std::string() : place.name.substr(0, separator + 1);
    const std::string own = folder + leftovername(place.name);
    // What a killed job left; a living job's temporary refuses deletion.
    syscalls->deletefile(widen(own).c_str());
    for (int attempt = 0;; ++attempt) {
        std::uint8_t random[6];
        if (status result = randombytes(random, sizeof random); !result) return result;
        const std::string name = attempt == 0 ? own : folder + ".kz" + formathex(random, sizeof random) + ".tmp";
        place.entry = registertemporary(-1, name.c_str());
        HANDLE opened = syscalls->createfile(widen(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        if (!syscalls->writefile(handleof(handle), data + done, part, &put, nullptr)) {
            // A pipe whose reader has closed its end gives ERROR_NO_DATA,
            // ERROR_BROKEN_PIPE or ERROR_PIPE_NOT_CONNECTED: readergone.
            return failsystem("cannot write", shown);
        }
        if (put == 0)
            return failure(fault::systemerror, cause::ioerror, "cannot write " + shown + ": the system took no bytes");
        done += put;
    }
    return {};
}

void startwriteback(nativehandle, unsigned long long, unsigned long long) {}

status synctemporary(const outputplace &place, nativehandle handle) {
    if (!syscalls->flushfilebuffers(handleof(handle))) return failsystem("cannot write", place.shown);
    return {};
}

status placetemporary(outputplace &place, nativehandle &handle) {
    // A read-only file is replaced only when forced (the policy asked);
    // the rename cannot replace it while the attribute is set.
    const std::wstring target = widen(place.name);
    const DWORD attributes = syscalls->getfileattributes(target.c_str());
    if (place.refuseexisting && attributes != INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_EXISTS);
        return failsystem("cannot create", place.shown);
    }
    if (place.keeptime) {
        FILETIME time;
        const auto ticks = static_cast<std::uint64_t>(place.source.seconds);
        time.dwLowDateTime = static_cast<DWORD>(ticks);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        if (!syscalls->setfiletime(handleof(handle), nullptr, nullptr, &time))
            return failsystem("cannot write", place.shown);
    }
    if (!setdeleteonclose(handleof(handle), false)) return failsystem("cannot write", place.shown);
    if (place.force && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        syscalls->setfileattributes(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!renameover(place, handle)) {
        const status result = failsystem("cannot replace", place.shown);
        if (handle != nohandle) setdeleteonclose(handleof(handle), true);
        return result;
    }
    forgettemporary(place.entry);
    place.entry = -1;
    place.temporary.clear();
    place.replaced = attributes != INVALID_FILE_ATTRIBUTES;
    return {};
}

// The rename through the handle is written through by the file system;
// there is no folder to sync on Windows, so none fails.
status syncfolder(const outputplace &) { return {}; }

void unnameoutput(const outputplace &place) { syscalls->deletefile(widen(place.name).c_str()); }

nativehandle holdfolder(const outputplace &) { return nohandle; }

status syncheldfolder(nativehandle, const std::string &) { return {}; }

void removetemporary(outputplace &place) {
    if (!place.temporary.empty()) syscalls->deletefile(widen(place.temporary).c_str());
    place.temporary.clear();
    forgettemporary(place.entry);
    place.entry = -1;
}

bool closehandle(nativehandle handle) { return syscalls->closehandle(handleof(handle)) != 0; }

sourcefacts describesource(nativehandle handle) {
    sourcefacts facts;
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == nohandle || syscalls->getfiletype(handleof(handle)) != FILE_TYPE_DISK ||
        !syscalls->getfileinformationbyhandle(handleof(handle), &information) ||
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
    syscalls->closehandle(opened);
    return identity;
}

nativehandle handleofinput(const inputfile &input) { return input.handle(); }

// Windows has no paths that name a process's descriptors.
nativehandle namedescriptor(const std::string &) { return nohandle; }

nativehandle standardoutput() {
    if (wasclosed(1)) return nohandle;
    const intptr_t handle = _get_osfhandle(_fileno(stdout));
    return handle == -1 ? nohandle : static_cast<nativehandle>(handle);
}

bool isterminal(nativehandle handle) {
    DWORD consolemode;
    return syscalls->getconsolemode(handleof(handle), &consolemode) != 0;
}

}  // namespace kuznechik::host
