// Key files on Windows: read and created through file handles, so that no
// stdio buffer holds a copy of the key; a new key file gets an access list
// that lets its owner alone use it.
#include <kuznechik/host/files.h>
#include <windows.h>

#include <vector>

#include "hostlib/files/keyfile.h"
#include "hostlib/files/systemcalls.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// Reads until limit bytes or the end (a pipe whose writer closed is an
// end too); false with GetLastError on an error.
bool readupto(HANDLE handle, std::uint8_t *text, std::size_t limit, std::size_t &length) {
    length = 0;
    while (length < limit) {
        DWORD got = 0;
        if (!syscalls->readfile(handle, text + length, static_cast<DWORD>(limit - length), &got, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE;
        if (got == 0) break;
        length += got;
    }
    return true;
}

// The kind of failure an error opening a path the user gave is: one that
// does not exist or is barred to them is bad input; anything else (no
// handles left, an I/O error) is the system's.
fault faultofopen(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_ACCESS_DENIED:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
            return fault::badinput;
        default:
            return fault::systemerror;
    }
}

// Security attributes whose access list grants the current user everything
// and nobody else anything, inheriting nothing from the folder: marked
// protected, so that creating the file merges none of the folder's
// inheritable entries in, and later changes to the folder's list do not
// reach it. (Setting the list again after creation gains nothing on
// Windows and under Wine widens the file's Unix mode to the group; Wine's
// SetSecurityInfo even merges the folder's entries back in.)
class owneronly {
public:
    bool make() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        const bool known = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        syscalls->closehandle(token);
        if (!known) return false;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        const DWORD aclsize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        acl.resize(aclsize);
        PACL list = reinterpret_cast<PACL>(acl.data());
        if (!InitializeAcl(list, aclsize, ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        return true;
    }
    SECURITY_ATTRIBUTES *get() { return &attributes; }

private:
    std::vector<unsigned char> user;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

}  // namespace

status readkeytext(const std::string &path, const std::string &name, std::uint8_t *text, std::size_t limit,
                   std::size_t &length, std::string *) {
    length = 0;
    const bool standardinput = path == "-";
    if (standardinput && wasclosed(0))
        return failure(fault::badinput, cause::streamclosed, "the key file is standard input, which is closed");
    const std::wstring wide = widen(path);
    HANDLE handle = standardinput ? GetStdHandle(STD_INPUT_HANDLE)
                                  : syscalls->createfile(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        const DWORD error = GetLastError();
        const std::string reason = lasterror();
        const DWORD attributes = standardinput ? INVALID_FILE_ATTRIBUTES : syscalls->getfileattributes(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return failure(fault::badinput, cause::isfolder, "the key file " + name + " is a folder");
        return failure(faultofopen(error), causeofcode(error), "cannot open the key file " + name + ": " + reason);
    }
    status result;
    if (!readupto(handle, text, limit, length)) {
        const DWORD code = GetLastError();
        const std::string reason = lasterror();
        result = failure(faultofopen(code), causeofcode(code), "cannot read the key file " + name + ": " + reason);
    }
    if (!standardinput) syscalls->closehandle(handle);
    return result;
}

status writenewkeyfile(const std::string &path, const std::uint8_t *key, std::size_t length) {
    owneronly security;
    if (!security.make()) {
        const cause why = lastcause();
        return failure(fault::systemerror, why, "cannot create " + path + ": " + lasterror());
    }
    const std::wstring wide = widen(path);
    HANDLE handle = syscalls->createfile(wide.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return failure(fault::badinput, cause::exists, path + " exists; keygen never replaces a file");
        return failure(fault::systemerror, causeofcode(code), "cannot create " + path + ": " + lasterror());
    }
    // All length bytes, however many each write takes.
    bool ok = true;
    cause why = cause::none;
    std::string reason;
    for (DWORD done = 0; ok && done < length;) {
        DWORD written = 0;
        ok = syscalls->writefile(handle, key + done, static_cast<DWORD>(length - done), &written, nullptr) != 0;
        if (!ok) {
            why = lastcause();
            reason = lasterror();
        } else if (written == 0) {
            ok = false;
            why = cause::ioerror;
            reason = "the system took no bytes";
        }
        done += written;
    }
    if (ok && !syscalls->flushfilebuffers(handle)) {
        ok = false;
        why = lastcause();
        reason = lasterror();
    }
    const bool closed = syscalls->closehandle(handle) != 0;
    if (!ok || !closed) {
        if (ok) {
            why = lastcause();
            reason = lasterror();
        }
        syscalls->deletefile(wide.c_str());
        return failure(fault::systemerror, why, "cannot write " + path + ": " + reason);
    }
    return {};
}

}  // namespace kuznechik::host
