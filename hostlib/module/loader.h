// The loader's system parts, one file per system (loader_linux.cpp,
// loader_windows.cpp): the structural check of a module file, loading it,
// finding an export and telling whether an address lies in the module's own
// image. loader.cpp builds loadmodule on them.
#ifndef KUZNECHIK_HOSTLIB_LOADER_H
#define KUZNECHIK_HOSTLIB_LOADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kuznechik::host {

// Reads a module file whole, to check its structure before the system's
// loader maps it. Module files are small: one past 64 MiB is none.
bool readmodulefile(const std::string &path, std::vector<unsigned char> &bytes, std::string &error);

// Whether length bytes from offset lie inside a file of size bytes.
inline bool within(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    return offset <= size && length <= size - offset;
}

// "not a whole module file: WHAT (the file has SIZE bytes)".
std::string damaged(const std::string &what, std::size_t size);

// Checks the file's structure, then loads it; null with error set on
// failure. A bare name is the file in the current folder.
void *openlibrary(const std::string &path, std::string &error);
void *findsymbol(void *handle, const char *name);
// Whether address lies in the image of the module with this handle.
bool insidemodule(void *handle, void *address);
void closelibrary(void *handle);

// The address range [first, last) of the module's image in memory, for the
// fault handler to tell whether a fault came from the module's code.
void imagerange(void *handle, std::uintptr_t &first, std::uintptr_t &last);

// A buffer of size bytes whose last byte lies right before a page that can
// be neither read nor written; null when the system gives no memory.
// freeguarded releases it.
char *mapguarded(std::size_t size);
void freeguarded(char *buffer, std::size_t size);

}  // namespace kuznechik::host

#endif
