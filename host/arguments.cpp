#include "host/arguments.h"

#include <cstdlib>
#include <cstring>

#include "host/hex.h"

namespace host {

namespace {

bool parsecount(const char *text, unsigned &value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (*end != '\0' || parsed == 0 || parsed > 1024) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

bool parseseconds(const char *text, double &value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (*end != '\0' || !(parsed >= 0.001 && parsed <= 3600)) return false;
    value = parsed;
    return true;
}

// At most this many characters of a bad argument go into a message.
std::string quoted(const char *text) {
    std::string shown(text, strnlen(text, 40));
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return "'" + shown + (std::strlen(text) > 40 ? "...'" : "'");
}

}  // namespace

const char *usage() {
    return "usage: kuznechikhost MODULE COMMAND [ARGUMENTS]\n"
           "  MODULE is the cipher module file (libkuznechik.so, kuznechik.dll).\n"
           "commands:\n"
           "  info                       the cipher's name, block size and key size\n"
           "  selftest                   the standard's example and random round trips\n"
           "  encrypt KEYHEX BLOCKHEX... encrypt each block, one result per line\n"
           "  decrypt KEYHEX BLOCKHEX... decrypt each block, one result per line\n"
           "  bench [--threads N] [--seconds S]\n"
           "                             blocks per second and MB/s of crypt and decrypt,\n"
           "                             setups per second, on 1 and on N threads\n"
           "Keys are 64 hex digits, blocks 32, most significant byte first.\n";
}

bool parsearguments(int argc, const char *const *argv, arguments &out, std::string &error) {
    out = arguments{};
    if (argc < 2) {
        error = "no module given (try --help)";
        return false;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        out.what = command::help;
        return true;
    }
    if (argc < 3) {
        error = "no command given after the module (try --help)";
        return false;
    }
    out.module = argv[1];
    const char *name = argv[2];
    const int first = 3;  // the command's own arguments start here

    if (std::strcmp(name, "info") == 0 || std::strcmp(name, "selftest") == 0) {
        out.what = name[0] == 'i' ? command::info : command::selftest;
        if (argc > first) {
            error = std::string(name) + " takes no arguments, got " + quoted(argv[first]);
            return false;
        }
        return true;
    }

    if (std::strcmp(name, "encrypt") == 0 || std::strcmp(name, "decrypt") == 0) {
        out.what = name[0] == 'e' ? command::encrypt : command::decrypt;
        if (argc < first + 2) {
            error = std::string(name) + " needs a key and at least one block";
            return false;
        }
        if (!hex::parse(argv[first], out.key, 32)) {
            error = "the key must be 64 hex digits, got " + quoted(argv[first]);
            return false;
        }
        for (int i = first + 1; i < argc; ++i) {
            std::vector<std::uint8_t> block(16);
            if (!hex::parse(argv[i], block.data(), 16)) {
                error = "block " + std::to_string(i - first) + " must be 32 hex digits, got " + quoted(argv[i]);
                return false;
            }
            out.blocks.push_back(block);
        }
        return true;
    }

    if (std::strcmp(name, "bench") == 0) {
        out.what = command::bench;
        for (int i = first; i < argc; ++i) {
            const char *option = argv[i];
            if (std::strcmp(option, "--threads") == 0) {
                if (i + 1 >= argc || !parsecount(argv[i + 1], out.threads)) {
                    error = "--threads needs a number from 1 to 1024";
                    return false;
                }
                ++i;
            } else if (std::strcmp(option, "--seconds") == 0) {
                if (i + 1 >= argc || !parseseconds(argv[i + 1], out.seconds)) {
                    error = "--seconds needs a number from 0.001 to 3600";
                    return false;
                }
                ++i;
            } else {
                error = "unknown option " + quoted(option) + " for bench";
                return false;
            }
        }
        return true;
    }

    error = "unknown command " + quoted(name) + " (try --help)";
    return false;
}

}  // namespace host
