// The option helpers the commands share: options added to CLI11 so that
// every value is read and checked in the tool's own words, the options of
// the commands over data, and text quoted for a message without a key.
#ifndef KUZNECHIK_TOOL_OPTIONS_H
#define KUZNECHIK_TOOL_OPTIONS_H

#include <kuznechik/host.h>

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kuznechik::tool {

// badinput with a one-line reason about the command line.
host::status usageerror(const std::string &message);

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

// The length of the longest run of hex digits in text: a value of 32 or
// more such digits may be a key.
std::size_t longesthexrun(const std::string &text);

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
    CLI::Option *force = nullptr;
    CLI::Option *tostdout = nullptr;
    std::vector<std::string> arguments;  // the input as an argument, for the commands that take one
    bool severalinputs = false;          // set by a command that takes several inputs, each to a file beside it
    std::string oneinputwhy;             // for one that takes one: why, told when two are given (empty: nothing)
    std::vector<std::string> inputs;     // with severalinputs, the inputs given as arguments, each its own job

    std::string keypath;        // empty: not given
    std::string inpath = "-";   // default: standard input
    std::string outpath = "-";  // default: standard output
    bool outputnamed = false;   // --out given, "-" included, or --stdout
    bool stdoutasked = false;   // --stdout (-c) given
    unsigned threadcount = 0;   // 0: one per processor
    bool quietly = false;
    bool forced = false;  // --force: an output beside its input that exists, or a write-protected one, may be replaced
    // Files the job reads besides the input and the key file, each with
    // its name in a message (more key files, a passphrase's file): no
    // output may be one of them.
    std::vector<std::pair<std::string, std::string>> otherreads;
};

void addkeyfile(CLI::App &app, dataoptions &o);
// --in FILE, and the input as the one argument after the options (as cat
// and age take it) unless the command has arguments of its own (asargument
// off), which it then puts in o.arguments itself.
void addinput(CLI::App &app, dataoptions &o, bool asargument = true);
void addoutput(CLI::App &app, dataoptions &o, const std::string &what);
void addthreads(CLI::App &app, dataoptions &o, const std::string &where);
void addquiet(CLI::App &app, dataoptions &o);
void addforce(CLI::App &app, dataoptions &o);
// -c, --stdout: the one file argument to standard output, as gzip -c.
void addstdout(CLI::App &app, dataoptions &o);

// Reads the options that were added; command names the command in
// messages. A key file is required where one was added; it may not be
// standard input when the data is. The input is --in's or the one
// argument; two arguments, or one beside --in, are refused. With
// severalinputs, arguments other than a lone '-' or one with --out are
// inputs, each to be written beside itself: '-' among them and --out with
// more than one are refused.
host::status readdataoptions(dataoptions &o, const std::string &command);

// The help's paragraph on key files, for the commands that take one.
extern const char *const keyfilefooter;

}  // namespace kuznechik::tool

#endif
