// What the process's signal and exit handlers need to know, one
// implementation per system (faults_linux.cpp, faults_windows.cpp): the
// range of the loaded module's image, so that a fault can be told to come
// from the module's code; the named temporary of the output file being
// written, so that a dying process removes it; and whether a job is
// running, so that a module that calls exit during one cannot make it look
// successful. The handlers only read this state; it is set from the job's
// own thread before and after the work, never while the workers run.
#ifndef KUZNECHIK_HOSTLIB_FAULTS_H
#define KUZNECHIK_HOSTLIB_FAULTS_H

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// The image of the module now loaded, [first, last); 0, 0 when none is.
void setmoduleimage(std::uintptr_t first, std::uintptr_t last);

// The temporary to remove if the process dies: on POSIX the name inside
// the folder open as descriptor folder (removed with unlinkat, so a folder
// renamed meanwhile loses nothing); on Windows folder is -1 and name the
// full path in UTF-8. The name is copied into a fixed buffer.
void settemporary(int folder, const char *name);
void cleartemporary();

// A job is writing output from beginjob until endjob: a process that ends
// through exit in between removes the temporary, says so in one line and
// exits with status 2, since only a module can end it there.
void beginjob();
void endjob();

// Composes "program: first second third" in line, cut to fit capacity - 2
// bytes so that a line end still fits; returns its length. Safe in a
// signal handler: no allocation, no library call (faults.cpp).
std::size_t composefaultline(char *line, std::size_t capacity, const char *program, const char *first,
                             const char *second, const char *third);

}  // namespace kuznechik::host

#endif
