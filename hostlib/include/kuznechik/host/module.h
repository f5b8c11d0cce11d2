// The host library's modules: load a cipher module, check it, try it in a
// child process first, and the cipher as the modes use it. Built on
// <kuznechik/host/files.h> and <kuznechik/host/system.h>.
#ifndef KUZNECHIK_HOST_MODULE_H
#define KUZNECHIK_HOST_MODULE_H

#include <cstddef>
#include <cstdint>
#include <string>

#define KUZNECHIK_NO_PROTOTYPES
#include <kuznechik/exports.h>
#include <kuznechik/host/files.h>
#include <kuznechik/host/system.h>

namespace kuznechik::host {


// A module loaded into this process: its six exports.
struct module {
    void *handle = nullptr;
    setupfunction setup = nullptr;
    blockfunction crypt = nullptr;
    blockfunction decrypt = nullptr;
    sizefunction getblocksize = nullptr;
    sizefunction getkeysize = nullptr;
    namefunction getciphername = nullptr;
};

// Loads the module file at path into this process. A bare file name is the
// file in the current folder, never a library found on a search path. The
// file's structure is checked before the system's loader sees it, and each
// export must be the file's own, not a dependency's. On failure nothing
// stays loaded and the status is badinput. The path is opened for the
// check and again for the load: openmodule opens it once.
status loadmodule(const std::string &path, module &out);

// Unloads a module that loadmodule loaded; m is empty afterwards.
void unloadmodule(module &m);

// The largest cipher name a module may write: getciphername gets a buffer
// of this many bytes that ends right at an inaccessible page.
constexpr std::size_t namecapacity = 4096;

// What the module calls itself, up to its first zero, with any byte that
// is not printable ASCII shown as '?'. The buffer ends at an inaccessible
// page: a module that writes past namecapacity bytes faults at once
// instead of overwriting this program's memory.
std::string readciphername(const module &m);

// The module must report a block size of 128 bits and a key size of 256;
// else badinput, naming the values it reported.
status checksizes(const module &m);

// The argument after which a program started by trymodule finds the path
// of the module to try: the program must then call runtrial.
constexpr const char *trialoption = "--internal-module-trial";

// Tries the module at path in a child process, where a crash costs
// nothing: program (this program's own executable, which hands the child
// to runtrial) loads it, reads its name into a guarded buffer, checks its
// sizes and runs setup, crypt and decrypt on a few blocks: crypt must change
// a block, decrypt must undo it, and a module that calls itself "Kuznechik"
// must give the standard's example. A child that fails, dies or hangs for
// more than a few seconds gives badinput with what happened.
status trymodule(const std::string &path, const std::string &program);

// The child's side of trymodule and openmodule, called with the module's
// path and the channel's text (the descriptors or handles that the parent
// passed); returns the exit code the child's main returns.
int runtrial(const std::string &path, const std::string &channel);

// ------------------------------------------------------- one call for hosts

// A module opened by openmodule: its exports, its name as it reports it,
// and its file, held open from the check to closemodule (a descriptor on
// Linux, a handle on Windows; -1 when none).
struct openedmodule {
    ::kuznechik::host::module module;
    std::string name;
    std::intptr_t file = -1;
};

// Opens the module file at path once and takes everything from that open
// file, so that what was checked is what is tried and what is loaded, even
// if the path names another file meanwhile: checks its structure, tries it
// in a child process started from program (this program's executable,
// which hands the child to runtrial), loads it here and checks its sizes
// and reads its name. On Linux the child inherits the descriptor and both
// load the module through it; on Windows the file is held open so that no
// one may write, rename or delete it until closemodule, and loaded by its
// path. On failure nothing stays open or loaded and the status says why
// (badinput for the module's faults, systemerror for the system's).
status openmodule(const std::string &path, const std::string &program, openedmodule &out);

// Unloads a module that openmodule opened, then lets go of its file; m is
// empty afterwards.
void closemodule(openedmodule &m);

// ---------------------------------------------------------------- the cipher

// The cipher as the modes use it: the module's exports. setup must not
// overlap any other call; encrypt and decrypt may run on any number of
// threads at once.
struct blockcipher {
    setupfunction setup = nullptr;
    blockfunction encrypt = nullptr;
    blockfunction decrypt = nullptr;
};

blockcipher cipherof(const module &m);

}  // namespace kuznechik::host

#endif
