// One line of progress on standard error while a long stream runs: bytes
// done (of the total, where it is known), percent, MB/s and the time left.
#ifndef KUZNECHIK_HOST_PROGRESS_H
#define KUZNECHIK_HOST_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace host {

class progress {
public:
    // total: the input's size, or -1 when unknown. The line appears only
    // when enabled (standard error is a terminal and --quiet is off) and the
    // input is larger than a few MiB, or, of unknown size, once that much
    // has gone by; it is redrawn at most ten times a second.
    progress(long long total, bool enabled);
    ~progress();

    void advance(std::size_t bytes);
    // Clears the line, if one was drawn.
    void finish();

    // The line for done bytes of total (-1: unknown) after seconds.
    static std::string line(long long done, long long total, double seconds);

private:
    using clock = std::chrono::steady_clock;
    long long total;
    long long done = 0;
    bool enabled;
    bool drawn = false;
    std::size_t width = 0;
    clock::time_point start = clock::now();
    clock::time_point last{};
};

}  // namespace host

#endif
