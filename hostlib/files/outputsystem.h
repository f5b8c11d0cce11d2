// The few steps of writing an output file that differ between systems,
// over which outputfile.cpp writes the one policy (outputfile_linux.cpp,
// outputfile_windows.cpp): find what a path leads to, open a stream,
// create a temporary beside the file, sync it, put it in place, sync the
// folder, remove it; and what the policy compares files by, their identity.
#ifndef KUZNECHIK_HOSTLIB_OUTPUTSYSTEM_H
#define KUZNECHIK_HOSTLIB_OUTPUTSYSTEM_H

#include <kuznechik/host/files.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kuznechik::host {

// A descriptor (Linux) or a HANDLE (Windows).
using nativehandle = std::intptr_t;
constexpr nativehandle nohandle = -1;

// What names one file whatever path leads to it: device and inode, or
// volume and file index.
struct fileidentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool known = false;
};

inline bool sameidentity(const fileidentity &a, const fileidentity &b) {
    return a.known && b.known && a.device == b.device && a.index == b.index;
}

// A file a job reads, by identity, and how messages name it.
struct knownfile {
    fileidentity identity;
    std::string role;
};

struct readset::state {
    std::vector<knownfile> files;
};

// A folder held open for its sync at the end of a command.
struct heldfolder {
    fileidentity identity;
    nativehandle folder;
    std::string shown;  // an output in it, for messages
};

struct foldersync::state {
    std::vector<heldfolder> held;
};

// What an output's path leads to, links followed.
enum class targetkind { missing, regular, folder, stream };

struct outputfacts {
    targetkind kind = targetkind::missing;
    fileidentity identity;        // known for a regular file
    bool writeprotected = false;  // its owner, this process's user, may not write it
};

// What a new output may take from the file it is made from.
struct sourcefacts {
    bool regular = false;           // a regular file (else nothing below is known)
    unsigned mode = 0;              // its permission bits (POSIX)
    std::int64_t seconds = 0;       // its modification time: seconds and nanoseconds since 1970 (POSIX),
    std::int64_t nanoseconds = 0;   // or a FILETIME in seconds (Windows)
};

// Where an output is written and the temporary that will replace it.
struct outputplace {
    std::string shown;      // the path as messages show it
    int folder = -1;        // Linux: the folder's descriptor, every step relative to it
    std::string name;       // the file's name in folder (Linux), its full path (Windows)
    std::string temporary;  // the named temporary beside it; empty when there is none
    int entry = -1;         // the temporary's entry in the fault guard's registry
    bool unnamed = false;   // the temporary has no name yet (Linux, O_TMPFILE)
    bool privatefile = false;
    int newmode = -1;             // a new file's permission bits, when taken from its source; -1: not
    bool keeptime = false;        // the file gets source's modification time
    sourcefacts source;
    bool force = false;           // a write-protected file may be replaced
    bool refuseexisting = false;  // a file found at the name, even at the last step, is not replaced
    bool replaced = false;        // the temporary took the name of a file that was there
};

// The failure of the last system call: "WHAT SHOWN: reason".
status failsystem(const std::string &what, const std::string &shown);

// Follows links from path to the file to write, filling place's folder
// and name, and says what is there.
status findoutput(const std::string &path, outputplace &place, outputfacts &facts);
// Opens what place names, a device or a pipe, to be written directly;
// regular is set (and nothing opened) when it turned out to be a file.
status openstream(outputplace &place, nativehandle &handle, bool &regular);
// The name in its folder of the temporary that replaces the output that
// place.name names (its name in its folder on Linux, its full path on
// Windows), the same for every job on that output, so that the next one
// finds and removes what a killed job left where the system leaves a
// moment open: between the link and the rename on Linux, between the
// creation and the delete-on-close mark on Windows.
std::string leftovername(const std::string &name);
// Creates the temporary that will replace place's file, first removing
// what a killed job on the same output left.
status createtemporary(outputplace &place, nativehandle &handle);
// Writes all of data; a pipe whose reader has gone fails with the cause
// readergone.
status writehandle(nativehandle handle, const std::uint8_t *data, std::size_t length, const std::string &shown);
// Starts writing [from, from + length) of a temporary to disk, so that the
// sync at the end waits for the last bytes only.
void startwriteback(nativehandle handle, unsigned long long from, unsigned long long length);
// Waits until the temporary's bytes are on disk.
status synctemporary(const outputplace &place, nativehandle handle);
// Gives the synced temporary its mode and puts it in place of the file;
// nothing slow between the temporary's name and the rename. May close the
// handle (then sets it to nohandle).
status placetemporary(outputplace &place, nativehandle &handle);
// Makes the new name last through a crash.
status syncfolder(const outputplace &place);
// Removes the name a new file was given, whose folder's sync failed: no
// output is left whose name may not last.
void unnameoutput(const outputplace &place);
// A handle on place's folder that outlives place, for a sync put off to the
// end of a command; nohandle where a folder needs no sync, or on failure
// (the caller then syncs at once).
nativehandle holdfolder(const outputplace &place);
// Makes the names made in a held folder last through a crash; shown names
// an output in it for the message.
status syncheldfolder(nativehandle folder, const std::string &shown);
// Removes the temporary's name if it has one and closes the folder.
void removetemporary(outputplace &place);
bool closehandle(nativehandle handle);

// The identity of a regular file open as handle, or found at path.
fileidentity identifyhandle(nativehandle handle);
fileidentity identifypath(const std::string &path);
nativehandle handleofinput(const inputfile &input);
// The facts of the file open as handle, when it is a regular file.
sourcefacts describesource(nativehandle handle);
// The open descriptor path names (/dev/stdout, /dev/fd/N, ...), else nohandle.
nativehandle namedescriptor(const std::string &path);
// Standard output's handle; nohandle when it is closed.
nativehandle standardoutput();
bool isterminal(nativehandle handle);

}  // namespace kuznechik::host

#endif
