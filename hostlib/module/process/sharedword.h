// A word of the shared memory that one side of the module's process looks
// at for a moment before it sleeps on the channel (sharedword.cpp).
#ifndef KUZNECHIK_HOSTLIB_PROCESS_SHAREDWORD_H
#define KUZNECHIK_HOSTLIB_PROCESS_SHAREDWORD_H

#include <cstdint>

namespace kuznechik::host {

// How long a side looks at a word, in microseconds: for a reply or a
// request that usually comes within a fraction of a millisecond, and for
// the reply to a batch of more than one chunk's work (milliseconds, during
// which the look would take a processor from the pipeline's own threads).
constexpr unsigned shortlook = 500, batchlook = 50;

// Waits up to about microseconds, yielding the processor, until word
// (in the shared memory) holds value, or (differs) no longer does; at
// once when the other side last said it ran on this processor (peer),
// where waiting would only take its time. Stores of such words with
// storeword; storeprocessor stores this thread's processor.
void awaitword(std::uint64_t &word, std::uint64_t value, bool differs, const std::uint64_t &peer,
               unsigned microseconds);
void storeword(std::uint64_t &word, std::uint64_t value);
void storeprocessor(std::uint64_t &word);

}  // namespace kuznechik::host

#endif
