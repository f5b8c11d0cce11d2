// Fuzz target: any key and block. Decryption undoes encryption, in the core
// and through the loaded module's exports, and the exports give exactly what
// the core gives. Input: 32 key bytes, then 16 block bytes (zero-filled when
// shorter).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/block.h"
#include "cipher/keyschedule.h"
#include <kuznechik/host.h>

namespace host = kuznechik::host;

namespace {

host::module loaded;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, loaded); !s) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        std::abort();
    }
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

    loaded.setup(key);
    std::uint8_t exported[16];
    std::memcpy(exported, block, 16);
    loaded.crypt(exported);
    if (std::memcmp(exported, core, 16) != 0) std::abort();
    loaded.decrypt(exported);
    if (std::memcmp(exported, block, 16) != 0) std::abort();
    return 0;
}
