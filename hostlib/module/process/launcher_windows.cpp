// The launcher of the module's process on Windows: the program started
// suspended with processoption (or trialoption), its standard handles none
// and only the handed-over ones inherited, its environment empty but for
// the system's folder, on a restricted token where it is granted.
#include "hostlib/module/process/launcher_windows.h"

#include "hostlib/module/process/confine_windows.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// The child's environment: nothing of this process's but SystemRoot, the
// system's folder, which the system's own libraries look for (a block of
// UTF-16 strings, each ended by a zero, the last by a second).
std::wstring childenvironment() {
    std::wstring block;
    wchar_t folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"SystemRoot", folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) block = L"SystemRoot=" + std::wstring(folder, length) + L'\0';
    block += L'\0';
    if (block.size() == 1) block += L'\0';
    return block;
}

}  // namespace

bool launch(const std::string &program, const char *option, const std::string &path, const handover &given,
            PROCESS_INFORMATION &started, std::string &error, DWORD &code) {
    HANDLE inherited[3] = {given.channel, given.mapping, given.file};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list(size, '\0');
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return error = lasterror(), false;
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr) != 0;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes;
    const std::wstring wide = widen(program);
    std::wstring line = quoteargument(wide) + L" " + widen(option) + L" " + quoteargument(widen(path)) + L" " +
                        given.text();
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    std::wstring environment = childenvironment();
    HANDLE token = listed ? maketoken() : nullptr;
    bool made = token != nullptr && CreateProcessAsUserW(token, wide.c_str(), line.data(), nullptr, nullptr, TRUE,
                                                         flags, environment.data(), nullptr, &startup.StartupInfo,
                                                         &started);
    if (!made && listed)
        made = CreateProcessW(wide.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                              &startup.StartupInfo, &started);
    code = made ? 0 : GetLastError();
    if (!made) error = listed ? "cannot start " + program + ": " + lasterror() : "no list of inherited handles";
    if (token != nullptr) CloseHandle(token);
    DeleteProcThreadAttributeList(attributes);
    return made;
}

}  // namespace kuznechik::host
