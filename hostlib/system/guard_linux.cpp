// The process's last-resort handlers on POSIX systems: a fatal signal says
// in one line what happened and whether the module's code did it, removes
// every output's named temporary and ends the process as the signal would;
// a terminating signal removes the temporaries silently; exit called during
// a job (only a module does that) removes them and exits with status 2.
//
// The handlers use only async-signal-safe calls and read the registry of
// guard.cpp, whose entries are marked whole only once written.
#include <fcntl.h>
#include <kuznechik/host/system.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostlib/system/guard.h"

namespace kuznechik::host {

namespace {

struct signalname {
    int number;
    const char *text;
};

constexpr signalname fatalsignals[] = {
    {SIGSEGV, "segmentation fault"},      {SIGBUS, "bus error"}, {SIGILL, "illegal instruction"}, {SIGABRT, "abort"},
    {SIGFPE, "floating point exception"},
};

constexpr int terminatingsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// The address of the instruction that faulted, from the machine state the
// kernel saved; 0 on a processor this file does not know.
#if defined(__x86_64__)
std::uintptr_t faultingaddress(const ucontext_t &context) {
    return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
}
#elif defined(__i386__)
std::uintptr_t faultingaddress(const ucontext_t &context) {
    return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_EIP]);
}
#elif defined(__aarch64__)
std::uintptr_t faultingaddress(const ucontext_t &context) { return context.uc_mcontext.pc; }
#elif defined(__s390x__)
std::uintptr_t faultingaddress(const ucontext_t &context) { return context.uc_mcontext.psw.addr; }
#else
std::uintptr_t faultingaddress(const ucontext_t &) { return 0; }
#endif

void writeline(const char *first, const char *second, const char *third) {
    char line[512];
    std::size_t used = composefaultline(line, sizeof line, first, second, third);
    line[used++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, used);
    static_cast<void>(ignored);
}

const char *nameof(int number) {
    for (const signalname &s : fatalsignals)
        if (s.number == number) return s.text;
    return "fatal signal";
}

// Says what ended the process: a fault caused by an instruction of the
// module or of the program, or a signal raised by a call or sent by another
// process (where no instruction is to blame).
void reportfault(int number, const siginfo_t *info, const void *context) {
    const char *name = nameof(number);
    if (info == nullptr || info->si_code <= 0) {
        writeline(name, " (raised by a call or sent by another process)", "");
        return;
    }
    std::uintptr_t address = faultingaddress(*static_cast<const ucontext_t *>(context));
    // Without the machine state, an illegal instruction or an arithmetic
    // fault gives its instruction's address in si_addr.
    if (address == 0 && (number == SIGILL || number == SIGFPE))
        address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (address == 0)
        writeline(name, "", "");
    else if (inmodule(address))
        writeline("the module's code caused a ", name, "");
    else
        writeline(name, " (not in the module's code)", "");
}

// Ends the process as the signal would have, had no handler been set: the
// default action, and the signal raised again; it arrives when the handler
// returns (for a fault, the faulting instruction runs again too).
void endbysignal(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    raise(number);
}

// The first handler to run says what happened and ends the process; a
// fault on another thread meanwhile waits for that end, so that the
// process neither says two lines nor dies before the first is written.
void onfatal(int number, siginfo_t *info, void *context) {
    // A second fault on another thread only waits for the first's end.
    if (claimdying())
        for (;;) pause();
    reportfault(number, info, context);
    removetemporaries();
    endbysignal(number);
}

void onterminate(int number, siginfo_t *, void *) {
    markdying();
    removetemporaries();
    endbysignal(number);
}

void onexit() {
    if (!jobrunning() || claimdying()) return;
    removetemporaries();
    writeline("the module ended the process during the job", "", "");
    _exit(2);
}

void install(int number, void (*handler)(int, siginfo_t *, void *)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// A stack for the handlers of this thread, so that a stack overflow in the
// module still reaches them. Mapped once, never released.
void makesignalstack() {
    const std::size_t size = 256 * 1024;
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
}

}  // namespace

void removetemporaryfile(int folder, const char *name) { unlinkat(folder, name, 0); }

void guardprocess(const std::string &program) {
    static bool guarded = false;
    nameprogram(program);
    if (guarded) return;
    guarded = true;
    makesignalstack();
    for (const signalname &s : fatalsignals) install(s.number, onfatal);
    for (int number : terminatingsignals) install(number, onterminate);
    std::atexit(onexit);
}

}  // namespace kuznechik::host
