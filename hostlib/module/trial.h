// The trial of a module in a child process, as trymodule, openmodule and
// the module's process run it: trial.cpp has the steps the child takes and
// the verdict the parent draws; the child's watch on its faults and its
// writes are per system (trial_linux.cpp, trial_windows.cpp). The child is
// the module's process, started by its launcher (process/): for trymodule
// and openmodule it ends once tried.
//
// The report is a few bytes on the channel: the child writes a step's
// letter before it starts the step (on Linux into the memory it shares
// with the host instead), so that the last letter names the step it died
// in; 'G' when a write past the name's buffer faulted in the page after
// it; at the end '+' for a module that passed, or '-' and one line saying
// why not.
#ifndef KUZNECHIK_HOSTLIB_TRIAL_H
#define KUZNECHIK_HOSTLIB_TRIAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <kuznechik/host/module.h>

namespace kuznechik::host {

// How long the parent waits for a trial before it kills the child, counted
// from the child's first word (its first message, or the letter trialstarted).
constexpr unsigned trialseconds = 5;

// How long the child's own start may take before that first word: the
// system's loader and this library's code run then, none of the module's,
// and a loaded machine (or Wine) can take seconds to start a process.
constexpr unsigned startseconds = 60;

// The markers of the report.
constexpr char trialstarted = '0';
constexpr char guardtouched = 'G';
constexpr char trialpassed = '+';
constexpr char trialrefused = '-';

// The reasons of a refusal, each the letter after trialrefused on the
// channel, then its detail up to the line's end: the child says which
// check failed, never how to say it; the host words every line itself
// (wordrefusal), since what arrives on the channel may be the module's.
constexpr char refusedload = 'l';        // the system's loader refused it: its error
constexpr char refuseddependency = 'n';  // a library it names: the loader's error
constexpr char refusedexport = 'x';      // an export it lacks: its name
constexpr char refusedforeign = 'o';     // an export from another library: its name
constexpr char refusedsizes = 's';       // "BLOCK,KEY", the sizes it reports
constexpr char refusedidle = 'c';        // crypt does not change the block
constexpr char refusedundo = 'd';        // decrypt does not undo crypt
constexpr char refusedexample = 'k';     // calls itself Kuznechik, without the example
constexpr char refusednomemory = 'm';    // no memory for its name
constexpr char refusedcall = 'f';        // a system call the filter forbids: its number

// Sends a refusal: reason, then detail as one line of printable bytes.
void refusetrial(std::intptr_t channel, char reason, const std::string &detail);

// The host's line for a refusal as it came on the channel (the reason's
// letter and its detail), about the module at path: a detail is quoted
// and attributed («...», printable bytes only, at most 200), never shown
// as the host's own words; a reason it does not know breaks the protocol.
std::string wordrefusal(const std::string &path, const std::string &line);

// The trial's steps up to its verdict, on the module loaded from file
// (nofile: from path), reported on channel: true when the module passed,
// left loaded in m with its name read; else the refusal is on the channel
// and nothing stays loaded. The module's process runs these, then keeps
// the module.
bool passtrial(const std::string &path, std::intptr_t file, std::intptr_t channel, module &m, std::string &name);

// Writes length bytes to the channel; false when the parent is gone, which
// is nothing the child can report.
bool sendtochannel(std::intptr_t channel, const char *data, std::size_t length);

// Where a step's letter goes: onto the channel, or, once a child sharing
// memory with its parent set a record there (recordsteps), into it, where
// the parent reads it only once the trial has ended. Every letter on the
// channel wakes a parent waiting there, and a trial makes nine of them.
struct steprecord {
    char letters[24];
    std::uint64_t length;  // stored after the letter it counts
};
void recordsteps(steprecord *record);
void reportstep(std::intptr_t channel, char letter);
// The letters a record holds, as far as they are a report's.
std::string recordedsteps(const steprecord &record);

// Makes the child die of a fault at once, with no dialog box or debugger,
// and report a fault at an address in [first, last) with guardtouched on
// the channel before it dies; first == last reports none. Called first with
// the channel, then with each range to watch.
void watchguard(std::intptr_t channel, std::uintptr_t first, std::uintptr_t last);

// Where the watch reports a fault once the trial is over and the module's
// process serves (Linux): handler(number, address) runs in the signal's
// handler, then the process dies of it; null: the trial's own report.
void reportfaultsto(void (*handler)(int number, std::uintptr_t address));

// One argument of a Windows command line as the C runtime's parser reads
// it back (Windows only).
std::wstring quoteargument(const std::wstring &argument);

// How a trial's child ended.
struct trialend {
    bool started = false;   // false: no child could be started, error says why
    bool timedout = false;  // killed after trialseconds
    bool crashed = false;   // died of a signal or an exception, named in how
    int code = 0;           // else its exit status
    std::string how;
    std::string report;  // the bytes it wrote on the channel
    std::string error;
};

// Tries the held module file, whose structure was checked, in a child
// process started and confined as the module's process is, which ends once
// tried: trymodule's verdicts.
status tryheldmodule(const std::string &path, const std::string &program, std::intptr_t file);

// The verdict on a trial that ended as end says: ok when the module passed,
// else badinput (systemerror when no trial could run) saying why.
status judgetrial(const std::string &path, const trialend &end);

}  // namespace kuznechik::host

#endif
