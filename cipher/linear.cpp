// The linear layer on a block in memory: the block is read into sixteen
// locals, transformed there and written back once.
#include "cipher/linear.h"

namespace kuznechik {

namespace {

using rowstransform = void(std::size_t &, std::size_t &, std::size_t &, std::size_t &, std::size_t &, std::size_t &,
                           std::size_t &, std::size_t &, std::size_t &, std::size_t &, std::size_t &, std::size_t &,
                           std::size_t &, std::size_t &, std::size_t &, std::size_t &);

// Loads the block as row offsets, runs transform on them, stores the bytes.
template <rowstransform &transform>
inline void transformblock(block state) {
    std::size_t o0 = std::size_t{state[0]} << 8;
    std::size_t o1 = std::size_t{state[1]} << 8;
    std::size_t o2 = std::size_t{state[2]} << 8;
    std::size_t o3 = std::size_t{state[3]} << 8;
    std::size_t o4 = std::size_t{state[4]} << 8;
    std::size_t o5 = std::size_t{state[5]} << 8;
    std::size_t o6 = std::size_t{state[6]} << 8;
    std::size_t o7 = std::size_t{state[7]} << 8;
    std::size_t o8 = std::size_t{state[8]} << 8;
    std::size_t o9 = std::size_t{state[9]} << 8;
    std::size_t o10 = std::size_t{state[10]} << 8;
    std::size_t o11 = std::size_t{state[11]} << 8;
    std::size_t o12 = std::size_t{state[12]} << 8;
    std::size_t o13 = std::size_t{state[13]} << 8;
    std::size_t o14 = std::size_t{state[14]} << 8;
    std::size_t o15 = std::size_t{state[15]} << 8;
    transform(o0, o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12, o13, o14, o15);
    state[0] = static_cast<std::uint8_t>(o0 >> 8);
    state[1] = static_cast<std::uint8_t>(o1 >> 8);
    state[2] = static_cast<std::uint8_t>(o2 >> 8);
    state[3] = static_cast<std::uint8_t>(o3 >> 8);
    state[4] = static_cast<std::uint8_t>(o4 >> 8);
    state[5] = static_cast<std::uint8_t>(o5 >> 8);
    state[6] = static_cast<std::uint8_t>(o6 >> 8);
    state[7] = static_cast<std::uint8_t>(o7 >> 8);
    state[8] = static_cast<std::uint8_t>(o8 >> 8);
    state[9] = static_cast<std::uint8_t>(o9 >> 8);
    state[10] = static_cast<std::uint8_t>(o10 >> 8);
    state[11] = static_cast<std::uint8_t>(o11 >> 8);
    state[12] = static_cast<std::uint8_t>(o12 >> 8);
    state[13] = static_cast<std::uint8_t>(o13 >> 8);
    state[14] = static_cast<std::uint8_t>(o14 >> 8);
    state[15] = static_cast<std::uint8_t>(o15 >> 8);
}

}  // namespace

void ltransform(block state) { transformblock<ltransformrows>(state); }

void invltransform(block state) { transformblock<invltransformrows>(state); }

}  // namespace kuznechik
