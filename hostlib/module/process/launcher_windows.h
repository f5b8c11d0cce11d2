// The launcher of the module's process on Windows (launcher_windows.cpp):
// this program started again with processoption (trialoption for a trial
// alone), suspended, inheriting
// the handles handed over and nothing else.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_LAUNCHER_WINDOWS_H
#define KUZNECHIK_HOSTLIB_PROCESS_LAUNCHER_WINDOWS_H

#include <windows.h>

#include <cstdint>
#include <string>

namespace kuznechik::host {

// What the child inherits, as its command line names them.
struct handover {
    HANDLE channel = nullptr, mapping = nullptr, file = nullptr;
    std::wstring text() const {
        return std::to_wstring(reinterpret_cast<std::uintptr_t>(channel)) + L"," +
               std::to_wstring(reinterpret_cast<std::uintptr_t>(mapping)) + L"," +
               std::to_wstring(reinterpret_cast<std::uintptr_t>(file));
    }
};

// Starts program option path handles (option processoption, or
// trialoption for a trial alone), suspended, with no standard handles and
// only the handed-over ones inherited: on the restricted token where it is
// granted, else on this process's.
bool launch(const std::string &program, const char *option, const std::string &path, const handover &given,
            PROCESS_INFORMATION &started, std::string &error, DWORD &code);

}  // namespace kuznechik::host

#endif
