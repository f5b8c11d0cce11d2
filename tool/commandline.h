// The tool's command line, read with CLI11 but spoken in the tool's own
// words: the parse itself, with its one-line errors and suggestions, and
// the form of 1.1.0.
//
//   kuznechikhost [--module FILE] COMMAND [OPTIONS]
//   kuznechikhost MODULE COMMAND [OPTIONS]      (the form of 1.1.0)
#ifndef KUZNECHIK_TOOL_COMMANDLINE_H
#define KUZNECHIK_TOOL_COMMANDLINE_H

#include <memory>
#include <string>
#include <vector>

#include "tool/command.h"

namespace kuznechik::tool {

enum class parseresult {
    run,      // what and module are set
    message,  // text is help or the version, for standard output; exit 0
    error,    // text is a one-line reason; exit 2
};

struct commandline {
    command *what = nullptr;
    std::string module;  // from --module or the first argument; empty: none given
    unsigned moduletimeout = 60;  // --module-timeout: seconds the module's process may take to answer, 0 for ever
    std::string text;
};

// Reads args (args[0] is the program, every argument UTF-8) into out,
// which names one of commands.
parseresult parsecommandline(const std::vector<std::string> &args,
                             const std::vector<std::unique_ptr<command>> &commands, commandline &out);

}  // namespace kuznechik::tool

#endif
