// Fuzz target: the fast core against the plain baseline on any input. The
// first 16 bytes go through both linear layers, the first 32 as a key through
// both key expansions, and bytes 32 to 47 through both block transforms.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "baseline/baseline.h"
#include "cipher/block.h"
#include "cipher/keyschedule.h"
#include "cipher/linear.h"

using namespace kuznechik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::uint8_t input[48] = {};
    std::memcpy(input, data, size < sizeof input ? size : sizeof input);

    block fast;
    block plain;
    std::memcpy(fast, input, 16);
    std::memcpy(plain, input, 16);
    ltransform(fast);
    baseline::ltransform(plain);
    if (std::memcmp(fast, plain, 16) != 0) std::abort();
    std::memcpy(fast, input, 16);
    std::memcpy(plain, input, 16);
    invltransform(fast);
    baseline::invltransform(plain);
    if (std::memcmp(fast, plain, 16) != 0) std::abort();

    keyschedule fastschedule;
    keyschedule plainschedule;
    expandkey(fastschedule, input);
    baseline::expandkey(plainschedule, input);
    if (std::memcmp(&fastschedule, &plainschedule, sizeof fastschedule) != 0) std::abort();

    std::memcpy(fast, input + 32, 16);
    std::memcpy(plain, input + 32, 16);
    encryptblock(fastschedule, fast);
    baseline::encryptblock(plainschedule, plain);
    if (std::memcmp(fast, plain, 16) != 0) std::abort();
    std::memcpy(fast, input + 32, 16);
    std::memcpy(plain, input + 32, 16);
    decryptblock(fastschedule, fast);
    baseline::decryptblock(plainschedule, plain);
    if (std::memcmp(fast, plain, 16) != 0) std::abort();
    return 0;
}
