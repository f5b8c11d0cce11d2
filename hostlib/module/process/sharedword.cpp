// A word of the shared memory looked at before a blocking read.
#include "hostlib/module/process/sharedword.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "hostlib/system/threads.h"

namespace kuznechik::host {

// A reply or a request usually follows within microseconds (one block, a
// key, the next step of a header), and a blocking read that sleeps costs a
// wake-up: 58 us a round trip between two processors of this machine (a
// virtual machine, Linux 6), 3.5 us when each side first looks at a word.
// It looks for 0.5 ms (shortlook): long enough for a small file's batch
// (0.36 ms for 4 KiB sealed) and for the host's work between two files of
// one command, each of which a look of 50 us missed and paid some 60 us to
// wake from (1,000 files sealed in one command: 0.77 s against 0.88 s); the
// reply to a larger batch is awaited for 50 us (batchlook). Yielding
// while it looks leaves the processor to the other side when both share
// one, and to the workers. On the same processor as the other side it does
// not wait at all: the two share one while the process starts (97 starts in
// 100, x86-64, Linux 7.3), and a side that looks only slows the other, which
// made info 15 % slower.
void awaitword(std::uint64_t &word, std::uint64_t value, bool differs, const std::uint64_t &peer,
               unsigned microseconds) {
    const std::atomic_ref<std::uint64_t> shared(word);
    const std::atomic_ref<const std::uint64_t> other(peer);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while ((shared.load(std::memory_order_acquire) == value) == differs && std::chrono::steady_clock::now() < until) {
        if (other.load(std::memory_order_relaxed) == currentprocessor()) return;
        std::this_thread::yield();
    }
}

void storeword(std::uint64_t &word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_release);
}

void storeprocessor(std::uint64_t &word) {
    std::atomic_ref<std::uint64_t>(word).store(currentprocessor(), std::memory_order_relaxed);
}

}  // namespace kuznechik::host
