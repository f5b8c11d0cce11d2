// The loader's system parts on Linux: the ELF check, a module file held
// open and loaded through /proc/self/fd, dlsym and dladdr, the image's
// range from the program headers the dynamic linker keeps, and guarded
// buffers from mmap.
#include <dlfcn.h>
#include <fcntl.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostlib/module/loader.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

namespace {

// This program's own ELF header, which the linker places in memory: the
// module must be for the same class, byte order and processor.
extern "C" const ElfW(Ehdr) __ehdr_start;

// Whether every segment that the loader maps or reads (PT_LOAD, PT_DYNAMIC)
// lies inside the file; else what is wrong.
bool checksegments(const modulebytes &bytes, const ElfW(Ehdr) &header, std::string &what) {
    const std::size_t size = bytes.size();
    if (header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), size)) {
        what = "its program headers lie past its end";
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!bytes.read(header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr)))) {
        what = "its program headers cannot be read";
        return false;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const ElfW(Phdr) &segment = segments[i];
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !within(segment.p_offset, segment.p_filesz, size)) {
            what = "segment " + std::to_string(i) + " ends at byte " +
                   std::to_string(std::uint64_t{segment.p_offset} + segment.p_filesz) + ", past its end";
            return false;
        }
    }
    return true;
}

}  // namespace

// Checks that the file is a whole ELF shared object for this processor, so
// that dlopen maps nothing that lies past the end of the file (which would
// raise SIGBUS when touched).
bool checkmodulebytes(const modulebytes &bytes, std::string &error) {
    const std::size_t size = bytes.size();
    const auto fail = [&](const std::string &what) {
        error = damaged(what, size);
        return false;
    };
    const ElfW(Ehdr) &own = __ehdr_start;
    ElfW(Ehdr) header;
    if (!bytes.read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return fail("no ELF header");
    if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] || header.e_ident[EI_DATA] != own.e_ident[EI_DATA])
        return fail("an ELF file of another word size or byte order than this program");
    if (header.e_type != ET_DYN) return fail("an ELF file that is no shared object");
    if (header.e_machine != own.e_machine)
        return fail("a shared object for processor " + std::to_string(header.e_machine) + ", this program is for " +
                    std::to_string(own.e_machine));
    std::string what;
    if (!checksegments(bytes, header, what)) return fail(what);
    if (header.e_shoff != 0 && !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, size))
        return fail("its section headers lie past its end");
    std::vector<std::string> names;
    return neededlibraries(bytes, names, error);
}

bool neededlibraries(const modulebytes &bytes, std::vector<std::string> &names, std::string &error) {
    names.clear();
    ElfW(Ehdr) header;
    if (!bytes.read(0, &header, sizeof header) || header.e_phentsize != sizeof(ElfW(Phdr))) {
        error = "its headers cannot be read";
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!bytes.read(header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr)))) {
        error = "its program headers cannot be read";
        return false;
    }
    // Where an address of the image lies in the file.
    const auto fileoffset = [&](std::uint64_t address, std::uint64_t &at) {
        for (const ElfW(Phdr) &s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
                return at = address - s.p_vaddr + s.p_offset, true;
        return false;
    };
    for (const ElfW(Phdr) &s : segments) {
        if (s.p_type != PT_DYNAMIC) continue;
        std::vector<ElfW(Dyn)> entries(s.p_filesz / sizeof(ElfW(Dyn)));
        if (!bytes.read(s.p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
            error = "its dynamic section cannot be read";
            return false;
        }
        std::uint64_t strings = 0, stringbytes = 0;
        for (const ElfW(Dyn) &d : entries) {
            if (d.d_tag == DT_STRTAB) strings = d.d_un.d_ptr;
            if (d.d_tag == DT_STRSZ) stringbytes = d.d_un.d_val;
        }
        std::uint64_t at = 0;
        const bool found = fileoffset(strings, at) && within(at, stringbytes, bytes.size());
        for (const ElfW(Dyn) &d : entries) {
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag != DT_NEEDED) continue;
            std::string name;
            char c = 0;
            for (std::uint64_t i = d.d_un.d_val; found && i < stringbytes && name.size() < 256; ++i) {
                if (!bytes.read(at + i, &c, 1) || c == '\0') break;
                name += c;
            }
            if (!found || c != '\0' || name.empty()) {
                error = "a dependency's name cannot be read";
                return false;
            }
            if (name.find('/') != std::string::npos) {
                error = "it names a dependency by a path (" + name.substr(0, 100) +
                        "): only libraries in the system's folders are loaded";
                return false;
            }
            names.push_back(name);
        }
    }
    return true;
}

namespace {

// What imagerange looks for among the loaded objects, and what it finds.
struct imagesearch {
    const link_map *map;
    std::uintptr_t first;
    std::uintptr_t last;
};

int findimage(dl_phdr_info *info, std::size_t, void *data) {
    imagesearch &search = *static_cast<imagesearch *>(data);
    if (info->dlpi_addr != search.map->l_addr || info->dlpi_name == nullptr || search.map->l_name == nullptr ||
        std::strcmp(info->dlpi_name, search.map->l_name) != 0)
        return 0;
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = start + segment.p_memsz;
        if (search.first == search.last || start < search.first) search.first = start;
        if (search.first == search.last || end > search.last) search.last = end;
    }
    return 1;
}

int matchname(dl_phdr_info *info, std::size_t, void *name) {
    return info->dlpi_name != nullptr && std::strcmp(info->dlpi_name, static_cast<const char *>(name)) == 0;
}

// Whether an object is loaded under this name.
bool loadedas(const std::string &name) {
    return dl_iterate_phdr(matchname, const_cast<char *>(name.c_str())) != 0;
}

std::size_t pagesize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The whole pages that hold size bytes.
std::size_t pagesfor(std::size_t size) {
    const std::size_t page = pagesize();
    return (size + page - 1) / page * page;
}

}  // namespace

std::intptr_t holdmodulefile(const std::string &path, std::string &error) {
    // Not blocking on a FIFO; a file that is no module fails the check.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) error = lasterror();
    return file < 0 ? nofile : file;
}

void releasemodulefile(std::intptr_t file) {
    if (file != nofile) close(static_cast<int>(file));
}

long long heldfilesize(std::intptr_t file) {
    struct stat about;
    return fstat(static_cast<int>(file), &about) == 0 ? static_cast<long long>(about.st_size) : -1;
}

std::ptrdiff_t readheldfile(std::intptr_t file, std::uint64_t offset, unsigned char *buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = pread(static_cast<int>(file), buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

void *openheldlibrary(const std::string &, std::intptr_t file, std::string &error) {
    // dlopen takes a name, and a name of the open file is /proc/self/fd/N.
    // The loader also finds a library by the name it was loaded under: an
    // object still loaded under this name is another file, so the held
    // file takes another number first.
    int descriptor = static_cast<int>(file);
    std::string name = "/proc/self/fd/" + std::to_string(descriptor);
    int moved = -1;
    while (loadedas(name)) {
        const int next = fcntl(descriptor, F_DUPFD_CLOEXEC, descriptor + 1);
        if (moved >= 0) close(moved);
        if (next < 0) return error = "cannot take another descriptor: " + lasterror(), nullptr;
        moved = descriptor = next;
        name = "/proc/self/fd/" + std::to_string(descriptor);
    }
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    if (moved >= 0) close(moved);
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

void imagerange(void *handle, std::uintptr_t &first, std::uintptr_t &last) {
    first = last = 0;
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    imagesearch search{map, 0, 0};
    dl_iterate_phdr(findimage, &search);
    first = search.first;
    last = search.last;
}

char *mapguarded(std::size_t size) {
    // The buffer's pages, then one that faults on any access.
    const std::size_t span = pagesfor(size);
    void *base = mmap(nullptr, span + pagesize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    char *pages = static_cast<char *>(base);
    if (mprotect(pages + span, pagesize(), PROT_NONE) != 0) {
        munmap(base, span + pagesize());
        return nullptr;
    }
    return pages + span - size;
}

void freeguarded(char *buffer, std::size_t size) {
    if (buffer == nullptr) return;
    const std::size_t span = pagesfor(size);
    munmap(buffer + size - span, span + pagesize());
}

}  // namespace kuznechik::host
