// The confinement of the module's process on Windows: its job object and
// its token, made by the host, and what the child finds itself under.
#include "hostlib/module/process/confine_windows.h"

#include "hostlib/module/process/protocol.h"

namespace kuznechik::host {

// Makes the two things that confine a child process on Windows, a job and a token, and lets the
// child find out which of them it is under. Each maker returns a fully configured handle, which
// the caller then owns, or closes what it opened and returns null, so that a half-set job or token
// never gets out. The child's own look adds a bit only when a query succeeds and shows the limit,
// so a missing bit means either not confined or not known.
HANDLE makejob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // SIZE_T keeps the product from wrapping at 32 bits on a 64-bit build, as 256 processors times
    // 16 MiB would. With 8 processors the limit is sharedbytes plus 640 MiB.
    limits.ProcessMemoryLimit = sharedbytes + (SIZE_T{512} << 20) + SIZE_T{system.dwNumberOfProcessors} * (16u << 20);
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return job;
    CloseHandle(job);
    return nullptr;
}

HANDLE maketoken() {
    HANDLE own = nullptr, restricted = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &own))
        return nullptr;
    const BOOL made = CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted);
    CloseHandle(own);
    if (!made) return nullptr;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    bool lowered = false;
    if (AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low)) {
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Attributes = SE_GROUP_INTEGRITY;
        label.Label.Sid = low;
        lowered = SetTokenInformation(restricted, TokenIntegrityLevel, &label,
                                      sizeof label + GetLengthSid(low)) != 0;
        FreeSid(low);
    }
    if (lowered) return restricted;
    CloseHandle(restricted);
    return nullptr;
}

std::uint64_t findconfinement() {
    std::uint64_t seen = 0;
    BOOL job = FALSE;
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &job) && job) seen |= injob;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return seen;
    alignas(8) std::uint8_t buffer[1024];
    DWORD size = 0;
    // One privilege still counts as restricted, since DISABLE_MAX_PRIVILEGE leaves
    // SeChangeNotifyPrivilege in the token.
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &size) &&
        reinterpret_cast<TOKEN_PRIVILEGES *>(buffer)->PrivilegeCount <= 1)
        seen |= restrictedtoken;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL *>(buffer)->Label.Sid;
        // The last subauthority of an integrity SID is its level: low is 0x1000, below medium's
        // 0x2000.
        const DWORD level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
        if (level < SECURITY_MANDATORY_MEDIUM_RID) seen |= lowintegrity;
    }
    CloseHandle(token);
    return seen;
}

}  // namespace kuznechik::host
