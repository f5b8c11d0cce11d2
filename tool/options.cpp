/*
 * Defines the options that the commands share and turns what was typed into a checked dataoptions.
 * Each add function registers one option and keeps its pointer; a pointer left null means that the
 * command has no such option, and readdataoptions skips it. The reading comes after the parse,
 * through readtext and readnumber, which leave a value untouched when its option was not given, so
 * defaults survive. Refusals are made by usageerror, and quote keeps anything that looks like a
 * key out of their text.
 */
#include "tool/options.h"

#include <algorithm>
#include <cstdlib>

namespace kuznechik::tool {

namespace {

// Only the limit for what --threads accepts; capthreads later lowers the number to the processors
// there are.
constexpr unsigned maxthreads = 1024;

bool ishexdigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::size_t longesthexrun(const std::string &text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : text) {
        // Any other character sets the count back to 0: "ab-cdef" has runs of 2 and 4, so the
        // result is 4.
        run = ishexdigit(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

host::status usageerror(const std::string &message) {
    return host::failure(host::fault::badinput, host::cause::usage, message);
}

const char *const keyfilefooter =
    "A key file holds 32 raw bytes, or 64 hex digits with an optional line end; '-' reads it from standard "
    "input (the data then comes from --in FILE). Keys are read from files only. Hex is most significant "
    "byte first.";

CLI::Option *addvalue(CLI::App &app, const std::string &names, const std::string &valuename,
                      const std::string &description) {
    // The parser lets through an option with no value or given several times, so that readtext can
    // refuse either with the tool's own message. An option added in another way would not get
    // these checks from the parse.
    return app.add_option(names, description)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name(valuename);
}

CLI::Option *addflag(CLI::App &app, const std::string &names, const std::string &description) {
    return app.add_flag(names, description);
}

// Accepts null, so it can be asked about an option that the command never registered.
bool given(const CLI::Option *option) { return option != nullptr && option->count() > 0; }

std::string optionname(const CLI::Option *option) {
    // The long name is preferred: for "-k,--key-file" messages say --key-file.
    if (!option->get_lnames().empty()) return "--" + option->get_lnames().front();
    if (!option->get_snames().empty()) return "-" + option->get_snames().front();
    return option->get_name();
}

host::status readtext(const CLI::Option *option, std::string &value) {
    // Not given is no failure: value stays as the caller set it. Callers that start from an empty
    // string can thus read "ok and still empty" as "not given", because an empty value is refused
    // below.
    if (option->count() == 0) return {};
    if (option->count() > 1) return usageerror(optionname(option) + " is given more than once");
    // An option with no value may have no result at all, so front is called only after this test.
    const std::string text = option->results().empty() ? std::string() : option->results().front();
    if (text.empty()) return usageerror(optionname(option) + " needs a value: " + option->get_type_name());
    value = text;
    return {};
}

host::status readnumber(const CLI::Option *option, unsigned low, unsigned high, unsigned &value) {
    std::string text;
    // Returns in both cases: with the failure, or with success and value unchanged when the option
    // is absent.
    if (host::status s = readtext(option, text); !s || text.empty()) return s;
    // Only digits pass, so "-5" and "+5", which strtoul would take, are refused. At most nine of
    // them, so the largest number is 999999999, which fits an unsigned long of 32 bits and cannot
    // overflow.
    const bool digits =
        text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const unsigned long number = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    if (!digits || number < low || number > high)
        return usageerror(optionname(option) + " needs a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", got " + quote(text));
    value = static_cast<unsigned>(number);
    return {};
}

std::string quote(const std::string &text) {
    // Looked for in the whole text before it is cut, so not even the first 40 characters of a
    // possible key are shown. The number named is the length of the whole text, not of the run.
    if (longesthexrun(text) >= 32) return "a value of " + std::to_string(text.size()) + " characters (not shown)";
    // A text of 41 characters shows its first 40 and then "...".
    return "'" + text.substr(0, 40) + (text.size() > 40 ? "...'" : "'");
}

void addkeyfile(CLI::App &app, dataoptions &o) {
    // Registering this option also makes it required: readdataoptions fails when the pointer is
    // set and no path was given.
    o.keyfile = addvalue(app, "-k,--key-file", "FILE", "The key file, or - for standard input");
}

void addinput(CLI::App &app, dataoptions &o, bool asargument) {
    o.input = addvalue(app, "-i,--in", "FILE", "The input file, or - for standard input (the default)");
    // The bare names go into a vector, so that readinputargument can count them and refuse or
    // accept several.
    if (asargument) app.add_option("FILE", o.arguments, "The input file, as with --in")->type_name("");
}

namespace {

// The inputs of a command that takes several, each its own job with an
// output beside it; a lone '-', or one input with --out, is the stream form.
host::status readinputarguments(dataoptions &o, const std::string &command) {
    // o.arguments[0] is there because readinputargument returns first when no argument was given.
    if (given(o.input)) return usageerror("the input is given twice: " + quote(o.arguments[0]) + ", and with --in");
    for (const std::string &argument : o.arguments)
        if (argument.empty()) return usageerror("the input file's name is empty");
    // One input with a named output fills inpath and leaves inputs empty, which is how later code
    // tells this form from several jobs. --stdout counts here too, since readdataoptions has set
    // outputnamed for it.
    if (o.arguments.size() == 1 && (o.arguments[0] == "-" || o.outputnamed)) {
        o.inpath = o.arguments[0];
        return {};
    }
    for (const std::string &argument : o.arguments)
        if (argument == "-")
            return usageerror("- (standard input) cannot be one of several inputs; give it alone");
    // Tested before outputnamed, which --stdout sets as well; the other way round the message
    // would speak of an --out that the user never gave. A single argument with --stdout has
    // returned above, so here there are several.
    if (o.stdoutasked) return usageerror("--stdout takes one input; " + command + " writes each of several beside its input");
    if (o.outputnamed)
        return usageerror("--out takes one input; " + command + " writes each of several beside its input");
    // One argument without a named output comes here too, and becomes a list of one job. inpath is
    // not changed.
    o.inputs = o.arguments;
    return {};
}

// The input from the one argument, if there is one.
host::status readinputargument(dataoptions &o, const std::string &command) {
    if (o.arguments.empty()) return {};
    // The command has to set severalinputs before the options are read; without it, a second
    // argument is refused below.
    if (o.severalinputs) return readinputarguments(o, command);
    if (o.arguments.size() > 1)
        return usageerror(command + " takes one input file, got " + quote(o.arguments[0]) + " and " +
                          quote(o.arguments[1]) + (o.oneinputwhy.empty() ? "" : ": " + o.oneinputwhy));
    if (given(o.input)) return usageerror("the input is given twice: " + quote(o.arguments[0]) + ", and with --in");
    if (o.arguments[0].empty()) return usageerror("the input file's name is empty");
    o.inpath = o.arguments[0];
    return {};
}

}  // namespace

void addoutput(CLI::App &app, dataoptions &o, const std::string &what) {
    o.output = addvalue(app, "-o,--out", "FILE", what);
}

void addthreads(CLI::App &app, dataoptions &o, const std::string &where) {
    o.threads = addvalue(app, "-t,--threads", "N", where);
}

void addquiet(CLI::App &app, dataoptions &o) { o.quiet = addflag(app, "-q,--quiet", "No progress line"); }

void addforce(CLI::App &app, dataoptions &o) {
    // The help text is chosen as the option is registered, so severalinputs must already have its
    // value when this is called.
    o.force = addflag(app, "-f,--force", o.severalinputs
                                             ? "Replace an output that exists beside its input, or a write-protected one"
                                             : "Replace the output even if it is write-protected");
}

void addstdout(CLI::App &app, dataoptions &o) {
    o.tostdout = addflag(app, "-c,--stdout", "Write the one input's output to standard output, as --out - does");
}

host::status readdataoptions(dataoptions &o, const std::string &command) {
    host::status s;
    if (o.keyfile != nullptr) {
        if (!(s = readtext(o.keyfile, o.keypath))) return s;
        // readtext has refused an empty value, so an empty path means that --key-file was not
        // given.
        if (o.keypath.empty()) return usageerror(command + " needs --key-file FILE");
        // A key typed where its file belongs must not reach a message.
        if (o.keypath.size() >= 32 && longesthexrun(o.keypath) == o.keypath.size())
            return usageerror(
                "--key-file takes the path of a key file, not a key: keys are read from files only "
                "(for a file of that name, write ./ before it)");
    }
    if (o.input != nullptr && !(s = readtext(o.input, o.inpath))) return s;
    if (o.output != nullptr) {
        if (!(s = readtext(o.output, o.outpath))) return s;
        o.outputnamed = given(o.output);
    }
    // --stdout is turned into --out - here, so later code sees one form; stdoutasked keeps the
    // difference for the messages.
    if (given(o.tostdout)) {
        if (o.outputnamed) return usageerror("give --stdout or --out, not both");
        o.outpath = "-";
        o.outputnamed = o.stdoutasked = true;
    }
    // Has to follow the reading of --out and --stdout, because outputnamed and stdoutasked decide
    // how the arguments are taken.
    if (!(s = readinputargument(o, command))) return s;
    // threadcount keeps the value it had when --threads is absent.
    if (o.threads != nullptr && !(s = readnumber(o.threads, 1, maxthreads, o.threadcount))) return s;
    o.quietly = given(o.quiet);
    o.forced = given(o.force);
    // Standard input cannot give both the key and the data. With several inputs inpath is left
    // alone and may still be "-" although the data come from files, hence the test that inputs is
    // empty.
    if (o.keypath == "-" && o.inpath == "-" && o.inputs.empty()) return usageerror("with --key-file -, give the data with --in FILE");
    return {};
}

}  // namespace kuznechik::tool
