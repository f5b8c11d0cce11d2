// What the tool needs of the operating system that the host library does
// not give it: standard error as a terminal and as a place for text, the
// environment, where the module installed with the tool lies, and on
// Windows its wide arguments as UTF-8. One implementation per system:
// system_linux.cpp and system_windows.cpp.
#ifndef KUZNECHIK_TOOL_SYSTEM_H
#define KUZNECHIK_TOOL_SYSTEM_H

#include <atomic>
#include <string>

namespace kuznechik::tool {

// Whether standard error is a terminal (a console on Windows), the one
// place a progress line is drawn.
bool stderristerminal();

// Whether standard output is a terminal (a console on Windows): where a
// user who redirects it with > expects the output, a command that writes
// files beside its inputs says where they went.
bool stdoutisterminal();

// Writes UTF-8 text to standard error as it is, shown as such on a Windows
// console, and flushes it.
void writestderr(const std::string &text);

// The environment variable's value as UTF-8; empty when it is not set.
std::string environmentvalue(const char *name);

// The module installed with the tool whose executable is at program:
// ../lib/libkuznechik.so from its folder on Linux, kuznechik.dll beside it
// on Windows. Empty when program is empty.
std::string installedmodule(const std::string &program);

// Ends an open line on standard error with a line end when the process is
// interrupted (Ctrl-C, SIGTERM, a hangup), lineopen telling whether one is
// open, then lets the handler in place before (the library's) go on.
void endlineoninterrupt(std::atomic<bool> &lineopen);

// The size of the regular file at path; -1 for anything else, or when it
// cannot be known.
long long filesize(const std::string &path);

// The permission bits of the regular file at path, for the warning about
// a secret's file that others can read; -1 for anything else, on Windows
// always.
int permissionbits(const std::string &path);

// Whether standard output is a pipe or socket whose reader has gone, for
// a failure that came from no write (always false on Windows, where only a
// write shows it).
bool standardoutputbroken();

// Ends the process quietly, as a write to a closed pipe ends cat: by
// SIGPIPE where the system has it (status 141); on Windows, which has no
// such signal, at once with exit status 141 too, so that a script reads
// | head the same way on both.
[[noreturn]] void endasbrokenpipe();

}  // namespace kuznechik::tool

#endif
