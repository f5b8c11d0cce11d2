// keygen: a new key file of 32 random bytes, readable by its owner only,
// for one use: seal and open, or one raw mode, or mac; or, with
// --identity, a new identity file, whose public key it prints. Needs no
// module.
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/options.h"
#include "tool/system.h"

#include <kuznechik/sealed.h>

namespace kuznechik::tool {

namespace {

// A new key written to standard output, never to a terminal.
host::status writekeytostandardoutput() {
    host::outputfile out;
    if (host::status s = out.open("-", nullptr); !s) return s;
    // Tested before randombytes runs, so a refusal comes while no key exists yet and nothing has
    // been written.
    if (out.terminal()) {
        out.abandon();
        return host::failure(host::fault::badinput, host::cause::usage,
                             "a key is never written to a terminal: give --out FILE");
    }
    std::uint8_t key[32];
    host::status s = host::randombytes(key, sizeof key);
    if (s) s = out.write(key, sizeof key);
    // Reached whether the random bytes or the write failed or not, so no path out of here leaves
    // the key in this buffer.
    host::wipe(key, sizeof key);
    // A failed commit is returned like a failed write, so run prints its note of success only once
    // the key has gone out whole.
    if (s) return out.commit();
    out.abandon();
    return s;
}

// define registers the options, check settles them into data.outpath and identity, and run acts on
// those two alone; run therefore relies on check having passed.
class keygencommand final : public command {
public:
    const char *name() const override { return "keygen"; }
    const char *summary() const override { return "Write a new random key file for one use: seal and open, a raw mode, or mac"; }
    const char *usage() const override { return "--out FILE\nFILE\n--identity --out FILE"; }
    // With false here runtool calls run with a null module, so run must not use its parameter.
    bool needsmodule() const override { return false; }

    void define(CLI::App &app) override {
        addoutput(app, data,
                  "The new key file, created readable by its owner only (an existing file is never replaced), or - "
                  "for standard output");
        // Collected in a vector so that check can count the names itself and quote the first two
        // when more than one is given.
        app.add_option("FILE", names, "The new key file, as with --out")->type_name("");
        identityflag = addflag(app, "--identity",
                               "Write a new identity file instead (its public key line first, as a comment), and "
                               "print its public key, which others seal to with seal -r");
    }

    host::status check() override {
        // Must come first: it sets data.outputnamed, which the tests below read to tell whether
        // --out was given.
        if (host::status s = readdataoptions(data, "keygen"); !s) return s;
        if (names.size() > 1)
            return usageerror("keygen writes one key file, got " + quote(names[0]) + " and " + quote(names[1]));
        if (names.size() == 1 && data.outputnamed)
            return usageerror("the key file is given twice: " + quote(names[0]) + ", and with --out");
        if (names.size() == 1 && names[0].empty()) return usageerror("the key file's name is empty");
        // The bare name is folded into the fields that --out fills, so the tests below and run
        // look in one place: "keygen my.key" leaves the same outpath as "keygen --out my.key", and
        // a bare - means standard output too.
        if (names.size() == 1) {
            data.outpath = names[0];
            data.outputnamed = true;
        }
        if (!data.outputnamed)
            return host::failure(host::fault::badinput, host::cause::usage, "keygen needs --out FILE");
        // Tested after the two forms are merged, since the - may have come as the bare name or
        // through --out.
        identity = given(identityflag);
        if (identity && data.outpath == "-")
            return usageerror("an identity is never written to standard output: give --out FILE");
        return {};
    }

    int run(loadedmodule *) override {
        if (identity) {
            host::publickey key;
            if (const host::status s = host::makeidentityfile(data.outpath, key); !s) return report(s);
            printnote("wrote a new identity to " + data.outpath +
                      "; keep it secret, and give its public key (below) to whoever seals files to you");
            // Written directly, not by printnote, which would put the program's name before the
            // key and pass it through hidehexruns.
            writestderr(host::formatpublickey(key) + "\n");
            return success;
        }
        const bool tostream = data.outpath == "-";
        const host::status s = tostream ? writekeytostandardoutput() : host::makekeyfile(data.outpath);
        if (!s) return report(s);
        // This note goes to standard error, so it cannot mix with the key's bytes when those went
        // to standard output.
        printnote("wrote a new key to " + (tostream ? std::string("standard output") : data.outpath) +
                  "; keep it to one use: seal and open, or one raw mode, or mac (run keygen again for each other use)");
        return success;
    }

private:
    dataoptions data;
    std::vector<std::string> names;
    CLI::Option *identityflag = nullptr;
    bool identity = false;
};

}  // namespace

std::unique_ptr<command> makekeygencommand() { return std::make_unique<keygencommand>(); }

}  // namespace kuznechik::tool
