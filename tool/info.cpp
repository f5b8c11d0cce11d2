// info: what the module says of itself, and what confines its process.
#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

class infocommand final : public command {
public:
    const char *name() const override { return "info"; }
    const char *summary() const override {
        return "The cipher's name, block size and key size, as the module reports them, and what confines its "
               "process";
    }
    const char *usage() const override { return ""; }
    void define(CLI::App &) override {}
    host::status check() override { return {}; }

    int run(loadedmodule *m) override {
        // All it says came with the trial's verdict: the module's process
        // ends while this one prints.
        m->process.release();
        textoutput out;
        out.print("name: " + m->name + "\n");
        out.print("block size: " + std::to_string(m->process.blockbits()) + " bits\n");
        out.print("key size: " + std::to_string(m->process.keybits()) + " bits\n");
        out.print("confinement: " + m->process.confinement() + "\n");
        return report(out.finish());
    }
};

}  // namespace

std::unique_ptr<command> makeinfocommand() { return std::make_unique<infocommand>(); }

}  // namespace kuznechik::tool
