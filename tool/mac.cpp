// mac: the MAC of GOST R 34.13-2015 of a file or stream, printed in hex or
// compared with the one given.
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/progress.h"

namespace kuznechik::tool {

namespace {

// True for an empty text as well; check tests the length beside it.
bool ishex(const std::string &text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// check leaves its findings in macbits, wanted and checking, and run reads them without testing
// them again.
class maccommand final : public command {
public:
    const char *name() const override { return "mac"; }
    const char *summary() const override { return "The MAC of GOST R 34.13-2015 of a file or stream, in hex"; }
    const char *usage() const override { return "--key-file FILE [--in FILE] [--bits N] [--check HEX] [--quiet]"; }
    const char *footer() const override { return keyfilefooter; }

    void define(CLI::App &app) override {
        addkeyfile(app, data);
        addinput(app, data);
        bits = addvalue(app, "--bits", "N", "The MAC's length s in bits: 8, 16, ... 128 (default 64)");
        expected =
            addvalue(app, "--check", "HEX", "Compare with this MAC instead of printing it; exit 1 if it differs");
        addquiet(app, data);
    }

    host::status check() override {
        if (host::status s = readdataoptions(data, "mac"); !s) return s;
        // Without --bits, macbits keeps its default of 64.
        if (given(bits)) {
            std::string text;
            // Read as text first, so that an option given twice or without a value gets its own
            // message, and so that the refusal below can quote what was typed. readnumber's
            // message is dropped for one that names the multiple of 8: 12 is within 8 to 128, but
            // 12 % 8 is 4, so it is refused.
            if (host::status s = readtext(bits, text); !s) return s;
            if (!readnumber(bits, 8, 128, macbits) || macbits % 8 != 0)
                return usageerror("--bits needs a multiple of 8 from 8 to 128, got " + quote(text));
        }
        std::string text;
        // readtext refuses an empty value, so an empty text here means that --check was not given:
        // check ends well with checking still false, and run prints the MAC.
        if (host::status s = readtext(expected, text); !s || text.empty()) return s;
        // Sized from macbits, so --bits has to be settled before this: 64 bits make 8 bytes here
        // and 16 hex digits in the test below.
        wanted.assign(macbits / 8, 0);
        if (text.size() != macbits / 4 || !host::parsehex(text, wanted.data(), wanted.size())) {
            // A whole MAC of another length given: say which --bits it needs.
            const bool otherlength =
                !given(bits) && text.size() % 2 == 0 && text.size() >= 2 && text.size() <= 32 && ishex(text);
            // Example: 32 hex digits without --bits fail against the 16 expected, and the message
            // ends with "for a 128-bit MAC give --bits 128", as 32 * 4 = 128. A text that is no
            // whole number of bytes, or is longer than 32 digits, gets no such hint.
            return usageerror("--check needs the MAC as " + std::to_string(macbits / 4) + " hex digits (" +
                              std::to_string(macbits) + " bits), got " + quote(text) +
                              (otherlength ? "; for a " + std::to_string(text.size() * 4) + "-bit MAC give --bits " +
                                                 std::to_string(text.size() * 4)
                                           : ""));
        }
        // Set last, once wanted holds a full MAC of macbits / 8 bytes; run compares only when this
        // is true.
        checking = true;
        return {};
    }

    int run(loadedmodule *m) override {
        // Opens standard output at once, but a failure to open is kept inside and comes out only
        // at finish.
        textoutput out;
        const host::blockcipher cipher = m->process.cipher();
        // The cipher needs its key before computemac uses it. Key and data cannot both be read
        // from standard input here, because readdataoptions has refused that pair.
        if (int code = report(installkey(cipher, data.keypath)); code != success) return code;
        host::inputfile in;
        if (int code = report(openinput(in, data.inpath)); code != success) return code;
        std::vector<std::uint8_t> mac;
        progress shown(in.size(), showprogress(data.quietly));
        const host::status s = host::computemac(cipher, in, macbits, mac, shown.function());
        // The progress line is ended before report can print an error.
        shown.finish();
        if (int code = report(s); code != success) return code;
        // Every byte compared, whatever the first difference: the time does
        // not tell how much of a forged MAC was right.
        if (checking &&
            (mac.size() != wanted.size() || !host::equalconstanttime(mac.data(), wanted.data(), mac.size())))
            return report(host::failure(host::fault::failedcheck, host::cause::badmac, "the MAC does not match"));
        // A mismatch has returned already, so "ok" stands for a MAC that was compared and found
        // equal.
        out.print(checking ? "ok\n" : host::formathex(mac.data(), mac.size()) + "\n");
        // The command succeeds only if its text could be committed; a failed write is reported
        // even after a good comparison.
        return report(out.finish());
    }

private:
    dataoptions data;
    CLI::Option *bits = nullptr;
    CLI::Option *expected = nullptr;
    unsigned macbits = 64;
    // The bytes parsed from --check; empty unless that option was given.
    std::vector<std::uint8_t> wanted;
    bool checking = false;
};

}  // namespace

std::unique_ptr<command> makemaccommand() { return std::make_unique<maccommand>(); }

}  // namespace kuznechik::tool
