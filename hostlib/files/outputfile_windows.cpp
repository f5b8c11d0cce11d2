// Output files on Windows. A file is written to a temporary in its folder
// that is marked to be deleted when its handle closes, so that a process
// that dies in any way leaves nothing; commit syncs it, takes the mark off
// and renames it over the file through the same handle. The temporary's
// path is also registered for the Ctrl+C handler.
#include <fcntl.h>
#include <io.h>
#include <kuznechik/host/files.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostlib/system/faults.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

struct outputfile::state {
    HANDLE handle = INVALID_HANDLE_VALUE;  // where the bytes go
    bool owned = false;                    // whether handle is closed here (not standard output)
    bool direct = false;                   // standard output, a pipe or a device, written to directly
    bool injob = false;                    // beginjob has been called, endjob not yet
    bool committed = false;
    std::wstring target;     // the full path of the file to replace
    std::wstring temporary;  // the full path of the temporary, empty when there is none
    std::string shown;       // the path as messages show it
};

namespace {

status failwith(const std::string &what, const std::string &shown) {
    return failure(fault::systemerror, what + " " + shown + ": " + lasterror());
}

HANDLE handleof(std::FILE *file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// Whether the open file handle is the input, by volume and file index.
bool isinput(HANDLE handle, const inputfile *input) {
    if (input == nullptr || input->handle() == nullptr || GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    HANDLE in = handleof(static_cast<std::FILE *>(input->handle()));
    return GetFileInformationByHandle(handle, &a) && GetFileInformationByHandle(in, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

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

// Creates the temporary beside s.target with a short random name,
// exclusively, marked to vanish with its handle.
status createtemporary(outputfile::state &s) {
    const std::size_t separator = s.target.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? std::wstring() : s.target.substr(0, separator + 1);
    for (int attempt = 0;; ++attempt) {
        std::uint8_t random[6];
        if (status result = randombytes(random, sizeof random); !result) return result;
        const std::wstring name = folder + L".kz" + widen(formathex(random, sizeof random)) + L".tmp";
        const std::string registered = narrow(name);
        settemporary(-1, registered.c_str());
        s.handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.handle != INVALID_HANDLE_VALUE) {
            s.owned = true;
            s.temporary = name;
            // Without the mark (a filesystem that refuses it) the handler
            // and abandon still remove the file.
            setdeleteonclose(s.handle, true);
            return {};
        }
        const DWORD code = GetLastError();
        cleartemporary();
        if (code != ERROR_FILE_EXISTS || attempt == 8) {
            SetLastError(code);
            return failwith("cannot create", s.shown);
        }
    }
}

status openstandardoutput(outputfile::state &s, const inputfile *input) {
    if (wasclosed(1)) return failure(fault::systemerror, "standard output is closed");
    s.handle = handleof(stdout);
    if (s.handle == INVALID_HANDLE_VALUE) return failure(fault::systemerror, "standard output is closed");
    if (isinput(s.handle, input)) return failure(fault::badinput, "standard output names the input file");
    s.direct = true;
    return {};
}

// Opens a device or a pipe to be written directly.
status opendirect(outputfile::state &s, const std::wstring &wide) {
    s.handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.handle == INVALID_HANDLE_VALUE) return failwith("cannot open", s.shown);
    s.owned = true;
    s.direct = true;
    return {};
}

status openpath(outputfile::state &s, const std::string &path, const inputfile *input) {
    const std::wstring wide = widen(path);
    s.target = makefullpath(wide);
    if (s.target.empty()) return failwith("cannot create", s.shown);
    HANDLE existing =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool same = isinput(existing, input);
        const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
        BY_HANDLE_FILE_INFORMATION information;
        const bool folder = disk && GetFileInformationByHandle(existing, &information) &&
                            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A symbolic link is followed: its target is what gets replaced.
        const std::wstring resolved = disk ? resolvepath(existing) : std::wstring();
        CloseHandle(existing);
        if (same) return failure(fault::badinput, "the output " + path + " names the input file");
        if (folder) return failure(fault::systemerror, "cannot write " + s.shown + ": " + errortext(EISDIR));
        if (!disk) return opendirect(s, wide);
        if (!resolved.empty()) s.target = resolved;
    }
    return createtemporary(s);
}

// Renames the synced temporary over s.target through its handle, or by
// path where the filesystem cannot; false with the system's reason.
bool replacetarget(outputfile::state &s) {
    const std::size_t bytes = s.target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    FILE_RENAME_INFO *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, s.target.data(), bytes);
    if (SetFileInformationByHandle(s.handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) return true;
    CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    s.owned = false;
    return MoveFileExW(s.temporary.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

status finishtemporary(outputfile::state &s) {
    if (!FlushFileBuffers(s.handle)) return failwith("cannot write", s.shown);
    if (!setdeleteonclose(s.handle, false)) return failwith("cannot write", s.shown);
    if (!replacetarget(s)) {
        const status result = failwith("cannot replace", s.shown);
        DeleteFileW(s.temporary.c_str());
        return result;
    }
    cleartemporary();
    s.temporary.clear();
    return {};
}

}  // namespace

outputfile::outputfile() : s(std::make_unique<state>()) {}

outputfile::~outputfile() {
    if (!s->committed) abandon();
}

status outputfile::open(const std::string &path, const inputfile *input, bool) {
    abandon();
    s = std::make_unique<state>();
    s->shown = path == "-" ? "standard output" : path;
    const status result = path == "-" ? openstandardoutput(*s, input) : openpath(*s, path, input);
    if (!result) {
        abandon();
        return result;
    }
    beginjob();
    s->injob = true;
    return {};
}

status outputfile::write(const std::uint8_t *data, std::size_t length) {
    if (s->handle == INVALID_HANDLE_VALUE)
        return failure(fault::systemerror, "cannot write " + s->shown + ": " + errortext(EBADF));
    std::size_t done = 0;
    while (done < length) {
        const DWORD part = static_cast<DWORD>(length - done < (1u << 30) ? length - done : (1u << 30));
        DWORD put = 0;
        if (!WriteFile(s->handle, data + done, part, &put, nullptr)) return failwith("cannot write", s->shown);
        if (put == 0) return failure(fault::systemerror, "cannot write " + s->shown + ": the system took no bytes");
        done += put;
    }
    return {};
}

status outputfile::commit() {
    if (s->committed) return {};
    if (s->handle == INVALID_HANDLE_VALUE)
        return failure(fault::systemerror, "cannot write " + s->shown + ": " + errortext(EBADF));
    status result;
    if (!s->direct) result = finishtemporary(*s);
    if (result && s->owned) {
        const bool closed = CloseHandle(s->handle) != 0;
        s->handle = INVALID_HANDLE_VALUE;
        s->owned = false;
        if (!closed && s->direct) result = failwith("cannot write", s->shown);
    }
    if (!result) {
        abandon();
        return result;
    }
    abandon();  // ends the job; nothing is left to remove
    s->committed = true;
    return {};
}

void outputfile::abandon() {
    // Closing the temporary's handle deletes it (the mark); DeleteFileW
    // covers a filesystem that refused the mark.
    if (s->owned && s->handle != INVALID_HANDLE_VALUE) CloseHandle(s->handle);
    s->handle = INVALID_HANDLE_VALUE;
    s->owned = false;
    if (!s->temporary.empty()) {
        DeleteFileW(s->temporary.c_str());
        cleartemporary();
        s->temporary.clear();
    }
    if (s->injob) endjob();
    s->injob = false;
}

bool outputfile::streaming() const { return s->direct; }

bool outputfile::terminal() const {
    DWORD consolemode;
    return s->direct && s->handle != INVALID_HANDLE_VALUE && GetConsoleMode(s->handle, &consolemode) != 0;
}

}  // namespace kuznechik::host
