// Loads a cipher module file at run time and resolves its six exports:
// dlopen and dlsym on Linux, LoadLibrary and GetProcAddress on Windows.
#ifndef KUZNECHIK_HOST_LOADER_H
#define KUZNECHIK_HOST_LOADER_H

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

// Loads the module at path. On failure returns false, unloads whatever it
// loaded and sets error to a one-line reason: the file cannot be loaded, or
// it lacks one of the six exports.
bool loadmodule(const char *path, module &out, std::string &error);

void unloadmodule(module &m);

}  // namespace host

#endif
