// publickey: the public key line of an identity file (its text form or a
// PKCS#8 PEM private key), for others to seal to. Needs no module.
#include <kuznechik/sealed.h>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/options.h"

namespace kuznechik::tool {

namespace {

// Works in three steps that share two fields: define adds the option and keeps its pointer, check
// reads the option's text into path, and run opens the identity at path. Run relies on check
// having succeeded.
class publickeycommand final : public command {
public:
    const char *name() const override { return "publickey"; }
    const char *summary() const override {
        return "Print the public key of an identity file, which others seal to with seal -r";
    }
    const char *usage() const override { return "--key-file FILE"; }
    // With no module needed, run leaves its loadedmodule argument unnamed and unused.
    bool needsmodule() const override { return false; }

    void define(CLI::App &app) override {
        keyfile = addvalue(app, "-k,--key-file", "FILE",
                           "The identity file (kzsecret line, or PEM private key), or - for standard input");
    }

    host::status check() override {
        if (host::status s = readtext(keyfile, path); !s) return s;
        // readtext refuses an empty value and leaves path alone when the option is absent, so an
        // empty path here means --key-file was not given.
        if (path.empty()) return usageerror("publickey needs --key-file FILE, an identity file");
        return {};
    }

    int run(loadedmodule *) override {
        host::identity me;
        std::string warning;
        const host::status s = host::readidentityfile(path, me, &warning);
        // Printed before the status is looked at, so a warning is shown even when reading the
        // identity then fails.
        if (!warning.empty()) printwarning(warning);
        if (!s) return report(s);
        textoutput out;
        out.print(host::formatpublickey(me.key()) + "\n");
        return report(out.finish());
    }

private:
    CLI::Option *keyfile = nullptr;
    std::string path;
};

}  // namespace

std::unique_ptr<command> makepublickeycommand() { return std::make_unique<publickeycommand>(); }

}  // namespace kuznechik::tool
