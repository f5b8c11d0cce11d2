// The fault guard: what the process's signal and exit handlers need to
// know, kept in guard.cpp, and the handlers, one implementation per system
// (guard_linux.cpp, guard_windows.cpp): the
// range of the loaded module's image, so that a fault can be told to come
// from the module's code; the registry of named temporaries of the output
// files being written, so that a dying process removes each of them; and
// how many jobs are running, so that a module that calls exit during one
// cannot make it look successful. This registry is the library's only
// global state. The handlers only read it; each entry is written whole
// before it is marked as present.
#ifndef KUZNECHIK_HOSTLIB_GUARD_H
#define KUZNECHIK_HOSTLIB_GUARD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuznechik::host {

// The image of the module now loaded, [first, last); 0, 0 when none is.
void setmoduleimage(std::uintptr_t first, std::uintptr_t last);
// Whether address lies in it.
bool inmodule(std::uintptr_t address);

// Whether a handler has begun to end the process: the first to claim it is
// told false, every later claim true; markdying only sets it.
bool claimdying();
void markdying();

// The program's name, as the handlers' one line begins with it (at most
// 255 bytes of it are kept).
void nameprogram(const std::string &program);

// How many temporaries the registry holds at once.
constexpr int temporaryslots = 64;

// Registers a temporary to remove if the process dies: on Linux the name
// inside the folder open as descriptor folder (removed with unlinkat, so a
// folder renamed meanwhile loses nothing); on Windows folder is -1 and name
// the full path in UTF-8. The name is copied. Returns the entry's number,
// or -1 when the registry is full or the name too long (then nothing
// removes it if the process dies).
int registertemporary(int folder, const char *name);
// Forgets an entry (the temporary was renamed or removed); -1 is none.
void forgettemporary(int entry);

// A job is writing output from beginjob until its endjob; jobs nest and
// overlap, counted. A process that ends through exit while any runs
// removes every temporary, says so in one line and exits with status 2,
// since only a module can end it there.
void beginjob();
void endjob();
// Whether any job is running.
bool jobrunning();
// In a copy of the process made by fork: forgets the parent's jobs and
// temporaries, which are not the copy's to remove.
void forgetjobs();

// Removes every registered temporary, once: for the handlers, safe in a
// signal handler (guard.cpp).
void removetemporaries();
// Removes one file as removetemporaries does, on this system: safe in a
// signal handler (guard_linux.cpp, guard_windows.cpp).
void removetemporaryfile(int folder, const char *name);

// Composes "program: first second third" in line, the program's name as
// nameprogram gave it, cut to fit capacity - 2 bytes so that a line end
// still fits; returns its length. Safe in a signal handler: no
// allocation, no library call (guard.cpp).
std::size_t composefaultline(char *line, std::size_t capacity, const char *first, const char *second,
                             const char *third);

}  // namespace kuznechik::host

#endif
