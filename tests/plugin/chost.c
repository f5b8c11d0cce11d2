/* A host written in C: loads the module named on the command line (or, with
 * no module given, the one whose path KUZNECHIK_MODULE was given when this
 * was compiled), keys it with the given key and encrypts and decrypts the
 * given block through the exports. Exit code 0 when the ciphertext is the
 * one given and decryption brings the block back. Built in the test suite,
 * and against an installed copy of the module by tests/plugin/consumer.sh, both
 * times run on the standard's example.
 * Usage: chost KEYHEX PLAINHEX CIPHERHEX [MODULE] */
#include <dlfcn.h>
#include <kuznechik/exports.h>
#include <stdio.h>
#include <string.h>

/* Hex text, most significant byte first, into exactly length bytes. */
static int fromhex(const char *text, unsigned char *out, size_t length) {
    size_t i;
    if (strlen(text) != 2 * length) return 0;
    for (i = 0; i < length; ++i) {
        unsigned value;
        if (sscanf(text + 2 * i, "%2x", &value) != 1) return 0;
        out[i] = (unsigned char)value;
    }
    return 1;
}

int main(int argc, char **argv) {
    void *module;
    setupfunction setupkey;
    blockfunction encrypt, decrypt_;
    sizefunction blocksize, keysize;
    namefunction ciphername;
    char name[10];
    unsigned char key[32], plaintext[16], ciphertext[16], buffer[16];
    const char *path = argc == 5 ? argv[4] : NULL;

#ifdef KUZNECHIK_MODULE
    if (argc == 4) path = KUZNECHIK_MODULE;
#endif
    if (path == NULL || !fromhex(argv[1], key, 32) || !fromhex(argv[2], plaintext, 16) ||
        !fromhex(argv[3], ciphertext, 16)) {
        fprintf(stderr, "usage: %s KEYHEX PLAINHEX CIPHERHEX MODULE\n", argv[0]);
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
