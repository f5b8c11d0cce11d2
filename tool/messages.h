// How the tool speaks: one line per error on standard error, with the
// program's name, never a key and never a raw control character; the exit
// status for each kind of failure; and text for standard output, which
// goes through the library's output file so that a closed or full
// standard output is one error like any other.
#ifndef KUZNECHIK_TOOL_MESSAGES_H
#define KUZNECHIK_TOOL_MESSAGES_H

#include <kuznechik/host.h>

#include <string>

namespace kuznechik::tool {

// The name every message starts with.
inline constexpr const char *programname = "kuznechikhost";

// The tool's exit statuses.
enum exitstatus : int {
    success = 0,
    failedcheck = 1,  // the data failed a check: padding, a MAC, a sealed file, a selftest check
    badinput = 2,     // bad usage or input: the command line, a key file, the module
    systemerror = 3,  // the system failed: reading, writing, threads, random bytes
};

// The exit status for a kind of failure (success for none).
int exitstatusof(host::fault kind);

// text with every control character (and DEL) written as an escape: \n,
// \r, \t, else \xHH; so that a path cannot break the line or drive the
// terminal.
std::string escapecontrols(const std::string &text);

// text with every run of 32 or more hex digits, which may be a key, said
// by its length instead.
std::string hidehexruns(const std::string &text);

// Writes "kuznechikhost: message" on standard error as one line, no run
// of 32 hex digits in it.
void printerror(const std::string &message);

// Writes "kuznechikhost: warning: message" on standard error as one line.
void printwarning(const std::string &message);

// Writes "kuznechikhost: message" on standard error as one line, as news
// of a success.
void printnote(const std::string &message);

// Prints the failure's message and returns its exit status; success, with
// nothing printed, when s is ok.
int report(const host::status &s);

// Text for standard output, written as it comes. A write that fails is
// remembered and ends the writing; finish says how it went.
class textoutput {
public:
    textoutput();
    textoutput(const textoutput &) = delete;
    textoutput &operator=(const textoutput &) = delete;

    // Writes text, unless an earlier write failed.
    void print(const std::string &text);
    // Commits what was written: the first failure, if there was one.
    host::status finish();

private:
    host::outputfile out;
    host::status state;
};

// Writes text to standard output; the exit status, having reported a
// failure to write.
int printtext(const std::string &text);

}  // namespace kuznechik::tool

#endif
