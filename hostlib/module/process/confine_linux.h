// The confinement of the module's process on Linux, as the child applies
// it to itself before it maps the module (confine_linux.cpp), and what it
// tells the host of it in the channel's first message.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CONFINE_LINUX_H
#define KUZNECHIK_HOSTLIB_PROCESS_CONFINE_LINUX_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuznechik::host {

// What the child finds itself under, in its hello's value 2.
constexpr std::uint64_t underfilter = 1, unprivileged = 2, limited = 4;

// Why the child runs without its filter, in its first message.
enum class nofilter : std::uint8_t { refused = 1, sanitizer, processor };

// The length of the channel's first message.
constexpr std::size_t firstbytes = 8;

// Drops every capability, the bounding set too; as root, becomes the user
// and group nobody (65534) with no other group first. False when it stays
// privileged. A change of the process's credentials resets its parent's
// death signal and its dumpable flag, which are set after this.
bool dropprivileges();

// The limits: no core, no file to write, and an address space of the
// shared memory, 512 MiB and 16 MiB a processor (the threads' stacks and
// the allocator's arenas); false when one is refused. A sanitizer's
// runtime reserves terabytes of shadow memory: no address-space limit
// there.
bool setlimits();

// Loads the system's libraries that the module names, before the filter,
// so that the module's own load opens nothing but itself: each a bare name
// the system's loader finds in the system's folders (the environment is
// empty). False with the loader's error for the first that cannot be
// loaded.
bool loaddependencies(std::string &error);

// Installs the filter and hands its listener to the host in the channel's
// first message ('F' with the descriptor attached, or 'U'; what confines
// the process, confinement's bits; why there is no filter; the system's
// error number); whether it holds.
bool installfilter(int self, std::uint64_t confinement);

// Whether the filter and its listener can be installed here, as far as
// the system says before any is: a sanitizer's build never installs it,
// an emulator or an older kernel knows no user notification.
bool filteravailable();

// A memfd holding the module file's bytes; -1 when the system refuses.
int copymodule();

}  // namespace kuznechik::host

#endif
