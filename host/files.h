// Files as the host tool reads and writes them: paths in UTF-8 (UTF-16 on
// Windows underneath), binary data, every error reported with the system's
// message. Output to a file never leaves half a result behind: it goes to a
// temporary file in the same folder, which replaces the named file only once
// everything has succeeded, and which is removed on any failure, also when
// the tool is interrupted by a signal or Ctrl+C.
#ifndef KUZNECHIK_HOST_FILES_H
#define KUZNECHIK_HOST_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// Opens path (UTF-8) with a C stdio mode ("rb", "wb"); null on failure,
// with the system's reason in errno / GetLastError.
std::FILE *openfile(const std::string &path, const char *mode);

// A file, or standard input when the path is empty.
class inputfile {
public:
    inputfile() = default;
    inputfile(const inputfile &) = delete;
    inputfile &operator=(const inputfile &) = delete;
    ~inputfile();

    bool open(const std::string &path, std::string &error);
    // Reads length bytes, fewer only at the end of the input; got says how
    // many. False on a read error, with error set.
    bool read(std::uint8_t *data, std::size_t length, std::size_t &got, std::string &error);
    // The size in bytes of a regular file, else -1.
    long long size() const { return bytes; }
    std::FILE *handle() const { return file; }
    const std::string &name() const { return shown; }

private:
    std::FILE *file = nullptr;
    bool owned = false;
    long long bytes = -1;
    std::string shown;
};

// Standard output, or a file written through a temporary (see above).
class outputfile {
public:
    outputfile() = default;
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;
    ~outputfile();  // abandons what was not committed

    // path empty: standard output. Refuses a path that names the input
    // (the same file by identity, through any name or link). A path that
    // exists and is no regular file (a device such as /dev/null, a pipe) is
    // written to directly, as replacing it would be wrong.
    bool open(const std::string &path, const inputfile &input, std::string &error);
    // Whether open refused the path because it names the input.
    bool namesinput() const { return sameasinput; }
    bool write(const std::uint8_t *data, std::size_t length, std::string &error);
    // Flushes and closes the output; a temporary is synced to disk and
    // renamed over the named file. False on any error, and then nothing of
    // the output is left.
    bool commit(std::string &error);
    // Drops the output: a temporary is closed and removed.
    void abandon();

private:
    std::FILE *file = nullptr;
    bool tostdout = false;
    bool committed = false;
    bool sameasinput = false;
    std::string path;                // the named file
    std::string temporary;           // empty when writing directly
    std::string shown;               // for messages
    unsigned long long written = 0;  // bytes written to a temporary
    unsigned long long flushed = 0;  // of them, handed to the disk
};

}  // namespace host

#endif
