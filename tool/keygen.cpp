// keygen: a new key file of 32 random bytes, readable by its owner only,
// for one use: seal and open, or one raw mode, or mac. Needs no module.
#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

// A new key written to standard output, never to a terminal.
host::status writekeytostandardoutput() {
    host::outputfile out;
    if (host::status s = out.open("-", nullptr); !s) return s;
    if (out.terminal()) {
        out.abandon();
        return host::failure(host::fault::badinput, "a key is never written to a terminal: give --out FILE");
    }
    std::uint8_t key[32];
    host::status s = host::randombytes(key, sizeof key);
    if (s) s = out.write(key, sizeof key);
    host::wipe(key, sizeof key);
    if (s) return out.commit();
    out.abandon();
    return s;
}

class keygencommand final : public command {
public:
    const char *name() const override { return "keygen"; }
    const char *summary() const override { return "Write a new random key file for one use: seal and open, a raw mode, or mac"; }
    const char *usage() const override { return "--out FILE"; }
    bool needsmodule() const override { return false; }

    void define(CLI::App &app) override {
        addoutput(app, data,
                  "The new key file, created readable by its owner only (an existing file is never replaced), or - "
                  "for standard output");
    }

    host::status check() override {
        if (host::status s = readdataoptions(data, "keygen"); !s) return s;
        if (!data.outputnamed) return host::failure(host::fault::badinput, "keygen needs --out FILE");
        return {};
    }

    int run(loadedmodule *) override {
        const bool tostream = data.outpath == "-";
        const host::status s = tostream ? writekeytostandardoutput() : host::makekeyfile(data.outpath);
        if (!s) return report(s);
        printnote("wrote a new key to " + (tostream ? std::string("standard output") : data.outpath) +
                  "; keep it to one use: seal and open, or one raw mode, or mac (run keygen again for each other use)");
        return success;
    }

private:
    dataoptions data;
};

}  // namespace

std::unique_ptr<command> makekeygencommand() { return std::make_unique<keygencommand>(); }

}  // namespace kuznechik::tool
