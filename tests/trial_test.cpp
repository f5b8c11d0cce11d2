// The trial of a module in a child process, on the real loader with modules
// that misbehave on purpose, and the process's last-resort handlers, each
// seen from a child process that gtest starts: its end, its one line, and
// the temporary it must remove. This program is its own trial's child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kuznechik/host.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostlib/module/loader.h"
#include "hostlib/system/guard.h"

namespace host = kuznechik::host;

// ThreadSanitizer runs a process's signal handlers itself, and cannot on a
// stack that has overflowed.
#if defined(__SANITIZE_THREAD__)
constexpr bool threadsanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool threadsanitizer = true;
#else
constexpr bool threadsanitizer = false;
#endif
#else
constexpr bool threadsanitizer = false;
#endif

namespace {

std::string self;

// What qemu-user adds on standard error when the program it runs dies of a
// signal, after the program's own lines.
const std::string emulatornote = "(qemu: uncaught target signal [^\n]*\n)?";

std::string fixture(const char *name) { return std::string(KUZNECHIK_FIXTURES) + "/libtrial" + name + ".so"; }

struct trialcase {
    const char *fixture;  // a fixture's name, or a path
    const char *refusal;  // what the message says; null for a module that passes
};

// What the trial says of each module. Those that pass misbehave only in a
// job (after 64 blocks, or on another key than the trial's).
const trialcase trialcases[] = {
    {"shortname", nullptr},
    {"exitincrypt", nullptr},
    {"exitinsetup", nullptr},
    {"crashincrypt", nullptr},
    {"longname", "getciphername wrote past 4096 bytes"},
    {"idlecrypt", "crypt does not change the block"},
    {"idledecrypt", "decrypt does not undo crypt"},
    {"smallkey", "a key size of 128"},
    {"wrongexample", "the module calls itself Kuznechik but does not give the standard's example"},
    {"crashinsetup", "the module crashed in setup (segmentation fault)"},
    {"crashonload", "the module crashed the loader (segmentation fault)"},
    {"exitonload", "the module ended the process while loading (exit status "},
    {"hangingname", "the module did not answer within 5 seconds (in getciphername)"},
};

TEST(Trial, PassesTheModule) {
    const host::status result = host::trymodule(KUZNECHIK_MODULE_PATH, self);
    EXPECT_TRUE(result.ok()) << result.message;
}

TEST(Trial, ReportsEachMisbehaviourInOneLineNamingTheModule) {
    for (const trialcase &c : trialcases) {
        const std::string path = fixture(c.fixture);
        const host::status result = host::trymodule(path, self);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(result.ok()) << c.fixture << ": " << result.message;
            continue;
        }
        EXPECT_EQ(result.kind, host::fault::badinput) << c.fixture << ": " << result.message;
        EXPECT_EQ(result.message.rfind(path + ": ", 0), 0u) << result.message;
        EXPECT_NE(result.message.find(c.refusal), std::string::npos) << c.fixture << ": " << result.message;
        EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
    }
}

// A process of one thread tries a module in a copy of itself; one with
// more starts the program anew. Both give the same verdicts.
TEST(Trial, GivesTheSameVerdictsFromAProcessWithThreads) {
    const char *names[] = {"shortname", "longname", "crashinsetup", "exitonload", "wrongexample"};
    std::vector<host::status> alone;
    for (const char *name : names) alone.push_back(host::trymodule(fixture(name), self));
    std::promise<void> done;
    std::thread other([finished = done.get_future()]() mutable { finished.wait(); });
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const host::status result = host::trymodule(fixture(names[i]), self);
        EXPECT_EQ(result.kind, alone[i].kind) << names[i];
        EXPECT_EQ(result.message, alone[i].message) << names[i];
    }
    // A program that cannot be started is the system's failure (under
    // qemu-user, whose children cannot say so, the copy tries the module).
    const host::status missing = host::trymodule(KUZNECHIK_MODULE_PATH, "/nonexistent/program");
    if (!missing) {
        EXPECT_EQ(missing.kind, host::fault::systemerror);
        EXPECT_NE(missing.message.find("cannot try"), std::string::npos) << missing.message;
    }
    done.set_value();
    other.join();
}

TEST(Trial, RefusesAFileCutByOneByte) {
    char folder[] = "/tmp/trialtestXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string cut = std::string(folder) + "/cut.so";
    std::FILE *in = std::fopen(KUZNECHIK_MODULE_PATH, "rb");
    ASSERT_NE(in, nullptr);
    std::string bytes;
    for (int c; (c = std::fgetc(in)) != EOF;) bytes += static_cast<char>(c);
    std::fclose(in);
    std::FILE *out = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size() - 1, out);
    std::fclose(out);
    const host::status result = host::trymodule(cut, self);
    std::remove(cut.c_str());
    rmdir(folder);
    EXPECT_EQ(result.kind, host::fault::badinput);
    EXPECT_NE(result.message.find("not a whole module file"), std::string::npos) << result.message;
}

// A temporary in a folder of its own, registered with the handlers, as an
// output file registers its named temporary.
class Faults : public ::testing::Test {
protected:
    char folder[32] = "/tmp/faultstestXXXXXX";
    int descriptor = -1;
    int entry = -1;

    void SetUp() override {
        ASSERT_NE(mkdtemp(folder), nullptr);
        descriptor = open(folder, O_RDONLY | O_DIRECTORY);
        ASSERT_GE(descriptor, 0);
        const int file = openat(descriptor, ".kztemporary.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        close(file);
    }
    void TearDown() override {
        unlinkat(descriptor, ".kztemporary.tmp", 0);
        close(descriptor);
        rmdir(folder);
    }
    bool temporaryleft() const { return faccessat(descriptor, ".kztemporary.tmp", F_OK, 0) == 0; }
    void guard() {
        host::guardprocess("faultstest");
        entry = host::registertemporary(descriptor, ".kztemporary.tmp");
        host::beginjob();
    }
};

using FaultsDeathTest = Faults;

// The child starts with no handler of the parent's: a module that crashes
// or exits there ends it as it would end a process without handlers, and
// leaves the parent's temporary alone.
TEST_F(FaultsDeathTest, TrialChildIgnoresTheParentsHandlers) {
    EXPECT_EXIT(
        {
            guard();
            const host::status crashed = host::trymodule(fixture("crashinsetup"), self);
            const host::status exited = host::trymodule(fixture("exitonload"), self);
            std::fprintf(stderr, "%s\n%s\n", crashed.message.c_str(), exited.message.c_str());
            host::endjob();
            std::_Exit(temporaryleft() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "crashed in setup \\(segmentation fault\\)\n.*while loading \\(exit status [0-9]+\\)\n$");
}

void crashafter64blocks() {
    host::module m;
    if (!host::loadmodule(fixture("crashincrypt"), m)) std::_Exit(1);
    unsigned char block[16] = {};
    for (int i = 0; i < 65; ++i) m.crypt(block);
}

volatile std::uintptr_t nowhere = 0;
volatile int bottom = -1;

// Deeper than any stack (bottom is never reached); the array keeps each
// frame large and the call not a tail call.
int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == bottom) return 0;
    return recurse(depth + 1) + frame[0];
}

TEST_F(FaultsDeathTest, FaultInTheModuleIsNamedAndRemovesTheTemporary) {
    EXPECT_EXIT(
        {
            guard();
            crashafter64blocks();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^faultstest: the module's code caused a segmentation fault\n" + emulatornote + "$");
    EXPECT_FALSE(temporaryleft());
}

TEST_F(FaultsDeathTest, FaultOutsideTheModuleIsSaidToBeSo) {
    EXPECT_EXIT(
        {
            guard();
            *reinterpret_cast<volatile char *>(nowhere) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^faultstest: segmentation fault \\(not in the module's code\\)\n" + emulatornote + "$");
    EXPECT_FALSE(temporaryleft());
}

TEST_F(FaultsDeathTest, StackOverflowIsCaught) {
    if (threadsanitizer) GTEST_SKIP() << "ThreadSanitizer cannot run a handler after a stack overflow";
    EXPECT_EXIT(
        {
            guard();
            recurse(0);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^faultstest: segmentation fault \\(not in the module's code\\)\n" + emulatornote + "$");
    EXPECT_FALSE(temporaryleft());
}

TEST_F(FaultsDeathTest, AbortEndsAsAbort) {
    EXPECT_EXIT(
        {
            guard();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT),
        "^faultstest: abort \\(raised by a call or sent by another process\\)\n" + emulatornote + "$");
    EXPECT_FALSE(temporaryleft());
}

TEST_F(FaultsDeathTest, ExitDuringTheJobIsAFailure) {
    EXPECT_EXIT(
        {
            guard();
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "^faultstest: the module ended the process during the job\n$");
    EXPECT_FALSE(temporaryleft());
}

TEST_F(FaultsDeathTest, ExitAfterTheJobIsNone) {
    EXPECT_EXIT(
        {
            guard();
            host::forgettemporary(entry);
            host::endjob();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_TRUE(temporaryleft());
}

TEST_F(FaultsDeathTest, TerminatingSignalsRemoveTheTemporarySilently) {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        EXPECT_EXIT(
            {
                guard();
                raise(number);
            },
            ::testing::KilledBySignal(number), "^" + emulatornote + "$")
            << number;
        EXPECT_FALSE(temporaryleft()) << number;
        const int file = openat(descriptor, ".kztemporary.tmp", O_WRONLY | O_CREAT, 0600);
        close(file);
    }
}

// A segmentation fault sent with kill by another process while the thread
// runs the module's code is not the module's fault: the handler reads who
// sent it, not where the thread was.
TEST_F(FaultsDeathTest, FaultSentByAnotherProcessIsNotBlamedOnTheModule) {
    EXPECT_EXIT(
        {
            guard();
            host::module m;
            if (!host::loadmodule(KUZNECHIK_MODULE_PATH, m)) std::_Exit(1);
            const pid_t self = getpid();
            if (fork() == 0) {
                usleep(200000);
                kill(self, SIGSEGV);
                _exit(0);
            }
            unsigned char block[16] = {};
            for (;;) m.crypt(block);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^faultstest: segmentation fault \\(raised by a call or sent by another process\\)\n" + emulatornote + "$");
    EXPECT_FALSE(temporaryleft());
}

// Two threads that call the crashing module's crypt at the same moment.
void crashontwothreads() {
    host::module m;
    if (!host::loadmodule(fixture("crashincrypt"), m)) std::_Exit(1);
    unsigned char block[16] = {};
    for (int i = 0; i < 64; ++i) m.crypt(block);
    std::atomic<int> ready{0};
    const auto crash = [&] {
        unsigned char own[16] = {};
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        m.crypt(own);
    };
    std::thread one(crash);
    std::thread two(crash);
    one.join();
    two.join();
}

// Two threads that fault in the module at the same moment: one line only.
TEST_F(FaultsDeathTest, FaultsOnTwoThreadsAtOnceSayOneLine) {
    for (int round = 0; round < 5; ++round)
        EXPECT_EXIT(
            {
                guard();
                crashontwothreads();
            },
            ::testing::KilledBySignal(SIGSEGV),
            "^faultstest: the module's code caused a segmentation fault\n" + emulatornote + "$")
            << round;
}

TEST(Loader, GuardedBufferFaultsRightAfterItsEnd) {
    char *buffer = host::mapguarded(host::namecapacity);
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 'x', host::namecapacity);
    EXPECT_EXIT(buffer[host::namecapacity] = 'x', ::testing::KilledBySignal(SIGSEGV), "");
    host::freeguarded(buffer, host::namecapacity);
}

TEST(Loader, ImageRangeHoldsTheExports) {
    host::module m;
    const host::status result = host::loadmodule(KUZNECHIK_MODULE_PATH, m);
    ASSERT_TRUE(result.ok()) << result.message;
    std::uintptr_t first = 0, last = 0;
    host::imagerange(m.handle, first, last);
    for (const void *address : {reinterpret_cast<const void *>(m.crypt), reinterpret_cast<const void *>(m.setup),
                                reinterpret_cast<const void *>(m.getciphername)}) {
        EXPECT_GE(reinterpret_cast<std::uintptr_t>(address), first);
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(address), last);
    }
    EXPECT_LT(last - first, std::uintptr_t{16} << 20);
    EXPECT_EQ(host::readciphername(m), "Kuznechik");
    host::unloadmodule(m);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], host::trialoption) == 0) return host::runtrial(argv[2], argv[3]);
    self = host::executablepath();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
