// Small helpers shared by the tests: blocks from the standard's hex text and
// a seeded source of random bytes.
#ifndef KUZNECHIK_TESTS_TESTUTIL_H
#define KUZNECHIK_TESTS_TESTUTIL_H

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include <kuznechik/host.h>

namespace testutil {

using bytes16 = std::array<std::uint8_t, 16>;
using bytes32 = std::array<std::uint8_t, 32>;

template <std::size_t n>
std::array<std::uint8_t, n> fromhex(const char *text) {
    std::array<std::uint8_t, n> out{};
    if (!kuznechik::host::parsehex(text, out.data(), n)) throw std::invalid_argument(std::string("bad hex: ") + text);
    return out;
}

inline bytes16 hexblock(const char *text) { return fromhex<16>(text); }

template <std::size_t n>
std::string tohex(const std::array<std::uint8_t, n> &bytes) {
    return kuznechik::host::formathex(bytes.data(), n);
}

template <std::size_t n>
std::string tohex(const std::uint8_t (&bytes)[n]) {
    return kuznechik::host::formathex(bytes, n);
}

// Deterministic random bytes, so a failure repeats.
struct randombytes {
    std::mt19937_64 engine;
    explicit randombytes(std::uint64_t seed) : engine(seed) {}
    template <std::size_t n>
    std::array<std::uint8_t, n> next() {
        std::array<std::uint8_t, n> out;
        for (auto &b : out) b = static_cast<std::uint8_t>(engine());
        return out;
    }
};

}  // namespace testutil

#endif
