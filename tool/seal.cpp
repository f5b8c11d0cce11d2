// seal: a file or stream encrypted and authenticated in one, under a key
// kept for sealing; open gives it back.
#include <kuznechik/sealed.h>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/ways.h"

namespace kuznechik::tool {

namespace {

// A file sealed beside its input is FILE.kz, armoured or not (open tells
// the forms apart by the first line); one whose name ends in .kz is taken
// for a sealed file already, as gzip takes .gz.
std::string nameoutput(const std::string &input, std::string &output) {
    if (input.size() > 3 && input.compare(input.size() - 3, 3, ".kz") == 0) return "ends in .kz already";
    output = input + ".kz";
    return {};
}

// The job of seal writing armour to its output.
sealedjob armourjob(const sealedjob &job) {
    return [job](const host::blockcipher &cipher, host::source &in, host::sink &out, host::workerpool &pool,
                 const host::progressfunction &progress) {
        host::armoursink text(out);
        const host::status s = job(cipher, in, text, pool, progress);
        return s ? text.finish() : s;
    };
}

class sealcommand final : public command {
public:
    const char *name() const override { return "seal"; }
    const char *summary() const override {
        return "Seal a file or stream: encrypted and authenticated, so that open gives back exactly these bytes "
               "or fails";
    }
    sealcommand() { data.severalinputs = true; }

    const char *usage() const override {
        return "--key-file FILE... [--armor] [--in FILE] [--out FILE] [--threads N] [--quiet] [--force]\n"
               "-p|--passphrase-file FILE [--iterations N] [--armor] [--in FILE] [--out FILE] [--threads N] [--quiet] "
               "[--force]\n"
               "--key-file FILE...|-p|--passphrase-file FILE [--armor] [--threads N] [--quiet] [--force] [--] FILE...\n"
               "--key-file FILE...|-p|--passphrase-file FILE --stdout [--armor] [--threads N] [--] FILE";
    }
    const char *footer() const override { return footertext.c_str(); }
    bool opensfilesfirst() const override { return true; }

    void define(CLI::App &app) override {
        addwaysoptions(app, ways, true);
        armoured = addflag(app, "-a,--armor",
                           "Write the sealed file as text (armour), for a mail, a chat or a terminal; open reads "
                           "either form");
        addinput(app, data, false);
        addoutput(app, data, "The sealed file (replaced only on success), or - for standard output");
        addthreads(app, data, "Threads, 1 to 1024 (default: one per processor)");
        addforce(app, data);
        addstdout(app, data);
        addquiet(app, data);
        app.add_option("FILE", data.arguments,
                       "Files to seal, each to FILE.kz beside it (one with --out: to that file; '-': standard "
                       "input)")
            ->type_name("");
    }

    host::status check() override {
        astext = given(armoured);
        host::status s = readdataoptions(data, "seal");
        return s ? readwaysoptions(ways, data, true) : s;
    }

    int run(loadedmodule *m) override {
        waysinhand hand(ways, data.quietly);
        if (host::status s = hand.readbefore(true); !s) return report(s);
        const sealedjob job = astext ? armourjob(hand.makesealjob()) : hand.makesealjob();
        const outputkind kind = astext ? outputkind::armour : outputkind::ciphertext;
        if (!data.inputs.empty()) return runeachfile(*m, data, job, kind, nameoutput, "seal it with --out FILE");
        return runkeyedjob(*m, data, job, kind);
    }

private:
    dataoptions data;
    waysoptions ways;
    CLI::Option *armoured = nullptr;  // the parse's, read by check
    bool astext = false;              // --armor
    const std::string footertext = std::string(keyfilefooter) +
                                   " A key for seal and open (kuznechikhost keygen makes one) must serve for "
                                   "nothing else: never for the modes of encrypt and decrypt or for mac. " +
                                   waysfooter +
                                   " With --armor the sealed file is text: a BEGIN line, base64 in lines of 64 "
                                   "characters, an END line, a third longer than the binary form. Several files are "
                                   "each sealed to FILE.kz beside it, which must not exist "
                                   "(unless --force), each its own job: a failure is one line naming its file, the "
                                   "others go on, and the exit status is the worst. A name ending in .kz is skipped; when "
                                   "standard output is not a terminal, a line names each output (a -> a.kz), unless "
                                   "--quiet; --stdout writes one file's to standard output.";
};

}  // namespace

std::unique_ptr<command> makesealcommand() { return std::make_unique<sealcommand>(); }

}  // namespace kuznechik::tool
