// seal: a file or stream encrypted and authenticated in one, under a key
// kept for sealing; open gives it back.
#include <kuznechik/sealed.h>

#include "tool/messages.h"
#include "tool/sealedcommand.h"

namespace kuznechik::tool {

namespace {

// A file sealed beside its input is FILE.kz, armoured or not (open tells
// the forms apart by the first line); one whose name ends in .kz is taken
// for a sealed file already, as gzip takes .gz.
std::string nameoutput(const std::string &input, std::string &output) {
    // The reason for a refusal is the return value; an empty string means output has been set. The
    // test is more than 3, not at least 3, so a file called just .kz still gets an output, .kz.kz,
    // while a.kz (4 characters) is refused. The size is tested first because size() - 3 would wrap
    // round for a shorter name.
    if (input.size() > 3 && input.compare(input.size() - 3, 3, ".kz") == 0) return "ends in .kz already";
    output = input + ".kz";
    return {};
}

// The job of seal writing armour to its output.
sealedjob armourjob(const sealedjob &job) {
    // The job is captured by value, since the function returned here is called after the argument
    // may be gone.
    return [job](const host::blockcipher &cipher, host::source &in, host::sink &out, host::workerpool &pool,
                 const host::progressfunction &progress) {
        // The armour is made anew inside the call, so two runs of the same job share no text
        // state.
        host::armoursink text(out);
        const host::status s = job(cipher, in, text, pool, progress);
        // The text is finished only after the job succeeded, and the status of finishing becomes
        // the result, so a failure there fails the whole job. After a failed job its own error is
        // returned instead.
        return s ? text.finish() : s;
    };
}

// Fills in the hooks that sealedcommand calls: defineown during define, checkown during check,
// makejob and outputof during run. The order matters, because astext is set in checkown and read
// in run.
class sealcommand final : public sealedcommand {
public:
    // True picks the sealing side wherever the base handles the ways in.
    sealcommand() : sealedcommand(true) {}
    const char *name() const override { return "seal"; }
    const char *summary() const override {
        return "Seal a file or stream: encrypted and authenticated, so that open gives back exactly these bytes "
               "or fails";
    }
    const char *usage() const override {
        // Each newline starts another form: by key file, by recipient, by passphrase, several
        // files at once, and one file to standard output.
        return "--key-file FILE... [--armor] [--in FILE] [--out FILE] [--threads N] [--quiet] [--force]\n"
               "--recipient KEY...|--recipients-file FILE... [--key-file FILE...] [--armor] [--in FILE] [--out FILE] "
               "[--threads N] [--quiet] [--force]\n"
               "-p|--passphrase-file FILE [--iterations N] [--armor] [--in FILE] [--out FILE] [--threads N] [--quiet] "
               "[--force]\n"
               "--key-file FILE...|-r KEY...|-R FILE...|-p|--passphrase-file FILE [--armor] [--threads N] [--quiet] "
               "[--force] [--] FILE...\n"
               "--key-file FILE...|-p|--passphrase-file FILE --stdout [--armor] [--threads N] [--] FILE";
    }
    // The pointer is into a member, so it holds as long as the command does; text put together
    // here would be gone on return.
    const char *footer() const override { return footertext.c_str(); }

protected:
    void defineown(CLI::App &app) override {
        armoured = addflag(app, "-a,--armor",
                           "Write the sealed file as text (armour), for a mail, a chat or a terminal; open reads "
                           "either form");
    }
    void checkown() override { astext = given(armoured); }
    const char *outputhelp() const override {
        return "The sealed file (replaced only on success), or - for standard output";
    }
    const char *filesname() const override { return "FILE"; }
    const char *fileshelp() const override {
        return "Files to seal, each to FILE.kz beside it (one with --out: to that file; '-': standard input)";
    }
    // Armour is a layer around the same sealing job, so the sealed bytes are made alike either
    // way. outputof must choose by the same flag, or the output would be opened for the wrong kind
    // of content.
    sealedjob makejob(waysinhand &hand) override { return astext ? armourjob(hand.makesealjob()) : hand.makesealjob(); }
    outputkind outputof() const override { return astext ? outputkind::armour : outputkind::ciphertext; }
    outputnamer namer() const override { return nameoutput; }
    const char *namehint() const override { return "seal it with --out FILE"; }

private:
    CLI::Option *armoured = nullptr;  // the parse's, read by check
    bool astext = false;              // --armor
    // The first piece is made a std::string so that + joins text. Base64 turns 3 bytes into 4
    // characters, so a line of 64 holds 48 bytes, which is where the third comes from.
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
