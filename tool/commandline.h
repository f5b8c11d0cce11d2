// The tool's command line, read with CLI11 but spoken in the tool's own
// words: the commands and how each declares its options, the option
// helpers the commands share, the help texts, and the parse itself with
// its one-line errors.
//
//   kuznechikhost [--module FILE] COMMAND [OPTIONS]
//   kuznechikhost MODULE COMMAND [OPTIONS]      (the form of 1.1.0)
#ifndef KUZNECHIK_TOOL_COMMANDLINE_H
#define KUZNECHIK_TOOL_COMMANDLINE_H

#include <kuznechik/host.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace kuznechik::tool {

// A module opened for a command, tried and running in a process of its
// own, and its name as it reports it.
struct loadedmodule {
    host::moduleprocess process;
    std::string name;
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
    // Adds its options to its subcommand, in the order its help lists them.
    virtual void define(CLI::App &app) = 0;
    // Reads and checks what the parse gave its options: ok, or badinput
    // with a one-line reason.
    virtual host::status check() = 0;
    // Runs it on the loaded module (null when it needs none), printing what
    // it has to say; returns the exit status.
    virtual int run(loadedmodule *m) = 0;
};

// Every command of the tool, in the order the help lists them.
std::vector<std::unique_ptr<command>> makecommands();

// ------------------------------------------------------------ option helpers

// Adds an option that takes one value, named valuename in the help. Its
// text is read with readtext, so an empty or missing value and a second
// use are the tool's errors, not CLI11's.
CLI::Option *addvalue(CLI::App &app, const std::string &names, const std::string &valuename,
                      const std::string &description);

// Adds an option that takes no value.
CLI::Option *addflag(CLI::App &app, const std::string &names, const std::string &description);

// Whether the option was on the command line.
bool given(const CLI::Option *option);

// The option's long name as the user writes it, e.g. "--in".
std::string optionname(const CLI::Option *option);

// Sets value to the option's text when it was given (else leaves it):
// badinput when it was given twice or with an empty value.
host::status readtext(const CLI::Option *option, std::string &value);

// The same for a whole number in decimal digits from low to high.
host::status readnumber(const CLI::Option *option, unsigned low, unsigned high, unsigned &value);

// text in quotes for a message: at most 40 characters, and none of a run of
// 32 or more hex digits, which may be a key.
std::string quote(const std::string &text);

// The options the commands over data share, each added where a command
// asks for it, and their values once read: "-" is standard input or output.
struct dataoptions {
    CLI::Option *keyfile = nullptr;
    CLI::Option *input = nullptr;
    CLI::Option *output = nullptr;
    CLI::Option *threads = nullptr;
    CLI::Option *quiet = nullptr;

    std::string keypath;        // empty: not given
    std::string inpath = "-";   // default: standard input
    std::string outpath = "-";  // default: standard output
    bool outputnamed = false;   // --out given, "-" included
    unsigned threadcount = 0;   // 0: one per processor
    bool quietly = false;
};

void addkeyfile(CLI::App &app, dataoptions &o);
void addinput(CLI::App &app, dataoptions &o);
void addoutput(CLI::App &app, dataoptions &o, const std::string &what);
void addthreads(CLI::App &app, dataoptions &o, const std::string &where);
void addquiet(CLI::App &app, dataoptions &o);

// Reads the options that were added; command names the command in
// messages. A key file is required where one was added; it may not be
// standard input when the data is.
host::status readdataoptions(dataoptions &o, const std::string &command);

// The help's paragraph on key files, for the commands that take one.
extern const char *const keyfilefooter;

// ------------------------------------------------------------ parsing

enum class parseresult {
    run,      // what and module are set
    message,  // text is help or the version, for standard output; exit 0
    error,    // text is a one-line reason; exit 2
};

struct commandline {
    command *what = nullptr;
    std::string module;  // from --module or the first argument; empty: none given
    std::string text;
};

// Reads args (args[0] is the program, every argument UTF-8) into out,
// which names one of commands.
parseresult parsecommandline(const std::vector<std::string> &args,
                             const std::vector<std::unique_ptr<command>> &commands, commandline &out);

}  // namespace kuznechik::tool

#endif
