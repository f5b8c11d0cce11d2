// Loading a module and asking it what it is, over the system parts of
// loader_linux.cpp and loader_windows.cpp.
#include "hostlib/module/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <kuznechik/host/module.h>

#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

blockcipher cipherof(const module &m) { return blockcipher{m.setup, m.crypt, m.decrypt}; }

// Sets length only on success. Until then it stays 0, and read refuses every request for one or
// more bytes. The limit is inclusive: 64 << 20 is 67,108,864 bytes, and a file of exactly that
// size passes.
bool modulebytes::measure(std::string &error) {
    constexpr long long largest = 64 << 20;
    const long long size = heldfilesize(file);
    if (size < 0) return error = "cannot read it: " + lasterror(), false;
    if (size > largest) return error = "larger than 64 MiB, so no module file", false;
    length = static_cast<std::size_t>(size);
    return true;
}

bool modulebytes::read(std::uint64_t offset, void *to, std::size_t count) const {
    auto *bytes = static_cast<unsigned char *>(to);
    // With length 100, offset 90 and count 20 this compares 20 with the 10 bytes left and fails.
    // No sum of offset and count is formed, so a huge offset taken from a damaged header cannot
    // wrap round and pass.
    if (!within(offset, count, length)) return false;
    // One call may give fewer bytes than asked, so this goes on from where it stopped. A 0 here
    // means the file shrank after measure; to may then be partly filled.
    while (count > 0) {
        const std::ptrdiff_t n = readheldfile(file, offset, bytes, count);
        if (n <= 0) return false;
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// On success the caller owns the returned file and must release it; result is then left untouched.
std::intptr_t holdcheckedmodule(const std::string &path, status &result) {
    std::string reason;
    const std::intptr_t file = holdmodulefile(path, reason);
    modulebytes bytes(file);
    // The order matters: checkmodulebytes reads through bytes, whose bounds come from measure. The
    // first step that fails leaves its text in reason.
    if (file != nofile && bytes.measure(reason) && checkmodulebytes(bytes, reason)) return file;
    releasemodulefile(file);
    result = failure(fault::badinput, cause::notamodule, "cannot load " + path + ": " + reason);
    return nofile;
}

void *openlibrary(const std::string &path, std::string &error) {
    const std::intptr_t file = holdmodulefile(path, error);
    if (file == nofile) return nullptr;
    modulebytes bytes(file);
    void *handle = nullptr;
    if (bytes.measure(error) && checkmodulebytes(bytes, error))
        handle = openheldlibrary(path, file, error);
    // Reached after a failed check, a failed load and a success alike, so no path leaves the file
    // held.
    releasemodulefile(file);
    return handle;
}

std::string damaged(const std::string &what, std::size_t size) {
    return "not a whole module file: " + what + " (the file has " + std::to_string(size) + " bytes)";
}

namespace {

template <typename function>
bool resolve(void *handle, const char *name, function &out, std::string &error) {
    void *address = findsymbol(handle, name);
    if (address == nullptr) {
        error = std::string("the module lacks the export '") + name + "'";
        return false;
    }
    // A lookup through a handle can also find a symbol in a library the module depends on, so a
    // found name alone does not prove that the module defines it.
    if (!insidemodule(handle, address)) {
        error = std::string("the export '") + name + "' is not the module's own (it comes from another library)";
        return false;
    }
    // The address is copied as bits, since C++ does not guarantee a cast from an object pointer to
    // a function pointer; the sizes must therefore match.
    static_assert(sizeof out == sizeof address);
    std::memcpy(&out, &address, sizeof out);
    return true;
}

}  // namespace

status loadmodule(const std::string &path, module &out) {
    out = module{};
    std::string reason;
    void *handle = openlibrary(path, reason);
    // Messages from the loader may span lines; keep the first.
    if (handle == nullptr)
        return failure(fault::badinput, cause::notamodule, "cannot load " + path + ": " + reason.substr(0, reason.find('\n')));
    return bindexports(handle, path, out);
}

// The file stays the caller's to release, whether this succeeds or fails.
status loadheldmodule(const std::string &path, std::intptr_t file, module &out) {
    out = module{};
    std::string reason;
    void *handle = openheldlibrary(path, file, reason);
    if (handle == nullptr)
        return failure(fault::badinput, cause::notamodule, "cannot load " + path + ": " + reason.substr(0, reason.find('\n')));
    return bindexports(handle, path, out);
}

status bindexports(void *handle, const std::string &path, module &out) {
    out = module{};
    // Stored before the lookups, so that unloadmodule can close the library if one fails.
    out.handle = handle;
    std::string reason;
    // Stops at the first export that fails, which is the one reason names.
    if (!resolve(handle, "setup", out.setup, reason) || !resolve(handle, "crypt", out.crypt, reason) ||
        !resolve(handle, "decrypt", out.decrypt, reason) || !resolve(handle, "getblocksize", out.getblocksize, reason) ||
        !resolve(handle, "getkeysize", out.getkeysize, reason) ||
        !resolve(handle, "getciphername", out.getciphername, reason)) {
        unloadmodule(out);
        return failure(fault::badinput, cause::notamodule, path + ": " + reason);
    }
    std::uintptr_t first = 0, last = 0;
    imagerange(handle, first, last);
    setmoduleimage(first, last);
    return {};
}

void unloadmodule(module &m) {
    if (m.handle != nullptr) {
        // The range goes before the library is closed: once unmapped, those addresses may be
        // reused, and a fault there would be blamed on the module.
        setmoduleimage(0, 0);
        closelibrary(m.handle);
    }
    m = module{};
}

std::string readciphername(const module &m) {
    char *buffer = mapguarded(namecapacity);
    if (buffer == nullptr) return "?";
    m.getciphername(buffer);
    // The module may leave the name unterminated, so the search for its end stops at namecapacity.
    // The copy is made before the buffer is freed.
    std::string name(buffer, strnlen(buffer, namecapacity));
    freeguarded(buffer, namecapacity);
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return name;
}

// Both sizes are in bits: a module reporting 16 and 32, the same sizes in bytes, is refused.
status checksizes(const module &m) {
    const std::int32_t block = m.getblocksize();
    const std::int32_t key = m.getkeysize();
    if (block == 128 && key == 256) return {};
    return failure(fault::badinput, cause::modulewrong, "the module reports a block size of " + std::to_string(block) +
                                        " bits and a key size of " + std::to_string(key) +
                                        "; this tool runs 128-bit blocks with 256-bit keys");
}

}  // namespace kuznechik::host
