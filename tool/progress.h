// One line of progress on standard error while a long job runs: bytes done
// (of the total, where it is known), percent, and from the first second on MB/s and the time left; MB
// and MB/s are 10^6 bytes.
#ifndef KUZNECHIK_TOOL_PROGRESS_H
#define KUZNECHIK_TOOL_PROGRESS_H

#include <kuznechik/host.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace kuznechik::tool {

class progress {
public:
    // total: the input's size, or -1 when unknown. The line appears only
    // when shown is set (standard error is a terminal, --quiet is off) and
    // the input is larger than a few MiB, or, of unknown size, once that
    // much has gone by; it is redrawn at most ten times a second.
    progress(long long total, bool shown);
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;
    ~progress();

    // The library's callback: done bytes of the input so far.
    host::progressfunction function();
    void update(std::uint64_t done);
    // Clears the line, if one was drawn.
    void finish();

    // The line for done bytes of total (-1: unknown) after seconds.
    static std::string line(long long done, long long total, double seconds);

private:
    using clock = std::chrono::steady_clock;
    long long total;
    bool enabled;
    bool drawn = false;
    std::size_t width = 0;
    clock::time_point start = clock::now();
    clock::time_point last{};
};

// Whether a progress line is on the screen now, unended: read by the
// handlers that end it with a line end when the process is interrupted.
std::atomic<bool> &progresslineopen();

// Whether a job's progress line may be drawn: standard error is a terminal
// and the user did not ask for quiet.
bool showprogress(bool quiet);

}  // namespace kuznechik::tool

#endif
