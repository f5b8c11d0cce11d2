// Fuzz target: the armour reader on any text. It never crashes; a read
// fails only with failedcheck and "the armoured file is damaged at line L",
// L within the text's lines and one more; reading in pieces of any size
// gives the same bytes and the same verdict; and text that reads whole (the
// END line and nothing after it) is exactly the armour that the writer makes
// of the bytes it gave, in its line ends: each sealed file has one armour.
#include <kuznechik/sealed.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace host = kuznechik::host;

namespace {

using bytes = std::vector<std::uint8_t>;

// The text decoded piece bytes at a time: the bytes, and the first
// failure or finish's verdict.
host::status dearmour(const bytes &text, std::size_t piece, bytes &out) {
    host::memorysource in(text);
    host::armoursource source(in);
    bytes buffer(piece);
    for (;;) {
        std::size_t got = 0;
        if (host::status s = source.read(buffer.data(), piece, got); !s) return s;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < piece) break;
    }
    return source.finish();
}

bool isdamagedline(const std::string &message, std::size_t lines) {
    const std::string prefix = "the armoured file is damaged at line ";
    if (message.rfind(prefix, 0) != 0) return false;
    const std::string number = message.substr(prefix.size());
    if (number.empty() || number.size() > 12 || number[0] == '0') return false;
    for (const char c : number)
        if (c < '0' || c > '9') return false;
    const unsigned long long line = std::strtoull(number.c_str(), nullptr, 10);
    return line >= 1 && line <= lines + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const bytes text(data, data + size);
    bytes whole, pieces;
    const host::status s = dearmour(text, 65536, whole);
    const host::status t = dearmour(text, 1 + size % 97, pieces);
    if (s.kind != t.kind || s.message != t.message) std::abort();
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (!s) {
        if (s.kind != host::fault::failedcheck || !isdamagedline(s.message, lines)) std::abort();
        // Bytes given before a failure are a prefix of those given by the
        // other reading, which may have stopped at another point of its line.
        const bytes &shorter = whole.size() < pieces.size() ? whole : pieces;
        const bytes &longer = whole.size() < pieces.size() ? pieces : whole;
        if (!std::equal(shorter.begin(), shorter.end(), longer.begin())) std::abort();
        return 0;
    }
    if (whole != pieces) std::abort();
    host::memorysink again;
    host::armoursink writer(again);
    if (!writer.write(whole.data(), whole.size()) || !writer.finish()) std::abort();
    bytes expected;
    const bool crlf = size > 37 && text[37] == '\r';
    for (const std::uint8_t c : again.bytes) {
        if (c == '\n' && crlf) expected.push_back('\r');
        expected.push_back(c);
    }
    if (expected != text) std::abort();
    return 0;
}
