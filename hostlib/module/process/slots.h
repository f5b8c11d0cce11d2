// Every block of a job in the module's process in a slot of its own
// (slots.cpp): the module's cipher as the jobs there call it, and the
// crash handler's test of a fault's address.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_SLOTS_H
#define KUZNECHIK_HOSTLIB_PROCESS_SLOTS_H

#include <kuznechik/host/module.h>

#include <cstdint>

namespace kuznechik::host {

// Makes the slots' canary and says where a write past a block is reported
// (the channel); false when no random bytes can be had.
bool prepareslots(std::intptr_t channel);

// The module's cipher as the jobs in its process call it: through slots.
blockcipher slottedcipher(const module &m);

// Whether address lies in the inaccessible page after a block's slot (the
// child's wrapped cipher), for the crash handler: safe in a signal handler.
bool isslotguard(std::uintptr_t address);

}  // namespace kuznechik::host

#endif
