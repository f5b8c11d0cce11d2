#include "tool/commandline.h"

#include <algorithm>
#include <cstdlib>

#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

constexpr unsigned maxthreads = 1024;

// Help is wrapped to this many columns.
constexpr std::size_t helpwidth = 79;

bool ishexdigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the longest run of hex digits in text.
std::size_t longesthexrun(const std::string &text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : text) {
        run = ishexdigit(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

host::status usageerror(const std::string &message) { return host::failure(host::fault::badinput, message); }

}  // namespace

const char *const keyfilefooter =
    "A key file holds 32 raw bytes, or 64 hex digits with an optional line end; '-' reads it from standard "
    "input (the data then comes from --in FILE). Keys are read from files only. Hex is most significant "
    "byte first.";

CLI::Option *addvalue(CLI::App &app, const std::string &names, const std::string &valuename,
                      const std::string &description) {
    return app.add_option(names, description)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name(valuename);
}

CLI::Option *addflag(CLI::App &app, const std::string &names, const std::string &description) {
    return app.add_flag(names, description);
}

bool given(const CLI::Option *option) { return option != nullptr && option->count() > 0; }

std::string optionname(const CLI::Option *option) {
    if (!option->get_lnames().empty()) return "--" + option->get_lnames().front();
    if (!option->get_snames().empty()) return "-" + option->get_snames().front();
    return option->get_name();
}

host::status readtext(const CLI::Option *option, std::string &value) {
    if (option->count() == 0) return {};
    if (option->count() > 1) return usageerror(optionname(option) + " is given more than once");
    const std::string text = option->results().empty() ? std::string() : option->results().front();
    if (text.empty()) return usageerror(optionname(option) + " needs a value: " + option->get_type_name());
    value = text;
    return {};
}

host::status readnumber(const CLI::Option *option, unsigned low, unsigned high, unsigned &value) {
    std::string text;
    if (host::status s = readtext(option, text); !s || text.empty()) return s;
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
    if (longesthexrun(text) >= 32) return "a value of " + std::to_string(text.size()) + " characters (not shown)";
    return "'" + text.substr(0, 40) + (text.size() > 40 ? "...'" : "'");
}

void addkeyfile(CLI::App &app, dataoptions &o) {
    o.keyfile = addvalue(app, "-k,--key-file", "FILE", "The key file, or - for standard input");
}

void addinput(CLI::App &app, dataoptions &o) {
    o.input = addvalue(app, "-i,--in", "FILE", "The input file, or - for standard input (the default)");
}

void addoutput(CLI::App &app, dataoptions &o, const std::string &what) {
    o.output = addvalue(app, "-o,--out", "FILE", what);
}

void addthreads(CLI::App &app, dataoptions &o, const std::string &where) {
    o.threads = addvalue(app, "-t,--threads", "N", where);
}

void addquiet(CLI::App &app, dataoptions &o) { o.quiet = addflag(app, "-q,--quiet", "No progress line"); }

void addforce(CLI::App &app, dataoptions &o) {
    o.force = addflag(app, "-f,--force", "Replace the output even if it is write-protected");
}

host::status readdataoptions(dataoptions &o, const std::string &command) {
    host::status s;
    if (o.keyfile != nullptr) {
        if (!(s = readtext(o.keyfile, o.keypath))) return s;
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
    if (o.threads != nullptr && !(s = readnumber(o.threads, 1, maxthreads, o.threadcount))) return s;
    o.quietly = given(o.quiet);
    o.forced = given(o.force);
    if (o.keypath == "-" && o.inpath == "-") return usageerror("with --key-file -, give the data with --in FILE");
    return {};
}

// ------------------------------------------------------------ help

namespace {

// The words of text, a group in brackets kept as one word.
std::vector<std::string> splitwords(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (const char c : text) {
        if (c == ' ' && depth == 0) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            continue;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        word += c;
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// text on lines of at most helpwidth columns: the first continues a line
// that has first columns already, every other starts with indent spaces.
std::string wrap(const std::string &text, std::size_t indent, std::size_t first) {
    std::string lines;
    std::size_t column = first;
    bool linestart = true;
    for (const std::string &word : splitwords(text)) {
        if (!linestart && column + 1 + word.size() > helpwidth) {
            lines += "\n" + std::string(indent, ' ');
            column = indent;
            linestart = true;
        }
        if (!linestart) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += word.size();
        linestart = false;
    }
    return lines;
}

// How the help names an option: "-k, --key-file FILE", "    --iv HEX",
// or a positional's name.
std::string optionlabel(const CLI::Option *o) {
    if (o->get_positional()) return o->get_name();
    std::string label = o->get_snames().empty() ? "    " : "-" + o->get_snames().front() + ", ";
    label += "--" + o->get_lnames().front();
    if (!o->get_type_name().empty()) label += " " + o->get_type_name();
    return label;
}

// Rows of labels and their descriptions, the descriptions in one column.
std::string table(const std::vector<std::pair<std::string, std::string>> &rows) {
    std::size_t width = 0;
    for (const auto &row : rows) width = std::max(width, row.first.size());
    width = std::min<std::size_t>(width, 24);
    const std::size_t column = 2 + width + 2;
    std::string text;
    for (const auto &[label, description] : rows) {
        text += "  " + label;
        if (label.size() > width)
            text += "\n" + std::string(column, ' ');
        else
            text += std::string(width - label.size() + 2, ' ');
        text += wrap(description, column, column) + "\n";
    }
    return text;
}

// "Usage: " and each form, one a line, after head.
std::string usagelines(const std::string &head, const std::string &forms) {
    std::string text;
    std::size_t start = 0;
    while (start <= forms.size()) {
        const std::size_t end = std::min(forms.find('\n', start), forms.size());
        const std::string first = (start == 0 ? "Usage: " : "   or: ") + head;
        const std::string form = forms.substr(start, end - start);
        text += first + (form.empty() ? "" : " " + wrap(form, 10, first.size() + 1)) + "\n";
        start = end + 1;
    }
    return text;
}

std::string commandhead(const command &c) {
    return std::string(programname) + (c.needsmodule() ? " [--module FILE] " : " ") + c.name();
}

std::string commandhelp(const command &c, const CLI::App &sub) {
    std::string text = usagelines(commandhead(c), c.usage()) + "\n" + wrap(c.summary(), 0, 0) + ".\n\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CLI::Option *o : sub.get_options()) rows.emplace_back(optionlabel(o), o->get_description());
    rows.emplace_back("-h, --help", "This help");
    text += table(rows);
    if (*c.footer() != '\0') text += "\n" + wrap(c.footer(), 0, 0) + "\n";
    return text;
}

std::string mainhelp(const std::vector<std::unique_ptr<command>> &commands) {
    std::string text = usagelines(programname, "[--module FILE] COMMAND [OPTIONS]\nMODULE COMMAND [OPTIONS]");
    text += "\n" +
            wrap(
                "Loads a block-cipher module with the six exports (setup, crypt, decrypt, getblocksize, getkeysize, "
                "getciphername) and uses it as a host does: the modes of GOST R 34.13-2015 on files and streams, "
                "the MAC, sealed files, checks and speed.",
                0, 0) +
            "\n\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto &c : commands) rows.emplace_back(c->name(), c->summary());
    text += table(rows) + "\nOptions:\n";
    rows = {{"    --module FILE",
             "The module to load; without it, the environment variable KUZNECHIK_MODULE, else the module installed "
             "with the tool"},
            {"-h, --help", "This help; after a command, the command's"},
            {"    --version", "The tool's version"}};
    text += table(rows) + "\n" +
            wrap(
                "FILE '-' is standard input or output. Exit statuses: 0 success; 1 the data failed a check (padding, "
                "a MAC, a sealed file, a selftest check); 2 bad usage or input (the command line, a key file, the "
                "module); 3 the system failed (reading, writing, threads). 'kuznechikhost COMMAND --help' shows a "
                "command's options.",
                0, 0) +
            "\n";
    return text;
}

}  // namespace

// ------------------------------------------------------------ parsing

namespace {

// The number of single-character edits, and swaps of two neighbours, that
// turn a into b.
std::size_t editdistance(const std::string &a, const std::string &b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The candidate nearest to word, if it is a typing error away (one edit
// for short words, two for longer ones); else empty.
std::string nearest(const std::string &word, const std::vector<std::string> &candidates) {
    const std::size_t limit = word.size() <= 5 ? 1 : 2;
    std::string best;
    std::size_t bestdistance = limit + 1;
    for (const std::string &candidate : candidates) {
        const std::size_t distance = editdistance(word, candidate);
        if (distance < bestdistance) {
            best = candidate;
            bestdistance = distance;
        }
    }
    return best;
}

std::string suggestion(const std::string &word, const std::vector<std::string> &candidates) {
    const std::string near = nearest(word, candidates);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

bool isoption(const std::string &argument) { return argument.size() > 1 && argument[0] == '-'; }

std::vector<std::string> commandnames(const std::vector<std::unique_ptr<command>> &commands) {
    std::vector<std::string> names;
    for (const auto &c : commands) names.emplace_back(c->name());
    return names;
}

bool contains(const std::vector<std::string> &names, const std::string &word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

// --key and -K are refused whatever follows: a key on the command line is
// seen by every user of the machine, and kept in the shell's history.
bool askskeyoption(const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        if (a == "--") return false;
        if (a == "--key" || a.rfind("--key=", 0) == 0 || a.rfind("-K", 0) == 0) return true;
    }
    return false;
}

// The form of 1.1.0, MODULE COMMAND ...: a first argument that is neither a
// command nor an option is the module, and is taken out of rest. One a
// typing error away from a command, with no command after it, is reported
// as that; so is a lone word that cannot be a path.
host::status takemodule(std::vector<std::string> &rest, const std::vector<std::string> &names, std::string &module) {
    if (rest.empty() || isoption(rest.front()) || contains(names, rest.front())) return {};
    const std::string &word = rest.front();
    if (rest.size() == 1 || !contains(names, rest[1])) {
        const std::string hint = suggestion(word, names);
        const bool path = word.find_first_of("./\\") != std::string::npos;
        if (!hint.empty() || (rest.size() == 1 && !path))
            return usageerror("unknown command " + quote(word) + (hint.empty() ? " (try kuznechikhost --help)" : hint));
    }
    module = word;
    rest.erase(rest.begin());
    return {};
}

// What --help, -h or --version, anywhere before --, asks for: the first of
// them, or empty.
std::string askedmessage(const std::vector<std::string> &rest) {
    for (const std::string &a : rest) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") return "--help";
        if (a == "--version") return "--version";
    }
    return {};
}

// The help the arguments ask for: that of the first command among them,
// else the tool's.
std::string helpfor(const std::vector<std::string> &rest, const std::vector<std::unique_ptr<command>> &commands,
                    const std::vector<CLI::App *> &subs) {
    for (const std::string &a : rest)
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (a == commands[i]->name()) return commandhelp(*commands[i], *subs[i]);
    return mainhelp(commands);
}

// The subcommand of every command, its options declared, under app with
// --module; CLI11's own help and errors are off: the tool gives its own.
std::vector<CLI::App *> buildapp(CLI::App &app, const std::vector<std::unique_ptr<command>> &commands,
                                 CLI::Option *&moduleoption) {
    app.set_help_flag();
    app.allow_windows_style_options(false);  // on Windows a path may start with '/'
    app.allow_extras();
    app.fallthrough();
    app.require_subcommand(0, 1);
    moduleoption = addvalue(app, "--module", "FILE", "The module to load");
    std::vector<CLI::App *> subs;
    for (const auto &c : commands) {
        CLI::App *sub = app.add_subcommand(c->name(), c->summary());
        sub->allow_extras();
        c->define(*sub);
        subs.push_back(sub);
    }
    return subs;
}

// The long names of options the user may have meant in a subcommand.
std::vector<std::string> optionnames(const CLI::App *sub) {
    std::vector<std::string> names = {"--module", "--help", "--version"};
    if (sub != nullptr)
        for (const CLI::Option *o : sub->get_options())
            for (const std::string &name : o->get_lnames()) names.push_back("--" + name);
    return names;
}

// What the parse left over: with no command, the word that should have
// been one; else an unknown option first, then a stray word.
host::status checkextras(const std::vector<std::string> &extras, const std::vector<std::string> &names,
                         const CLI::App *sub) {
    for (const std::string &extra : extras)
        if (sub == nullptr && !isoption(extra) && extra != "--")
            return usageerror("unknown command " + quote(extra) + suggestion(extra, names));
    for (const std::string &extra : extras) {
        if (!isoption(extra) || extra == "--") continue;
        const std::string option = extra.substr(0, extra.find('='));
        const std::string hint = suggestion(option, optionnames(sub));
        const std::string where = sub != nullptr ? std::string(" ") + sub->get_name() : "";
        return usageerror("unknown option " + quote(option) +
                          (hint.empty() ? " (try kuznechikhost" + where + " --help)" : hint));
    }
    for (const std::string &extra : extras) {
        if (extra == "--") continue;
        return usageerror(sub->get_name() + " takes no argument " + quote(extra) + " (try kuznechikhost " +
                          sub->get_name() + " --help)");
    }
    return {};
}

// The command the parse chose, with --module read and the leftovers checked.
host::status readparse(CLI::App &app, const std::vector<std::unique_ptr<command>> &commands,
                       const std::vector<CLI::App *> &subs, const CLI::Option *moduleoption, commandline &out) {
    CLI::App *sub = nullptr;
    std::vector<std::string> extras = app.remaining();
    for (std::size_t i = 0; i < subs.size(); ++i) {
        if (!subs[i]->parsed()) continue;
        sub = subs[i];
        out.what = commands[i].get();
        const std::vector<std::string> own = subs[i]->remaining();
        extras.insert(extras.end(), own.begin(), own.end());
    }
    if (host::status s = checkextras(extras, commandnames(commands), sub); !s) return s;
    if (given(moduleoption) && !out.module.empty())
        return usageerror("the module is given twice: first, and with --module");
    if (host::status s = readtext(moduleoption, out.module); !s) return s;
    if (out.what == nullptr)
        return usageerror(out.module.empty() ? "no command given (try kuznechikhost --help)"
                                             : "no command given after the module " + quote(out.module) +
                                                   " (try kuznechikhost --help)");
    return out.what->check();
}

}  // namespace

parseresult parsecommandline(const std::vector<std::string> &args,
                             const std::vector<std::unique_ptr<command>> &commands, commandline &out) {
    out = commandline{};
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    const auto fail = [&out](const host::status &s) {
        out.text = s.message;
        return parseresult::error;
    };
    if (askskeyoption(rest)) return fail(usageerror("keys are read from files only: --key-file PATH"));
    CLI::App app{"", programname};
    CLI::Option *moduleoption = nullptr;
    const std::vector<CLI::App *> subs = buildapp(app, commands, moduleoption);
    const std::string asked = askedmessage(rest);
    const auto show = [&out](std::string text) {
        out.text = std::move(text);
        return parseresult::message;
    };
    if (asked == "--version") return show(std::string(programname) + " " KUZNECHIK_VERSION "\n");
    if (asked == "--help") return show(helpfor(rest, commands, subs));
    if (host::status s = takemodule(rest, commandnames(commands), out.module); !s) return fail(s);
    std::reverse(rest.begin(), rest.end());  // CLI11 takes them last first
    try {
        app.parse(rest);
    } catch (const CLI::ParseError &) {
        return fail(usageerror("the command line cannot be read (try kuznechikhost --help)"));
    }
    if (host::status s = readparse(app, commands, subs, moduleoption, out); !s) return fail(s);
    return parseresult::run;
}

std::vector<std::unique_ptr<command>> makecommands() {
    std::vector<std::unique_ptr<command>> all;
    all.push_back(makeinfocommand());
    all.push_back(makeselftestcommand());
    all.push_back(makecryptcommand(true));
    all.push_back(makecryptcommand(false));
    all.push_back(makemaccommand());
    all.push_back(makesealcommand());
    all.push_back(makeopencommand());
    all.push_back(makekeygencommand());
    all.push_back(makebenchcommand());
    return all;
}

}  // namespace kuznechik::tool
