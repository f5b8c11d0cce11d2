// Fuzz target: the key forms of public keys and identities as the curve
// layer parses them. Any input is read as a recipients file and as an
// identity file: no crash, no read out of bounds; a refusal is badinput
// with one line and leaves no key (d zero); what is taken is checked (every
// public key passes the point check, 0 < d < q) and written back in the
// writers' forms reads back to the same keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/curve/keyforms.h"
#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"

namespace host = kuznechik::host;

namespace {

bool oneline(const host::status &s) {
    return s.kind == host::fault::badinput && !s.message.empty() && s.message.find('\n') == std::string::npos;
}

const std::uint8_t *asbytes(const std::string &text) { return reinterpret_cast<const std::uint8_t *>(text.data()); }

void checkrecipients(const std::uint8_t *data, std::size_t size) {
    std::vector<host::publickey> keys;
    const host::status s = host::parserecipients(data, size, "team.txt", keys);
    if (!s.ok()) {
        if (!oneline(s) || !keys.empty()) std::abort();
        return;
    }
    if (keys.empty()) std::abort();
    std::string lines;
    for (const host::publickey &key : keys) {
        if (!host::checkpoint(key.bytes)) std::abort();
        lines += host::formatpublickey(key) + "\n";
    }
    std::vector<host::publickey> again;
    if (!host::parserecipients(asbytes(lines), lines.size(), "again", again).ok() || again.size() != keys.size())
        std::abort();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (std::memcmp(again[i].bytes, keys[i].bytes, 64) != 0) std::abort();
    const std::string pem = host::formatpempublickey(keys[0]);
    if (!host::parserecipients(asbytes(pem), pem.size(), "again", again).ok() || again.size() != 1 ||
        std::memcmp(again[0].bytes, keys[0].bytes, 64) != 0)
        std::abort();
}

void checkidentity(const std::uint8_t *data, std::size_t size) {
    std::uint8_t d[32];
    std::memset(d, 0xee, sizeof d);
    const host::status s = host::parseidentity(data, size, "me.key", d);
    if (!s.ok()) {
        for (std::uint8_t byte : d)
            if (byte != 0) std::abort();
        if (!oneline(s)) std::abort();
        return;
    }
    if (!host::isvalidscalar(d)) std::abort();
    std::uint8_t file[host::identityfilesize], again[32];
    host::formatidentityfile(d, file);
    if (!host::parseidentity(file, sizeof file, "again", again).ok() || std::memcmp(again, d, 32) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096) return 0;
    checkrecipients(data, size);
    checkidentity(data, size);
    return 0;
}
