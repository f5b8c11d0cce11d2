// The host tool's command line, parsed (with CLI11) into what to do. Pure:
// no I/O, so the parser can be tested and fuzzed on its own.
#ifndef KUZNECHIK_HOST_ARGUMENTS_H
#define KUZNECHIK_HOST_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/modes.h"

namespace host {

enum class command { info, selftest, encrypt, decrypt, mac, bench };

struct arguments {
    command what = command::info;
    std::string module;  // the module file to load, UTF-8

    // encrypt, decrypt without --mode: the block form, for quick checks.
    bool blockform = false;
    std::uint8_t key[32] = {};                      // from the command line
    std::vector<std::vector<std::uint8_t>> blocks;  // 16 bytes each

    // encrypt, decrypt with --mode, and mac.
    host::mode mode = host::mode::ecb;
    std::string keyfile;              // "-" for standard input
    std::vector<std::uint8_t> iv;     // checked against the mode
    std::string in;                   // empty: standard input
    std::string out;                  // empty: standard output
    bool padding = true;              // ecb, cbc: procedure 2
    bool quiet = false;               // no progress line
    unsigned macbits = 64;            // mac: s
    std::vector<std::uint8_t> check;  // mac --check: the expected MAC, macbits / 8 bytes
    bool checking = false;

    unsigned threads = 0;     // encrypt, decrypt, bench: 0 means one per processor
    double seconds = 0.5;     // bench: time per measurement
    unsigned megabytes = 16;  // bench: the buffer the modes run over
};

enum class parseresult {
    run,      // arguments are filled in
    message,  // text is help or the version, for standard output; exit 0
    error,    // text is a one-line reason; exit 2
};

// Reads "MODULE COMMAND [OPTIONS]" (args[0] is the program, every argument
// UTF-8). --help and --version may stand anywhere.
parseresult parsearguments(const std::vector<std::string> &args, arguments &out, std::string &text);

}  // namespace host

#endif
