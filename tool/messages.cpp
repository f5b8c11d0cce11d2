/*
 * Turns statuses and text into what the user sees: a line on standard error, an exit status, or
 * text on standard output. Messages of every sort pass through printerror, which escapes control
 * characters and then hides long runs of hex digits. report joins the line to its exit status, so
 * a command can return report's result directly. Text for standard output goes through textoutput,
 * which remembers its first failure until finish, and finish must be called for the text to be
 * committed.
 */
#include "tool/messages.h"

#include <cstdio>

#include "tool/system.h"

namespace kuznechik::tool {

int exitstatusof(host::fault kind) {
    switch (kind) {
        case host::fault::none:
            return success;
        case host::fault::failedcheck:
            return failedcheck;
        case host::fault::badinput:
            return badinput;
        case host::fault::systemerror:
            return systemerror;
    }
    // The switch has no default label, so a compiler can warn about a fault left out of it; a
    // value outside the enumeration counts as a failure of the system.
    return systemerror;
}

std::string escapecontrols(const std::string &text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with
        // 0x20; as unsigned they pass unchanged, so UTF-8 paths stay readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            // The escape takes four characters and a terminating zero: byte 0x1B becomes \x1b.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
    }
    return shown;
}

namespace {

bool ishexdigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string hidehexruns(const std::string &text) {
    std::string shown;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && ishexdigit(text[end])) ++end;
        // A run of 31 digits is shown as it is; one of 64 becomes "(64 hex digits not shown)". Any
        // other character between digits ends the run, and the count starts again.
        if (end - start >= 32) {
            // Appended piece by piece: g++ 12 warns falsely (-Wrestrict)
            // on the temporaries that operator+ makes here.
            shown += '(';
            shown += std::to_string(end - start);
            shown += " hex digits not shown)";
        } else {
            shown.append(text, start, end - start);
        }
        // The character that ended the run is copied and stepped over, since it cannot begin
        // another run. At the end of the text start becomes size + 1, which ends the loop.
        if (end < text.size()) shown += text[end];
        start = end + 1;
    }
    return shown;
}

void printerror(const std::string &message) {
    // The closing line end is added after the escaping, so it is the only raw one in what is
    // written.
    writestderr(std::string(programname) + ": " + hidehexruns(escapecontrols(message)) + "\n");
}

void printwarning(const std::string &message) { printerror("warning: " + message); }

void printnote(const std::string &message) { printerror(message); }

int report(const host::status &s) {
    if (s.ok()) return success;
    printerror(s.message.empty() ? "failed" : s.message);
    return exitstatusof(s.kind);
}

textoutput::textoutput() { state = out.open("-", nullptr); }

void textoutput::print(const std::string &text) {
    // After a failure nothing more is written, so state keeps the first failure and no later
    // result covers it.
    if (state.ok()) state = out.write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

host::status textoutput::finish() {
    // Committed only if the opening and every write went well; otherwise the output is abandoned
    // and the earlier failure returned.
    if (state.ok())
        state = out.commit();
    else
        out.abandon();
    // Standard output's reader gone (| head): a quiet end, as cat's.
    if (state.kind == host::fault::systemerror && (state.reason == host::cause::readergone || standardoutputbroken()))
        endasbrokenpipe();
    return state;
}

int printtext(const std::string &text) {
    textoutput out;
    out.print(text);
    return report(out.finish());
}

}  // namespace kuznechik::tool
