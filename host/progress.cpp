/*
 * Keeps a byte count and redraws a single terminal line in place, using carriage returns instead
 * of line ends. Each advance adds to the count first, then decides whether a redraw is due, so
 * skipped redraws lose no bytes. The destructor calls finish, which does nothing when no line is
 * on screen.
 */
#include "host/progress.h"

#include <algorithm>
#include <cstdio>

#include "host/platform.h"

namespace host {

namespace {

// Inputs up to this size finish too soon for a progress line to help.
constexpr long long threshold = 4 << 20;

std::string mebibytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

}  // namespace

progress::progress(long long total, bool enabled)
    : total(total), enabled(enabled && (total < 0 || total > threshold)) {}

progress::~progress() { finish(); }

std::string progress::line(long long done, long long total, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char text[128];
    if (total > 0) {
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
        // Rounded to the nearest second. For 100 MB of 1000 MB after 10 s, the rate is 10 MB/s and
        // 900 MB are left, so 90 s prints as 1:30.
        const long long s = static_cast<long long>(left + 0.5);
        std::snprintf(text, sizeof text, "%s of %s  %3d%%  %.1f MB/s  %lld:%02lld left", mebibytes(done).c_str(),
                      mebibytes(total).c_str(),
                      static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)), rate / 1e6,
                      s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%s  %.1f MB/s", mebibytes(done).c_str(), rate / 1e6);
    }
    return text;
}

void progress::advance(std::size_t bytes) {
    done += static_cast<long long>(bytes);
    if (!enabled || (total < 0 && done <= threshold)) return;
    const clock::time_point now = clock::now();
    // The first line skips the interval test, as last holds no real time until then.
    if (drawn && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    const std::string text = line(done, total, std::chrono::duration<double>(now - start).count());
    // Spaces over what a longer line before left behind.
    const std::size_t shown = text.size();
    std::string redraw = "\r";
    redraw += text;
    redraw.append(width > shown ? width - shown : 0, ' ');
    printstatus(redraw);
    // The widest line so far, so that finish can blank whatever any redraw left.
    width = std::max(width, shown);
    drawn = true;
}

void progress::finish() {
    if (!drawn) return;
    // A carriage return, width spaces and another carriage return: the cursor ends at column 0,
    // ready for other output.
    std::string blank(width + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    printstatus(blank);
    drawn = false;
}

}  // namespace host
