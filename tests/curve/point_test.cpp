// The curve's points: the sealed-file example (vii) at every step (its
// public key, E, K from both sides, the KEK), products at the edges of the
// scalar and on the points of order 2 and 4, the point check's table, and
// VKO from both sides on random identities.
#include <kuznechik/host/system.h>

#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/vko.h"
#include "tests/curve/check.h"

namespace curvetest {

namespace {

namespace host = kuznechik::host;

// The curve's P, as RFC 7836 writes it (big-endian x and y).
const char *const px = "91e38443a5e82c0d880923425712b2bb658b9196932e02c78b2582fe742daa28";
// Both coordinates are written most significant byte first, so checkexample reverses them before
// it compares them with the base point.
const char *const py = "32879423ab1a0375895786c4bb46e9565fde0b5344766740af268adb32322e5c";
// Big-endian too, and reversed wherever it is used. It serves as the modulus in negated and as the
// smallest coordinate value out of range in checkpointtable.
const char *const primep = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97";

// Example (vii): d = bytes 01 to 20, e = bytes 11 to 30, UKM = bytes 01 to 08.
const char *const examplepublic =
    "000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0"
    "623f29508cc68b124c3d15a4e2a26e3e71dc391fb2c62d558071878e6814f9a3";
// The example's points are in the encoding the host functions use, little-endian x then
// little-endian y, so they are compared without reversal.
const char *const exampleephemeral =
    "b6749ce1d202dd4550a1ad7a8797e16e47cfdb0a0b446465e447f56abb4dae1b"
    "43cad001b96e51d4f10df16549327c9eea30e0a74adf0ce5a01c5934ec52edc6";
const char *const exampleagreed =
    "66b0328b3b63de6ed8021364bfb5b34c6f8bee7622a5a2657dbbbfd8ff0486b4"
    "901fa283ff0b01e362e9e8e6e0314b0e27b2c0fa8aff9ab728be3f468b7aac48";
const char *const examplekek = "b0f931bd572d8c21dee8e9032aa119bfadb841de6527140831bae696273873b3";
// T, a point of order 4; 2 T, the point of order 2; E + T.
const char *const ordertwo =
    "aa4aa1e7dc7530a67ec42a195cfe448758d978d4444b978e15ff95f573fe0001"
    "0000000000000000000000000000000000000000000000000000000000000000";
const char *const orderfour =
    "77592f8c11c5e7acc09d6af3d1805dbc5393c3955d5ab43875003505c6807f7f"
    "caee715bcbb048f9bd26c0258a7de7ca0446b53ee7f0e255a0fe60f0ad7d8181";
const char *const ephemeralplusfour =
    "58910cfdd528286f9fa92313b20cebe89555289723f5b327b10ddd07a7f8722a"
    "18269fe470df7e0e367d0e486d41bdda1d8d77bfb49759c3a4fa09d8236e771d";

// Puts the value into a 32-byte little-endian scalar whose upper 24 bytes stay zero. For
// 0x100000001, bytes 0 and 4 become 1.
bytes scalarof(std::uint64_t value) {
    bytes k(32, 0);
    for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return k;
}

// The point's negative: y replaced by p - y (y not 0).
bytes negated(const bytes &point) {
    // The point's coordinates are little-endian, so p is turned round to make byte i of both
    // numbers carry the same weight.
    const bytes p = reversed(fromhex(primep));
    bytes out = point;
    int borrow = 0;
    // Schoolbook subtraction from the lowest byte up. For T, y begins ca ee: 0x97 - 0xca is
    // negative, so 256 is added to give 0xcd and a borrow is carried, and then 0xfd - 0xee - 1
    // gives 0x0e. A y of 0 would come out as p itself, which the point check refuses, so the point
    // of order 2 is never passed here.
    for (std::size_t i = 0; i < 32; ++i) {
        int v = p[i] - point[32 + i] - borrow;
        borrow = v < 0;
        out[32 + i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
    }
    return out;
}

struct product {
    bool valid;
    bytes point;
};

product multiply(const bytes &k, const bytes &point) {
    // The output starts as 0xee bytes so that the zeros expected for 0 P must have been written by
    // multiplypoint and cannot be left over from the setup.
    product r{false, bytes(64, 0xee)};
    r.valid = host::multiplypoint(k.data(), point.data(), r.point.data());
    return r;
}

void checkexample() {
    // Each coordinate is reversed on its own and then joined. Reversing the 64 bytes as a whole
    // would put y in front of x.
    bytes p = reversed(fromhex(px));
    const bytes y = reversed(fromhex(py));
    p.insert(p.end(), y.begin(), y.end());
    check(bytes(host::basepoint, host::basepoint + 64) == p, "P encoded, x then y, little-endian");
    const bytes d = countfrom(0x01, 32), e = countfrom(0x11, 32), ukm = countfrom(0x01, 8);
    std::uint8_t q[64], ephemeral[64], agreed[64], kek[32];
    host::computepublickey(d.data(), q);
    check(tohex(q, 64) == examplepublic, "Q = d P of d = bytes 01 to 20");
    host::computepublickey(e.data(), ephemeral);
    check(tohex(ephemeral, 64) == exampleephemeral, "E = e P of e = bytes 11 to 30");
    check(host::checkpoint(host::basepoint) && host::checkpoint(q) && host::checkpoint(ephemeral),
          "P, Q and E pass the point check");
    // With E = e P and Q = d P, both sides reach (4 UKM d e) P, so one expected value serves both.
    // Reducing the factor mod q changes nothing, because P has order q. The && keeps agreed from
    // being read when the call fails.
    check(host::computevkopoint(d.data(), ephemeral, ukm.data(), agreed) && tohex(agreed, 64) == exampleagreed,
          "K from the reader's side, (4 UKM d mod q) E");
    check(host::computevkopoint(e.data(), q, ukm.data(), agreed) && tohex(agreed, 64) == exampleagreed,
          "K from the writer's side, (4 UKM e mod q) Q");
    check(host::computevko(d.data(), ephemeral, ukm.data(), kek) && tohex(kek, 32) == examplekek,
          "the KEK from the reader's side");
    check(host::computevko(e.data(), q, ukm.data(), kek) && tohex(kek, 32) == examplekek,
          "the KEK from the writer's side");
}

// Products at the scalar's edges, and on the points of order 2 and 4,
// where formulas complete only on curves of odd order fail.
void checkproducts() {
    const bytes p(host::basepoint, host::basepoint + 64);
    const bytes q(host::curveorder, host::curveorder + 32);
    bytes qminus1 = q, qplus1 = q;
    // Just the lowest byte is changed and no borrow or carry is passed on. An odd q cannot end in
    // 00, so the subtraction holds; the addition needs a lowest byte other than ff.
    qminus1[0] -= 1;
    qplus1[0] += 1;
    check(!multiply(scalarof(0), p).valid && multiply(scalarof(0), p).point == bytes(64, 0), "0 P is the point at infinity, given as zero");
    check(!multiply(q, p).valid, "q P is the point at infinity");
    check(multiply(scalarof(1), p).valid && multiply(scalarof(1), p).point == p, "1 P = P");
    // This scalar is larger than the order, so multiplypoint has to cope with factors that are not
    // reduced mod q.
    check(multiply(qplus1, p).point == p, "(q + 1) P = P");
    check(multiply(qminus1, p).valid && multiply(qminus1, p).point == negated(p), "(q - 1) P = -P");
    const product twice = multiply(scalarof(2), p);
    check(twice.valid && host::checkpoint(twice.point.data()), "2 P is a valid point");
    // Reaches one point by two different scalar paths, so no further expected constants are
    // needed.
    check(multiply(scalarof(4), p).point == multiply(scalarof(2), twice.point).point, "4 P = 2 (2 P)");
    check(multiply(scalarof(6), p).point == multiply(scalarof(3), twice.point).point, "6 P = 3 (2 P)");
    check(multiply(scalarof(0xffffffffffffffff), p).point ==
              multiply(scalarof(0xffffffff), multiply(scalarof(0x100000001), p).point).point,
          "(2^64 - 1) P = (2^32 - 1) ((2^32 + 1) P)");

    const bytes two = fromhex(ordertwo), four = fromhex(orderfour), sum = fromhex(ephemeralplusfour);
    const bytes ephemeral = fromhex(exampleephemeral);
    // Being on the curve is a weaker property than passing checkpoint: the same three points are
    // refused in checkpointtable because of their order.
    check(host::isoncurve(two.data()) && host::isoncurve(four.data()) && host::isoncurve(sum.data()),
          "2 T, T and E + T are on the curve");
    check(multiply(scalarof(1), four).point == four, "1 T = T");
    check(multiply(scalarof(2), four).valid && multiply(scalarof(2), four).point == two, "2 T is the point of order 2");
    // 4 T is the point at infinity, so 3 T = 4 T - T = -T, which has T's x and the negated y.
    check(multiply(scalarof(3), four).point == negated(four), "3 T = -T");
    check(!multiply(scalarof(4), four).valid, "4 T is the point at infinity");
    check(multiply(scalarof(1), two).valid && multiply(scalarof(1), two).point == two, "1 (2 T) = 2 T");
    // 3 (2 T) = 6 T = 4 T + 2 T, and 4 T drops out.
    check(multiply(scalarof(3), two).point == two, "3 (2 T) = 2 T");
    check(!multiply(scalarof(2), two).valid, "2 (2 T) is the point at infinity");
    // q E vanishes because E lies in the subgroup of order q, while q leaves 3 when divided by 4,
    // so 3 T remains. A point with a part of order 4 is therefore not taken to infinity by q.
    check(multiply(q, sum).valid && multiply(q, sum).point == negated(four), "q (E + T) = 3 T = -T");
    // The factor 4 removes T, which is also what the 4 in VKO's scalar does to such a part.
    check(multiply(scalarof(4), sum).point == multiply(scalarof(4), ephemeral).point, "4 (E + T) = 4 E");
    check(multiply(qplus1, sum).point == ephemeral, "(q + 1) (E + T) = E, since 4 divides q + 1");
}

// The point check: each fault refused, the valid points taken.
void checkpointtable() {
    const bytes p(host::basepoint, host::basepoint + 64);
    const bytes pbytes = reversed(fromhex(primep));
    // This local hides the file's hex string of the same name; it holds P's y as little-endian
    // bytes.
    const bytes py(p.begin() + 32, p.end());
    auto withx = [&](const bytes &x) { return joined(x, py); };
    bytes offcurve = p;
    // For a given x, just y and p - y satisfy the curve equation, and P's y with its lowest bit
    // flipped is neither.
    offcurve[32] ^= 1;
    // y = p: in the second, congruent to the point of order 2's y.
    const bytes yatp = joined(bytes(p.begin(), p.begin() + 32), pbytes);
    const bytes two = fromhex(ordertwo);
    // Taken mod p, this y is 0 and satisfies the curve equation, so arithmetic that reduces its
    // input would not notice the second encoding of the same point.
    const bytes twoaliased = joined(bytes(two.begin(), two.begin() + 32), pbytes);
    const struct {
        bytes point;
        bool valid;
        const char *what;
    } table[] = {
        {p, true, "P"},
        {negated(p), true, "-P"},
        {fromhex(examplepublic), true, "the example's Q"},
        {fromhex(exampleagreed), true, "the example's K"},
        {withx(pbytes), false, "x = p"},
        {withx(bytes(32, 0xff)), false, "x = 2^256 - 1"},
        {yatp, false, "y = p"},
        {twoaliased, false, "the point of order 2 with y = p in place of 0"},
        {offcurve, false, "a point off the curve"},
        {bytes(64, 0), false, "64 zero bytes (the point at infinity has no encoding)"},
        {fromhex(ephemeralplusfour), false, "E + T, T of order 4"},
        {fromhex(orderfour), false, "T, of order 4"},
        {fromhex(ordertwo), false, "2 T, of order 2"},
    };
    // Compares against the expected answer, so a wrongly refused valid point fails just as a
    // wrongly accepted bad one does.
    for (const auto &c : table) check(host::checkpoint(c.point.data()) == c.valid, std::string("point check: ") + c.what);
}

// VKO from both sides on random identities and UKMs.
void checksymmetry() {
    for (int round = 0; round < 4; ++round) {
        std::uint8_t a[32], b[32], qa[64], qb[64], ukm[8], left[32], right[32];
        check(host::makeidentity(a).ok() && host::makeidentity(b).ok(), "random identities are made");
        check(host::isvalidscalar(a) && host::isvalidscalar(b), "random identities are valid");
        check(host::randombytes(ukm, sizeof ukm).ok(), "a random UKM");
        // Setting the lowest bit rules out a UKM of 0, which would make the factor 4 UKM d zero
        // and leave no point to agree on.
        ukm[0] |= 1;
        host::computepublickey(a, qa);
        host::computepublickey(b, qb);
        check(host::checkpoint(qa) && host::checkpoint(qb), "random public keys pass the check");
        const bool one = host::computevko(a, qb, ukm, left), other = host::computevko(b, qa, ukm, right);
        check(one && other && tohex(left, 32) == tohex(right, 32), "VKO(a, b P) = VKO(b, a P)");
        // Byte 0 is untouched and still odd, so the changed UKM cannot be 0 either.
        ukm[7] ^= 0x80;
        // The right buffer still holds the KEK that matched left, so a call that wrote nothing
        // would make the next check fail.
        host::computevko(b, qa, ukm, right);
        check(tohex(left, 32) != tohex(right, 32), "another UKM gives another KEK");
    }
}

}  // namespace

// The four groups pass nothing to one another; they go from fixed values to random ones.
void pointtests() {
    checkexample();
    checkproducts();
    checkpointtable();
    checksymmetry();
}

}  // namespace curvetest
