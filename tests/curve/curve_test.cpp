// The curve layer's tests, by group: curvetest [GROUP [MODULE]], GROUP one
// of field, point, keyforms, recipient (which loads the module at MODULE),
// or all of them. Prints "N passed, M failed"; the exit code is the verdict.
#include <cstdio>
#include <cstring>

#include "tests/curve/check.h"

namespace curvetest {

namespace {
// Both counters add up over all the groups of one run: check changes them, and main reads them for
// the summary and the exit code.
int passed = 0;
int failed = 0;
}  // namespace

void check(bool ok, const std::string &what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

bytes fromhex(const std::string &text) {
    // An odd last digit is dropped: five digits give two bytes.
    bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string tohex(const std::uint8_t *data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

bytes reversed(bytes b) {
    // Stops at the half, so the middle byte of an odd length stays in place; going on to the end
    // would swap everything back.
    for (std::size_t i = 0; i < b.size() / 2; ++i) std::swap(b[i], b[b.size() - 1 - i]);
    return b;
}

bytes countfrom(std::uint8_t first, std::size_t count) {
    bytes out(count);
    // The cast wraps after 255: countfrom(0xff, 2) is ff 00.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

}  // namespace curvetest

int main(int argc, char **argv) {
    const char *group = argc > 1 ? argv[1] : "all";
    const bool all = std::strcmp(group, "all") == 0;
    bool known = all;
    if (all || std::strcmp(group, "field") == 0) known = true, curvetest::fieldtests();
    if (all || std::strcmp(group, "point") == 0) known = true, curvetest::pointtests();
    if (all || std::strcmp(group, "keyforms") == 0) known = true, curvetest::keyformtests();
    // With "all" this group runs when a module path is given and is skipped without one; asked for
    // by name, a missing path is a usage error with exit code 2.
    if ((all && argc > 2) || std::strcmp(group, "recipient") == 0) {
        known = true;
        if (argc < 3) {
            std::printf("usage: curvetest recipient MODULE\n");
            return 2;
        }
        curvetest::recipienttests(argv[2]);
    }
    if (!known) {
        std::printf("unknown group %s: field, point, keyforms, recipient or all\n", group);
        return 2;
    }
    std::printf("%s: %d passed, %d failed\n", group, curvetest::passed, curvetest::failed);
    // A run that made no check at all fails too, so a group that silently did nothing cannot count
    // as a success.
    return curvetest::failed == 0 && curvetest::passed > 0 ? 0 : 1;
}
