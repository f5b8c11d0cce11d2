// A host's view of the module: loads a private copy of the built shared
// object with dlopen, so every test starts with its own unkeyed module, and
// resolves the six exports with dlsym. Links nothing of the cipher.
#ifndef KUZNECHIK_TESTS_MODULE_H
#define KUZNECHIK_TESTS_MODULE_H

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#define KUZNECHIK_NO_PROTOTYPES  // <unistd.h> declares a crypt() of its own
#include "plugin/exports.h"

struct loadedmodule {
    void *handle = nullptr;
    std::string path;
    setupfunction setup = nullptr;
    blockfunction crypt = nullptr;
    blockfunction decrypt = nullptr;
    sizefunction getblocksize = nullptr;
    sizefunction getkeysize = nullptr;
    namefunction getciphername = nullptr;

    // Copies the module at source to a new file and loads it; error says why
    // when that fails.
    bool load(const char *source, std::string &error) {
        char name[] = "/tmp/kuznechik-module-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return error = "mkstemp failed", false;
        close(fd);
        path = name;
        std::error_code failed;
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing, failed);
        if (failed) return error = "copy failed: " + failed.message(), false;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return error = dlerror(), false;
        setup = reinterpret_cast<setupfunction>(dlsym(handle, "setup"));
        crypt = reinterpret_cast<blockfunction>(dlsym(handle, "crypt"));
        decrypt = reinterpret_cast<blockfunction>(dlsym(handle, "decrypt"));
        getblocksize = reinterpret_cast<sizefunction>(dlsym(handle, "getblocksize"));
        getkeysize = reinterpret_cast<sizefunction>(dlsym(handle, "getkeysize"));
        getciphername = reinterpret_cast<namefunction>(dlsym(handle, "getciphername"));
        if (!setup || !crypt || !decrypt || !getblocksize || !getkeysize || !getciphername)
            return error = "an export is missing", false;
        return true;
    }

    void unload() {
        if (handle != nullptr) dlclose(handle);
        handle = nullptr;
        if (!path.empty()) std::filesystem::remove(path);
        path.clear();
    }
};

#endif
