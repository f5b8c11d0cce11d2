#include "tool/progress.h"

#include <algorithm>
#include <cstdio>

#include "tool/system.h"

namespace kuznechik::tool {

namespace {

// Inputs up to this size finish too soon for a progress line to help.
constexpr long long threshold = 4 << 20;

// Estimates from less time than this are noise.
constexpr double settling = 1.0;

// Sizes and rates in one system: MB and MB/s, 10^6 bytes.
std::string megabytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

std::atomic<bool> &progresslineopen() {
    static std::atomic<bool> open{false};
    return open;
}

bool showprogress(bool quiet) { return !quiet && stderristerminal(); }

progress::progress(long long total, bool shown) : total(total), enabled(shown && (total < 0 || total > threshold)) {}

progress::~progress() { finish(); }

host::progressfunction progress::function() {
    return [this](std::uint64_t done) { update(done); };
}

std::string progress::line(long long done, long long total, double seconds, std::size_t filesdone,
                           std::size_t filestotal) {
    const bool settled = seconds >= settling;
    const double rate = settled ? static_cast<double>(done) / seconds : 0;
    char text[160];
    int length = 0;
    if (filestotal > 0) length = std::snprintf(text, sizeof text, "%zu of %zu files  ", filesdone, filestotal);
    const auto left = sizeof text - static_cast<std::size_t>(length);
    if (total > 0)
        length += std::snprintf(text + length, left, "%s of %s  %3d%%", megabytes(done).c_str(),
                                megabytes(total).c_str(),
                                static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
    else
        length += std::snprintf(text + length, left, "%s", megabytes(done).c_str());
    const auto room = sizeof text - static_cast<std::size_t>(length);
    if (!settled) return text;
    length += std::snprintf(text + length, room, "  %.1f MB/s", rate / 1e6);
    if (total > 0 && rate > 0) {
        const long long s = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "  %lld:%02lld left", s / 60,
                      s % 60);
    }
    return text;
}

void progress::countfiles(std::size_t done, std::size_t total, std::uint64_t bytes) {
    filesdone = done;
    filestotal = total;
    base = bytes;
}

void progress::update(std::uint64_t done) {
    const auto bytes = static_cast<long long>(base + done);
    if (!enabled || (total < 0 && bytes <= threshold)) return;
    const clock::time_point now = clock::now();
    if (drawn && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    const std::string text =
        line(bytes, total, std::chrono::duration<double>(now - start).count(), filesdone, filestotal);
    // Spaces over what a longer line before left behind.
    std::string redraw = "\r" + text;
    redraw.append(width > text.size() ? width - text.size() : 0, ' ');
    // Marked open before it is drawn: an interruption that comes as soon as
    // the line shows must find it open and end it. One that comes before
    // the write costs an empty line, which is harmless.
    progresslineopen().store(true);
    writestderr(redraw);
    width = std::max(width, text.size());
    drawn = true;
}

void progress::finish() {
    if (!drawn) return;
    std::string blank(width + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    writestderr(blank);
    drawn = false;
    progresslineopen().store(false);
}

}  // namespace kuznechik::tool
