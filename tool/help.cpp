/*
 * Builds the help text as one string and hands it back to CLI11, which asks for it through
 * make_help. An app without a parent gets the page for the whole tool, and a subcommand gets the
 * page of the command that shares its name. Both pages are put together from the same pieces:
 * usage lines, wrapped paragraphs, and tables whose rows come from what was declared to CLI11.
 * Everything that may run long passes through wrap, which must be told the column where its text
 * begins.
 */
#include "tool/help.h"

#include <algorithm>

#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

// Help is wrapped to this many columns.
constexpr std::size_t helpwidth = 79;

// The words of text, a group in brackets kept as one word.
std::vector<std::string> splitwords(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    // Spaces part words only at depth 0, so "[--in FILE] [--quiet]" gives two words and a line
    // never breaks inside a bracketed group. Runs of spaces give no empty words.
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
        // The 1 is the space before the word: at column 70 a word of 8 still fits (79), one of 9
        // starts a new line. A word at the start of a line is placed whatever its length, so one
        // that is too long overruns instead of looping or being cut.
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
    // The four spaces are as wide as "-k, ", so long names line up whether or not there is a short
    // one. Any option that is not positional needs a long name, since front() is taken unchecked
    // below.
    std::string label = o->get_snames().empty() ? "    " : "-" + o->get_snames().front() + ", ";
    label += "--" + o->get_lnames().front();
    if (!o->get_type_name().empty()) label += " " + o->get_type_name();
    return label;
}

// Rows of labels and their descriptions, the descriptions in one column.
std::string table(const std::vector<std::pair<std::string, std::string>> &rows) {
    std::size_t width = 0;
    for (const auto &row : rows) width = std::max(width, row.first.size());
    // The cap keeps one long label from pushing all descriptions to the right. At the full 24,
    // descriptions start at column 28; a longer label stands alone and its description begins on
    // the next line at that same column.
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
    // With <= empty forms still give one line, the head alone. For "a\nb" start goes 0, 2, 4 and
    // the loop ends after two lines.
    while (start <= forms.size()) {
        const std::size_t end = std::min(forms.find('\n', start), forms.size());
        // Both prefixes are seven characters wide, so the heads stand under each other.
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
    // The full stop after the description is added here, so a command's summary is written without
    // one.
    std::string text =
        usagelines(commandhead(c), c.usage()) + "\n" + wrap(sub.get_description(), 0, 0) + ".\n\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CLI::Option *o : sub.get_options()) rows.emplace_back(optionlabel(o), o->get_description());
    rows.emplace_back("-h, --help", "This help");
    text += table(rows);
    if (!sub.get_footer().empty()) text += "\n" + wrap(sub.get_footer(), 0, 0) + "\n";
    return text;
}

std::string mainhelp(const CLI::App &app) {
    std::string text = usagelines(programname, "[--module FILE] COMMAND [OPTIONS]\nMODULE COMMAND [OPTIONS]");
    text += "\n" + wrap(app.get_description(), 0, 0) + "\n\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    // The empty filter asks CLI11 for all declared subcommands; the call without an argument would
    // give only those parsed from the command line.
    for (const CLI::App *sub : app.get_subcommands({})) rows.emplace_back(sub->get_name(), sub->get_description());
    text += table(rows) + "\nOptions:\n";
    rows.clear();
    for (const CLI::Option *o : app.get_options()) rows.emplace_back(optionlabel(o), o->get_description());
    // Help and version rows are written by hand, so declaring them as ordinary options too would
    // list them twice.
    rows.emplace_back("-h, --help", "This help; after a command, the command's");
    rows.emplace_back("    --version", "The tool's version");
    text += table(rows) + "\n" + wrap(app.get_footer(), 0, 0) + "\n";
    return text;
}

}  // namespace

// Only a reference is kept: the vector must outlive the formatter.
helpformatter::helpformatter(const std::vector<std::unique_ptr<command>> &commands) : commands(commands) {}

std::string helpformatter::make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const {
    if (app->get_parent() == nullptr) return mainhelp(*app);
    // A subcommand that matches no command by name gets empty help.
    for (const auto &c : commands)
        if (app->get_name() == c->name()) return commandhelp(*c, *app);
    return {};
}

}  // namespace kuznechik::tool
