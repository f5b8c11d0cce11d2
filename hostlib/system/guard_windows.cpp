// The process's last-resort handlers on Windows: an unhandled exception
// (an access violation, an illegal instruction, a stack overflow, ...) or
// an abort says in one line what happened and whether the module's code
// did it, removes every output's named temporary and ends the process with
// the exception's code; Ctrl+C, Ctrl+Break and closing the console remove
// the temporaries; exit called during a job (only a module does that)
// removes them and exits with status 2.
//
// The handlers call no allocator and read the registry of guard.cpp,
// whose entries are marked whole only once written.
#include <kuznechik/host/system.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "hostlib/system/guard.h"

namespace kuznechik::host {

namespace {

struct exceptionname {
    DWORD code;
    const char *text;
};

constexpr exceptionname fatalexceptions[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned access"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating point exception"},
    {EXCEPTION_FLT_INVALID_OPERATION, "floating point exception"},
    {EXCEPTION_FLT_OVERFLOW, "floating point exception"},
    {EXCEPTION_FLT_UNDERFLOW, "floating point exception"},
    {EXCEPTION_FLT_INEXACT_RESULT, "floating point exception"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "floating point exception"},
    {EXCEPTION_FLT_STACK_CHECK, "floating point exception"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
    {EXCEPTION_INVALID_DISPOSITION, "invalid exception disposition"},
};

void writeline(const char *first, const char *second, const char *third) {
    char line[512];
    std::size_t used = composefaultline(line, sizeof line, first, second, third);
    line[used++] = '\r';
    line[used++] = '\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(used), &written, nullptr);
}

// "exception 0xC0000005", for a code without a name here.
void formatcode(DWORD code, char text[32]) {
    std::memcpy(text, "exception 0x", 12);
    for (int i = 0; i < 8; ++i) text[12 + i] = "0123456789ABCDEF"[(code >> (28 - 4 * i)) & 0xF];
    text[20] = '\0';
}

LONG WINAPI onexception(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    // A fault on another thread while the first is reported waits for the
    // first handler to end the process (bounded, in case that handler was
    // an exit whose own end faults).
    if (claimdying())
        Sleep(10000);
    else {
        char unnamed[32];
        formatcode(record.ExceptionCode, unnamed);
        const char *name = unnamed;
        for (const exceptionname &e : fatalexceptions)
            if (e.code == record.ExceptionCode) name = e.text;
        if (inmodule(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)))
            writeline("the module's code caused an ", name, "");
        else
            writeline(name, " (not in the module's code)", "");
        removetemporaries();
    }
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort, from the C runtime: it would print a line of its own and end the
// process with status 3.
void onabort(int) {
    if (!claimdying()) {
        writeline("abort (raised by a call)", "", "");
        removetemporaries();
    }
    TerminateProcess(GetCurrentProcess(), 3);
}

// Ctrl+C, Ctrl+Break, the console closed: runs on a thread of its own, and
// ends the process as the system's default handler would, with
// STATUS_CONTROL_C_EXIT (Wine's ends it with status 0).
BOOL WINAPI oncontrol(DWORD) {
    markdying();
    removetemporaries();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void onexit() {
    if (!jobrunning() || claimdying()) return;
    removetemporaries();
    writeline("the module ended the process during the job", "", "");
    _exit(2);
}

}  // namespace

// UTF-8 never takes fewer bytes than UTF-16 takes units, so a path of the
// registry's 4095 bytes fits.
void removetemporaryfile(int, const char *name) {
    wchar_t path[4096];
    const int units = MultiByteToWideChar(CP_UTF8, 0, name, -1, path, 4096);
    if (units > 0) DeleteFileW(path);
}

void guardprocess(const std::string &program) {
    static bool guarded = false;
    nameprogram(program);
    if (guarded) return;
    guarded = true;
    // Room on this thread's stack for the handler after a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    // No error dialog boxes: the handler's line is the report.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(onexception);
    std::signal(SIGABRT, onabort);
    SetConsoleCtrlHandler(oncontrol, TRUE);
    std::atexit(onexit);
}

}  // namespace kuznechik::host
