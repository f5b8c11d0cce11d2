// One command of the tool as the command line and main see it: its words,
// its options and how it runs on a loaded module.
#ifndef KUZNECHIK_TOOL_COMMAND_H
#define KUZNECHIK_TOOL_COMMAND_H

#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <CLI/CLI.hpp>
#include <string>

namespace kuznechik::tool {

// A module opened for a command, tried and running in a process of its
// own, and its name as it reports it.
struct loadedmodule {
    host::moduleprocess process;
    std::string name;
    std::string path;  // the module file, which no output may be
};

// One command of the tool. Its file declares its options, checks what was
// given and runs it; its help is made from the same declarations.
class command {
public:
    virtual ~command() = default;
    // The command's word, e.g. "encrypt".
    virtual const char *name() const = 0;
    // One line for the list of commands and the head of its help.
    virtual const char *summary() const = 0;
    // Its forms after the word, one a line, e.g. "--out FILE".
    virtual const char *usage() const = 0;
    // Text after the options in its help; empty for none.
    virtual const char *footer() const { return ""; }
    // Whether it runs on a module; a command that does not loads none.
    virtual bool needsmodule() const { return true; }
    // Whether it opens its files while the module is still being tried
    // (its first call into the module awaits the verdict); else the
    // verdict comes first and the module's name is known when it runs.
    virtual bool opensfilesfirst() const { return false; }
    // Adds its options to its subcommand, in the order its help lists them.
    virtual void define(CLI::App &app) = 0;
    // Reads and checks what the parse gave its options: ok, or badinput
    // with a one-line reason.
    virtual host::status check() = 0;
    // Runs it on the loaded module (null when it needs none), printing what
    // it has to say; returns the exit status.
    virtual int run(loadedmodule *m) = 0;
};

}  // namespace kuznechik::tool

#endif
