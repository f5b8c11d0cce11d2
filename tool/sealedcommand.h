// What seal and open share: the ways in and the options over data, one
// input to one output or several files each to its own beside it, and the
// job run over them with the ways in read once.
#ifndef KUZNECHIK_TOOL_SEALEDCOMMAND_H
#define KUZNECHIK_TOOL_SEALEDCOMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "tool/commands.h"
#include "tool/ways.h"

namespace kuznechik::tool {

class sealedcommand : public command {
public:
    bool opensfilesfirst() const override { return true; }

    // The ways in, what the command adds of its own (defineown), the input,
    // the output (described by outputhelp), threads, --force, --stdout,
    // --quiet, and the file arguments (described by fileshelp).
    void define(CLI::App &app) override;
    host::status check() override;
    // Reads the ways in, then runs the command's job over one input or each
    // of the files.
    int run(loadedmodule *m) override;

protected:
    explicit sealedcommand(bool sealing) : sealing(sealing) { data.severalinputs = true; }

    virtual void defineown(CLI::App &) {}
    virtual void checkown() {}
    virtual const char *outputhelp() const = 0;
    virtual const char *filesname() const = 0;
    virtual const char *fileshelp() const = 0;
    // The job over the ways in, and what its output holds.
    virtual sealedjob makejob(waysinhand &hand) = 0;
    virtual outputkind outputof() const = 0;
    // A file's output from its name, and how to do one whose name gives
    // none all the same.
    virtual outputnamer namer() const = 0;
    virtual const char *namehint() const = 0;

    dataoptions data;
    waysoptions ways;

private:
    const bool sealing;
};

}  // namespace kuznechik::tool

#endif
