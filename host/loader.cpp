#include "host/loader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/files.h"
#include "host/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#endif

namespace host {

namespace {

// Reads a module file whole, to check its structure before the system's
// loader maps it. Module files are small: one past 64 MiB is none.
bool readmodulefile(const std::string &path, std::vector<unsigned char> &bytes, std::string &error) {
    std::FILE *file = openfile(path, "rb");
    if (file == nullptr) {
        error = lasterror();
        return false;
    }
    constexpr std::size_t largest = 64u << 20;
    unsigned char chunk[65536];
    std::size_t n;
    while (bytes.size() <= largest && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return error = "cannot read it: " + lasterror(), false;
    if (bytes.size() > largest) return error = "larger than 64 MiB, so no module file", false;
    return true;
}

// Whether length bytes from offset lie inside a file of size bytes.
bool within(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    return offset <= size && length <= size - offset;
}

std::string damaged(const std::string &what, std::size_t size) {
    return "not a whole module file: " + what + " (the file has " + std::to_string(size) + " bytes)";
}

#ifdef _WIN32

// Checks that the file is a whole DLL for this processor: headers and every
// section's data inside the file. Some loaders (Wine's) map a truncated DLL
// and leave the missing part as zeros.
bool checkpe(const std::string &path, std::string &error) {
    std::vector<unsigned char> bytes;
    if (!readmodulefile(path, bytes, error)) return false;
    const std::size_t size = bytes.size();
    const auto fail = [&](const std::string &what) {
        error = damaged(what, size);
        return false;
    };
    IMAGE_DOS_HEADER dos;
    if (size < sizeof dos) return fail("no DOS header");
    std::memcpy(&dos, bytes.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !within(static_cast<std::uint64_t>(dos.e_lfanew), sizeof(IMAGE_NT_HEADERS), size))
        return fail("no PE header");
    IMAGE_NT_HEADERS nt;
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
#ifdef _WIN64
    constexpr WORD machine = IMAGE_FILE_MACHINE_AMD64;
#else
    constexpr WORD machine = IMAGE_FILE_MACHINE_I386;
#endif
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
        return fail("no PE header of this program's word size");
    if (nt.FileHeader.Machine != machine) return fail("a DLL for another processor than this program's");
    if ((nt.FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) return fail("no DLL");
    if (nt.OptionalHeader.SizeOfHeaders > size) return fail("its headers lie past its end");
    const std::uint64_t table = static_cast<std::uint64_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                nt.FileHeader.SizeOfOptionalHeader;
    if (!within(table, std::uint64_t{nt.FileHeader.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER), size))
        return fail("its section table lies past its end");
    for (unsigned i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, bytes.data() + table + i * sizeof section, sizeof section);
        if (section.SizeOfRawData != 0 && !within(section.PointerToRawData, section.SizeOfRawData, size))
            return fail("section " + std::to_string(i + 1) + " ends at byte " +
                        std::to_string(std::uint64_t{section.PointerToRawData} + section.SizeOfRawData) +
                        ", past its end");
    }
    // The symbol table and the string table after it, where there are.
    const std::uint64_t symbols = nt.FileHeader.PointerToSymbolTable;
    const std::uint64_t strings = symbols + std::uint64_t{nt.FileHeader.NumberOfSymbols} * 18;
    if (symbols != 0) {
        std::uint32_t length = 0;
        if (!within(strings, sizeof length, size)) return fail("its symbol table lies past its end");
        std::memcpy(&length, bytes.data() + strings, sizeof length);
        if (!within(strings, length, size)) return fail("its string table lies past its end");
    }
    return true;
}

void *openlibrary(const std::string &path, std::string &error) {
    // LoadLibrary searches several folders for a bare or relative name; a
    // module named on the command line is a file, so load it by full path.
    const std::wstring wide = widen(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) >= length) {
        error = lasterror();
        return nullptr;
    }
    full.resize(wcslen(full.c_str()));
    if (!checkpe(path, error)) return nullptr;
    // No error dialog boxes from the loader: a bad file is reported here.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryW(full.c_str());
    if (handle == nullptr) error = lasterror();
    SetErrorMode(previous);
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

#else

// This program's own ELF header, which the linker places in memory: the
// module must be for the same class, byte order and processor.
extern "C" const ElfW(Ehdr) __ehdr_start;

// Checks that the file is a whole ELF shared object for this processor, so
// that dlopen maps nothing that lies past the end of the file (which would
// raise SIGBUS when touched).
bool checkelf(const std::string &path, std::string &error) {
    std::vector<unsigned char> bytes;
    if (!readmodulefile(path, bytes, error)) return false;
    const std::size_t size = bytes.size();
    const auto fail = [&](const std::string &what) {
        error = damaged(what, size);
        return false;
    };
    const ElfW(Ehdr) &own = __ehdr_start;
    if (size < sizeof(ElfW(Ehdr)) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return fail("no ELF header");
    if (bytes[EI_CLASS] != own.e_ident[EI_CLASS] || bytes[EI_DATA] != own.e_ident[EI_DATA])
        return fail("an ELF file of another word size or byte order than this program");
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.e_type != ET_DYN) return fail("an ELF file that is no shared object");
    if (header.e_machine != own.e_machine)
        return fail("a shared object for processor " + std::to_string(header.e_machine) + ", this program is for " +
                    std::to_string(own.e_machine));
    if (header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), size))
        return fail("its program headers lie past its end");
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !within(segment.p_offset, segment.p_filesz, size))
            return fail("segment " + std::to_string(i) + " ends at byte " +
                        std::to_string(std::uint64_t{segment.p_offset} + segment.p_filesz) + ", past its end");
    }
    if (header.e_shoff != 0 && !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, size))
        return fail("its section headers lie past its end");
    return true;
}

void *openlibrary(const std::string &path, std::string &error) {
    // dlopen searches the library path for a bare name; a module named on
    // the command line is a file, so name it as one.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    if (!checkelf(file, error)) return nullptr;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return handle;
}

void *findsymbol(void *handle, const char *name) { return dlsym(handle, name); }

// Whether address lies in the module file itself: dlsym also searches the
// libraries the module depends on.
bool insidemodule(void *handle, void *address) {
    link_map *map = nullptr;
    Dl_info own;
    Dl_info found;
    return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && dladdr(map->l_ld, &own) != 0 &&
           dladdr(address, &found) != 0 && found.dli_fbase == own.dli_fbase;
}

void closelibrary(void *handle) { dlclose(handle); }

#endif

template <typename function>
bool resolve(void *handle, const char *name, function &out, std::string &error) {
    void *address = findsymbol(handle, name);
    if (address == nullptr) {
        error = std::string("the module lacks the export '") + name + "'";
        return false;
    }
    if (!insidemodule(handle, address)) {
        error = std::string("the export '") + name + "' is not the module's own (it comes from another library)";
        return false;
    }
    static_assert(sizeof out == sizeof address);
    std::memcpy(&out, &address, sizeof out);
    return true;
}

}  // namespace

bool loadmodule(const std::string &path, module &out, std::string &error) {
    out = module{};
    std::string reason;
    void *handle = openlibrary(path, reason);
    if (handle == nullptr) {
        // Messages from the loader may span lines; keep the first.
        error = "cannot load " + path + ": " + reason.substr(0, reason.find('\n'));
        return false;
    }
    out.handle = handle;
    if (!resolve(handle, "setup", out.setup, error) || !resolve(handle, "crypt", out.crypt, error) ||
        !resolve(handle, "decrypt", out.decrypt, error) || !resolve(handle, "getblocksize", out.getblocksize, error) ||
        !resolve(handle, "getkeysize", out.getkeysize, error) ||
        !resolve(handle, "getciphername", out.getciphername, error)) {
        error = path + ": " + error;
        unloadmodule(out);
        return false;
    }
    return true;
}

void unloadmodule(module &m) {
    if (m.handle != nullptr) closelibrary(m.handle);
    m = module{};
}

moduleinfo querymodule(const module &m) {
    moduleinfo info;
    std::vector<char> buffer(4096, '\0');
    m.getciphername(buffer.data());
    buffer.back() = '\0';
    info.name = buffer.data();
    for (char &c : info.name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    info.blocksize = m.getblocksize();
    info.keysize = m.getkeysize();
    return info;
}

bool checksizes(const module &m, std::string &error) {
    const std::int32_t block = m.getblocksize();
    const std::int32_t key = m.getkeysize();
    if (block == 128 && key == 256) return true;
    error = "the module reports a block size of " + std::to_string(block) + " bits and a key size of " +
            std::to_string(key) + "; this tool runs 128-bit blocks with 256-bit keys";
    return false;
}

}  // namespace host
