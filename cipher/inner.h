// How the fast core works, shared by linear.cpp, keyschedule.cpp and
// block.cpp; nothing outside cipher/ includes it.
//
// Between the copy in and the copy out a block lives in locals, in one of two
// forms: four 32-bit words for the round-key XOR and the copies (memcpy, so
// the caller's buffer needs no alignment), and sixteen rows for the linear
// layer. A row is a byte times 256, the start of that byte's row of
// gfmultable, so the product of the byte and a weight is one read at
// row + weight. The substitution reads each byte out of the words and puts
// its image straight into its row, or takes it out of its row and puts its
// inverse image straight into the words.
//
// The step R of L is written once, as a function of the step number, and
// the compiler lays the sixteen steps out one after another (loops of
// constant bounds with an unroll pragma, here and for the byte moves). With
// the steps unrolled the shift of the block by one byte per step is only a
// matter of which values the next step reads: nothing is copied.
#ifndef KUZNECHIK_CIPHER_INNER_H
#define KUZNECHIK_CIPHER_INNER_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/tables.h"

namespace kuznechik::inner {

// A byte times 256: the offset of the byte's row in gfmultable.
using row = std::size_t;

constexpr row rowof(unsigned byte) { return row{byte} << 8; }
constexpr unsigned byteof(row r) { return static_cast<unsigned>(r >> 8); }

// The product of the byte whose row is r and the weight w: one read of the
// product table.
[[gnu::always_inline]] inline unsigned product(const std::uint8_t *table, row r, std::uint8_t w) {
    return table[r + w];
}

// gfmultable's address, hidden from the compiler, once per step. The weights
// are symmetric (w_n = w_{14-n}), so each byte meets each of its weights
// twice on its way through the block; with the address in the open, g++ 12
// and clang 14 merge those reads and keep the products on the stack
// instead, and L makes 184 to 212 table reads instead of its 240. Hiding
// the address keeps one read per product, at no measurable cost (g++ 12,
// x86-64: crypt 742 ns with it, 733 ns without, in one run).
[[gnu::always_inline]] inline const std::uint8_t *steptable() {
    const std::uint8_t *table = gfmultable.data();
    asm volatile("" : "+r"(table));
    return table;
}

// A block as rows: rows[n] holds block byte n.
using rows = std::array<row, 16>;

// The shift register through which L runs its sixteen steps. Before step s
// (0 to 15) the block is a[s + 15] || ... || a[s], the standard's
// a15 || ... || a0, so block byte n is a[s + 15 - n]; step s computes
// a[s + 16]. The inverse runs the other way: before its step s, block byte
// n is a[s + n].
using shiftregister = std::array<row, 32>;

// Step s of L, the standard's R(a15 || ... || a0) = l(a15, ..., a0) ||
// a15 || ... || a1: the sum l becomes a[s + 16], the new a15, and a0 leaves
// the block. l = a0 + 148 a1 + 32 a2 + ... + 148 a15, where a_i is block
// byte 15 - i, of weight lcoeffs[15 - i]; a0 has weight 1 and needs no
// read. The products are summed oldest first: a15, which the step before
// has just computed, comes last, so only its read lies on the chain from
// one step to the next.
[[gnu::always_inline]] inline void rstep(shiftregister &a, std::size_t s) {
    const std::uint8_t *m = steptable();
    unsigned l = byteof(a[s]);
#pragma GCC unroll 14
    for (std::size_t i = 1; i < 15; ++i) l ^= product(m, a[s + i], lcoeffs[15 - i]);
    a[s + 16] = rowof(l ^ product(m, a[s + 15], lcoeffs[0]));
}

// Step s of the inverse of L, the standard's R^-1(a15 || ... || a0) =
// a14 || ... || a0 || l(a14, ..., a0, a15): block byte 0 (a15) enters the
// sum unchanged, block byte j + 1 has weight lcoeffs[j], and the sum
// becomes block byte 15. Again the newest byte comes last.
[[gnu::always_inline]] inline void invrstep(shiftregister &a, std::size_t s) {
    const std::uint8_t *m = steptable();
    unsigned l = byteof(a[s]);
#pragma GCC unroll 14
    for (std::size_t j = 0; j < 14; ++j) l ^= product(m, a[s + 1 + j], lcoeffs[j]);
    a[s + 16] = rowof(l ^ product(m, a[s + 15], lcoeffs[14]));
}

// A block into the shift register of L, and L's result out of it.
[[gnu::always_inline]] inline shiftregister lregister(const rows &block) {
    shiftregister a;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) a[15 - n] = block[n];
    return a;
}

[[gnu::always_inline]] inline rows lresult(const shiftregister &a) {
    rows block;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) block[n] = a[31 - n];
    return block;
}

// L on a block in rows: sixteen steps R.
[[gnu::always_inline]] inline void lrows(rows &block) {
    shiftregister a = lregister(block);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < 16; ++s) rstep(a, s);
    block = lresult(a);
}

// L on two independent blocks, their steps side by side, so that each step
// of one fills the wait on the other's chain. The key expansion runs its
// Feistel transform beside the one that makes the next constant: setup
// takes 3.5 to 3.9 us instead of 4.1 to 4.3 (g++ 12 and clang 14, x86-64).
[[gnu::always_inline]] inline void lrows(rows &first, rows &second) {
    shiftregister a = lregister(first);
    shiftregister b = lregister(second);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < 16; ++s) {
        rstep(a, s);
        rstep(b, s);
    }
    first = lresult(a);
    second = lresult(b);
}

// The inverse of L on a block in rows: sixteen inverse steps.
[[gnu::always_inline]] inline void invlrows(rows &block) {
    shiftregister a;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) a[n] = block[n];
#pragma GCC unroll 16
    for (std::size_t s = 0; s < 16; ++s) invrstep(a, s);
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) block[n] = a[16 + n];
}

// A block as four 32-bit words, as memcpy fills them from its 16 bytes.
using words = std::array<std::uint32_t, 4>;

[[gnu::always_inline]] inline words loadwords(const std::uint8_t bytes[16]) {
    words w;
    std::memcpy(w.data(), bytes, 16);
    return w;
}

[[gnu::always_inline]] inline void storewords(std::uint8_t bytes[16], const words &w) {
    std::memcpy(bytes, w.data(), 16);
}

// The XOR of two blocks, word by word.
[[gnu::always_inline]] inline words xorwords(const words &a, const words &b) {
    words out;
#pragma GCC unroll 4
    for (std::size_t g = 0; g < 4; ++g) out[g] = a[g] ^ b[g];
    return out;
}

// X[k]: the block XOR the 16 bytes at k (a round key).
[[gnu::always_inline]] inline words xorwords(const words &w, const std::uint8_t k[16]) {
    return xorwords(w, loadwords(k));
}

// How far block byte n is shifted in its word, in the byte order in which
// memcpy filled the word.
constexpr int shiftof(std::size_t n) {
    return std::endian::native == std::endian::little ? int(8 * (n % 4)) : int(8 * (3 - n % 4));
}
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

constexpr unsigned byteat(const words &w, std::size_t n) { return (w[n / 4] >> shiftof(n)) & 0xFF; }

// S from words into rows: row n is pi of block byte n. 16 reads of pi.
[[gnu::always_inline]] inline rows substituteintorows(const words &w) {
    rows r;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) r[n] = rowof(pi[byteat(w, n)]);
    return r;
}

// Words into rows with no substitution, for the inverse of L.
[[gnu::always_inline]] inline rows intorows(const words &w) {
    rows r;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) r[n] = rowof(byteat(w, n));
    return r;
}

// Rows back into words with no substitution, after L.
[[gnu::always_inline]] inline words outofrows(const rows &r) {
    words w{};
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) w[n / 4] |= std::uint32_t{byteof(r[n])} << shiftof(n);
    return w;
}

// The inverse of S from rows into words: byte n is invpi of row n's byte.
// 16 reads of invpi.
[[gnu::always_inline]] inline words invsubstituteoutofrows(const rows &r) {
    words w{};
#pragma GCC unroll 16
    for (std::size_t n = 0; n < 16; ++n) w[n / 4] |= std::uint32_t{invpi[byteof(r[n])]} << shiftof(n);
    return w;
}

}  // namespace kuznechik::inner

#endif
