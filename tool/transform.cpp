// encrypt and decrypt: with --mode, one of the modes of GOST R 34.13-2015
// over a file or stream, with the padding of ECB and CBC; without it, the
// block form (blocks.cpp).
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/progress.h"

namespace kuznechik::tool {

namespace {


// One class serves both commands and both forms. check settles which form is meant and fills
// either form or job; run then acts on what check left and parses no options itself.
class cryptcommand final : public command {
public:
    explicit cryptcommand(bool encrypting) : encrypting(encrypting) {}

    const char *name() const override { return encrypting ? "encrypt" : "decrypt"; }
    const char *summary() const override {
        return encrypting ? "Encrypt a file or stream with --mode; without it, hex blocks"
                          : "Decrypt a file or stream with --mode; without it, hex blocks";
    }
    const char *usage() const override {
        return "--mode MODE --key-file FILE [--iv HEX] [--in FILE] [--out FILE] [--padding 2|none] [--threads N] "
               "[--quiet] [--force]\nKEYHEX BLOCKHEX...";
    }
    const char *footer() const override { return footertext.c_str(); }
    // The answer is right only after check, as blocks starts out false and is set there.
    bool opensfilesfirst() const override { return !blocks; }

    void define(CLI::App &app) override {
        mode = addvalue(app, "-m,--mode", "MODE", "ecb, cbc, cfb, ofb or ctr (GOST R 34.13-2015)");
        addkeyfile(app, data);
        iv = addvalue(app, "--iv", "HEX",
                      "8 bytes for ctr, a whole number of 16-byte blocks for cbc, cfb and ofb. Never reuse one "
                      "with a key");
        addinput(app, data, false);
        addoutput(app, data,
                  encrypting ? "The ciphertext's file (replaced only on success), or - for standard output"
                             : "The plaintext's file (replaced only on success), or - for standard output");
        padding = addvalue(app, "--padding", "2|none", "ecb, cbc: 2 (the standard's procedure 2, the default) or none");
        addthreads(app, data, "Threads where the mode allows them, 1 to 1024 (default: one per processor)");
        addquiet(app, data);
        addforce(app, data);
        // Both forms share these positional values, because the parser cannot tell a file name
        // from a key; check decides by whether --mode was given.
        app.add_option("KEYHEX BLOCKHEX...", values,
                       "With --mode: the input file, as with --in. Without it: a key of 64 hex digits and blocks "
                       "of 32, for checks only (the key is on the command line)")
            ->type_name("");
    }

    host::status check() override {
        std::string modetext;
        if (host::status s = readtext(mode, modetext); !s) return s;
        // An absent --mode is what selects the block form, so nothing below this line applies to
        // it.
        if (modetext.empty()) return checkblockform();
        if (!host::parsemode(modetext, job.m))
            return usageerror("--mode must be ecb, cbc, cfb, ofb or ctr, got " + quote(modetext));
        job.encrypting = encrypting;
        data.arguments = values;  // with --mode, the one argument is the input
        // One --iv for several files would be one IV under one key twice.
        if (job.m != host::mode::ecb)
            data.oneinputwhy = "an IV must never serve two files under one key (seal takes several files)";
        // The input and output are settled after data.arguments is filled, since a positional file
        // name counts as the input. Padding and IV follow the mode, because job.m decides whether
        // each is allowed or needed.
        if (host::status s = readdataoptions(data, std::string(name()) + " --mode " + modetext); !s) return s;
        if (host::status s = checkpadding(modetext); !s) return s;
        return checkiv(modetext);
    }

    int run(loadedmodule *m) override {
        // The block form has its key and data in form already, so it opens no file and installs no
        // key from one.
        if (blocks) return runblockform(m->process, encrypting, form);
        // The files first, then the key, which the tool holds only until
        // the module's process has it.
        host::inputfile in;
        if (int code = report(openinput(in, data.inpath)); code != success) return code;
        host::outputfile out;
        const outputkind kind = encrypting ? outputkind::ciphertext : outputkind::plaintext;
        // Opened after the input, which it is given, and before the key is read, so a bad path
        // ends the run with the key file untouched.
        if (int code = report(openbinaryoutput(out, data, in, *m, kind)); code != success) return code;
        const host::blockcipher cipher = m->process.cipher();
        // The key must be in the module before transformstream, which works through this same
        // cipher.
        if (int code = report(installkey(cipher, data.keypath)); code != success) return code;
        host::workerpool pool(capthreads(data.threadcount));
        // No progress line where the output shows on the terminal too.
        progress shown(in.size(), showprogress(data.quietly) && !out.terminal());
        // A failure is kept, not returned at once: the progress line must be ended and the module
        // released first, and finishoutput needs the status to settle what becomes of the output.
        const host::status s = host::transformstream(cipher, job, in, out, pool, shown.function());
        shown.finish();
        // The module's process ends while the output is synced.
        m->process.release();
        return finishoutput(out, s);
    }

private:
    // Called when --mode is absent. It refuses everything but a key with blocks, and only then
    // sets blocks, which sends run down the other path.
    host::status checkblockform() {
        // A newcomer's encrypt -k KEY FILE means a sealed file, which is
        // said first; the raw modes come after.
        const std::string sealed = encrypting ? "to encrypt a file, seal it: kuznechikhost seal -k KEY FILE"
                                              : "to open a sealed file: kuznechikhost open -k KEY FILE.kz";
        // One option that belongs to files is enough to refuse, even if hex values were given as
        // well, so it is never silently ignored.
        for (const CLI::Option *o : {data.keyfile, iv, data.input, data.output, padding, data.threads, data.quiet, data.force})
            if (given(o))
                return usageerror(sealed + "; " + name() +
                                  " without --mode MODE (a raw mode of GOST R 34.13-2015, not authenticated) takes "
                                  "only hex blocks");
        // The least that makes sense is two values, the key and one block.
        if (values.size() < 2)
            return usageerror(sealed + "; " + name() +
                              " takes --mode MODE for a raw mode, or a key and blocks in hex for checks");
        blocks = true;
        return readblockform(values, form);
    }

    host::status checkpadding(const std::string &modetext) {
        std::string text;
        // One return for two cases: a failed read passes its error on, while an absent option
        // gives success and leaves job.padding at its default.
        if (host::status s = readtext(padding, text); !s || text.empty()) return s;
        // Tested before the value, so even --padding none is refused for ctr, cfb and ofb.
        if (!host::needswholeblocks(job.m))
            return usageerror("--padding is for ecb and cbc; " + modetext + " needs none");
        if (text != "2" && text != "none") return usageerror("--padding must be 2 or none, got " + quote(text));
        job.padding = text == "2";
        return {};
    }

    host::status checkiv(const std::string &modetext) {
        std::string text;
        if (host::status s = readtext(iv, text); !s) return s;
        // Only ecb can do without an IV; for the other modes a missing one is an error, and no
        // value is made up in its place.
        if (text.empty()) return job.m == host::mode::ecb ? host::status{} : usageerror(modetext + " needs --iv HEX");
        // Two digits make a byte, so 16 digits give the 8 bytes of ctr. An odd count, say 15,
        // would round down to 7 bytes and is refused by the test of the remainder before any
        // parsing.
        job.iv.assign(text.size() / 2, 0);
        if (text.size() % 2 != 0 || !host::parsehex(text, job.iv.data(), job.iv.size()))
            return usageerror("--iv must be hex digits, got " + quote(text));
        // The digits are sound by now; whether their number suits the mode is left to the library,
        // so its rule is not repeated here.
        return host::checkiv(job.m, job.iv.size());
    }

    const bool encrypting;
    const std::string footertext = std::string(keyfilefooter) +
                                   " Without --mode the key is on the command line, where every user of the "
                                   "machine can read it: never use the block form for a real key.";
    // These pointers are set by define and belong to the parser; they are read in check, once the
    // command line has been parsed.
    CLI::Option *mode = nullptr;
    CLI::Option *iv = nullptr;
    CLI::Option *padding = nullptr;
    dataoptions data;
    std::vector<std::string> values;
    // Filled step by step during check (mode, direction, padding, IV) and handed to
    // transformstream in run. form is its counterpart when blocks is true.
    host::modejob job;
    bool blocks = false;
    blockform form;
};

}  // namespace

std::unique_ptr<command> makecryptcommand(bool encrypting) { return std::make_unique<cryptcommand>(encrypting); }

}  // namespace kuznechik::tool
