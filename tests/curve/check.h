// The curve's tests: a small harness of its own, so that the same tests
// run on every target the project builds, under Wine too (GoogleTest needs
// std::mutex, which MinGW's win32 thread model lacks), where the 32-bit
// build is the one without a 128-bit integer type. Each group is a
// function; main runs the group its argument names, or all.
#ifndef KUZNECHIK_TESTS_CURVE_CHECK_H
#define KUZNECHIK_TESTS_CURVE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace curvetest {

using bytes = std::vector<std::uint8_t>;

// Counts a check, and prints what failed.
void check(bool ok, const std::string &what);

// Hex text, most significant byte first as printed, to bytes and back.
bytes fromhex(const std::string &text);
std::string tohex(const std::uint8_t *data, std::size_t length);
inline std::string tohex(const bytes &b) { return tohex(b.data(), b.size()); }

// The bytes reversed: a big-endian integer's hex as the little-endian
// bytes the curve takes.
bytes reversed(bytes b);

// a then b.
inline bytes joined(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// first, first + 1, ..., count bytes.
bytes countfrom(std::uint8_t first, std::size_t count);

// The groups.
void fieldtests();
void pointtests();
void keyformtests();
void recipienttests(const std::string &modulepath);

}  // namespace curvetest

#endif
