// open: a sealed file back to its plaintext, or a failure that names the
// damaged chunk. To a file, the plaintext appears only when all of it has
// passed; to a stream, only chunks that have passed are written.
#include <kuznechik/sealed.h>

#include "tool/commands.h"

namespace kuznechik::tool {

namespace {

class opencommand final : public command {
public:
    const char *name() const override { return "open"; }
    const char *summary() const override {
        return "Open a sealed file: its plaintext, or exit 1 if it is not whole and unchanged";
    }
    const char *usage() const override { return "--key-file FILE [--in FILE] [--out FILE] [--threads N] [--quiet] [--force]"; }
    const char *footer() const override { return footertext.c_str(); }

    void define(CLI::App &app) override {
        addkeyfile(app, data);
        addinput(app, data);
        addoutput(app, data,
                  "The plaintext's file, which appears only if the whole sealed file passes, or - for standard "
                  "output");
        addthreads(app, data, "Threads, 1 to 1024 (default: one per processor)");
        addforce(app, data);
        addquiet(app, data);
    }

    host::status check() override { return readdataoptions(data, "open"); }

    int run(loadedmodule *m) override { return runkeyedjob(*m, data, host::opensealed, outputkind::plaintext); }

private:
    dataoptions data;
    const std::string footertext = std::string(keyfilefooter) +
                                   " Exit statuses: 1 the sealed file is damaged, cut, reordered, or sealed under "
                                   "another key; 2 bad usage or input; 3 the system failed.";
};

}  // namespace

std::unique_ptr<command> makeopencommand() { return std::make_unique<opencommand>(); }

}  // namespace kuznechik::tool
