// A host's view of the module for the tests: loads a private copy of the
// built shared object, so every test starts with its own unkeyed module,
// through the host library's loader (dlopen and dlsym). Links nothing of the
// cipher.
#ifndef KUZNECHIK_TESTS_MODULE_H
#define KUZNECHIK_TESTS_MODULE_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <kuznechik/host.h>

struct loadedmodule : kuznechik::host::module {
    std::string path;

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
        const kuznechik::host::status s = kuznechik::host::loadmodule(path, *this);
        error = s.message;
        return s.ok();
    }

    void unload() {
        kuznechik::host::unloadmodule(*this);
        if (!path.empty()) std::filesystem::remove(path);
        path.clear();
    }
};

#endif
