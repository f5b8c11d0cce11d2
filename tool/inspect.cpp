// inspect: what a sealed file is, from its header and its length, without a
// key or a module: its form, version, chunk size, ways in and records, in
// lines of NAME: VALUE for scripts, or as one JSON object. The library
// reads it (inspectsealed); this file only prints.
#include <kuznechik/sealed.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

// Turns the layout that inspectsealed fills in into printed fields. check settles the options, run
// opens the input and has the library read it, listfields makes one ordered list from the layout
// and status, and formatlines or formatjson renders that list. Both forms share the list, so a
// field added there appears in both. A failed check of the sealed file is still printed, as its
// problem field, while other failures are reported without any fields.
const char *describeend(host::sealedend end) {
    switch (end) {
        case host::sealedend::final:
            return "final";
        case host::sealedend::boundary:
            return "boundary";
        case host::sealedend::cut:
            return "cut";
        // With no default label, a compiler that warns about unhandled enumerators can point out a
        // new one; a value outside the cases also ends at the return below.
        case host::sealedend::unknown:
            break;
    }
    return "unknown";
}

// A field's value: a number or a word, quoted in JSON (wordy set), or
// unknown (null in JSON).
struct field {
    std::string name;
    // Empty means not known, which differs from a known zero.
    std::optional<std::string> value;
    bool wordy = false;
};

// Keeps unknown apart from zero: an empty optional stays empty, while a count of 0 becomes "0".
template <typename number>
std::optional<std::string> shownumber(const std::optional<number> &n) {
    if (!n) return std::nullopt;
    return std::to_string(*n);
}

// The order here is the order printed, and the command's footer promises it to scripts, so change
// the two together.
std::vector<field> listfields(const host::sealedlayout &l, const host::status &s) {
    // The layout's passphrase has three states: testing it asks whether the answer is known,
    // dereferencing it gives the answer. Unknown leaves iterations unknown too, a known no gives
    // "none", and a known yes gives the count if there is one.
    std::optional<std::string> iterations;
    if (l.passphrase) iterations = *l.passphrase ? shownumber(l.iterations) : std::optional<std::string>("none");
    std::optional<std::string> passphrase;
    if (l.passphrase) passphrase = *l.passphrase ? "yes" : "no";
    std::vector<field> fields = {
        {"form", l.armoured ? "armour" : "binary", true},
        {"version", shownumber(l.version)},
        {"chunksize", shownumber(l.chunksize)},
        {"headerlength", shownumber(l.headerlength)},
        {"keyfiles", shownumber(l.keyfiles)},
        {"publickeys", shownumber(l.publickeys)},
        {"passphrase", passphrase, true},
        {"iterations", iterations, !(l.passphrase && *l.passphrase)},
        {"length", shownumber(l.length)},
        {"records", shownumber(l.records)},
        {"plaintext", shownumber(l.plaintext)},
        {"end", std::string(describeend(l.end)), true},
    };
    // Has a value only when the status is a failure; the formatters treat its absence differently.
    fields.push_back({"problem", s ? std::nullopt : std::optional<std::string>(s.message), true});
    return fields;
}

// text as a JSON string: the tool's messages and words are printable ASCII
// but for what escapecontrols leaves of a path.
std::string quotejson(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        // Only the quote and the backslash are escaped, so a\b comes out as "a\\b"; text must hold
        // no raw control characters for the result to be valid JSON.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An unknown value still gets its line, but problem is left out altogether when there is none.
std::string formatlines(const std::vector<field> &fields) {
    std::string out;
    for (const field &f : fields)
        if (f.name != "problem" || f.value) out += f.name + ": " + f.value.value_or("unknown") + "\n";
    return out;
}

// Every field is present whatever its value, so a file without a problem gives "problem": null
// where the line form drops it.
std::string formatjson(const std::vector<field> &fields) {
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const field &f = fields[i];
        out += (i > 0 ? ", " : "") + quotejson(f.name) + ": ";
        // Tested before the general case, since this field is wordy and would otherwise print as
        // "yes" in quotes instead of true.
        if (f.name == "passphrase" && f.value) out += *f.value == "yes" ? "true" : "false";
        else if (!f.value || (f.name == "iterations" && *f.value == "none")) out += "null";
        else out += f.wordy ? quotejson(*f.value) : *f.value;
    }
    return out + "}\n";
}

class inspectcommand final : public command {
public:
    const char *name() const override { return "inspect"; }
    const char *summary() const override {
        return "What a sealed file is (version, chunk size, ways in, length), without a key";
    }
    const char *usage() const override { return "[--json] [--in FILE | FILE]"; }
    const char *footer() const override {
        return "Reads the header as open does, with all its checks, and the length, from the file's size or by "
               "reading it to the end (an armoured file's text is checked whole): no key and no module. One line "
               "NAME: VALUE each, in this order: form (binary or armour), version, chunksize, headerlength, "
               "keyfiles, publickeys, passphrase (yes or no), iterations (the passphrase's, else none), length "
               "(bytes of the sealed file, decoded for armour), records, plaintext (bytes, if the file is whole), "
               "end (final: the last record is shorter than a whole one; boundary: the file ends at a record "
               "boundary, whole with a last chunk of 64 KiB or cut there, which only open tells apart; cut: "
               "certainly cut), and problem, the reader's line, when the file cannot open: exit status 1. A value "
               "not known is unknown (null in JSON). Only open checks the tags.";
    }
    bool needsmodule() const override { return false; }

    void define(CLI::App &app) override {
        addinput(app, data);
        json = addflag(app, "--json", "The same fields as one JSON object, on one line");
    }

    // Copies the flag out of the parse, so that run depends on asjson alone.
    host::status check() override {
        asjson = given(json);
        return readdataoptions(data, "inspect");
    }

    int run(loadedmodule *) override {
        host::inputfile in;
        if (host::status s = openinput(in, data.inpath); !s) return report(s);
        host::sealedlayout layout;
        const host::status s = host::inspectsealed(in, layout);
        // A failed check goes on to print what the layout holds; any other fault, such as a read
        // error, ends here.
        if (!s && s.kind != host::fault::failedcheck) return report(s);
        const std::vector<field> fields = listfields(layout, s);
        // A failure to print takes precedence over the verdict on the file.
        if (const int code = printtext(asjson ? formatjson(fields) : formatlines(fields)); code != success)
            return code;
        return s ? success : failedcheck;
    }

private:
    dataoptions data;
    CLI::Option *json = nullptr;  // the parse's, read by check
    bool asjson = false;
};

}  // namespace

std::unique_ptr<command> makeinspectcommand() { return std::make_unique<inspectcommand>(); }

}  // namespace kuznechik::tool
