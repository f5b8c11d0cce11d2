// The curve's group law on its Edwards form, and the way in and out of it.
//
// The map (RFC 7836, section 5.2, e = 1): with s = (1 - d)/4 and t = (1 +
// d)/6, so that a = s^2 - 3t^2 and b = 2t^3 - ts^2, the Weierstrass point
// (x, y) is the Edwards point u = (x - t)/y, v = (x - t - s)/(x - t + s),
// and back x = s(1 + v)/(1 - v) + t, y = s(1 + v)/((1 - v)u). Its
// exceptions are the point at infinity and the point of order 2, (t, 0),
// which are the Edwards (0, 1) and (0, -1), and x - t + s = 0, where the
// curve's right side is d times a square, so no point (d is no square).
// The point at infinity has no encoding; the point of order 2 is taken to
// (0, -1) and back by masks, so that every point of the curve goes in and
// every product but the point at infinity comes out, told by X = 0 and Y =
// Z at the end.
//
// Extended coordinates (X : Y : Z : T) with u = X/Z, v = Y/Z, T = XY/Z
// (Hisil, Wong, Carter and Dawson, 2008), a = 1: for an Edwards curve
// whose d is no square and whose a is one, their unified addition and
// their doubling have no exceptional input. The way in needs no inversion:
// X = (x - t)(x - t + s), Y = y(x - t - s), Z = y(x - t + s), T = (x - t)(x
// - t - s).
#include "hostlib/curve/point.h"

#include <kuznechik/host/system.h>

#include "hostlib/curve/field.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/words.h"

namespace kuznechik::host {

namespace {

constexpr fieldelement curvea{{0xb22c656f277e7335, 0xe25e2013bf95aa33, 0xaf4892c23035a27c, 0xc2173f1513981673}};
constexpr fieldelement curveb{{0xba9337a6f8ae9513, 0x22fccd9108e17bf7, 0xcc20e7c359a9d41a, 0x295f9bae7428ed9c}};
constexpr fieldelement edwardsd{{0xe522c32d6dc7bffb, 0x2b9df62897009af7, 0x578bc39cfad51813, 0x0605f6b7c183fa81}};
// s = (1 - d)/4 and t = (1 + d)/6 mod p.
constexpr fieldelement maps{{0x06b74f34a48e0ecd, 0x35188275da3fd942, 0xaa1d0f18c14ab9fb, 0x7e7e82520f9f015f}};
constexpr fieldelement mapt{{0xa63075dce7a14aaa, 0x8744fe5c192ac47e, 0x8e974b44d478d958, 0x0100fe73f595ff15}};

struct edwardspoint {
    fieldelement x, y, z, t;
};

// A point as the addition takes its second term: T already times d.
struct cachedpoint {
    fieldelement x, y, z, dt;
};

constexpr int windowbits = 4;
constexpr int tablesize = 1 << windowbits;

edwardspoint neutralpoint() { return {fieldof(0), fieldof(1), fieldof(1), fieldof(0)}; }

cachedpoint cachepoint(const edwardspoint &a) { return {a.x, a.y, a.z, multiplymodp(a.t, edwardsd)}; }

// 2a: u = 2uv / (u^2 + v^2), v = (v^2 - u^2) / (2 - u^2 - v^2), whose
// denominators vanish on no point of the curve. 4 squares and 3 products,
// one more for T when the next step is an addition.
edwardspoint doublepoint(const edwardspoint &a, bool witht) {
    const fieldelement xx = squaremodp(a.x);
    const fieldelement yy = squaremodp(a.y);
    const fieldelement zz = squaremodp(a.z);
    const fieldelement zz2 = addmodp(zz, zz);
    const fieldelement e = subtractmodp(subtractmodp(squaremodp(addmodp(a.x, a.y)), xx), yy);  // 2XY
    const fieldelement g = addmodp(xx, yy);
    const fieldelement h = subtractmodp(yy, xx);
    const fieldelement f = subtractmodp(zz2, g);
    edwardspoint r;
    r.x = multiplymodp(e, f);
    r.y = multiplymodp(g, h);
    r.z = multiplymodp(f, g);
    r.t = witht ? multiplymodp(e, h) : fieldof(0);  // witht is the caller's fixed schedule
    return r;
}

// a + b: u = (u1 v2 + v1 u2) / (1 + d u1 u2 v1 v2), v = (v1 v2 - u1 u2) /
// (1 - d u1 u2 v1 v2). 9 products.
edwardspoint addpoint(const edwardspoint &a, const cachedpoint &b) {
    const fieldelement xx = multiplymodp(a.x, b.x);
    const fieldelement yy = multiplymodp(a.y, b.y);
    const fieldelement c = multiplymodp(a.t, b.dt);
    const fieldelement zz = multiplymodp(a.z, b.z);
    const fieldelement e =
        subtractmodp(subtractmodp(multiplymodp(addmodp(a.x, a.y), addmodp(b.x, b.y)), xx), yy);
    const fieldelement f = subtractmodp(zz, c);
    const fieldelement g = addmodp(zz, c);
    const fieldelement h = subtractmodp(yy, xx);
    return {multiplymodp(e, f), multiplymodp(g, h), multiplymodp(f, g), multiplymodp(e, h)};
}

// table[index], read by reading every entry and keeping one under a mask.
cachedpoint selectpoint(const cachedpoint table[tablesize], unsigned index) {
    cachedpoint r{};
    for (unsigned i = 0; i < tablesize; ++i) {
        const std::uint64_t mask = zeromask(i ^ index);
        r.x = selectfield(r.x, table[i].x, mask);
        r.y = selectfield(r.y, table[i].y, mask);
        r.z = selectfield(r.z, table[i].z, mask);
        r.dt = selectfield(r.dt, table[i].dt, mask);
    }
    return r;
}

// k a, four bits of k at a time from the top: 0 a to 15 a in a table, then
// for each window four doublings and the addition of its multiple, the
// neutral element added for a window of zeros.
edwardspoint multiplyedwards(const std::uint8_t k[32], const edwardspoint &a) {
    edwardspoint multiples[tablesize];
    cachedpoint table[tablesize];
    multiples[0] = neutralpoint();
    multiples[1] = a;
    table[1] = cachepoint(a);
    for (int i = 2; i < tablesize; ++i)
        multiples[i] = i % 2 == 0 ? doublepoint(multiples[i / 2], true) : addpoint(multiples[i - 1], table[1]);
    for (int i = 0; i < tablesize; ++i) table[i] = cachepoint(multiples[i]);
    edwardspoint r = neutralpoint();
    cachedpoint chosen;
    for (int window = 256 / windowbits - 1; window >= 0; --window) {
        if (window != 256 / windowbits - 1)
            for (int i = 0; i < windowbits; ++i) r = doublepoint(r, i == windowbits - 1);
        const unsigned bits = (k[window / 2] >> (windowbits * (window % 2))) & (tablesize - 1);
        chosen = selectpoint(table, bits);
        r = addpoint(r, chosen);
    }
    wipe(&chosen, sizeof chosen);
    wipe(multiples, sizeof multiples);
    wipe(table, sizeof table);
    return r;
}

// The Edwards point of (x, y); (0, -1) for the point of order 2, where the
// formulas give (0 : 0 : 0 : 0).
edwardspoint toedwards(const fieldelement &x, const fieldelement &y) {
    const fieldelement xt = subtractmodp(x, mapt);
    const fieldelement plus = addmodp(xt, maps);
    const fieldelement minus = subtractmodp(xt, maps);
    const std::uint64_t ordertwo = iszeromodp(y);
    const fieldelement minusone = subtractmodp(fieldof(0), fieldof(1));
    return {multiplymodp(xt, plus), selectfield(multiplymodp(y, minus), minusone, ordertwo),
            selectfield(multiplymodp(y, plus), fieldof(1), ordertwo), multiplymodp(xt, minus)};
}

// The affine Weierstrass point of a, with w = 1 / ((Z - Y) X): x = s(Z +
// Y) X w + t, y = s(Z + Y) Z w; (t, 0) for (0, -1). All ones in the mask
// unless a is the neutral element, the point at infinity.
std::uint64_t fromedwards(const edwardspoint &a, fieldelement &x, fieldelement &y) {
    const fieldelement w = invertmodp(multiplymodp(subtractmodp(a.z, a.y), a.x));
    const fieldelement sw = multiplymodp(multiplymodp(maps, addmodp(a.z, a.y)), w);
    const std::uint64_t zerox = iszeromodp(a.x);
    const std::uint64_t neutral = zerox & isequalmodp(a.y, a.z);
    const std::uint64_t ordertwo = zerox & ~neutral;
    x = selectfield(addmodp(multiplymodp(sw, a.x), mapt), mapt, ordertwo);
    y = selectfield(multiplymodp(sw, a.z), fieldof(0), ordertwo);
    return ~neutral;
}

void encodepoint(const fieldelement &x, const fieldelement &y, std::uint8_t out[64]) {
    storefield(x, out);
    storefield(y, out + 32);
}

bool isneutral(const edwardspoint &a) {
    return (iszeromodp(a.x) & isequalmodp(a.y, a.z) & 1) != 0;
}

}  // namespace

const std::uint8_t basepoint[64] = {
    0x28, 0xaa, 0x2d, 0x74, 0xfe, 0x82, 0x25, 0x8b, 0xc7, 0x02, 0x2e, 0x93, 0x96, 0x91, 0x8b, 0x65,
    0xbb, 0xb2, 0x12, 0x57, 0x42, 0x23, 0x09, 0x88, 0x0d, 0x2c, 0xe8, 0xa5, 0x43, 0x84, 0xe3, 0x91,
    0x5c, 0x2e, 0x32, 0x32, 0xdb, 0x8a, 0x26, 0xaf, 0x40, 0x67, 0x76, 0x44, 0x53, 0x0b, 0xde, 0x5f,
    0x56, 0xe9, 0x46, 0xbb, 0xc4, 0x86, 0x57, 0x89, 0x75, 0x03, 0x1a, 0xab, 0x23, 0x94, 0x87, 0x32,
};

bool isoncurve(const std::uint8_t point[64]) {
    if (!isbelowp(point) || !isbelowp(point + 32)) return false;
    const fieldelement x = loadfield(point);
    const fieldelement y = loadfield(point + 32);
    const fieldelement right = addmodp(multiplymodp(addmodp(squaremodp(x), curvea), x), curveb);
    return (isequalmodp(squaremodp(y), right) & 1) != 0;
}

bool checkpoint(const std::uint8_t point[64]) {
    if (!isoncurve(point)) return false;
    const fieldelement x = loadfield(point);
    const fieldelement y = loadfield(point + 32);
    return isneutral(multiplyedwards(curveorder, toedwards(x, y)));
}

bool multiplypoint(const std::uint8_t k[32], const std::uint8_t point[64], std::uint8_t out[64]) {
    edwardspoint r = multiplyedwards(k, toedwards(loadfield(point), loadfield(point + 32)));
    fieldelement x, y;
    const std::uint64_t valid = fromedwards(r, x, y);
    encodepoint(x, y, out);
    const std::uint8_t keep = static_cast<std::uint8_t>(valid);
    for (int i = 0; i < 64; ++i) out[i] &= keep;
    wipe(&r, sizeof r);
    wipe(&x, sizeof x);
    wipe(&y, sizeof y);
    return (valid & 1) != 0;
}

}  // namespace kuznechik::host
