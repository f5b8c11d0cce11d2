// Fuzz target: the host tool's command-line and hex parsing. The input,
// split at zero bytes, is an argument vector; the parser must never crash,
// must give a one-line error on refusal and must accept only well-formed
// keys and blocks. The whole input is also parsed as hex, and what parses
// must format back to the same digits.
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
    std::vector<const char *> argv;
    for (const auto &w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    host::arguments parsed;
    std::string error;
    const int argc = static_cast<int>(words.size());
    if (!host::parsearguments(argc, argv.data(), parsed, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (parsed.what == host::command::encrypt || parsed.what == host::command::decrypt) {
        // Every block accepted is 16 bytes, from 32 hex digits.
        if (parsed.blocks.size() != static_cast<std::size_t>(argc - 4)) std::abort();
        for (std::size_t b = 0; b < parsed.blocks.size(); ++b)
            if (parsed.blocks[b].size() != 16 || words[4 + b].size() != 32) std::abort();
        if (words[3].size() != 64) std::abort();
    }
    if (parsed.what == host::command::bench && (parsed.threads > 1024 || !(parsed.seconds > 0))) std::abort();
    return 0;
}
