// Fuzz target: the host library's readers of what a user gives, key files
// and hex. The input is written to a key file and read back: readkeyfile
// must never crash, must take exactly 32 raw bytes that are not all hex
// digits, or 64 hex digits with one optional line end, giving those bytes,
// and must refuse anything else with one line. The input is also parsed as
// hex, and what parses must format back to the same digits.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <kuznechik/host.h>
#include <string>
#include <vector>

namespace host = kuznechik::host;

namespace {

std::string keypath;

bool allhex(const std::uint8_t *data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (!std::isxdigit(data[i])) return false;
    return true;
}

// What readkeyfile must make of the file: false for a refusal.
bool expectedkey(const std::uint8_t *data, std::size_t size, std::uint8_t key[32]) {
    if (size == 32 && !allhex(data, size)) return std::memcpy(key, data, 32), true;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (size < 64 || !allhex(data, 64)) return false;
    const std::string end = text.substr(64);
    if (end != "" && end != "\n" && end != "\r\n") return false;
    return host::parsehex(text.substr(0, 64), key, 32);
}

void checkkeyfile(const std::uint8_t *data, std::size_t size) {
    const int fd = open(keypath.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
    std::uint8_t key[32], expected[32];
    const host::status s = host::readkeyfile(keypath, key);
    const bool valid = expectedkey(data, size, expected);
    if (s.ok() != valid) std::abort();
    if (valid && std::memcmp(key, expected, 32) != 0) std::abort();
    if (!s.ok() && (s.message.empty() || s.message.find('\n') != std::string::npos)) std::abort();
}

void checkhex(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::uint8_t> bytes(size / 2 + 1);
    if (!host::parsehex(text, bytes.data(), size / 2)) return;
    if (size % 2 != 0) std::abort();
    const std::string formatted = host::formathex(bytes.data(), size / 2);
    for (std::size_t i = 0; i < size; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != formatted[i]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char name[] = "/tmp/kuznechik-fuzz-key-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    keypath = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 256) return 0;
    checkkeyfile(data, size);
    checkhex(data, size);
    return 0;
}
