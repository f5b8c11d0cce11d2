// A 32-bit Windows host: loads kuznechik.dll with LoadLibrary, resolves the
// exports by name and by ordinal, and runs the module through them, also from
// several threads at once. Runs under Wine; the exit code is the verdict.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#define KUZNECHIK_NO_PROTOTYPES
#include "host/example.h"
#include "host/hex.h"
#include "plugin/exports.h"

namespace {

// Both counts are plain ints because check() runs only on the main thread; worker threads report
// through work::ok or their exit code, and checkthreads() turns those into checks after the wait.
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

// The function pointers point into the loaded DLL, so they may be called only until FreeLibrary is
// given handle.
struct module {
    HMODULE handle;
    setupfunction setup;
    blockfunction crypt;
    blockfunction decrypt;
    sizefunction getblocksize;
    sizefunction getkeysize;
    namefunction getciphername;
};

// The order matters twice: names[i] must be ordinal i + 1, and load() assigns the pointers by the
// same index, so "decrypt" at index 2 is ordinal 3 and fills m.decrypt.
const char *const names[6] = {"setup", "crypt", "decrypt", "getblocksize", "getkeysize", "getciphername"};

// Copies the pointer's bits instead of casting between unrelated function types; the assertion
// stops the build if the sizes differ.
template <typename function>
function procedure(FARPROC address) {
    function f;
    static_assert(sizeof f == sizeof address);
    std::memcpy(&f, &address, sizeof f);
    return f;
}

// Returns false when the library does not load or a name is not exported, since later calls would
// go through a null pointer. A wrong ordinal or an unexpected extra export only counts as a failed
// check, and loading goes on.
bool load(const char *path, module &m) {
    m.handle = LoadLibraryA(path);
    if (m.handle == nullptr) {
        std::printf("FAILED: LoadLibrary(%s), error %lu\n", path, GetLastError());
        return false;
    }
    FARPROC byname[6];
    for (int i = 0; i < 6; ++i) {
        byname[i] = GetProcAddress(m.handle, names[i]);
        // MAKEINTRESOURCEA yields a pointer value whose high word is zero, which GetProcAddress
        // reads as an ordinal and not as the address of a string.
        const FARPROC byordinal = GetProcAddress(m.handle, MAKEINTRESOURCEA(i + 1));
        char what[96];
        std::snprintf(what, sizeof what, "export %s found by name and as ordinal %d, same address", names[i], i + 1);
        check(byname[i] != nullptr && byname[i] == byordinal, what);
        if (byname[i] == nullptr) return false;
    }
    check(GetProcAddress(m.handle, MAKEINTRESOURCEA(7)) == nullptr, "no ordinal 7");
    // 32-bit stdcall functions are decorated with a leading underscore and the byte count of their
    // arguments, such as @4 for one pointer; these lookups must fail, so that only the plain names
    // are exported.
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

// Sixteen bytes make 32 digits, and the terminator makes 33. strcmp is case-sensitive, so text
// must use the letter case that hex::format writes.
bool equalshex(const unsigned char *bytes, const char *text) {
    char formatted[33];
    hex::format(bytes, 16, formatted);
    return std::strcmp(formatted, text) == 0;
}

// Text that does not parse counts as a failed check labelled with the text itself, and the run
// continues.
void fromhex(const char *text, unsigned char *out, std::size_t length) { check(hex::parse(text, out, length), text); }

void checkqueries(const module &m, const char *when) {
    char what[96];
    std::snprintf(what, sizeof what, "getblocksize is 128 %s", when);
    check(m.getblocksize() == 128, what);
    std::snprintf(what, sizeof what, "getkeysize is 256 %s", when);
    check(m.getkeysize() == 256, what);
    char name[24];
    // The 23 characters and their terminator fill the array. "Kuznechik" and its zero take indexes
    // 0 to 9, exactly the digits, so an export that writes one byte more damages the 'A' at index
    // 10 and the comparison from name + 10 fails.
    std::memcpy(name, "0123456789ABCDEFGHIJKLM", 24);
    std::snprintf(what, sizeof what, "getciphername writes exactly \"Kuznechik\\0\" and returns its argument %s", when);
    check(m.getciphername(name) == name && std::strcmp(name, "Kuznechik") == 0 &&
              std::strcmp(name + 10, "ABCDEFGHIJKLM") == 0,
          what);
}

constexpr int threadcount = 8;
constexpr int blocksperthread = 4000;

// Each crypt thread has an entry of its own, so the module behind m is all they share. The thread
// writes ok, and the main thread reads it only after the wait.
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
        // crypt and decrypt work in place, so the plaintext is kept here to compare with after the
        // round trip.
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
        // Ten bytes hold "Kuznechik" and its terminator with nothing to spare.
        char name[10];
        if (m.getblocksize() != 128 || m.getkeysize() != 256 || m.getciphername(name) != name ||
            std::strcmp(name, "Kuznechik") != 0)
            return 1;
    }
    return 0;
}

void checkthreads(const module &m) {
    // Static because the entries hold 8 * 4000 * 32 = 1024000 bytes of blocks, nearly all of a
    // usual 1 MiB stack.
    static work works[threadcount];
    unsigned state = 12345;
    for (int t = 0; t < threadcount; ++t) {
        works[t].m = &m;
        for (int i = 0; i < blocksperthread; ++i) {
            for (int n = 0; n < 16; ++n) {
                // Unsigned arithmetic wraps modulo 2^32, and the fixed start value gives the same
                // blocks on every run. The byte is taken from bits 16 to 23 because the low bits
                // of such a generator repeat after short periods.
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
    // Waits for all ten handles, within the limit of 64 for one call; the results and exit codes
    // below are final only after it.
    WaitForMultipleObjects(threadcount + 2, threads, TRUE, INFINITE);
    bool ok = true;
    for (int t = 0; t < threadcount; ++t) ok = ok && works[t].ok;
    check(ok, "crypt and decrypt from 8 threads at once give the single-threaded results");
    bool queriesok = true;
    for (int q = 0; q < 2; ++q) {
        // Starts as a failure, so a GetExitCodeThread that does not fill it in fails the check
        // too.
        DWORD code = 1;
        GetExitCodeThread(threads[threadcount + q], &code);
        queriesok = queriesok && code == 0;
    }
    check(queriesok, "queries from other threads meanwhile");
    for (HANDLE h : threads) CloseHandle(h);
}

constexpr const char *unkeyedzero = "9ef9c376490ac0196cad51ffbf29ae72";

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::printf("usage: windowshost KUZNECHIK.DLL\n");
        return 2;
    }
    module m;
    if (!load(argv[1], m)) {
        std::printf("0 passed, 1 failed\n");
        return 1;
    }

    checkqueries(m, "before setup");

    unsigned char buffer[16] = {};
    // Must come before the first setup, as it tests the state the module has straight after
    // loading.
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
    // The second call with the same key shows that setup starts afresh and does not build on the
    // schedule already there.
    m.setup(key);
    std::memset(key, 0xEE, sizeof key);  // the module keeps no pointer to it
    std::memcpy(buffer, plain, 16);
    m.crypt(buffer);
    check(equalshex(buffer, example::ciphertext), "rekeyed twice, key buffer overwritten: example still encrypts");

    for (int offset = 1; offset < 16; offset += 2) {
        unsigned char memory[48];
        std::memset(memory, 0x3D, sizeof memory);
        // The block starts between index 9 and 23 and ends at 39 at the latest, so at least nine
        // filler bytes remain on either side to reveal a stray write.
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

    // The example key is still set here, so encrypting the example again below proves that the
    // null calls left the schedule alone.
    m.setup(nullptr);
    m.crypt(nullptr);
    m.decrypt(nullptr);
    check(m.getciphername(nullptr) == nullptr, "getciphername(NULL) returns NULL");
    std::memcpy(buffer, plain, 16);
    m.crypt(buffer);
    check(equalshex(buffer, example::ciphertext), "null pointers change nothing");

    checkthreads(m);

    check(FreeLibrary(m.handle) != 0, "FreeLibrary");
    // A new load must bring back the unkeyed state, which shows that no key outlives the
    // unloading. The pointers are resolved again because those in m ended with its handle.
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
