// Loads a cipher module file at run time and resolves its six exports:
// dlopen and dlsym on Linux, LoadLibraryW and GetProcAddress on Windows. The
// file is outside input: a wrong or damaged one must give a clear message,
// never a crash or a function that is not the module's own.
#ifndef KUZNECHIK_HOST_LOADER_H
#define KUZNECHIK_HOST_LOADER_H

#include <cstdint>
#include <string>

#define KUZNECHIK_NO_PROTOTYPES
#include <kuznechik/exports.h>

namespace host {

struct module {
    void *handle = nullptr;
    setupfunction setup = nullptr;
    blockfunction crypt = nullptr;
    blockfunction decrypt = nullptr;
    sizefunction getblocksize = nullptr;
    sizefunction getkeysize = nullptr;
    namefunction getciphername = nullptr;
};

// Loads the module at path (UTF-8). A bare file name means the file in the
// current folder, never a library of that name elsewhere on the search path.
// On Linux the file must first be a whole ELF shared object for this
// processor: every part that the loader maps must lie inside the file (a
// truncated file would fault inside dlopen). Each of the six exports must be
// defined by the module file itself, not by a library it depends on. On
// failure returns false, unloads whatever it loaded and sets error to a
// one-line reason.
bool loadmodule(const std::string &path, module &out, std::string &error);

void unloadmodule(module &m);

// What the module says of itself. The name is read from a buffer far
// larger than the 10 bytes it needs, up to its first zero, with anything
// unprintable shown as '?'.
struct moduleinfo {
    std::string name;
    std::int32_t blocksize;
    std::int32_t keysize;
};
moduleinfo querymodule(const module &m);

// For the commands that run the cipher: the module must report a block
// size of 128 bits and a key size of 256, else false with error naming the
// values it reported.
bool checksizes(const module &m, std::string &error);

}  // namespace host

#endif
