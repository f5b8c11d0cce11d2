// openmodule on the real loader, on Linux and under Wine: the trial's
// verdict on modules that misbehave on purpose, each in one line naming
// the module, and a module file replaced between openmodule's stages, where
// the module that was checked must be the one tried and loaded. This
// program is its own trial's child. Prints a FAIL line for each failed
// check and "openmodule: N passed, M failed".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <kuznechik/host.h>
#include <string>
#include <system_error>
#include <thread>

#include "hostlib/module/openmodule.h"
#include "hostlib/system/threads.h"

namespace host = kuznechik::host;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const std::string crashtext = "access violation";
// The system's loader catches a fault in a DLL's entry point as it unloads.
const char *const unloadcrash = nullptr;
// Held from the check to the unload: no one may rename the file meanwhile.
constexpr bool replaceable = false;
#else
const std::string crashtext = "segmentation fault";
const char *const unloadcrash = "the module crashed while unloading (CRASH)";
// Held by a descriptor: the path may name another file, the held one stays.
constexpr bool replaceable = true;
#endif

std::string self;
int passed = 0, failed = 0;

void check(bool ok, const std::string &what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL: %s\n", what.c_str());
}

std::string fixture(const std::string &name) {
    return std::string(KUZNECHIK_FIXTURES) + "/libtrial" + name + KUZNECHIK_SUFFIX;
}

struct verdictcase {
    const char *fixture;  // a fixture's name; null for the real module
    const char *refusal;  // what the one line says after "PATH: "; null: passes
    const char *name;     // the name of a module that passes
};

// Those that crash name the step they crashed in; CRASH stands for how.
const verdictcase verdicts[] = {
    {nullptr, nullptr, "Kuznechik"},
    // Slow, but well within the trial's time.
    {"slowname", nullptr, "Kuznechik"},
    {"crashindecrypt", "the module crashed in decrypt (CRASH)", nullptr},
    {"crashinblocksize", "the module crashed in getblocksize (CRASH)", nullptr},
    {"crashinkeysize", "the module crashed in getkeysize (CRASH)", nullptr},
    {"crashonunload", unloadcrash, "Kuznechik"},
    // Killed for good at the trial's time, though it ignores SIGTERM.
    {"ignoreterm", "the module did not answer within 5 seconds (in getciphername)", nullptr},
    // The mark of a module that passed, then an exit that is no success.
    {"exitafterpass", "the module ended the process in decrypt (exit status 3)", nullptr},
    // Wrong results are refused under Kuznechik's name only: the first
    // word, in any case.
    {"wrongexample", "the module calls itself Kuznechik but does not give the standard's example", nullptr},
    {"namedkuznechik", "the module calls itself Kuznechik but does not give the standard's example", nullptr},
    {"nameddotted", "the module calls itself Kuznechik but does not give the standard's example", nullptr},
    {"namedsuffixed", nullptr, "KuznechikX"},
    {"namednumbered", nullptr, "Kuznechik2"},
    {"namedshorter", nullptr, "Kuznechi"},
    // Tried confined as the module's process is: under its filter (Linux),
    // a call that process may not make ends the trial.
#if KUZNECHIK_FILTERED
    {"socketonload", "the module tried a system call it may not make: socket", nullptr},
#else
    {"socketonload", nullptr, "Kuznechik"},
#endif
    // In a fresh program with an empty environment: this process's does not
    // reach it (the module fails its trial where it finds the variable).
    {"readsenvironment", nullptr, "Kuznechik"},
};

std::string expected(const char *refusal) {
    std::string text = refusal;
    const std::size_t at = text.find("CRASH");
    if (at != std::string::npos) text.replace(at, 5, crashtext);
    return text;
}

void checkverdicts() {
    for (const verdictcase &c : verdicts) {
        const std::string path = c.fixture != nullptr ? fixture(c.fixture) : KUZNECHIK_MODULE_PATH;
        const std::string label = c.fixture != nullptr ? c.fixture : "the module";
        host::openedmodule m;
        const host::status s = host::openmodule(path, self, m);
        if (c.refusal == nullptr) {
            check(s.ok() && m.name == c.name, label + ": want it opened as " + c.name + "; " + s.message + m.name);
        } else {
            const std::string want = path + ": " + expected(c.refusal);
            check(!s.ok() && s.kind == host::fault::badinput && s.message == want,
                  label + ": want '" + want + "', got '" + s.message + "'");
            check(m.module.handle == nullptr && m.file == -1, label + ": a refused module left loaded or held");
        }
        host::closemodule(m);
    }
}

// What the watcher does at its stage: replaces the module file by another.
struct replacement {
    fs::path module;
    fs::path other;
    host::modulestage when;
    bool replaced = false;
};

void replaceat(host::modulestage stage, void *context) {
    replacement &r = *static_cast<replacement *>(context);
    if (stage != r.when) return;
    std::error_code error;
    fs::rename(r.other, r.module, error);
    r.replaced = !error;
}

// A thread that waits until told to end, so that the process has more
// than one thread and the trial starts the program anew.
struct waiter {
    host::monitor lock;
    bool done = false;
};

void waituntildone(void *context) {
    waiter &w = *static_cast<waiter *>(context);
    w.lock.enter();
    while (!w.done) w.lock.wait();
    w.lock.leave();
}

// The real module's file replaced by one that fails the trial (crypt
// leaves the block as it is, under another name), after the check or after
// the trial: the module opened is the one checked, and the file stays
// held until closemodule.
void checkreplaced(host::modulestage when, bool threaded, const fs::path &folder) {
    const std::string label = std::string("replaced after the ") + (when == host::modulestage::checked ? "check" : "trial") +
                              (threaded ? ", with a second thread" : "");
    replacement r{folder / ("module" KUZNECHIK_SUFFIX), folder / ("other" KUZNECHIK_SUFFIX), when};
    std::error_code error;
    fs::copy_file(KUZNECHIK_MODULE_PATH, r.module, fs::copy_options::overwrite_existing, error);
    fs::copy_file(fixture("idlecrypt"), r.other, fs::copy_options::overwrite_existing, error);
    waiter w;
    host::threadhandle thread = threaded ? host::startthread(waituntildone, &w) : nullptr;
    host::openedmodule m;
    const host::status s = host::openmodulewatched(r.module.string(), self, m, replaceat, &r);
    check(s.ok() && m.name == "Kuznechik", label + ": want the checked module, Kuznechik; got '" + m.name + "' " +
                                               s.message);
    check(r.replaced == replaceable, label + (replaceable ? ": the file was not replaced" : ": the held file was replaced"));
    host::closemodule(m);
    // Let go of, the file may be replaced (Wine may take a moment to close
    // the handles of the trial's child, which has ended).
    for (int attempt = 0; attempt < 40; ++attempt) {
        fs::rename(r.other, r.module, error);
        if (!error || replaceable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    check(replaceable || !error, label + ": the file is still held after closemodule: " + error.message());
    if (thread != nullptr) {
        w.lock.enter();
        w.done = true;
        w.lock.wakeall();
        w.lock.leave();
        host::jointhread(thread);
    }
}

void checkreplacements() {
    // A folder of its own, apart from any other run of this test.
    std::uint8_t random[8] = {};
    check(host::randombytes(random, sizeof random).ok(), "no random bytes for the folder's name");
    std::string name = "openmoduletest";
    for (const std::uint8_t byte : random) name += "0123456789abcdef"[byte & 15];
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error) / name;
    check(fs::create_directory(folder, error), "cannot make " + folder.string() + ": " + error.message());
    for (const bool threaded : {false, true})
        for (const host::modulestage when : {host::modulestage::checked, host::modulestage::tried})
            checkreplaced(when, threaded, folder);
    fs::remove_all(folder, error);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], host::trialoption) == 0) return host::runtrial(argv[2], argv[3]);
    self = host::executablepath();
    // The variable the fixture readsenvironment looks for.
#ifdef _WIN32
    _putenv_s("KUZNECHIK_TRIAL_CANARY", "the host's");
#else
    setenv("KUZNECHIK_TRIAL_CANARY", "the host's", 1);
#endif
    checkverdicts();
    checkreplacements();
    std::printf("openmodule: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
