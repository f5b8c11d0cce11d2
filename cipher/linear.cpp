// The linear layer on a block in memory: its bytes are read into rows, the
// steps run on the rows (cipher/inner.h) and the bytes are written back once.
#include "cipher/linear.h"

#include "cipher/inner.h"

namespace kuznechik {

namespace {

inner::rows loadrows(const std::uint8_t block[16]) {
    inner::rows r;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) r[n] = inner::rowof(block[n]);
    return r;
}

void storerows(std::uint8_t block[16], const inner::rows &r) {
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) block[n] = static_cast<std::uint8_t>(inner::byteof(r[n]));
}

}  // namespace

void ltransform(std::uint8_t block[16]) {
    inner::rows r = loadrows(block);
    inner::lrows(r);
    storerows(block, r);
}

void invltransform(std::uint8_t block[16]) {
    inner::rows r = loadrows(block);
    inner::invlrows(r);
    storerows(block, r);
}

}  // namespace kuznechik
