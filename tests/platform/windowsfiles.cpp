// The host library's files on Windows, run under Wine (GoogleTest does not
// build for Windows): every handle of an output closed however it ends, on
// each kind of target, counted with GetProcessHandleCount; and a new key
// file's access list, protected from its folder's and granting its owner
// alone; two outputs open at once in a guarded process, the process ended
// during the second. Usage: windowsfiles FOLDER (it works in a new folder
// inside, removed at the end). The exit code is the verdict; the last line
// says "N passed, M failed".
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <kuznechik/host/files.h>
#include <kuznechik/host/system.h>

namespace host = kuznechik::host;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string &what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// The handles the process holds. Wine's GetProcessHandleCount says 0
// always; there every handle value up to 2^12 is tried instead, which
// finds the same handles (the handle table hands out the lowest free
// values first).
DWORD counthandles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    DWORD flags = 0;
    for (std::uintptr_t value = 4; value < (1u << 12); value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    return count;
}

// The names in folder, "." and ".." left out.
std::vector<std::string> listfolder(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

void writefile(const std::string &path, const std::string &text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string readfile(const std::string &path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[256];
    DWORD got = 0;
    const bool read = file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return read ? std::string(buffer, got) : std::string();
}

// The two ends a pipe target offers the output: one for the look at what
// the path is, one for the stream itself.
struct pipeserver {
    HANDLE ends[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    void open(const std::string &name) {
        for (HANDLE &end : ends)
            end = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    }
    bool opened() const { return ends[0] != INVALID_HANDLE_VALUE && ends[1] != INVALID_HANDLE_VALUE; }
    void close() {
        for (HANDLE &end : ends)
            if (end != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(end, INVALID_HANDLE_VALUE));
    }
};

// One output's life ended each way, on each kind of target that exists on
// Windows (every temporary is named here): the process holds as many
// handles afterwards as before, and no temporary is left beside the file.
// A write fails on a file when the bytes to write lie in memory that
// cannot be read (the system refuses the call), on a pipe when its reader
// has gone.
void checkhandles(const std::string &folder) {
    char *noaccess = static_cast<char *>(VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    check(noaccess != nullptr, "VirtualAlloc of memory that cannot be read");
    const std::string pipename = "\\\\.\\pipe\\kuznechik-windowsfiles-" + std::to_string(GetCurrentProcessId());
    for (const std::string target : {"new file", "existing file", "named pipe"}) {
        for (const std::string end : {"commit", "abandon", "failed write", "destructor"}) {
            const std::string row = target + ", " + end + ": ";
            const bool pipe = target == "named pipe";
            const std::string path = pipe ? pipename : folder + "\\out.bin";
            DeleteFileA((folder + "\\out.bin").c_str());
            if (target == "existing file") writefile(path, "old");
            const DWORD before = counthandles();
            pipeserver server;
            if (pipe) server.open(path);
            check(!pipe || server.opened(), row + "the pipe's two ends made");
            {
                host::outputfile out;
                check(out.open(path, nullptr).ok(), row + "opened");
                if (end == "failed write") {
                    server.close();
                    const std::uint8_t *bytes = reinterpret_cast<const std::uint8_t *>(pipe ? "new" : noaccess);
                    check(!out.write(bytes, pipe ? 3 : 65536).ok(), row + "the write failed");
                } else {
                    check(out.write(reinterpret_cast<const std::uint8_t *>("new"), 3).ok(), row + "written");
                }
                if (end == "commit") check(out.commit().ok(), row + "committed");
                if (end == "abandon") out.abandon();
                if (end == "destructor")
                    check(counthandles() > before + (server.opened() ? 2 : 0), row + "a handle open before the destructor");
            }
            server.close();
            const DWORD after = counthandles();
            check(after == before,
                  row + std::to_string(before) + " handles before, " + std::to_string(after) + " after");
            const std::size_t names = pipe || (target == "new file" && end != "commit") ? 0 : 1;
            const std::vector<std::string> left = listfolder(folder);
            std::string shown;
            for (const std::string &name : left) shown += " " + name;
            check(left.size() == names, row + "the folder holds" + shown);
        }
    }
    VirtualFree(noaccess, 0, MEM_RELEASE);
}

// The temporary's name is the output's own: what a job killed before it
// marked the temporary left there is deleted by the next job on the same
// output, while a living job's temporary of that name stays, and the next
// job writes through another.
void checkleftover(const std::string &folder) {
    const std::string path = folder + "\\out.bin";
    writefile(path, "old");
    std::string own;
    {
        host::outputfile living;
        check(living.open(path, nullptr).ok(), "leftover: the first job opened");
        for (const std::string &name : listfolder(folder))
            if (name != "out.bin") own = name;
        check(own.size() == 19, "leftover: the first job's temporary " + own);
        host::outputfile second;
        check(second.open(path, nullptr).ok(), "leftover: a second job opened beside a living one");
        check(listfolder(folder).size() == 3, "leftover: the living job's temporary kept");
        check(second.write(reinterpret_cast<const std::uint8_t *>("second"), 6).ok() && second.commit().ok(),
              "leftover: the second job committed");
    }
    check(listfolder(folder).size() == 1 && readfile(path) == "second", "leftover: two jobs left the output alone");
    writefile(folder + "\\" + own, "the whole plaintext");
    host::outputfile next;
    check(next.open(path, nullptr).ok() && next.write(reinterpret_cast<const std::uint8_t *>("next"), 4).ok() &&
              next.commit().ok(),
          "leftover: the next job committed");
    std::string shown;
    for (const std::string &name : listfolder(folder)) shown += " " + name;
    check(shown == " out.bin" && readfile(path) == "next", "leftover: the next job removed it; the folder holds" + shown);
}

// The current user's SID, in buffer.
PSID currentuser(std::vector<unsigned char> &buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool known = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return known ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid : nullptr;
}

// Gives folder an access list that its new files inherit: everyone may
// read them. A key file that took it would be readable by all.
bool shareeverything(const std::string &folder) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
    EXPLICIT_ACCESSA access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    PACL list = nullptr;
    bool ok = SetEntriesInAclA(1, &access, nullptr, &list) == ERROR_SUCCESS;
    ok = ok && SetNamedSecurityInfoA(const_cast<char *>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
    LocalFree(list);
    FreeSid(everyone);
    return ok;
}

// Whether this runs under Wine, which keeps no access lists of its own:
// it builds a file's list from the Unix mode (the owner's entry, SYSTEM's,
// everyone's for the bits of others) and sets the mode from a list it is
// given, so a list's protected flag and its one entry cannot show there.
bool underwine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// Who an access list lets in, as SID strings, one per entry (a denial as
// "deny SID").
std::vector<std::string> listentries(PACL list) {
    std::vector<std::string> entries;
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(list, i, &entry)) break;
        const ACE_HEADER *header = static_cast<const ACE_HEADER *>(entry);
        char *text = nullptr;
        std::string sid = "?";
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            if (ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart, &text)) sid = text;
            LocalFree(text);
        }
        entries.push_back(header->AceType == ACCESS_ALLOWED_ACE_TYPE ? sid : "deny " + sid);
    }
    return entries;
}

// A new key file in a folder whose access list its files inherit (everyone
// may read them): its own list is protected (takes nothing from the
// folder, now or when the folder's list changes) and holds one entry, its
// owner's. Under Wine: entries for the owner and SYSTEM alone, none for
// everyone.
void checkkeyfileaccess(const std::string &folder) {
    const std::string shared = folder + "\\shared";
    check(CreateDirectoryA(shared.c_str(), nullptr) != 0, "a folder for the key file");
    check(shareeverything(shared), "the folder's list, inherited by its files, lets everyone in");
    const std::string path = shared + "\\new.key";
    check(host::makekeyfile(path).ok(), "makekeyfile");
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &list, nullptr, &descriptor);
    check(got == ERROR_SUCCESS && descriptor != nullptr, "GetNamedSecurityInfo on the key file");
    if (got != ERROR_SUCCESS || descriptor == nullptr) return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isprotected = GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
    const std::vector<std::string> entries = listentries(list);
    LocalFree(descriptor);
    std::vector<unsigned char> user;
    const PSID owner = currentuser(user);
    char *ownertext = nullptr;
    const std::string ownersid = owner != nullptr && ConvertSidToStringSidA(owner, &ownertext) ? ownertext : "?";
    LocalFree(ownertext);
    std::string shown, strangers;
    bool hasowner = false;
    for (const std::string &entry : entries) {
        shown += " " + entry;
        hasowner = hasowner || entry == ownersid;
        if (entry != ownersid && !(underwine() && entry == "S-1-5-18")) strangers += " " + entry;
    }
    const std::string what = "the key file's access list (" + shown + " ), the owner " + ownersid + ": ";
    check(hasowner, what + "lets the owner in");
    check(strangers.empty(), what + "lets in nobody else:" + strangers);
    if (underwine()) {
        std::printf("under Wine, the key file's list:%s (protected flag %s)\n", shown.c_str(), isprotected ? "shown" : "not kept");
    } else {
        check(isprotected, what + "is protected from its folder's");
        check(entries.size() == 1, what + "holds one entry");
    }
}

}  // namespace

// The child of checktwooutputs: a guarded process opens two outputs in
// folder, writes both, commits the first, commits the second too when both
// is set, and exits with status 0 as a module's exit(0) would.
int twooutputs(const std::string &folder, bool both) {
    host::guardprocess("windowsfiles");
    host::outputfile first, second;
    if (!first.open(folder + "\\first.bin", nullptr).ok() || !second.open(folder + "\\second.bin", nullptr).ok())
        return 5;
    const std::uint8_t one[] = {'o', 'n', 'e'}, two[] = {'t', 'w', 'o'};
    if (!first.write(one, sizeof one).ok() || !second.write(two, sizeof two).ok() || !first.commit().ok()) return 6;
    if (both && !second.commit().ok()) return 8;
    std::exit(0);
}

// Runs this program as twooutputs' child, with its standard error on a
// pipe; its exit code, and what it said.
DWORD runtwooutputs(const std::string &program, const std::string &folder, bool both, std::string &said) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    if (!CreatePipe(&reader, &writer, &inherit, 0)) return 1000;
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdError = writer;
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string line = "\"" + program + "\" --twooutputs \"" + folder + "\" " + (both ? "both" : "first");
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
    CloseHandle(writer);
    if (!started) {
        CloseHandle(reader);
        return 1001;
    }
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0) said.append(buffer, got);
    CloseHandle(reader);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1002;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return code;
}

// Two outputs open at once in a guarded process: an exit with status 0
// after the first has committed, during the second, is still a failure
// (status 2, one line) and removes the second's temporary; with both
// committed, the exit is the process's own.
void checktwooutputs(const std::string &program, const std::string &parent) {
    const std::string folder = parent + "\\two";
    check(CreateDirectoryA(folder.c_str(), nullptr), "two outputs: a folder of their own");
    for (const bool both : {false, true}) {
        std::string said;
        const DWORD code = runtwooutputs(program, folder, both, said);
        std::vector<std::string> names = listfolder(folder);
        std::sort(names.begin(), names.end());
        const std::vector<std::string> want =
            both ? std::vector<std::string>{"first.bin", "second.bin"} : std::vector<std::string>{"first.bin"};
        const std::string row = both ? "two outputs, both committed: " : "two outputs, exit during the second: ";
        check(code == (both ? 0u : 2u), row + "exit code " + std::to_string(code));
        const std::string line = "windowsfiles: the module ended the process during the job";
        check(both ? said.empty() : said.rfind(line, 0) == 0 && said.size() <= line.size() + 2, row + "said '" + said + "'");
        check(names == want, row + std::to_string(names.size()) + " names in the folder");
        for (const std::string &name : names) DeleteFileA((folder + "\\" + name).c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && std::string(argv[1]) == "--twooutputs") return twooutputs(argv[2], std::string(argv[3]) == "both");
    if (argc != 2) {
        std::printf("usage: windowsfiles FOLDER\n");
        return 2;
    }
    // A folder of its own: Wine hands out process ids again, and a failed
    // run may have left its folder.
    std::string folder;
    for (int n = 0; folder.empty() && n < 100; ++n) {
        const std::string name = std::string(argv[1]) + "\\windowsfiles-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(n);
        if (CreateDirectoryA(name.c_str(), nullptr)) folder = name;
    }
    if (folder.empty()) {
        std::printf("FAILED: cannot create a folder in %s\n0 passed, 1 failed\n", argv[1]);
        return 1;
    }
    checkhandles(folder);
    checkleftover(folder);
    checkkeyfileaccess(folder);
    checktwooutputs(argv[0], folder);
    for (const char *name : {"\\out.bin", "\\shared\\new.key"}) DeleteFileA((folder + name).c_str());
    RemoveDirectoryA((folder + "\\shared").c_str());
    RemoveDirectoryA(folder.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
