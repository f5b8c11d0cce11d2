// The module's process as the portable code sees the system's side of it:
// how a child ended, the child itself (childprocess: its hello, one request
// and its reply at a time, its end, what confines it), and starting it.
// Each system's side is in hostside_linux.cpp and hostside_windows.cpp.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CHILD_H
#define KUZNECHIK_HOSTLIB_PROCESS_CHILD_H

#include <kuznechik/host/module.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/module/portablejob.h"
#include "hostlib/module/process/protocol.h"

namespace kuznechik::host {

// How the child ended, or broke off, as the host saw it.
struct processend {
    bool ended = false;     // the process is gone
    bool signaled = false;  // by the signal (or exception) named in how
    int code = 0;           // else its exit status
    std::string how;
    message report;  // what it said last: forbidden or crashed, else done
    std::string broken;  // a reply that breaks the protocol, what is wrong
    // What the host's side refused it and ended it for (a file opened once
    // the module was loaded, more threads than the jobs asked for), as the
    // line says it; empty for none.
    std::string refused;
    unsigned silent = 0;  // it did not answer for this many seconds, and was ended
};

// How long the host waits for any answer of the module's process, in
// seconds; 0 waits for ever (setmoduletimeout).
unsigned moduletimeout();

// The system's side of one module's process, made by startchild.
class childprocess {
public:
    virtual ~childprocess() = default;
    // Waits for the trial's verdict the first time, then gives it again:
    // true with the hello when the module passed, else false with the
    // verdict in result (the child is then gone).
    virtual bool awaithello(message &hello, status &result) = 0;
    // The shared memory, sharedbytes long; valid once awaithello passed.
    virtual std::uint8_t *memory() = 0;
    // Sends request, then waits for its reply; false when the child ended
    // or broke off instead, with end saying how. One request at a time:
    // between send and receive this process may do other work.
    virtual bool send(const message &request, processend &end) = 0;
    virtual bool receive(message &reply, processend &end) = 0;
    // Asks the child to end without waiting; finish then waits.
    virtual void letgo() {}
    // Asks the child to end (unless letgo did) and waits for it; end says
    // how it ended.
    virtual void finish(processend &end) = 0;
    // What confines it on this system, in a few words, and whether that
    // is all this system's confinement (else the words say what is
    // missing, and why).
    virtual std::string confinement() const = 0;
    virtual bool confined() const = 0;
    // The job about to run asks for threads threads in the child: where
    // the host bounds the threads it may start, the bound grows to admit
    // them.
    virtual void admitthreads(std::uint64_t threads) { static_cast<void>(threads); }
};

// Starts the child for the module at path, which runs its trial; its
// hello is awaited by awaithello, where the system lets the host go on
// meanwhile. Null, with the reason in result, when the file cannot be
// opened or checked, or the child cannot be started (on a system that
// judges at once: when the trial fails).
std::unique_ptr<childprocess> startchild(const std::string &path, const std::string &program, jobmaker maker,
                                         status &result);

// Starts the child for program ahead, before its module is known; the
// next startchild for program takes it (a system that cannot does
// nothing).
void prestartchild(const std::string &program, jobmaker maker);

// Tries the held module file (its structure checked) in a child started as
// the module's process is, with the same launcher, confinement and trial,
// which ends once tried: trymodule's verdicts.
status tryinchild(const std::string &path, const std::string &program, std::intptr_t file);

// The child's side from the arguments after processoption or trialoption:
// the trial, then the serving loop over jobs, or for a trial alone the
// module unloaded and the verdict; the exit code.
int runmodulechild(const std::vector<std::string> &arguments, jobmaker jobs, bool trial);

// The text of a signal's number ("segmentation fault"), empty when unknown.
std::string signalname(int number);
// The name of a system call's number on this processor.
std::string systemcallname(std::uint64_t number);

}  // namespace kuznechik::host

#endif
