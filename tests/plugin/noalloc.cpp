// Shows that the module allocates nothing: this program replaces malloc,
// calloc, realloc, free and every operator new and delete with counting
// versions (the dynamic linker binds the module's calls, if it had any, to
// them too), loads the module as the host tool does and counts the calls made
// while only module code runs: setup, crypt, decrypt and the three queries.
// No test framework here, since it would allocate inside the windows.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include <kuznechik/host.h>

namespace host = kuznechik::host;

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long> allocations{0};
}

extern "C" {
void *malloc(std::size_t size) {
    ++allocations;
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}
void *realloc(void *p, std::size_t size) {
    ++allocations;
    return __libc_realloc(p, size);
}
void free(void *p) {
    if (p != nullptr) ++allocations;
    __libc_free(p);
}
}

void *operator new(std::size_t size) {
    ++allocations;
    if (void *p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    ++allocations;
    return __libc_malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return operator new(size, std::nothrow); }
void operator delete(void *p) noexcept {
    if (p != nullptr) ++allocations;
    __libc_free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: noalloc MODULE\n");
        return 2;
    }
    // The counters themselves must work, or a zero proves nothing. Called
    // through volatile pointers: a compiler may delete a malloc and free
    // pair that it sees whole (clang does at -O2).
    void *(*volatile allocate)(std::size_t) = malloc;
    void (*volatile release)(void *) = free;
    const long before = allocations.load();
    release(allocate(16));
    if (allocations.load() - before != 2) {
        printf("FAIL: malloc and free are not interposed\n");
        return 1;
    }

    host::module m;
    std::string error;
    if (const host::status s = host::loadmodule(argv[1], m); !s) {
        printf("FAIL: %s\n", s.message.c_str());
        return 1;
    }
    const auto setup = m.setup;
    const auto crypt = m.crypt;
    const auto decrypt = m.decrypt;
    const auto getblocksize = m.getblocksize;
    const auto getkeysize = m.getkeysize;
    const auto getciphername = m.getciphername;

    unsigned char key[32];
    unsigned char block[16];
    char name[10];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7);
    memset(block, 0x42, sizeof block);

    struct window {
        const char *what;
        long calls;
    } windows[6];
    int n = 0;
    // The allocation calls made during 100 calls of one export.
    const auto measure = [&](const char *what, auto call) {
        const long start = allocations.load();
        for (int i = 0; i < 100; ++i) call();
        windows[n++] = window{what, allocations.load() - start};
    };
    measure("setup", [&] { setup(key); });
    measure("crypt", [&] { crypt(block); });
    measure("decrypt", [&] { decrypt(block); });
    measure("getblocksize", [&] { (void)getblocksize(); });
    measure("getkeysize", [&] { (void)getkeysize(); });
    measure("getciphername", [&] { (void)getciphername(name); });

    int failed = 0;
    for (int i = 0; i < n; ++i) {
        printf("%s: %ld allocation calls in 100 calls\n", windows[i].what, windows[i].calls);
        if (windows[i].calls != 0) ++failed;
    }
    host::unloadmodule(m);
    printf("noalloc: %d passed, %d failed\n", n - failed, failed);
    return failed == 0 ? 0 : 1;
}
