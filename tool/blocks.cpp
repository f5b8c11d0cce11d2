// The block form of encrypt and decrypt: a key and hex blocks on the
// command line, each block turned by the module alone, for checks against
// the standard's examples. Its key is seen by every user of the machine;
// no message shows it.
#include <cstring>

#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

blockform::~blockform() { host::wipe(key, sizeof key); }

host::status readblockform(const std::vector<std::string> &values, blockform &out) {
    const auto fail = [](const std::string &message) {
        return host::failure(host::fault::badinput, host::cause::usage, message);
    };
    if (values.size() < 2) return fail("give --mode, or a key and at least one block");
    if (values[0].size() != 64 || !host::parsehex(values[0], out.key, 32))
        return fail("the key must be 64 hex digits; the one given has " + std::to_string(values[0].size()) +
                    " characters" + (values[0].size() == 64 ? ", not all of them hex digits" : ""));
    out.blocks.clear();
    for (std::size_t i = 1; i < values.size(); ++i) {
        std::array<std::uint8_t, 16> block{};
        if (!host::parsehex(values[i], block.data(), block.size()))
            return fail("block " + std::to_string(i) + " must be 32 hex digits, got " + quote(values[i]));
        out.blocks.push_back(block);
    }
    return {};
}

int runblockform(host::moduleprocess &m, bool encrypting, const blockform &form) {
    textoutput out;
    if (const int code = report(m.setup(form.key)); code != success) return code;
    for (const auto &block : form.blocks) {
        std::uint8_t buffer[16];
        std::memcpy(buffer, block.data(), sizeof buffer);
        if (const int code = report(m.crypt(encrypting, buffer, 1)); code != success) return code;
        out.print(host::formathex(buffer, sizeof buffer) + "\n");
    }
    return report(out.finish());
}

}  // namespace kuznechik::tool
