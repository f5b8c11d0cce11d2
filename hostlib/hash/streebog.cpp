// Streebog on 64-bit words. LPS is eight lookups per output word into
// tables built at compile time from Pi', Tau and A: byte j of input word k
// is moved by P into byte k of output word j, and L of a word is the XOR of
// what each of its bytes adds, so T[k][x] is l of the word whose byte k is
// Pi'(x) and whose other bytes are zero. Words are composed from bytes
// explicitly, so the result is the same on every byte order.
#include "hostlib/hash/streebog.h"

#include <kuznechik/host/system.h>

#include <array>
#include <cstring>

namespace kuznechik::host {

namespace {

using words = std::uint64_t[8];

// Pi', the substitution, Pi'(0) first.
constexpr std::uint8_t pi[256] = {
    0xfc, 0xee, 0xdd, 0x11, 0xcf, 0x6e, 0x31, 0x16, 0xfb, 0xc4, 0xfa, 0xda, 0x23, 0xc5, 0x04, 0x4d,  //
    0xe9, 0x77, 0xf0, 0xdb, 0x93, 0x2e, 0x99, 0xba, 0x17, 0x36, 0xf1, 0xbb, 0x14, 0xcd, 0x5f, 0xc1,  //
    0xf9, 0x18, 0x65, 0x5a, 0xe2, 0x5c, 0xef, 0x21, 0x81, 0x1c, 0x3c, 0x42, 0x8b, 0x01, 0x8e, 0x4f,  //
    0x05, 0x84, 0x02, 0xae, 0xe3, 0x6a, 0x8f, 0xa0, 0x06, 0x0b, 0xed, 0x98, 0x7f, 0xd4, 0xd3, 0x1f,  //
    0xeb, 0x34, 0x2c, 0x51, 0xea, 0xc8, 0x48, 0xab, 0xf2, 0x2a, 0x68, 0xa2, 0xfd, 0x3a, 0xce, 0xcc,  //
    0xb5, 0x70, 0x0e, 0x56, 0x08, 0x0c, 0x76, 0x12, 0xbf, 0x72, 0x13, 0x47, 0x9c, 0xb7, 0x5d, 0x87,  //
    0x15, 0xa1, 0x96, 0x29, 0x10, 0x7b, 0x9a, 0xc7, 0xf3, 0x91, 0x78, 0x6f, 0x9d, 0x9e, 0xb2, 0xb1,  //
    0x32, 0x75, 0x19, 0x3d, 0xff, 0x35, 0x8a, 0x7e, 0x6d, 0x54, 0xc6, 0x80, 0xc3, 0xbd, 0x0d, 0x57,  //
    0xdf, 0xf5, 0x24, 0xa9, 0x3e, 0xa8, 0x43, 0xc9, 0xd7, 0x79, 0xd6, 0xf6, 0x7c, 0x22, 0xb9, 0x03,  //
    0xe0, 0x0f, 0xec, 0xde, 0x7a, 0x94, 0xb0, 0xbc, 0xdc, 0xe8, 0x28, 0x50, 0x4e, 0x33, 0x0a, 0x4a,  //
    0xa7, 0x97, 0x60, 0x73, 0x1e, 0x00, 0x62, 0x44, 0x1a, 0xb8, 0x38, 0x82, 0x64, 0x9f, 0x26, 0x41,  //
    0xad, 0x45, 0x46, 0x92, 0x27, 0x5e, 0x55, 0x2f, 0x8c, 0xa3, 0xa5, 0x7d, 0x69, 0xd5, 0x95, 0x3b,  //
    0x07, 0x58, 0xb3, 0x40, 0x86, 0xac, 0x1d, 0xf7, 0x30, 0x37, 0x6b, 0xe4, 0x88, 0xd9, 0xe7, 0x89,  //
    0xe1, 0x1b, 0x83, 0x49, 0x4c, 0x3f, 0xf8, 0xfe, 0x8d, 0x53, 0xaa, 0x90, 0xca, 0xd8, 0x85, 0x61,  //
    0x20, 0x71, 0x67, 0xa4, 0x2d, 0x2b, 0x09, 0x5b, 0xcb, 0x9b, 0x25, 0xd0, 0xbe, 0xe5, 0x6c, 0x52,  //
    0x59, 0xa6, 0x74, 0xd2, 0xe6, 0xf4, 0xb4, 0xc0, 0xd1, 0x66, 0xaf, 0xc2, 0x39, 0x4b, 0x63, 0xb6,
};

// Tau, the byte permutation of P: byte i of the result is byte Tau(i) of
// its input.
constexpr std::uint8_t tau[64] = {
    0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57,  //
    2, 10, 18, 26, 34, 42, 50, 58, 3, 11, 19, 27, 35, 43, 51, 59,  //
    4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29, 37, 45, 53, 61,  //
    6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63,
};

// A, the matrix of l: bit t of a word (bit 0 least significant) adds row
// 63 - t.
constexpr std::uint64_t a[64] = {
    0x8e20faa72ba0b470, 0x47107ddd9b505a38, 0xad08b0e0c3282d1c, 0xd8045870ef14980e,  //
    0x6c022c38f90a4c07, 0x3601161cf205268d, 0x1b8e0b0e798c13c8, 0x83478b07b2468764,  //
    0xa011d380818e8f40, 0x5086e740ce47c920, 0x2843fd2067adea10, 0x14aff010bdd87508,  //
    0x0ad97808d06cb404, 0x05e23c0468365a02, 0x8c711e02341b2d01, 0x46b60f011a83988e,  //
    0x90dab52a387ae76f, 0x486dd4151c3dfdb9, 0x24b86a840e90f0d2, 0x125c354207487869,  //
    0x092e94218d243cba, 0x8a174a9ec8121e5d, 0x4585254f64090fa0, 0xaccc9ca9328a8950,  //
    0x9d4df05d5f661451, 0xc0a878a0a1330aa6, 0x60543c50de970553, 0x302a1e286fc58ca7,  //
    0x18150f14b9ec46dd, 0x0c84890ad27623e0, 0x0642ca05693b9f70, 0x0321658cba93c138,  //
    0x86275df09ce8aaa8, 0x439da0784e745554, 0xafc0503c273aa42a, 0xd960281e9d1d5215,  //
    0xe230140fc0802984, 0x71180a8960409a42, 0xb60c05ca30204d21, 0x5b068c651810a89e,  //
    0x456c34887a3805b9, 0xac361a443d1c8cd2, 0x561b0d22900e4669, 0x2b838811480723ba,  //
    0x9bcf4486248d9f5d, 0xc3e9224312c8c1a0, 0xeffa11af0964ee50, 0xf97d86d98a327728,  //
    0xe4fa2054a80b329c, 0x727d102a548b194e, 0x39b008152acb8227, 0x9258048415eb419d,  //
    0x492c024284fbaec0, 0xaa16012142f35760, 0x550b8e9e21f7a530, 0xa48b474f9ef5dc18,  //
    0x70a6a56e2440598e, 0x3853dc371220a247, 0x1ca76e95091051ad, 0x0edd37c48a08a6d8,  //
    0x07e095624504536c, 0x8d70c431ac02a736, 0xc83862965601dd1b, 0x641c314b2b8ee083,
};

// C_1 to C_12, the round constants of the key schedule, as 512-bit numbers
// written most significant digit first.
constexpr const char *roundconstanttext[12] = {
    "b1085bda1ecadae9ebcb2f81c0657c1f2f6a76432e45d016714eb88d7585c4fc"
    "4b7ce09192676901a2422a08a460d31505767436cc744d23dd806559f2a64507",
    "6fa3b58aa99d2f1a4fe39d460f70b5d7f3feea720a232b9861d55e0f16b50131"
    "9ab5176b12d699585cb561c2db0aa7ca55dda21bd7cbcd56e679047021b19bb7",
    "f574dcac2bce2fc70a39fc286a3d843506f15e5f529c1f8bf2ea7514b1297b7b"
    "d3e20fe490359eb1c1c93a376062db09c2b6f443867adb31991e96f50aba0ab2",
    "ef1fdfb3e81566d2f948e1a05d71e4dd488e857e335c3c7d9d721cad685e353f"
    "a9d72c82ed03d675d8b71333935203be3453eaa193e837f1220cbebc84e3d12e",
    "4bea6bacad4747999a3f410c6ca923637f151c1f1686104a359e35d7800fffbd"
    "bfcd1747253af5a3dfff00b723271a167a56a27ea9ea63f5601758fd7c6cfe57",
    "ae4faeae1d3ad3d96fa4c33b7a3039c02d66c4f95142a46c187f9ab49af08ec6"
    "cffaa6b71c9ab7b40af21f66c2bec6b6bf71c57236904f35fa68407a46647d6e",
    "f4c70e16eeaac5ec51ac86febf240954399ec6c7e6bf87c9d3473e33197a93c9"
    "0992abc52d822c3706476983284a05043517454ca23c4af38886564d3a14d493",
    "9b1f5b424d93c9a703e7aa020c6e41414eb7f8719c36de1e89b4443b4ddbc49a"
    "f4892bcb929b069069d18d2bd1a5c42f36acc2355951a8d9a47f0dd4bf02e71e",
    "378f5a541631229b944c9ad8ec165fde3a7d3a1b258942243cd955b7e00d0984"
    "800a440bdbb2ceb17b2b8a9aa6079c540e38dc92cb1f2a607261445183235adb",
    "abbedea680056f52382ae548b2e4f3f38941e71cff8a78db1fffe18a1b336103"
    "9fe76702af69334b7a1e6c303b7652f43698fad1153bb6c374b4c7fb98459ced",
    "7bcd9ed0efc889fb3002c6cd635afe94d8fa6bbbebab07612001802114846679"
    "8a1d71efea48b9caefbacd1d7d476e98dea2594ac06fd85d6bcaa4cd81f32d1b",
    "378ee767f11631bad21380b00449b17acda43c32bcdf1d77f82012d430219f9b"
    "5d80ef9d1891cc86e71da4aa88e12852faf417d5d9b21b9948bc924af11bd720",
};

// P must be the transposition of the 8 x 8 byte matrix for the tables'
// shortcut: byte j of word k goes to byte k of word j.
constexpr bool istransposition() {
    for (int i = 0; i < 64; ++i) {
        if (tau[i] != 8 * (i % 8) + i / 8) return false;
    }
    return true;
}
static_assert(istransposition());

constexpr std::uint64_t hexdigit(char c) {
    return static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

using roundconstants = std::array<std::array<std::uint64_t, 8>, 12>;
using lpstables = std::array<std::array<std::uint64_t, 256>, 8>;

// The round constants as words: word j of a number is its digits 128 -
// 16 (j + 1) to 128 - 16 j - 1.
constexpr roundconstants makeroundconstants() {
    roundconstants c{};
    for (int i = 0; i < 12; ++i) {
        for (int d = 0; d < 128; ++d) {
            const int word = (127 - d) / 16;
            c[i][word] = (c[i][word] << 4) | hexdigit(roundconstanttext[i][d]);
        }
    }
    return c;
}

// T[k][x] = l(Pi'(x) placed in byte k): rows 63 - 8k - s of A for each bit
// s of Pi'(x).
constexpr lpstables makelpstables() {
    lpstables t{};
    for (int k = 0; k < 8; ++k) {
        for (int x = 0; x < 256; ++x) {
            std::uint64_t w = 0;
            for (int s = 0; s < 8; ++s) {
                if ((pi[x] >> s) & 1) w ^= a[63 - 8 * k - s];
            }
            t[k][x] = w;
        }
    }
    return t;
}

constexpr roundconstants c = makeroundconstants();
constexpr lpstables t = makelpstables();

// The hex digits are exactly 128 per constant: a dropped or doubled digit
// would shift the top word.
static_assert(c[0][7] == 0xb1085bda1ecadae9 && c[0][0] == 0xdd806559f2a64507);
static_assert(c[11][7] == 0x378ee767f11631ba && c[11][0] == 0x48bc924af11bd720);

std::uint64_t loadword(const std::uint8_t *bytes) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | bytes[i];
    return w;
}

void storeword(std::uint64_t w, std::uint8_t *bytes) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(w >> (8 * i));
}

void loadwords(const std::uint8_t bytes[64], words w) {
    for (int j = 0; j < 8; ++j) w[j] = loadword(bytes + 8 * j);
}

void storewords(const words w, std::uint8_t bytes[64]) {
    for (int j = 0; j < 8; ++j) storeword(w[j], bytes + 8 * j);
}

// Inlined by force: a call per output word would cost a third of the time.
[[gnu::always_inline]] inline std::uint64_t lpsword(const words in, int j) {
    const int shift = 8 * j;
    return t[0][(in[0] >> shift) & 0xff] ^ t[1][(in[1] >> shift) & 0xff] ^ t[2][(in[2] >> shift) & 0xff] ^
           t[3][(in[3] >> shift) & 0xff] ^ t[4][(in[4] >> shift) & 0xff] ^ t[5][(in[5] >> shift) & 0xff] ^
           t[6][(in[6] >> shift) & 0xff] ^ t[7][(in[7] >> shift) & 0xff];
}

// out = LPS(in); out and in are different arrays.
[[gnu::always_inline]] inline void lps(words out, const words in) {
    for (int j = 0; j < 8; ++j) out[j] = lpsword(in, j);
}

// h = g_N(h, m) = E(LPS(h ^ N), m) ^ h ^ m. The round keys and states
// depend on h, which under HMAC comes from the key: wiped before return.
void compress(words h, const words n, const words m) {
    std::uint64_t key[8], state[8], x[8];
    for (int i = 0; i < 8; ++i) x[i] = h[i] ^ n[i];
    lps(key, x);
    for (int i = 0; i < 8; ++i) x[i] = m[i] ^ key[i];
    for (int r = 0; r < 12; ++r) {
        lps(state, x);
        for (int i = 0; i < 8; ++i) x[i] = key[i] ^ c[r][i];
        lps(key, x);
        for (int i = 0; i < 8; ++i) x[i] = state[i] ^ key[i];
    }
    for (int i = 0; i < 8; ++i) h[i] ^= x[i] ^ m[i];
    wipe(key, sizeof key);
    wipe(state, sizeof state);
    wipe(x, sizeof x);
}

// sum = sum + addend modulo 2^512, with no branch on the values.
void addwords(words sum, const words addend) {
    std::uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t partial = sum[i] + addend[i];
        const std::uint64_t total = partial + carry;
        carry = static_cast<std::uint64_t>(partial < sum[i]) | static_cast<std::uint64_t>(total < partial);
        sum[i] = total;
    }
}

void addbits(words n, std::uint64_t bits) {
    const std::uint64_t addend[8] = {bits};
    addwords(n, addend);
}

// One block of the message, or the padded rest of bitlength bits.
void absorb(streebogstate &s, const words m, std::uint64_t bitlength) {
    compress(s.h, s.n, m);
    addbits(s.n, bitlength);
    addwords(s.sigma, m);
}

}  // namespace

streebogstate::~streebogstate() {
    wipe(h, sizeof h);
    wipe(n, sizeof n);
    wipe(sigma, sizeof sigma);
    wipe(block, sizeof block);
}

void streebogstate::init(std::size_t length) {
    digestlength = length == 32 ? 32 : 64;
    const std::uint64_t iv = digestlength == 32 ? 0x0101010101010101 : 0;
    for (int i = 0; i < 8; ++i) {
        h[i] = iv;
        n[i] = 0;
        sigma[i] = 0;
    }
    wipe(block, sizeof block);
    blocklength = 0;
}

// Whole blocks are taken straight from data; only the pieces of a block cut
// across two calls go through the held block.
void streebogstate::update(const std::uint8_t *data, std::size_t length) {
    std::uint64_t m[8];
    while (length > 0) {
        if (blocklength == 0 && length >= 64) {
            loadwords(data, m);
            data += 64;
            length -= 64;
        } else {
            const std::size_t take = length < 64 - blocklength ? length : 64 - blocklength;
            std::memcpy(block + blocklength, data, take);
            blocklength += take;
            data += take;
            length -= take;
            if (blocklength < 64) break;
            loadwords(block, m);
            blocklength = 0;
        }
        absorb(*this, m, 512);
    }
    wipe(m, sizeof m);
}

void streebogstate::finish(std::uint8_t *digest) {
    std::uint64_t m[8];
    std::memset(block + blocklength, 0, 64 - blocklength);
    block[blocklength] = 0x01;
    loadwords(block, m);
    absorb(*this, m, 8 * static_cast<std::uint64_t>(blocklength));
    const std::uint64_t zero[8] = {};
    compress(h, zero, n);
    compress(h, zero, sigma);
    std::uint8_t full[64];
    storewords(h, full);
    std::memcpy(digest, full + 64 - digestlength, digestlength);
    wipe(full, sizeof full);
    wipe(m, sizeof m);
    wipe(h, sizeof h);
    wipe(n, sizeof n);
    wipe(sigma, sizeof sigma);
    wipe(block, sizeof block);
    blocklength = 0;
}

void hashstreebog512(const std::uint8_t *data, std::size_t length, std::uint8_t digest[64]) {
    streebogstate state;
    state.init(64);
    state.update(data, length);
    state.finish(digest);
}

void hashstreebog256(const std::uint8_t *data, std::size_t length, std::uint8_t digest[32]) {
    streebogstate state;
    state.init(32);
    state.update(data, length);
    state.finish(digest);
}

void transformlps(const std::uint8_t in[64], std::uint8_t out[64]) {
    std::uint64_t x[8], y[8];
    loadwords(in, x);
    lps(y, x);
    storewords(y, out);
}

void compressblock(std::uint8_t h[64], const std::uint8_t n[64], const std::uint8_t m[64]) {
    std::uint64_t hw[8], nw[8], mw[8];
    loadwords(h, hw);
    loadwords(n, nw);
    loadwords(m, mw);
    compress(hw, nw, mw);
    storewords(hw, h);
}

}  // namespace kuznechik::host
