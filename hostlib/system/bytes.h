// Numbers as bytes and text as bytes, as the formats of every layer write
// them: most significant byte first, as the standards print their values.
// Inline, so that each compiles to the loads and stores it names.
#ifndef KUZNECHIK_HOSTLIB_BYTES_H
#define KUZNECHIK_HOSTLIB_BYTES_H

#include <cstdint>

namespace kuznechik::host {

// u32(value) and u64(value): 4 and 8 bytes, big-endian.
inline void storeu32(std::uint32_t value, std::uint8_t bytes[4]) {
    for (int i = 3; i >= 0; --i) {
        bytes[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

inline std::uint32_t loadu32(const std::uint8_t bytes[4]) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

inline void storeu64(std::uint64_t value, std::uint8_t bytes[8]) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

inline std::uint64_t loadu64(const std::uint8_t bytes[8]) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The bytes of a text (a label of a key derivation), without a copy.
inline const std::uint8_t *asbytes(const char *text) { return reinterpret_cast<const std::uint8_t *>(text); }

}  // namespace kuznechik::host

#endif
