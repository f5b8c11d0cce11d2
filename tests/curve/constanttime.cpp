// Constant time, checked by valgrind's memcheck: every secret scalar is
// marked undefined (the client requests of <valgrind/memcheck.h>), and
// memcheck reports any conditional jump and any memory address that depends
// on an undefined byte. What runs on the secrets: making d from random
// bytes (the reduction mod q - 1), d P, the VKO scalar and its product
// with a point, the check 0 < d < q, and decoding and writing d as hex and
// from DER. Only the verdicts that the callers branch on by design (0 < d
// < q, all digits hex, the product not the point at infinity) and the
// results are marked defined again before they are looked at. The hash of
// the agreed point is left out: Streebog, like the cipher, indexes tables
// by its data. Outside valgrind the requests do nothing and the program
// only checks its results.
//
// Usage: curveconstanttime [probe]. The probe indexes a table by a secret
// byte, which memcheck must report: a check of the check.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hostlib/curve/keyforms.h"
#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/vko.h"

namespace host = kuznechik::host;

namespace {

int passed = 0, failed = 0;

void check(bool ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

template <typename type>
void secret(type *data, std::size_t length) {
    VALGRIND_MAKE_MEM_UNDEFINED(data, length);
}

template <typename type>
void public_(type *data, std::size_t length) {
    VALGRIND_MAKE_MEM_DEFINED(data, length);
}

bool declassify(bool verdict) {
    VALGRIND_MAKE_MEM_DEFINED(&verdict, sizeof verdict);
    return verdict;
}

const char *const examplepublic =
    "kzpub000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0623f29508cc68b124c3d15a4e2a26e3e71dc391fb"
    "2c62d558071878e6814f9a3";

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "probe") == 0) {
        std::uint8_t d[32] = {5};
        secret(d, sizeof d);
        volatile std::uint8_t sink = host::basepoint[d[0] & 63];
        static_cast<void>(sink);
        std::printf("probe: ran\n");
        return 0;
    }

    // d from random bytes: the reduction mod q - 1 and the + 1.
    std::uint8_t random[64];
    for (int i = 0; i < 64; ++i) random[i] = static_cast<std::uint8_t>(0xa5 ^ (37 * i));
    std::uint8_t d[32];
    secret(random, sizeof random);
    host::reducerandomscalar(random, d);
    check(declassify(host::isvalidscalar(d)), "a d from random bytes is valid");

    // Q = d P, for that d and for the example's d.
    std::uint8_t q[64];
    host::computepublickey(d, q);
    public_(q, sizeof q);
    check(host::checkpoint(q), "d P is a valid point");
    std::uint8_t example[32];
    for (int i = 0; i < 32; ++i) example[i] = static_cast<std::uint8_t>(i + 1);
    secret(example, sizeof example);
    host::publickey key;
    host::computepublickey(example, key.bytes);
    public_(key.bytes, sizeof key.bytes);
    check(host::formatpublickey(key) == examplepublic, "the example's public key");

    // The VKO scalar and its product with a checked point, from both sides.
    std::uint8_t e[32], ephemeral[64], ukm[8], reader[64], writer[64];
    for (int i = 0; i < 32; ++i) e[i] = static_cast<std::uint8_t>(0x11 + i);
    for (int i = 0; i < 8; ++i) ukm[i] = static_cast<std::uint8_t>(1 + i);
    host::computepublickey(e, ephemeral);
    secret(e, sizeof e);
    const bool agreedreader = declassify(host::computevkopoint(example, ephemeral, ukm, reader));
    const bool agreedwriter = declassify(host::computevkopoint(e, key.bytes, ukm, writer));
    public_(reader, sizeof reader);
    public_(writer, sizeof writer);
    check(agreedreader && agreedwriter && std::memcmp(reader, writer, 64) == 0, "K from both sides");
    // A secret UKM too, and a scalar of zero (K the point at infinity).
    secret(ukm, sizeof ukm);
    std::uint8_t zero[32] = {};
    secret(zero, sizeof zero);
    check(!declassify(host::computevkopoint(zero, ephemeral, ukm, reader)), "the scalar 0 gives no point");

    // d decoded from hex and written as hex.
    std::uint8_t digits[64], decoded[32];
    const std::string hex = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    std::memcpy(digits, hex.data(), 64);
    secret(digits, sizeof digits);
    const bool alldigits = declassify(host::decodeidentityhex(digits, decoded) != 0);
    check(alldigits && declassify(host::isvalidscalar(decoded)), "d from its hex digits");
    char line[host::identitytextsize];
    host::formatidentity(decoded, line);
    public_(line, sizeof line);
    public_(decoded, sizeof decoded);
    check(std::string(line + 8, 64) == hex, "d written as hex");

    // d from a PKCS#8 privateKey's three forms: the structure bytes are
    // public, the bytes of d secret.
    std::uint8_t direct[32], wrapped[34] = {0x04, 0x20}, integer[35] = {0x02, 0x21, 0x00};
    for (int i = 0; i < 32; ++i) {
        direct[i] = static_cast<std::uint8_t>(0x81 + i);
        wrapped[2 + i] = direct[i];
        integer[3 + i] = static_cast<std::uint8_t>(0x81 + 31 - i);  // big-endian, a zero byte before its top bit
    }
    secret(direct, sizeof direct);
    secret(wrapped + 2, 32);
    secret(integer + 3, 32);
    std::uint8_t fromdirect[32], fromwrapped[32], frominteger[32];
    const bool forms = declassify(host::decodeprivatekey(direct, sizeof direct, fromdirect)) &&
                       declassify(host::decodeprivatekey(wrapped, sizeof wrapped, fromwrapped)) &&
                       declassify(host::decodeprivatekey(integer, sizeof integer, frominteger));
    public_(fromdirect, 32);
    public_(fromwrapped, 32);
    public_(frominteger, 32);
    check(forms && std::memcmp(fromdirect, fromwrapped, 32) == 0 && std::memcmp(fromdirect, frominteger, 32) == 0,
          "d from the three forms of a PKCS#8 private key");

    std::printf("constanttime: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
