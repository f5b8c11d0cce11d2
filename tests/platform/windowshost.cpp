// A Windows host, 32- or 64-bit: loads kuznechik.dll with LoadLibrary,
// resolves the exports by name and by ordinal, and runs the module through
// them, also from several threads at once. It reads the DLL's version
// resource; on 32-bit x86 it checks that every export leaves the stack as a
// C (cdecl) function must; on x64 it walks out of the module's frames from a
// fault inside it, as a structured exception handler does. It checks the
// host library's hash layer on a few published values. Runs under Wine;
// the exit code is the verdict.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "hostlib/module/example.h"
#include "hostlib/hash/hmac.h"
#include "hostlib/hash/pbkdf2.h"
#include "hostlib/hash/streebog.h"
#include <kuznechik/host.h>

// The exports' types as a host author writes them from the README, not from
// the module's own header: C calling convention, whatever the compiler's
// default.
typedef void(__cdecl *setupfunction)(const unsigned char *key);
typedef void(__cdecl *blockfunction)(unsigned char *buffer);
typedef int32_t(__cdecl *sizefunction)(void);
typedef char *(__cdecl *namefunction)(char *buffer);

#if defined(__i386__)
// Calls fn(argument) as a cdecl caller does (push, call, pop the argument
// itself) and returns how far the stack pointer moved over it all: 0 for a
// cdecl function; a function that pops its own argument (stdcall, "ret $4")
// leaves it 4 higher.
extern "C" int __cdecl stackmove(const void *fn, const void *argument);
asm(".text\n"
    ".globl _stackmove\n"
    "_stackmove:\n"
    "    pushl %esi\n"
    "    movl 8(%esp), %eax\n"   // fn
    "    movl 12(%esp), %ecx\n"  // argument
    "    movl %esp, %esi\n"
    "    pushl %ecx\n"
    "    call *%eax\n"
    "    addl $4, %esp\n"
    "    movl %esp, %eax\n"
    "    subl %esi, %eax\n"
    "    movl %esi, %esp\n"
    "    popl %esi\n"
    "    ret\n");
#endif

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

struct module {
    HMODULE handle;
    setupfunction setup;
    blockfunction crypt;
    blockfunction decrypt;
    sizefunction getblocksize;
    sizefunction getkeysize;
    namefunction getciphername;
};

const char *const names[6] = {"setup", "crypt", "decrypt", "getblocksize", "getkeysize", "getciphername"};

template <typename function>
function procedure(FARPROC address) {
    function f;
    static_assert(sizeof f == sizeof address);
    std::memcpy(&f, &address, sizeof f);
    return f;
}

bool load(const char *path, module &m) {
    m.handle = LoadLibraryA(path);
    if (m.handle == nullptr) {
        std::printf("FAILED: LoadLibrary(%s), error %lu\n", path, GetLastError());
        return false;
    }
    FARPROC byname[6];
    for (int i = 0; i < 6; ++i) {
        byname[i] = GetProcAddress(m.handle, names[i]);
        const FARPROC byordinal = GetProcAddress(m.handle, MAKEINTRESOURCEA(i + 1));
        char what[96];
        std::snprintf(what, sizeof what, "export %s found by name and as ordinal %d, same address", names[i], i + 1);
        check(byname[i] != nullptr && byname[i] == byordinal, what);
        if (byname[i] == nullptr) return false;
    }
    check(GetProcAddress(m.handle, MAKEINTRESOURCEA(7)) == nullptr, "no ordinal 7");
    for (const char *name : {"_setup", "setup@4", "_crypt", "DllMain", "_DllMain@12", "activeschedule"})
        check(GetProcAddress(m.handle, name) == nullptr, name);
    m.setup = procedure<setupfunction>(byname[0]);
    m.crypt = procedure<blockfunction>(byname[1]);
    m.decrypt = procedure<blockfunction>(byname[2]);
    m.getblocksize = procedure<sizefunction>(byname[3]);
    m.getkeysize = procedure<sizefunction>(byname[4]);
    m.getciphername = procedure<namefunction>(byname[5]);
    return true;
}

bool equalshex(const unsigned char *bytes, const char *text) {
    return kuznechik::host::formathex(bytes, 16) == text;
}

void fromhex(const char *text, unsigned char *out, std::size_t length) { check(kuznechik::host::parsehex(text, out, length), text); }

void checkqueries(const module &m, const char *when) {
    char what[96];
    std::snprintf(what, sizeof what, "getblocksize is 128 %s", when);
    check(m.getblocksize() == 128, what);
    std::snprintf(what, sizeof what, "getkeysize is 256 %s", when);
    check(m.getkeysize() == 256, what);
    char name[24];
    std::memcpy(name, "0123456789ABCDEFGHIJKLM", 24);
    std::snprintf(what, sizeof what, "getciphername writes exactly \"Kuznechik\\0\" and returns its argument %s", when);
    check(m.getciphername(name) == name && std::strcmp(name, "Kuznechik") == 0 &&
              std::strcmp(name + 10, "ABCDEFGHIJKLM") == 0,
          what);
}

constexpr int threadcount = 8;
constexpr int blocksperthread = 4000;

struct work {
    const module *m;
    unsigned char blocks[blocksperthread][16];
    unsigned char expected[blocksperthread][16];
    bool ok;
};

DWORD WINAPI cryptthread(LPVOID argument) {
    work &w = *static_cast<work *>(argument);
    w.ok = true;
    for (int i = 0; i < blocksperthread; ++i) {
        unsigned char copy[16];
        std::memcpy(copy, w.blocks[i], 16);
        w.m->crypt(w.blocks[i]);
        if (std::memcmp(w.blocks[i], w.expected[i], 16) != 0) w.ok = false;
        w.m->decrypt(w.blocks[i]);
        if (std::memcmp(w.blocks[i], copy, 16) != 0) w.ok = false;
    }
    return 0;
}

DWORD WINAPI querythread(LPVOID argument) {
    const module &m = *static_cast<const module *>(argument);
    for (int i = 0; i < 20000; ++i) {
        char name[10];
        if (m.getblocksize() != 128 || m.getkeysize() != 256 || m.getciphername(name) != name ||
            std::strcmp(name, "Kuznechik") != 0)
            return 1;
    }
    return 0;
}

void checkthreads(const module &m) {
    static work works[threadcount];
    unsigned state = 12345;
    for (int t = 0; t < threadcount; ++t) {
        works[t].m = &m;
        for (int i = 0; i < blocksperthread; ++i) {
            for (int n = 0; n < 16; ++n) {
                state = state * 1103515245u + 12345u;
                works[t].blocks[i][n] = static_cast<unsigned char>(state >> 16);
            }
            std::memcpy(works[t].expected[i], works[t].blocks[i], 16);
            m.crypt(works[t].expected[i]);  // the single-threaded result
        }
    }
    HANDLE threads[threadcount + 2];
    for (int t = 0; t < threadcount; ++t) threads[t] = CreateThread(nullptr, 0, cryptthread, &works[t], 0, nullptr);
    for (int q = 0; q < 2; ++q)
        threads[threadcount + q] = CreateThread(nullptr, 0, querythread, const_cast<module *>(&m), 0, nullptr);
    bool created = true;
    for (HANDLE h : threads) created = created && h != nullptr;
    check(created, "CreateThread");
    if (!created) return;
    WaitForMultipleObjects(threadcount + 2, threads, TRUE, INFINITE);
    bool ok = true;
    for (int t = 0; t < threadcount; ++t) ok = ok && works[t].ok;
    check(ok, "crypt and decrypt from 8 threads at once give the single-threaded results");
    bool queriesok = true;
    for (int q = 0; q < 2; ++q) {
        DWORD code = 1;
        GetExitCodeThread(threads[threadcount + q], &code);
        queriesok = queriesok && code == 0;
    }
    check(queriesok, "queries from other threads meanwhile");
    for (HANDLE h : threads) CloseHandle(h);
}

// The DLL's version resource, as Windows shows it under Properties, Details:
// the numbers and the texts of the project's version.
void checkversion(const char *path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    check(size != 0, "the DLL has a version resource");
    if (size == 0) return;
    std::string data(size, '\0');
    check(GetFileVersionInfoA(path, 0, size, data.data()) != 0, "GetFileVersionInfo");
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    const bool hasfixed =
        VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length) && fixed != nullptr;
    char version[32] = {};
    if (hasfixed)
        std::snprintf(version, sizeof version, "%u.%u.%u", static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
                      static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)),
                      static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)));
    check(
        hasfixed && std::strcmp(version, KUZNECHIK_VERSION) == 0 && fixed->dwProductVersionMS == fixed->dwFileVersionMS,
        "the version numbers are the project's");
    const struct {
        const char *name;
        const char *value;  // null: any text
    } strings[] = {
        {"FileVersion", KUZNECHIK_VERSION},    {"ProductVersion", KUZNECHIK_VERSION}, {"ProductName", "Kuznechik"},
        {"OriginalFilename", "kuznechik.dll"}, {"FileDescription", nullptr},          {"LegalCopyright", nullptr},
    };
    for (const auto &entry : strings) {
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + entry.name;
        char *text = nullptr;
        UINT chars = 0;
        const bool found = VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void **>(&text), &chars) &&
                           text != nullptr && chars > 1;
        const std::string what = std::string("version resource: ") + entry.name + " " +
                                 (entry.value != nullptr ? entry.value : "present") + " (got " +
                                 (found ? text : "nothing") + ")";
        check(found && (entry.value == nullptr || std::strcmp(text, entry.value) == 0), what.c_str());
    }
}

#if defined(__i386__)
// Every export leaves the stack pointer where a cdecl caller expects it.
void checkconvention(const module &m) {
    unsigned char key[32] = {};
    unsigned char block[16] = {};
    char name[16];
    const struct {
        const char *name;
        const void *fn;
        const void *argument;
    } calls[] = {
        {"setup", reinterpret_cast<const void *>(m.setup), key},
        {"crypt", reinterpret_cast<const void *>(m.crypt), block},
        {"decrypt", reinterpret_cast<const void *>(m.decrypt), block},
        {"getblocksize", reinterpret_cast<const void *>(m.getblocksize), nullptr},
        {"getkeysize", reinterpret_cast<const void *>(m.getkeysize), nullptr},
        {"getciphername", reinterpret_cast<const void *>(m.getciphername), name},
    };
    for (const auto &call : calls) {
        const int moved = stackmove(call.fn, call.argument);
        char what[96];
        std::snprintf(what, sizeof what, "%s is cdecl: the stack pointer moved by %d over a call", call.name, moved);
        check(moved == 0, what);
    }
}
#endif

#if defined(__x86_64__)
// A host's structured exception handler must be able to walk back out of
// the module from a fault inside it: crypt on a pointer to nothing faults in
// the module's code, and this handler unwinds every frame of the module with
// its unwind data (RtlLookupFunctionEntry, RtlVirtualUnwind) until it
// reaches the host, and resumes there, as if crypt had returned.
HMODULE unwindmodule = nullptr;
bool unwinding = false;
int unwoundframes = 0;
bool unwoundcleanly = false;

bool inmodule(DWORD64 address, HMODULE of) {
    HMODULE owner = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(address), &owner) &&
           owner == of;
}

LONG CALLBACK unwindout(EXCEPTION_POINTERS *exception) {
    if (!unwinding || exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    unwinding = false;
    CONTEXT context = *exception->ContextRecord;
    if (!inmodule(context.Rip, unwindmodule)) return EXCEPTION_CONTINUE_SEARCH;
    while (inmodule(context.Rip, unwindmodule) && unwoundframes < 16) {
        DWORD64 base = 0;
        RUNTIME_FUNCTION *entry = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
        if (entry == nullptr) return EXCEPTION_CONTINUE_SEARCH;  // a frame without unwind data: fail below
        void *handlerdata = nullptr;
        DWORD64 frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, entry, &context, &handlerdata, &frame, nullptr);
        ++unwoundframes;
    }
    unwoundcleanly = !inmodule(context.Rip, unwindmodule) && inmodule(context.Rip, GetModuleHandleA(nullptr));
    if (!unwoundcleanly) return EXCEPTION_CONTINUE_SEARCH;
    *exception->ContextRecord = context;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Values that live in registers the module saves and restores across the
// call: after the unwind they must be what they were.
[[gnu::noinline]] long long faultincrypt(const module &m, long long seed) {
    long long a = seed * 3 + 1, b = seed * 5 + 2, c = seed * 7 + 3, d = seed * 11 + 4;
    m.crypt(reinterpret_cast<unsigned char *>(16));
    return a * 1000003 + b * 10007 + c * 101 + d;
}

void checkunwind(const module &m) {
    unwindmodule = m.handle;
    PVOID handler = AddVectoredExceptionHandler(1, unwindout);
    unwinding = true;
    const long long seed = GetTickCount() | 1;
    const long long got = faultincrypt(m, seed);
    RemoveVectoredExceptionHandler(handler);
    const long long expected = (seed * 3 + 1) * 1000003 + (seed * 5 + 2) * 10007 + (seed * 7 + 3) * 101 + seed * 11 + 4;
    char what[128];
    std::snprintf(what, sizeof what, "a fault inside crypt unwinds through %d frame(s) of the module back to the host",
                  unwoundframes);
    check(unwoundcleanly && unwoundframes >= 1, what);
    check(got == expected, "after the unwind the host's saved registers hold their values");
}
#endif

constexpr const char *unkeyedzero = "9ef9c376490ac0196cad51ffbf29ae72";

}  // namespace

// The hash layer as this compiler builds it (32-bit x86 composes its
// 64-bit words from pairs): RFC 6986's first message at both sizes, RFC
// 7836's HMAC-Streebog-512 and RFC 9337's PBKDF2 with c = 2. The whole
// table of values runs on Linux.
void checkhash() {
    namespace host = kuznechik::host;
    const char *m1 = "012345678901234567890123456789012345678901234567890123456789012";
    const auto *m1bytes = reinterpret_cast<const std::uint8_t *>(m1);
    std::uint8_t digest[64];
    host::hashstreebog512(m1bytes, 63, digest);
    check(host::formathex(digest, 64) ==
              "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
              "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48",
          "Streebog-512 of RFC 6986's first message");
    host::hashstreebog256(m1bytes, 63, digest);
    check(host::formathex(digest, 32) == "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500",
          "Streebog-256 of RFC 6986's first message");
    std::uint8_t key[32], text[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    fromhex("0126bdb87800af214341456563780100", text, sizeof text);
    host::computehmacstreebog512(key, sizeof key, text, sizeof text, digest);
    check(host::formathex(digest, 64) ==
              "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a77"
              "3d5f1530f2ed7e964cb2eedc29e9ad2f3afe93b2814f79f5000ffc0366c251e6",
          "HMAC-Streebog-512 of RFC 7836");
    const std::uint8_t password[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, salt[] = {'s', 'a', 'l', 't'};
    host::derivepbkdf2streebog512(password, sizeof password, salt, sizeof salt, 2, digest, 64);
    check(host::formathex(digest, 64) ==
              "5a585bafdfbb6e8830d6d68aa3b43ac00d2e4aebce01c9b31c2caed56f0236d4"
              "d34b2b8fbd2c4e89d54d46f50e47d45bbac301571743119e8d3c42ba66d348de",
          "PBKDF2-HMAC-Streebog-512 of RFC 9337, c = 2");
}

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // every line out, even if a check crashes
    if (argc != 2) {
        std::printf("usage: windowshost KUZNECHIK.DLL\n");
        return 2;
    }
    module m;
    if (!load(argv[1], m)) {
        std::printf("0 passed, 1 failed\n");
        return 1;
    }

#if defined(__i386__)
    // First: a call with the wrong convention leaves the stack wrong for
    // whatever follows. Then the module again, unkeyed.
    checkconvention(m);
    FreeLibrary(m.handle);
    if (!load(argv[1], m)) {
        std::printf("%d passed, %d failed\n", passed, failed + 1);
        return 1;
    }
#endif
    checkqueries(m, "before setup");

    unsigned char buffer[16] = {};
    m.crypt(buffer);
    check(equalshex(buffer, unkeyedzero), "unkeyed: the all-zero schedule encrypts the zero block");
    m.decrypt(buffer);
    check(equalshex(buffer, "00000000000000000000000000000000"), "unkeyed: decrypt restores");

    unsigned char key[32];
    unsigned char plain[16];
    fromhex(example::key, key, 32);
    fromhex(example::plaintext, plain, 16);
    m.setup(key);
    std::memcpy(buffer, plain, 16);
    m.crypt(buffer);
    check(equalshex(buffer, example::ciphertext), "the standard's example encrypts");
    m.decrypt(buffer);
    check(equalshex(buffer, example::plaintext), "the standard's example decrypts");
    checkqueries(m, "after setup");

    unsigned char other[32];
    for (int i = 0; i < 32; ++i) other[i] = static_cast<unsigned char>(i * 37 + 1);
    m.setup(other);
    std::memcpy(buffer, plain, 16);
    m.crypt(buffer);
    check(!equalshex(buffer, example::ciphertext), "a second key replaces the first");
    checkqueries(m, "after a second setup");
    m.setup(key);
    m.setup(key);
    std::memset(key, 0xEE, sizeof key);  // the module keeps no pointer to it
    std::memcpy(buffer, plain, 16);
    m.crypt(buffer);
    check(equalshex(buffer, example::ciphertext), "rekeyed twice, key buffer overwritten: example still encrypts");

    for (int offset = 1; offset < 16; offset += 2) {
        unsigned char memory[48];
        std::memset(memory, 0x3D, sizeof memory);
        unsigned char *odd = memory + 8 + offset;
        std::memcpy(odd, plain, 16);
        m.crypt(odd);
        bool ok = equalshex(odd, example::ciphertext);
        m.decrypt(odd);
        ok = ok && std::memcmp(odd, plain, 16) == 0;
        for (int i = 0; i < 48; ++i)
            if (i < 8 + offset || i >= 24 + offset) ok = ok && memory[i] == 0x3D;
        char what[64];
        std::snprintf(what, sizeof what, "block at offset %d, neighbours untouched", offset);
        check(ok, what);
    }

    m.setup(nullptr);
    m.crypt(nullptr);
    m.decrypt(nullptr);
    check(m.getciphername(nullptr) == nullptr, "getciphername(NULL) returns NULL");
    std::memcpy(buffer, plain, 16);
    m.crypt(buffer);
    check(equalshex(buffer, example::ciphertext), "null pointers change nothing");

    checkthreads(m);
    checkversion(argv[1]);
    checkhash();
#if defined(__x86_64__)
    checkunwind(m);
#endif

    check(FreeLibrary(m.handle) != 0, "FreeLibrary");
    module again;
    if (load(argv[1], again)) {
        unsigned char zero[16] = {};
        again.crypt(zero);
        check(equalshex(zero, unkeyedzero), "loaded again after FreeLibrary: unkeyed");
        check(FreeLibrary(again.handle) != 0, "FreeLibrary again");
    }

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
