// Fuzz target: any key and block. Decryption undoes encryption, in the core
// and through the loaded module's exports, and the exports give exactly what
// the core gives. Input: 32 key bytes, then 16 block bytes (zero-filled when
// shorter).
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher/block.h"
#include "cipher/keyschedule.h"

#define KUZNECHIK_NO_PROTOTYPES
#include "plugin/exports.h"

namespace {

setupfunction setup;
blockfunction encrypt;
blockfunction decrypt;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    void *handle = dlopen(KUZNECHIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) std::abort();
    setup = reinterpret_cast<setupfunction>(dlsym(handle, "setup"));
    encrypt = reinterpret_cast<blockfunction>(dlsym(handle, "crypt"));
    decrypt = reinterpret_cast<blockfunction>(dlsym(handle, "decrypt"));
    if (!setup || !encrypt || !decrypt) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::uint8_t input[48] = {};
    std::memcpy(input, data, size < sizeof input ? size : sizeof input);
    const std::uint8_t *key = input;
    const std::uint8_t *block = input + 32;

    kuznechik::keyschedule schedule;
    kuznechik::expandkey(schedule, key);
    std::uint8_t core[16];
    std::memcpy(core, block, 16);
    kuznechik::encryptblock(schedule, core);
    std::uint8_t back[16];
    std::memcpy(back, core, 16);
    kuznechik::decryptblock(schedule, back);
    if (std::memcmp(back, block, 16) != 0) std::abort();

    setup(key);
    std::uint8_t exported[16];
    std::memcpy(exported, block, 16);
    encrypt(exported);
    if (std::memcmp(exported, core, 16) != 0) std::abort();
    decrypt(exported);
    if (std::memcmp(exported, block, 16) != 0) std::abort();
    return 0;
}
