// The module's process on Windows, the child's side: the handles its
// command line names, the trial, the shared memory with its guards
// inaccessible, the filter that reports a crash on the channel, and the
// serving loop.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/channel.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/process/confine_windows.h"
#include "hostlib/module/process/launcher_windows.h"
#include "hostlib/module/process/serve.h"
#include "hostlib/module/process/slots.h"
#include "hostlib/module/trial.h"

namespace kuznechik::host {

namespace {

// What the handler of a crash needs: the channel and the guards' ranges.
HANDLE servingchannel = nullptr;
std::uintptr_t guards[3][2];

// A fault of the module's once it serves: says which exception and whether
// it touched a guard, then ends the process with its code. The module may
// put a filter of its own in place of this one; it then decides how the
// process ends, which the host reports as it finds it.
LONG WINAPI onservingexception(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    message report;
    report.what = operation::crashed;
    report.value[0] = record.ExceptionCode;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2)
        for (const auto &guard : guards)
            if (record.ExceptionInformation[1] >= guard[0] && record.ExceptionInformation[1] < guard[1])
                report.value[1] = 1;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
        isslotguard(record.ExceptionInformation[1]))
        report.value[1] = 1;
    sendmessage(reinterpret_cast<std::intptr_t>(servingchannel), report);
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Maps the shared memory with its guards inaccessible; closes the mapping.
std::uint8_t *mapshared(HANDLE mapping) {
    void *view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sharedbytes);
    CloseHandle(mapping);
    if (view == nullptr) return nullptr;
    auto *bytes = static_cast<std::uint8_t *>(view);
    const std::size_t ends[3] = {blocksat + blockbytes, areaat(0) + areabytes, areaat(1) + areabytes};
    for (int i = 0; i < 3; ++i) {
        DWORD previous;
        if (!VirtualProtect(bytes + ends[i], pagespan, PAGE_NOACCESS, &previous)) return nullptr;
        guards[i][0] = reinterpret_cast<std::uintptr_t>(bytes + ends[i]);
        guards[i][1] = guards[i][0] + pagespan;
    }
    return bytes;
}

// The handles that text names, "CHANNEL,MAPPING,FILE", each open.
bool readhandover(const std::string &text, handover &given) {
    HANDLE *fields[3] = {&given.channel, &given.mapping, &given.file};
    std::size_t at = 0;
    for (HANDLE *field : fields) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string number = text.substr(at, comma - at);
        if (number.empty() || number.size() > 20 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *field = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(number)));
        DWORD flags;
        if (*field == nullptr || !GetHandleInformation(*field, &flags)) return false;
        at = comma + 1;
    }
    return at == text.size() + 1;
}

}  // namespace

int runmodulechild(const std::vector<std::string> &arguments, jobmaker jobs, bool trial) {
    handover given;
    if (arguments.size() != 2 || !readhandover(arguments[1], given)) return 2;
    const auto channel = reinterpret_cast<std::intptr_t>(given.channel);
    watchguard(channel, 0, 0);
    reportstep(channel, trialstarted);
    module m;
    std::string name;
    if (!passtrial(arguments[0], reinterpret_cast<std::intptr_t>(given.file), channel, m, name)) return 1;
    const std::int32_t blockbits = m.getblocksize(), keybits = m.getkeysize();
    if (trial) {
        // Tried alone: the module unloaded, as a host that loads it will
        // unload it, and then the verdict.
        reportstep(channel, 'U');
        unloadmodule(m);
    }
    CloseHandle(given.file);
    std::uint8_t *shared = mapshared(given.mapping);
    if (shared == nullptr) return 1;
    if (trial) return sayhello(channel, shared, blockbits, keybits, name, findconfinement()) ? 0 : 1;
    servingchannel = given.channel;
    SetUnhandledExceptionFilter(onservingexception);
    if (!sayhello(channel, shared, blockbits, keybits, name, findconfinement())) return 0;
    // Ends at once: a module's threads may still run, and the program's
    // exit handlers have nothing to do here.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(serve(channel, shared, m, jobs)));
    return 0;
}

int runmoduleprocess(const std::vector<std::string> &arguments, jobmaker jobs) {
    return runmodulechild(arguments, jobs, false);
}

}  // namespace kuznechik::host
