// The loader's system parts on Windows: the PE check, a module file held
// open with writing, renaming and deleting denied and loaded by full path, GetProcAddress and GetModuleHandleEx, the image's range from its
// headers in memory, and guarded buffers from VirtualAlloc.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "hostlib/module/loader.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

#ifdef _WIN64
constexpr WORD ownmachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD ownmachine = IMAGE_FILE_MACHINE_I386;
#endif

// Whether every section's data lies inside the file; else what is wrong.
bool checksections(const modulebytes &bytes, std::uint64_t table, unsigned count, std::string &what) {
    const std::size_t size = bytes.size();
    if (!within(table, std::uint64_t{count} * sizeof(IMAGE_SECTION_HEADER), size)) {
        what = "its section table lies past its end";
        return false;
    }
    std::vector<IMAGE_SECTION_HEADER> sections(count);
    if (!bytes.read(table, sections.data(), count * sizeof(IMAGE_SECTION_HEADER))) {
        what = "its section table cannot be read";
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        const IMAGE_SECTION_HEADER &section = sections[i];
        if (section.SizeOfRawData != 0 && !within(section.PointerToRawData, section.SizeOfRawData, size)) {
            what = "section " + std::to_string(i + 1) + " ends at byte " +
                   std::to_string(std::uint64_t{section.PointerToRawData} + section.SizeOfRawData) + ", past its end";
            return false;
        }
    }
    return true;
}

// Whether the symbol table and the string table after it, where there are,
// lie inside the file.
bool checksymbols(const modulebytes &bytes, const IMAGE_FILE_HEADER &header) {
    const std::uint64_t symbols = header.PointerToSymbolTable;
    if (symbols == 0) return true;
    const std::uint64_t strings = symbols + std::uint64_t{header.NumberOfSymbols} * 18;
    std::uint32_t length = 0;
    if (!bytes.read(strings, &length, sizeof length)) return false;
    return within(strings, length, bytes.size());
}

}  // namespace

// Checks that the file is a whole DLL for this processor: headers and every
// section's data inside the file. Some loaders (Wine's) map a truncated DLL
// and leave the missing part as zeros.
bool neededlibraries(const modulebytes &, std::vector<std::string> &names, std::string &) {
    names.clear();
    return true;
}

bool checkmodulebytes(const modulebytes &bytes, std::string &error) {
    const std::size_t size = bytes.size();
    const auto fail = [&](const std::string &what) {
        error = damaged(what, size);
        return false;
    };
    IMAGE_DOS_HEADER dos;
    if (!bytes.read(0, &dos, sizeof dos)) return fail("no DOS header");
    IMAGE_NT_HEADERS nt;
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !bytes.read(static_cast<std::uint64_t>(dos.e_lfanew), &nt, sizeof nt))
        return fail("no PE header");
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
        return fail("no PE header of this program's word size");
    if (nt.FileHeader.Machine != ownmachine) return fail("a DLL for another processor than this program's");
    if ((nt.FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) return fail("no DLL");
    if (nt.OptionalHeader.SizeOfHeaders > size) return fail("its headers lie past its end");
    const std::uint64_t table = static_cast<std::uint64_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                nt.FileHeader.SizeOfOptionalHeader;
    std::string what;
    if (!checksections(bytes, table, nt.FileHeader.NumberOfSections, what)) return fail(what);
    if (!checksymbols(bytes, nt.FileHeader)) return fail("its symbol or string table lies past its end");
    return true;
}

namespace {

// The full path of a file named by a relative or bare path.
bool fullpath(const std::string &path, std::wstring &full, std::string &error) {
    const std::wstring wide = widen(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    full.assign(length, L'\0');
    if (length == 0 || GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) >= length) {
        error = lasterror();
        return false;
    }
    full.resize(wcslen(full.c_str()));
    return true;
}

// Whether two handles are of one file: the same volume and file index.
bool samefile(HANDLE one, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the image the loader mapped for handle is the held file.
bool loadedfromheld(HMODULE handle, std::intptr_t file) {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(handle, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return false;
    name.resize(length);
    HANDLE loaded = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (loaded == INVALID_HANDLE_VALUE) return false;
    const bool same = samefile(loaded, reinterpret_cast<HANDLE>(file));
    CloseHandle(loaded);
    return same;
}

std::size_t pagesize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// The whole pages that hold size bytes.
std::size_t pagesfor(std::size_t size) {
    const std::size_t page = pagesize();
    return (size + page - 1) / page * page;
}

}  // namespace

std::intptr_t holdmodulefile(const std::string &path, std::string &error) {
    // Others may read it, and the loader map it, but none may write,
    // rename or delete it while it is held.
    std::wstring full;
    if (!fullpath(path, full, error)) return nofile;
    HANDLE file = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lasterror();
        return nofile;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

void releasemodulefile(std::intptr_t file) {
    if (file != nofile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

long long heldfilesize(std::intptr_t file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) ? static_cast<long long>(size.QuadPart) : -1;
}

std::ptrdiff_t readheldfile(std::intptr_t file, std::uint64_t offset, unsigned char *buffer, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD wanted = size < (1u << 30) ? static_cast<DWORD>(size) : 1u << 30;
    if (ReadFile(reinterpret_cast<HANDLE>(file), buffer, wanted, &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

void *openheldlibrary(const std::string &path, std::intptr_t file, std::string &error) {
    // LoadLibrary searches several folders for a bare or relative name; a
    // module named on the command line is a file, so load it by full path,
    // which names the held file as long as it is held.
    std::wstring full;
    if (!fullpath(path, full, error)) return nullptr;
    // No error dialog boxes from the loader: a bad file is reported here.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryW(full.c_str());
    if (handle == nullptr) error = lasterror();
    SetErrorMode(previous);
    if (handle != nullptr && !loadedfromheld(handle, file)) {
        FreeLibrary(handle);
        error = "the file the loader mapped is not the file that was checked";
        return nullptr;
    }
    return reinterpret_cast<void *>(handle);
}

void *findsymbol(void *handle, const char *name) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    void *result;
    static_assert(sizeof result == sizeof address);
    std::memcpy(&result, &address, sizeof result);
    return result;
}

// Whether address lies in the module's own image: an export may be
// forwarded to another DLL.
bool insidemodule(void *handle, void *address) {
    HMODULE owner = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &owner) &&
           owner == static_cast<HMODULE>(handle);
}

void closelibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void imagerange(void *handle, std::uintptr_t &first, std::uintptr_t &last) {
    // A module's handle is the address it is mapped at, which starts with
    // its headers as the loader checked them.
    const auto *base = static_cast<const unsigned char *>(handle);
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
    std::memcpy(&dos, base, sizeof dos);
    std::memcpy(&nt, base + dos.e_lfanew, sizeof nt);
    first = reinterpret_cast<std::uintptr_t>(base);
    last = first + nt.OptionalHeader.SizeOfImage;
}

char *mapguarded(std::size_t size) {
    // The buffer's pages, then one that faults on any access.
    const std::size_t span = pagesfor(size);
    void *base = VirtualAlloc(nullptr, span + pagesize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) return nullptr;
    char *pages = static_cast<char *>(base);
    DWORD previous;
    if (!VirtualProtect(pages + span, pagesize(), PAGE_NOACCESS, &previous)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return pages + span - size;
}

void freeguarded(char *buffer, std::size_t size) {
    if (buffer == nullptr) return;
    VirtualFree(buffer + size - pagesfor(size), 0, MEM_RELEASE);
}

bool createprocess(HANDLE token, const std::wstring &program, std::wstring line, DWORD flags, STARTUPINFOW &startup,
                   PROCESS_INFORMATION &started) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt on a fresh copy of the line: CreateProcessW may
        // write into it.
        std::wstring text = line;
        const BOOL made = token != nullptr
                              ? CreateProcessAsUserW(token, program.c_str(), text.data(), nullptr, nullptr, TRUE, flags,
                                                     nullptr, nullptr, &startup, &started)
                              : CreateProcessW(program.c_str(), text.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                               nullptr, &startup, &started);
        if (made) return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR) return false;
    }
    return false;
}

}  // namespace kuznechik::host
