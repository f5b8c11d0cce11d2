// Fuzz target: the host tool's command-line and hex parsing. The input,
// split at zero bytes, is an argument vector; the parser must never crash,
// must give a one-line error on refusal and must accept only well-formed
// keys, blocks, IVs and numbers. The whole input is also parsed as hex, and
// what parses must format back to the same digits.
#include "host/arguments.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/hex.h"

namespace {

void checkhex(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);  // stops at the first zero
    const std::size_t length = std::strlen(text.c_str()) / 2;
    std::vector<std::uint8_t> bytes(length + 1);
    if (!hex::parse(text.c_str(), bytes.data(), length)) return;
    std::string formatted(2 * length + 1, '\0');
    hex::format(bytes.data(), length, formatted.data());
    for (std::size_t i = 0; i < 2 * length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != formatted[i]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    checkhex(data, size);

    std::vector<std::string> words{"kuznechikhost"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty() || size == 0) words.push_back(word);

    host::arguments parsed;
    std::string text;
    switch (host::parsearguments(words, parsed, text)) {
        case host::parseresult::error:
            // One line, never empty.
            if (text.empty() || text.find('\n') != std::string::npos) std::abort();
            return 0;
        case host::parseresult::message:
            if (text.empty()) std::abort();
            return 0;
        case host::parseresult::run:
            break;
    }
    // What is accepted is well formed.
    if (parsed.module.empty()) std::abort();
    if (parsed.threads > 1024) std::abort();
    if (parsed.what == host::command::bench && !(parsed.seconds >= 0.001 && parsed.seconds <= 3600)) std::abort();
    if (parsed.what == host::command::mac &&
        (parsed.macbits % 8 != 0 || parsed.macbits < 8 || parsed.macbits > 128 ||
         (parsed.checking && parsed.check.size() != parsed.macbits / 8) || parsed.keyfile.empty()))
        std::abort();
    if ((parsed.what == host::command::encrypt || parsed.what == host::command::decrypt) && parsed.blockform) {
        if (parsed.blocks.empty()) std::abort();
        for (const auto &block : parsed.blocks)
            if (block.size() != 16) std::abort();
    }
    if ((parsed.what == host::command::encrypt || parsed.what == host::command::decrypt) && !parsed.blockform) {
        std::string error;
        if (!host::checkiv(parsed.mode, parsed.iv.size(), error) || parsed.keyfile.empty()) std::abort();
        if (parsed.keyfile == "-" && parsed.in.empty()) std::abort();
    }
    return 0;
}
