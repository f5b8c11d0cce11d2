// open: a sealed file back to its plaintext, or a failure that names the
// damaged chunk. To a file, the plaintext appears only when all of it has
// passed; to a stream, only chunks that have passed are written.
#include <kuznechik/sealed.h>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/ways.h"

namespace kuznechik::tool {

namespace {

constexpr const char *suffix = ".kz";

// A sealed file FILE.kz opens beside itself to FILE; any other name needs
// --out, since no name can be made from it that a user would expect.
std::string nameoutput(const std::string &input, std::string &output) {
    const std::size_t slash = input.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    if (base.size() <= 3 || base.compare(base.size() - 3, 3, suffix) != 0) return "does not end in .kz";
    output = input.substr(0, input.size() - 3);
    return {};
}

class opencommand final : public command {
public:
    const char *name() const override { return "open"; }
    const char *summary() const override {
        return "Open a sealed file: its plaintext, or exit 1 if it is not whole and unchanged";
    }
    opencommand() { data.severalinputs = true; }

    const char *usage() const override {
        return "--key-file FILE... [--in FILE] [--out FILE] [--threads N] [--quiet] [--force]\n"
               "[-p|--passphrase-file FILE] [--max-iterations N] [--in FILE] [--out FILE] [--threads N] [--quiet] "
               "[--force]\n"
               "--key-file FILE...|-p|--passphrase-file FILE [--threads N] [--quiet] [--force] [--] FILE.kz...\n"
               "--key-file FILE...|-p|--passphrase-file FILE --stdout [--threads N] [--] FILE.kz";
    }
    const char *footer() const override { return footertext.c_str(); }
    bool opensfilesfirst() const override { return true; }

    void define(CLI::App &app) override {
        addwaysoptions(app, ways, false);
        addinput(app, data, false);
        addoutput(app, data,
                  "The plaintext's file, which appears only if the whole sealed file passes, or - for standard "
                  "output");
        addthreads(app, data, "Threads, 1 to 1024 (default: one per processor)");
        addforce(app, data);
        addstdout(app, data);
        addquiet(app, data);
        app.add_option("FILE.kz", data.arguments,
                       "Sealed files to open, each to its name without .kz beside it (one with --out: to that "
                       "file; '-': standard input)")
            ->type_name("");
    }

    host::status check() override {
        host::status s = readdataoptions(data, "open");
        return s ? readwaysoptions(ways, data, false) : s;
    }

    int run(loadedmodule *m) override {
        waysinhand hand(ways, data.quietly);
        if (host::status s = hand.readbefore(false); !s) return report(s);
        if (!data.inputs.empty())
            return runeachfile(*m, data, hand.makeopenjob(), outputkind::plaintext, nameoutput,
                               "open it alone with --out FILE");
        return runkeyedjob(*m, data, hand.makeopenjob(), outputkind::plaintext);
    }

private:
    dataoptions data;
    waysoptions ways;
    const std::string footertext = std::string(keyfilefooter) + " " + waysfooter +
                                   " An armoured file (seal --armor) is told by its first line and read as "
                                   "strictly: a damaged line is named by its number. Exit statuses: 1 the sealed file is damaged, cut, reordered, or sealed under "
                                   "another key; 2 bad usage or input; 3 the system failed. Several files FILE.kz "
                                   "are each opened to FILE beside it, which must not exist (unless --force), each "
                                   "its own job: a failure is one line naming its file, the others go on, and the "
                                   "exit status is the worst. Among several, a name not ending in .kz is skipped; when "
                                   "standard output is not a terminal, a line names each output (a.kz -> a), unless "
                                   "--quiet; --stdout writes one file's to standard output.";
};

}  // namespace

std::unique_ptr<command> makeopencommand() { return std::make_unique<opencommand>(); }

}  // namespace kuznechik::tool
