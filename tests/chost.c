/* A host written in C: loads the module named on the command line (or, with
 * no argument, the one whose path KUZNECHIK_MODULE was given when this was
 * compiled), keys it with the standard's example key and encrypts and
 * decrypts the example block through the exports. Exit code 0 when every
 * value matches. Built in the test suite, and against an installed copy of
 * the module by tests/consumer.sh. */
#include <dlfcn.h>
#include <kuznechik/exports.h>
#include <stdio.h>
#include <string.h>

static const unsigned char key[32] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22,
                                      0x33, 0x44, 0x55, 0x66, 0x77, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54,
                                      0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
static const unsigned char plaintext[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00,
                                            0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88};
static const unsigned char ciphertext[16] = {0x7f, 0x67, 0x9d, 0x90, 0xbe, 0xbc, 0x24, 0x30,
                                             0x5a, 0x46, 0x8d, 0x42, 0xb9, 0xd4, 0xed, 0xcd};

int main(int argc, char **argv) {
    void *module;
    setupfunction setupkey;
    blockfunction encrypt, decrypt_;
    sizefunction blocksize, keysize;
    namefunction ciphername;
    char name[10];
    unsigned char buffer[16];

    const char *path = argc == 2 ? argv[1] : NULL;
#ifdef KUZNECHIK_MODULE
    if (argc == 1) path = KUZNECHIK_MODULE;
#endif
    if (path == NULL) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    printf("loading %s\n", path);
    module = dlopen(path, RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    /* Object pointer to function pointer: allowed by POSIX for dlsym. */
    *(void **)&setupkey = dlsym(module, "setup");
    *(void **)&encrypt = dlsym(module, "crypt");
    *(void **)&decrypt_ = dlsym(module, "decrypt");
    *(void **)&blocksize = dlsym(module, "getblocksize");
    *(void **)&keysize = dlsym(module, "getkeysize");
    *(void **)&ciphername = dlsym(module, "getciphername");
    if (!setupkey || !encrypt || !decrypt_ || !blocksize || !keysize || !ciphername) {
        fprintf(stderr, "an export is missing\n");
        return 2;
    }

    printf("%s: %d-bit blocks, %d-bit keys\n", ciphername(name), (int)blocksize(), (int)keysize());
    if (blocksize() != 128 || keysize() != 256) return 1;
    setupkey(key);
    memcpy(buffer, plaintext, 16);
    encrypt(buffer);
    if (memcmp(buffer, ciphertext, 16) != 0) return 1;
    decrypt_(buffer);
    if (memcmp(buffer, plaintext, 16) != 0) return 1;
    puts("example encrypted and decrypted");
    dlclose(module);
    return strcmp(name, "Kuznechik") == 0 ? 0 : 1;
}
