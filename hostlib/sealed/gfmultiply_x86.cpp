// The products of addproducts with x86's carry-less multiplication
// (PCLMULQDQ), on x86-64 and 32-bit x86 processors that have it; on other
// processors there is no such form. They take a twentieth to a fortieth of
// the portable products' time (README, Speed).
#include "hostlib/sealed/gfmultiply.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <tmmintrin.h>
#include <wmmintrin.h>

#include <cstdlib>
#include <cstring>

namespace kuznechik::host {

namespace {

// The 128 x 128-bit products of the batch, as three sums of 64 x 64-bit
// ones (low halves, high halves, the two crossed products), combined once.
// The stack is realigned on entry: a thread that 32-bit Windows starts has
// it aligned to 4 bytes only, and the 16-byte values spilled there would
// fault.
[[gnu::target("pclmul,ssse3"), gnu::force_align_arg_pointer]] void addproductspclmul(fieldsum &sum,
                                                                                     const std::uint8_t *a,
                                                                                     const std::uint8_t *b,
                                                                                     std::size_t count) {
    // Byte 15 of a block to the lowest lane byte: the big-endian number.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i low = _mm_setzero_si128(), high = low, middle = low;
    for (std::size_t k = 0; k < count; ++k) {
        const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * k)), reverse);
        const __m128i y = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * k)), reverse);
        low = _mm_xor_si128(low, _mm_clmulepi64_si128(x, y, 0x00));
        high = _mm_xor_si128(high, _mm_clmulepi64_si128(x, y, 0x11));
        middle =
            _mm_xor_si128(middle, _mm_xor_si128(_mm_clmulepi64_si128(x, y, 0x01), _mm_clmulepi64_si128(x, y, 0x10)));
    }
    low = _mm_xor_si128(low, _mm_slli_si128(middle, 8));
    high = _mm_xor_si128(high, _mm_srli_si128(middle, 8));
    // x86 is little-endian: the low lane lands in words[0].
    std::uint64_t words[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(words), low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(words + 2), high);
    for (int i = 0; i < 4; ++i) sum.words[i] ^= words[i];
}

// Whether KUZNECHIK_PORTABLE_GF=1 asks for the portable form: part of the
// processor's answer, so that a test can stand for a processor without the
// instructions.
bool portableforced() {
    const char *value = std::getenv("KUZNECHIK_PORTABLE_GF");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// One CPUID, asked when the products are first needed: __builtin_cpu_supports
// would link the compiler's survey of the processor, which runs at every
// start of the tool whatever it does: up to 13 CPUIDs, each a trap to the
// hypervisor on a virtual machine.
productsfunction findhardwareproducts() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool usable = !portableforced() && __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 &&
                        (c & bit_SSSE3) != 0;
    return usable ? addproductspclmul : nullptr;
}

}  // namespace kuznechik::host

#else

namespace kuznechik::host {

productsfunction findhardwareproducts() { return nullptr; }

}  // namespace kuznechik::host

#endif
