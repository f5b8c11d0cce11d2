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

#include <kuznechik/host/module.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kuznechik::host {

// A module file held open, so that the file that is checked is the one
// tried and loaded whatever its path names meanwhile: a descriptor on
// Linux, a handle on Windows (where no one may write, rename or delete the
// file while it is held); -1 for none.
constexpr std::intptr_t nofile = -1;

// Opens the file at path for reading and holds it; nofile with error set
// on failure. A bare name is the file in the current folder.
std::intptr_t holdmodulefile(const std::string &path, std::string &error);
void releasemodulefile(std::intptr_t file);

// Reads up to size bytes of the held file from offset: the count, 0 at its
// end, -1 on an error (left for lasterror).
std::ptrdiff_t readheldfile(std::intptr_t file, std::uint64_t offset, unsigned char *buffer, std::size_t size);

// The size of the held file in bytes, -1 when the system cannot say.
long long heldfilesize(std::intptr_t file);

// A held module file as its check reads it, before the system's loader
// maps it: its size, and the bytes the check asks for, read then. A check
// reads the headers only: reading the whole file made each start fault in
// 24 pages more for a module of 96 KB, and left them on the heap, where a
// copy of the process made by fork then shared them.
class modulebytes {
public:
    explicit modulebytes(std::intptr_t file) : file(file) {}
    // Takes the file's size; false with error when it has none, or passes
    // 64 MiB (module files are small: one that large is none).
    bool measure(std::string &error);
    std::size_t size() const { return length; }
    // Reads count bytes at offset into to; false when they are not all
    // there (past the end, or the file cut meanwhile).
    bool read(std::uint64_t offset, void *to, std::size_t count) const;

private:
    std::intptr_t file;
    std::size_t length = 0;
};

// Whether the bytes are a whole module file for this program's system and
// processor; else error says what is wrong.
bool checkmodulebytes(const modulebytes &bytes, std::string &error);

// The libraries a module file names as its dependencies (Linux: its
// DT_NEEDED names, each a bare name that the system's loader resolves in
// the system's library folders); false with error when they cannot be
// read, or one names a path. Windows: none are read, and true.
bool neededlibraries(const modulebytes &bytes, std::vector<std::string> &names, std::string &error);

// holdmodulefile, modulebytes and checkmodulebytes in one: the held file
// once its structure passed, else nofile (nothing held) with result's
// failure, "cannot load PATH: ...".
std::intptr_t holdcheckedmodule(const std::string &path, status &result);

// Whether length bytes from offset lie inside a file of size bytes.
inline bool within(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    return offset <= size && length <= size - offset;
}

// "not a whole module file: WHAT (the file has SIZE bytes)".
std::string damaged(const std::string &what, std::size_t size);

// Checks the file's structure, then loads it; null with error set on
// failure. A bare name is the file in the current folder. The file is
// opened once, held for the check and loaded through what is held.
void *openlibrary(const std::string &path, std::string &error);
// Loads the held file, whose structure was checked (path names it in
// messages, and for the loader on Windows), and makes sure the image loaded
// is that file; null with error set on failure.
void *openheldlibrary(const std::string &path, std::intptr_t file, std::string &error);
void *findsymbol(void *handle, const char *name);
// Loads the held module file as loadmodule loads a path, without checking
// its structure again: openheldlibrary, then bindexports.
status loadheldmodule(const std::string &path, std::intptr_t file, module &out);
// Finds the six exports of the library loaded with handle, each the
// module's own, and tells the fault handler where its image lies; on
// failure unloads it and gives badinput naming path.
status bindexports(void *handle, const std::string &path, module &out);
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

#ifdef _WIN32
// CreateProcessAsUserW on token (or CreateProcessW where token is null) of
// program with the command line line, the flags and startup, inheriting the
// handles startup lists; tried once more when the first start fails with
// ERROR_INTERNAL_ERROR, which a new process that died before it finished
// starting gives (under Wine, about one start in 7,000, when the new
// process cannot map its shared user data page). False with the system's
// reason left for lasterror.
bool createprocess(HANDLE token, const std::wstring &program, std::wstring line, DWORD flags, STARTUPINFOW &startup,
                   PROCESS_INFORMATION &started);
#endif

}  // namespace kuznechik::host

#endif
