#include "tool/commandline.h"

#include <algorithm>

#include "tool/help.h"
#include "tool/messages.h"
#include "tool/options.h"

namespace kuznechik::tool {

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
// else the tool's; both made by CLI11 through the tool's formatter.
std::string helpfor(const std::vector<std::string> &rest, const std::vector<std::unique_ptr<command>> &commands,
                    const CLI::App &app, const std::vector<CLI::App *> &subs) {
    for (const std::string &a : rest)
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (a == commands[i]->name()) return subs[i]->help();
    return app.help();
}

const char *const tooldescription =
    "Loads a block-cipher module with the six exports (setup, crypt, decrypt, getblocksize, getkeysize, "
    "getciphername) and uses it as a host does: the modes of GOST R 34.13-2015 on files and streams, the MAC, "
    "sealed files, checks and speed.";

const char *const toolfooter =
    "FILE '-' is standard input or output. Exit statuses: 0 success; 1 the data failed a check (padding, a MAC, a "
    "sealed file, a selftest check); 2 bad usage or input (the command line, a key file, the module); 3 the system "
    "failed (reading, writing, threads). 'kuznechikhost COMMAND --help' (or 'kuznechikhost help COMMAND') shows a "
    "command's options.";

// Whether word is among the arguments before the first "--".
bool named(const std::vector<std::string> &rest, const std::string &word) {
    const auto mark = std::find(rest.begin(), rest.end(), std::string("--"));
    return std::find(rest.begin(), mark, word) != mark;
}

// The subcommand of every command under app with --module, all under the
// tool's help formatter; the options declared of every command named in
// rest, or of all when every is set (for the help): declaring all nine
// commands' options took a tenth of every start. CLI11's help flag and its
// errors are off: help is
// asked for anywhere before "--", even on a line that does not parse, and
// every error is the tool's one line.
std::vector<CLI::App *> buildapp(CLI::App &app, const std::vector<std::unique_ptr<command>> &commands,
                                 const std::vector<std::string> &rest, bool every, CLI::Option *&moduleoption,
                                 CLI::Option *&timeoutoption) {
    app.formatter(std::make_shared<helpformatter>(commands));
    app.description(tooldescription);
    app.footer(toolfooter);
    app.set_help_flag();
    app.allow_windows_style_options(false);  // on Windows a path may start with '/'
    app.allow_extras();
    app.fallthrough();
    app.require_subcommand(0, 1);
    moduleoption = addvalue(app, "--module", "FILE",
                            "The module to load; without it, the environment variable KUZNECHIK_MODULE, else the "
                            "module installed with the tool");
    timeoutoption = addvalue(app, "--module-timeout", "SECONDS",
                             "How long to wait for the module's process to answer before the command fails "
                             "(default 60; 0 waits for ever)");
    std::vector<CLI::App *> subs;
    for (const auto &c : commands) {
        CLI::App *sub = app.add_subcommand(c->name(), c->summary());
        sub->allow_extras();
        sub->footer(c->footer());
        if (every || named(rest, c->name())) c->define(*sub);
        subs.push_back(sub);
    }
    return subs;
}

// The long names of options the user may have meant in a subcommand.
std::vector<std::string> optionnames(const CLI::App *sub) {
    std::vector<std::string> names = {"--module", "--module-timeout", "--help", "--version"};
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

// The arguments after the first "--", taken out of rest: inputs whatever
// they look like. They are given to the command's positional after the
// parse, since CLI11 takes a "--" right after an option's value as the end
// of that value and would read what follows as options.
std::vector<std::string> takeaftermark(std::vector<std::string> &rest) {
    const auto mark = std::find(rest.begin(), rest.end(), std::string("--"));
    if (mark == rest.end()) return {};
    std::vector<std::string> tail(mark + 1, rest.end());
    rest.erase(mark, rest.end());
    return tail;
}

// Adds tail to the positional of the command the parse chose.
host::status addtail(const std::vector<CLI::App *> &subs, const std::vector<std::string> &tail) {
    if (tail.empty()) return {};
    for (CLI::App *sub : subs) {
        if (!sub->parsed()) continue;
        for (CLI::Option *o : sub->get_options()) {
            if (!o->get_positional()) continue;
            for (const std::string &t : tail) o->add_result(t);
            o->run_callback();
            return {};
        }
        return usageerror(sub->get_name() + " takes no argument " + quote(tail.front()) + " (try kuznechikhost " +
                          sub->get_name() + " --help)");
    }
    return {};
}

// A word as a shell reads it back: in single quotes unless it is plain.
std::string shellword(const std::string &word) {
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789-_./:=+,@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// An option of the command given before the command's word, as other
// tools take global options there: where it goes, with the line that
// puts it there (--module and the module stay before the word).
host::status checkmisplaced(const std::vector<std::string> &args, const std::vector<std::string> &toplevel,
                            const CLI::App *sub) {
    if (sub == nullptr) return {};
    std::string misplaced;
    for (const std::string &extra : toplevel) {
        if (!isoption(extra) || extra == "--") continue;
        const std::string option = extra.substr(0, extra.find('='));
        for (const CLI::Option *o : sub->get_options())
            if (misplaced.empty() && o->check_name(option)) misplaced = option;
    }
    if (misplaced.empty()) return {};
    std::vector<std::string> before, after;
    bool seen = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!seen && args[i] == sub->get_name()) {
            seen = true;
            continue;
        }
        (seen ? after : before).push_back(args[i]);
    }
    std::string line = programname;
    std::string moved;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == "--module" && i + 1 < before.size()) {
            line += " --module " + shellword(before[++i]);
        } else if (i == 0 && !isoption(before[i])) {
            line += " " + shellword(before[i]);  // the module, in the form of 1.1.0
        } else {
            moved += " " + shellword(before[i]);
        }
    }
    line += " " + sub->get_name() + moved;
    for (const std::string &word : after) line += " " + shellword(word);
    return usageerror("put " + misplaced + " after " + sub->get_name() + ": " + line);
}

// The command the parse chose, with --module read and the leftovers checked.
host::status readparse(CLI::App &app, const std::vector<std::unique_ptr<command>> &commands,
                       const std::vector<CLI::App *> &subs, const CLI::Option *moduleoption,
                       const CLI::Option *timeoutoption, const std::vector<std::string> &args, commandline &out) {
    CLI::App *sub = nullptr;
    std::vector<std::string> extras = app.remaining();
    const std::vector<std::string> toplevel = extras;
    for (std::size_t i = 0; i < subs.size(); ++i) {
        if (!subs[i]->parsed()) continue;
        sub = subs[i];
        out.what = commands[i].get();
        const std::vector<std::string> own = subs[i]->remaining();
        extras.insert(extras.end(), own.begin(), own.end());
    }
    if (host::status s = checkmisplaced(args, toplevel, sub); !s) return s;
    if (host::status s = checkextras(extras, commandnames(commands), sub); !s) return s;
    if (given(moduleoption) && !out.module.empty())
        return usageerror("the module is given twice: first, and with --module");
    if (host::status s = readtext(moduleoption, out.module); !s) return s;
    if (host::status s = readnumber(timeoutoption, 0, 86400, out.moduletimeout); !s) return s;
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
    // help COMMAND is COMMAND --help, as git and go take it.
    if (!rest.empty() && rest.front() == "help") {
        rest.front() = "--help";
        if (rest.size() > 1) std::swap(rest[0], rest[1]);
    }
    const std::string asked = askedmessage(rest);
    CLI::App app{"", programname};
    CLI::Option *moduleoption = nullptr, *timeoutoption = nullptr;
    const std::vector<CLI::App *> subs =
        buildapp(app, commands, rest, asked == "--help", moduleoption, timeoutoption);
    const auto show = [&out](std::string text) {
        out.text = std::move(text);
        return parseresult::message;
    };
    if (asked == "--version") return show(std::string(programname) + " " KUZNECHIK_VERSION "\n");
    if (asked == "--help") return show(helpfor(rest, commands, app, subs));
    if (host::status s = takemodule(rest, commandnames(commands), out.module); !s) return fail(s);
    const std::vector<std::string> tail = takeaftermark(rest);
    std::reverse(rest.begin(), rest.end());  // CLI11 takes them last first
    try {
        app.parse(rest);
    } catch (const CLI::ParseError &) {
        return fail(usageerror("the command line cannot be read (try kuznechikhost --help)"));
    }
    if (host::status s = addtail(subs, tail); !s) return fail(s);
    if (host::status s = readparse(app, commands, subs, moduleoption, timeoutoption, args, out); !s) return fail(s);
    return parseresult::run;
}

}  // namespace kuznechik::tool
