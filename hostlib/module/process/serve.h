// The child's serving loop (serve.cpp): what the module's process keeps
// between requests, one request's answer, the hello that says the trial
// passed, and the loop over the channel.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_SERVE_H
#define KUZNECHIK_HOSTLIB_PROCESS_SERVE_H

#include <kuznechik/host/module.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hostlib/module/portablejob.h"
#include "hostlib/module/process/protocol.h"

namespace kuznechik::host {

// The serving side: what it keeps between requests, and one request's
// answer (false for one it cannot answer), for the loop and for a system
// that serves in the host's own process.
struct moduleserver {
    std::uint8_t *memory;
    const module &m;
    jobmaker maker;
    std::unique_ptr<pipelinejob> job;
    std::unique_ptr<workerpool> pool;

    control &shared() { return *reinterpret_cast<control *>(memory); }
    workerpool &poolof(std::uint64_t threads);
    bool answer(const message &request, message &reply);
};

// The child's word that its trial passed, on channel: the trial's mark,
// then the hello with the module's sizes and confinement (what confines
// it, as the system's side reads it), its name in the blocks part of
// memory; false when the host is gone.
bool sayhello(std::intptr_t channel, std::uint8_t *memory, std::int32_t blockbits, std::int32_t keybits,
              const std::string &name, std::uint64_t confinement);

// The child's serving loop over channel and memory, on module m: answers
// every request until quit or the host is gone; the exit code.
int serve(std::intptr_t channel, std::uint8_t *memory, const module &m, jobmaker maker);

}  // namespace kuznechik::host

#endif
