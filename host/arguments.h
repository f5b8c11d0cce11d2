// The host tool's command line, parsed into what to do. Pure: no I/O, so the
// parser can be tested and fuzzed on its own.
#ifndef KUZNECHIK_HOST_ARGUMENTS_H
#define KUZNECHIK_HOST_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class command { info, selftest, encrypt, decrypt, bench, help };

struct arguments {
    command what = command::help;
    std::string module;                             // the module file to load
    std::uint8_t key[32] = {};                      // encrypt, decrypt
    std::vector<std::vector<std::uint8_t>> blocks;  // encrypt, decrypt: 16 bytes each
    unsigned threads = 0;                           // bench: 0 means one per processor
    double seconds = 0.5;                           // bench: time per measurement
};

// Reads "MODULE COMMAND [ARGUMENTS]" (argv[0] is the program). On success
// returns true and fills out; otherwise returns false and sets error to a
// one-line message. "--help" (or "-h") in place of the module asks for help.
bool parsearguments(int argc, const char *const *argv, arguments &out, std::string &error);

// The usage text, several lines, ending in a newline.
const char *usage();

}  // namespace host

#endif
