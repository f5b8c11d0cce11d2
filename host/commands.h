// The host tool's commands, each on a loaded module and parsed arguments;
// each prints its own messages and returns the tool's exit code.
#ifndef KUZNECHIK_HOST_COMMANDS_H
#define KUZNECHIK_HOST_COMMANDS_H

#include "host/arguments.h"
#include "host/loader.h"

namespace host {

// The tool's exit codes.
enum exitcode : int {
    success = 0,
    failedcheck = 1,  // the data failed a check: padding, a MAC, a selftest check
    badinput = 2,     // bad usage or input: arguments, key file, module
    systemerror = 3,  // reading or writing the data, or the system refused a thread
};

int runinfo(const module &m);
int runselftest(const module &m);
int runblockform(const module &m, const arguments &a);
int runstream(const module &m, const arguments &a);
int runmac(const module &m, const arguments &a);
int runbench(const module &m, const arguments &a);

}  // namespace host

#endif
