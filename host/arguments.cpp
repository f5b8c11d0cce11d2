/*
 * Turns the command line into a checked arguments value, or into the text of an error, help or
 * version message. Small parsers at the top check numbers and hex; parsearguments describes the
 * commands to CLI11, looks at the first bare words itself, lets CLI11 fill a rawoptions with plain
 * text, and then converts that text one command at a time. Its result tells the caller which
 * output counts: out after run, text after error or message. No file is opened here and no module
 * is loaded.
 */
#include "host/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/hex.h"

namespace host {

namespace {

// The --threads message below spells this limit out as 1024, so the two must change together.
constexpr unsigned maxthreads = 1024;

// Must list the same names as the add_subcommand calls below: a command missing here is refused as
// unknown before CLI11 sees it.
const char *const commands[] = {"info", "selftest", "encrypt", "decrypt", "mac", "bench"};

// At most this many characters of a bad argument go into a message, and
// none that would break the line or the terminal.
std::string quote(const std::string &text) {
    std::string shown = text.substr(0, 40);
    // The cast keeps bytes from 0x80 up as they are; where char is signed they would be negative
    // and turn into '?'.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return "'" + shown + (text.size() > 40 ? "...'" : "'");
}

// CLI11's error text can repeat what the user typed, line breaks included, while callers expect an
// error of one line.
std::string oneline(std::string text) {
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// Decimal digits only: CLI11 would also take 0x10, 1e3 or -1.
bool parseunsigned(const std::string &text, unsigned long long limit, unsigned long long &value) {
    // Twelve digits give at most 999999999999, which fits unsigned long long, so strtoull below
    // cannot overflow. Leading zeros count towards the twelve.
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value <= limit;
}

// Changes value only on success, so a refused number leaves the caller's default in place. The
// cast loses nothing, because parsed is at most high, itself an unsigned.
bool parsecount(const std::string &text, unsigned low, unsigned high, unsigned &value) {
    unsigned long long parsed = 0;
    if (!parseunsigned(text, high, parsed) || parsed < low) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

// A decimal number of seconds, digits with at most one point.
bool parseseconds(const std::string &text, double &value) {
    // With no point, find and rfind both give npos and agree; with two they differ. So 0.5 and 5.
    // pass, while .5 and 1.2.3 are refused.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.front() == '.' || text.find('.') != text.rfind('.'))
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return value >= 0.001 && value <= 3600;
}

bool parsehex(const std::string &text, std::vector<std::uint8_t> &bytes) {
    // An odd digit would be dropped by the division below, so it is refused first.
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    return hex::parse(text.c_str(), bytes.data(), bytes.size());
}

// Options stay text until CLI11 is done, so that the strict parsers above decide what a number is.
// An empty string stands for an option that was not given.
struct rawoptions {
    std::string mode, keyfile, iv, in, out, padding, threads, seconds, bits, check, size;
    bool quiet = false;
    std::vector<std::string> values;  // the block form's KEYHEX BLOCKHEX...
};

}  // namespace

// args must hold at least the program's name in args[0], since the scans below start one past it.
// After an error out may be partly filled and is not to be used.
parseresult parsearguments(const std::vector<std::string> &args, arguments &out, std::string &text) {
    out = arguments{};
    CLI::App app{
        "Loads a block-cipher module with the six exports (setup, crypt, decrypt, getblocksize,\n"
        "getkeysize, getciphername) and uses it as a host does: the modes of GOST R 34.13-2015\n"
        "on files and streams, the MAC, checks and speed.",
        "kuznechikhost"};
    app.set_version_flag("--version", "kuznechikhost " KUZNECHIK_VERSION);
    // Set before the subcommands are added, because CLI11 copies inheritable settings, such as
    // this one, the Windows-style switch and the footer, into a subcommand when it is created.
    app.fallthrough();
    // Options are --name everywhere: on Windows a path may start with '/'.
    app.allow_windows_style_options(false);
    // Exactly one command is parsed after a successful parse; the branches below rely on it, the
    // last one taking encrypt or decrypt for granted.
    app.require_subcommand(1, 1);
    app.add_option("MODULE", out.module, "The module file: libkuznechik.so, kuznechik.dll")->required();
    app.footer(
        "Keys for --key-file: 32 raw bytes, or 64 hex digits with an optional line end; '-' reads standard input.\n"
        "Hex is most significant byte first. Exit codes: 0 success, 1 the data failed a check (padding, MAC),\n"
        "2 bad usage or input, 3 an I/O error. 'kuznechikhost MODULE COMMAND --help' shows a command's options.");

    // CLI11 keeps references to these fields and writes them during app.parse, so raw must live
    // until then.
    rawoptions raw;
    CLI::App *info =
        app.add_subcommand("info", "The cipher's name, block size and key size, as the module reports them");
    CLI::App *selftest =
        app.add_subcommand("selftest", "The standard's examples and random round trips; exit 1 on a failure");
    // Both commands, and mac and bench below, bind to the same raw fields. They cannot clash, as
    // only one command runs.
    CLI::App *transforms[2];
    for (int i = 0; i < 2; ++i) {
        const bool encrypting = i == 0;
        CLI::App *sub =
            app.add_subcommand(encrypting ? "encrypt" : "decrypt",
                               encrypting ? "Encrypt a file or stream with --mode, or hex blocks without it"
                                          : "Decrypt a file or stream with --mode, or hex blocks without it");
        sub->add_option("--mode", raw.mode, "ecb, cbc, cfb, ofb or ctr (GOST R 34.13-2015)");
        sub->add_option("--key-file", raw.keyfile, "The key: a file, or - for standard input");
        sub->add_option("--iv", raw.iv,
                        "Hex: 8 bytes for ctr, a whole number of blocks for cbc, cfb, ofb. Never reuse one with a key");
        sub->add_option("--in", raw.in, "Input file (default: standard input)");
        sub->add_option("--out", raw.out, "Output file (default: standard output), replaced only on success");
        sub->add_option("--padding", raw.padding, "ecb, cbc: 2 (the standard's procedure 2, the default) or none");
        sub->add_option("--threads", raw.threads, "Threads where the mode allows them (default: one per processor)");
        sub->add_flag("--quiet", raw.quiet, "No progress line");
        sub->add_option("KEYHEX BLOCKHEX", raw.values, "Without --mode: a key of 64 and blocks of 32 hex digits");
        transforms[i] = sub;
    }
    CLI::App *mac = app.add_subcommand("mac", "The MAC of GOST R 34.13-2015 of a file or stream, in hex");
    // Required here but not for encrypt and decrypt, whose block form takes its key from the
    // command line.
    mac->add_option("--key-file", raw.keyfile, "The key: a file, or - for standard input")->required();
    mac->add_option("--in", raw.in, "Input file (default: standard input)");
    mac->add_option("--bits", raw.bits, "The MAC's length s in bits: 8, 16, ... 128 (default 64)");
    mac->add_option("--check", raw.check, "Compare with this MAC instead of printing it; exit 1 if it differs");
    mac->add_flag("--quiet", raw.quiet, "No progress line");
    CLI::App *bench = app.add_subcommand("bench", "Calls per second and MB/s of the exports and of each mode");
    bench->add_option("--threads", raw.threads, "Threads for the parallel measurements (default: one per processor)");
    bench->add_option("--seconds", raw.seconds, "Time per measurement, 0.001 to 3600 (default 0.5)");
    bench->add_option("--size", raw.size, "MiB the modes run over, 1 to 1024 (default 16)");

    // A bare command that is not one of ours reads better as that than as
    // CLI11's missing subcommand.
    const bool asking = std::any_of(args.begin() + 1, args.end(), [](const std::string &a) {
        return a == "--help" || a == "-h" || a == "--version";
    });
    if (!asking) {
        std::vector<std::string> words;
        // An empty argument counts as a word, so an empty module path keeps its place and the
        // command after it is still the second word.
        for (std::size_t i = 1; i < args.size() && words.size() < 2; ++i)
            if (args[i].empty() || args[i][0] != '-') words.push_back(args[i]);
        if (words.empty()) return text = "no module given (try --help)", parseresult::error;
        if (words.size() < 2) return text = "no command given after the module (try --help)", parseresult::error;
        if (std::none_of(std::begin(commands), std::end(commands), [&](const char *c) { return words[1] == c; }))
            return text = "unknown command " + quote(words[1]) + " (try --help)", parseresult::error;
    }

    // rend() - 1 leaves out the program's name: {kuznechikhost, m, info} becomes {info, m}.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);  // CLI11 takes them last first
    // CLI11 reports help and version by throwing types derived from ParseError, so their handlers
    // must come before the general one.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        return text = app.help(), parseresult::message;  // the command's own, after one
    } catch (const CLI::CallForVersion &e) {
        return text = std::string(e.what()) + "\n", parseresult::message;
    } catch (const CLI::ParseError &e) {
        return text = oneline(e.what()) + " (try --help)", parseresult::error;
    }

    const auto fail = [&](const std::string &reason) {
        text = reason;
        return parseresult::error;
    };
    // required() asks only that the argument is present; an empty string still gets this far.
    if (out.module.empty()) return fail("the module's path is empty");
    if (!raw.threads.empty() && !parsecount(raw.threads, 1, maxthreads, out.threads))
        return fail("--threads needs a whole number from 1 to 1024, got " + quote(raw.threads));

    if (info->parsed() || selftest->parsed()) {
        out.what = info->parsed() ? command::info : command::selftest;
        return parseresult::run;
    }

    if (bench->parsed()) {
        out.what = command::bench;
        if (!raw.seconds.empty() && !parseseconds(raw.seconds, out.seconds))
            return fail("--seconds needs a number from 0.001 to 3600, got " + quote(raw.seconds));
        if (!raw.size.empty() && !parsecount(raw.size, 1, 1024, out.megabytes))
            return fail("--size needs a whole number of MiB from 1 to 1024, got " + quote(raw.size));
        return parseresult::run;
    }

    if (mac->parsed()) {
        out.what = command::mac;
        out.keyfile = raw.keyfile;
        out.in = raw.in;
        out.quiet = raw.quiet;
        // The range alone would let 12 through; the remainder, 4, refuses it. This runs before
        // --check, whose expected length comes from macbits.
        if (!raw.bits.empty() && (!parsecount(raw.bits, 8, 128, out.macbits) || out.macbits % 8 != 0))
            return fail("--bits needs a multiple of 8 from 8 to 128, got " + quote(raw.bits));
        if (!raw.check.empty()) {
            out.checking = true;
            // Four bits to a hex digit: 64 bits need 16 digits, which parse into 8 bytes.
            if (raw.check.size() != out.macbits / 4 || !parsehex(raw.check, out.check))
                return fail("--check needs the MAC as " + std::to_string(out.macbits / 4) + " hex digits (" +
                            std::to_string(out.macbits) + " bits), got " + quote(raw.check));
        }
        // Without --in the data comes from standard input, which the key already occupies.
        if (out.keyfile == "-" && out.in.empty()) return fail("with --key-file -, give the data with --in");
        return parseresult::run;
    }

    const bool encrypting = transforms[0]->parsed();
    out.what = encrypting ? command::encrypt : command::decrypt;
    const std::string name = encrypting ? "encrypt" : "decrypt";
    // A missing --mode selects the block form. File options are refused here rather than silently
    // ignored.
    if (raw.mode.empty()) {
        // The block form: KEYHEX BLOCKHEX..., nothing else.
        if (!raw.keyfile.empty() || !raw.iv.empty() || !raw.in.empty() || !raw.out.empty() || !raw.padding.empty() ||
            !raw.threads.empty() || raw.quiet)
            return fail(name + ": --key-file, --iv, --in, --out, --padding, --threads and --quiet need --mode");
        if (raw.values.size() < 2) return fail(name + " needs --mode, or a key and at least one block");
        out.blockform = true;
        if (!hex::parse(raw.values[0].c_str(), out.key, 32))
            return fail("the key must be 64 hex digits, got " + quote(raw.values[0]));
        // values[0] is the key, so i is also the block's number in the message, counted from 1.
        for (std::size_t i = 1; i < raw.values.size(); ++i) {
            std::vector<std::uint8_t> block(16);
            if (!hex::parse(raw.values[i].c_str(), block.data(), 16))
                return fail("block " + std::to_string(i) + " must be 32 hex digits, got " + quote(raw.values[i]));
            out.blocks.push_back(block);
        }
        return parseresult::run;
    }

    if (!parsemode(raw.mode, out.mode)) return fail("--mode must be ecb, cbc, cfb, ofb or ctr, got " + quote(raw.mode));
    if (!raw.values.empty())
        return fail(name + " --mode takes its key from --key-file and its data from --in, not from the command line");
    if (raw.keyfile.empty()) return fail(name + " --mode " + raw.mode + " needs --key-file");
    out.keyfile = raw.keyfile;
    out.in = raw.in;
    out.out = raw.out;
    out.quiet = raw.quiet;
    if (out.keyfile == "-" && out.in.empty()) return fail("with --key-file -, give the data with --in");
    if (!raw.padding.empty()) {
        // out.mode is already parsed here, and only modes that need whole blocks have a use for
        // padding.
        if (!needswholeblocks(out.mode)) return fail("--padding is for ecb and cbc; " + raw.mode + " needs none");
        if (raw.padding != "2" && raw.padding != "none")
            return fail("--padding must be 2 or none, got " + quote(raw.padding));
        out.padding = raw.padding == "2";
    }
    if (out.mode != mode::ecb && raw.iv.empty()) return fail(raw.mode + " needs --iv");
    if (!raw.iv.empty() && !parsehex(raw.iv, out.iv)) return fail("--iv must be hex digits, got " + quote(raw.iv));
    std::string iverror;
    // Runs for ecb too, with size 0 when no --iv was given. The size is in bytes: 16 hex digits
    // for ctr count as 8.
    if (!checkiv(out.mode, out.iv.size(), iverror)) return fail(iverror);
    // Two empty paths are equal as well, but they mean standard input and output, so they are let
    // through.
    if (!out.in.empty() && out.in == out.out) return fail("--out names the input file " + quote(out.in));
    return parseresult::run;
}

}  // namespace host
