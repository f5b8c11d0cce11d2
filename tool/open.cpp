// open: a sealed file back to its plaintext, or a failure that names the
// damaged chunk. To a file, the plaintext appears only when all of it has
// passed; to a stream, only chunks that have passed are written.
#include <kuznechik/sealed.h>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/ways.h"

namespace kuznechik::tool {

namespace {

class opencommand final : public command {
public:
    const char *name() const override { return "open"; }
    const char *summary() const override {
        return "Open a sealed file: its plaintext, or exit 1 if it is not whole and unchanged";
    }
    const char *usage() const override {
        return "--key-file FILE... [--in FILE] [--out FILE] [--threads N] [--quiet] [--force]\n"
               "[-p|--passphrase-file FILE] [--max-iterations N] [--in FILE] [--out FILE] [--threads N] [--quiet] "
               "[--force]";
    }
    const char *footer() const override { return footertext.c_str(); }

    void define(CLI::App &app) override {
        addwaysoptions(app, ways, false);
        addinput(app, data);
        addoutput(app, data,
                  "The plaintext's file, which appears only if the whole sealed file passes, or - for standard "
                  "output");
        addthreads(app, data, "Threads, 1 to 1024 (default: one per processor)");
        addforce(app, data);
        addquiet(app, data);
    }

    host::status check() override {
        host::status s = readdataoptions(data, "open");
        return s ? readwaysoptions(ways, data, false) : s;
    }

    int run(loadedmodule *m) override {
        waysinhand hand(ways, data.quietly);
        if (host::status s = hand.readbefore(false); !s) return report(s);
        return runkeyedjob(*m, data, hand.makeopenjob(), outputkind::plaintext);
    }

private:
    dataoptions data;
    waysoptions ways;
    const std::string footertext = std::string(keyfilefooter) + " " + waysfooter +
                                   " Exit statuses: 1 the sealed file is damaged, cut, reordered, or sealed under "
                                   "another key; 2 bad usage or input; 3 the system failed.";
};

}  // namespace

std::unique_ptr<command> makeopencommand() { return std::make_unique<opencommand>(); }

}  // namespace kuznechik::tool
