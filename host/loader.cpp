#include "host/loader.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

#ifdef _WIN32
void *openlibrary(const char *path, std::string &error) {
    // LoadLibrary searches several folders for a bare or relative name; a
    // module named on the command line is a file, so load it by full path.
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        error = "bad path";
        return nullptr;
    }
    // No error dialog boxes from the loader: a bad file is reported here.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryA(full);
    const DWORD code = GetLastError();
    SetErrorMode(previous);
    if (handle == nullptr) error = "Windows error " + std::to_string(code);
    return reinterpret_cast<void *>(handle);
}
void *findsymbol(void *handle, const char *name) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    void *result;
    static_assert(sizeof result == sizeof address);
    std::memcpy(&result, &address, sizeof result);
    return result;
}
void closelibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *openlibrary(const char *path, std::string &error) {
    // dlopen searches the library path for a bare name; a module named on
    // the command line is a file, so name it as one.
    std::string file = path;
    if (file.find('/') == std::string::npos) file = "./" + file;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return handle;
}
void *findsymbol(void *handle, const char *name) { return dlsym(handle, name); }
void closelibrary(void *handle) { dlclose(handle); }
#endif

template <typename function>
bool resolve(void *handle, const char *name, function &out, std::string &error) {
    void *address = findsymbol(handle, name);
    if (address == nullptr) {
        error = std::string("the module lacks the export '") + name + "'";
        return false;
    }
    static_assert(sizeof out == sizeof address);
    std::memcpy(&out, &address, sizeof out);
    return true;
}

}  // namespace

bool loadmodule(const char *path, module &out, std::string &error) {
    out = module{};
    std::string reason;
    void *handle = openlibrary(path, reason);
    if (handle == nullptr) {
        // Messages from the loader may span lines; keep the first.
        error = "cannot load " + std::string(path) + ": " + reason.substr(0, reason.find('\n'));
        return false;
    }
    out.handle = handle;
    if (!resolve(handle, "setup", out.setup, error) || !resolve(handle, "crypt", out.crypt, error) ||
        !resolve(handle, "decrypt", out.decrypt, error) || !resolve(handle, "getblocksize", out.getblocksize, error) ||
        !resolve(handle, "getkeysize", out.getkeysize, error) ||
        !resolve(handle, "getciphername", out.getciphername, error)) {
        error = std::string(path) + ": " + error;
        unloadmodule(out);
        return false;
    }
    return true;
}

void unloadmodule(module &m) {
    if (m.handle != nullptr) closelibrary(m.handle);
    m = module{};
}

}  // namespace host
