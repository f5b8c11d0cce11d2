// The jobs the module's process can run, as the modes and the sealed files
// see it: a pipeline job that says what it is (its kind and parameters),
// so that the module's process can make the same job there, and the one
// call that runs it, here or there. Nothing of the wire protocol.
#ifndef KUZNECHIK_HOSTLIB_PORTABLEJOB_H
#define KUZNECHIK_HOSTLIB_PORTABLEJOB_H

#include <kuznechik/host/module.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hostlib/system/pipeline.h"

namespace kuznechik::host {

// A job of the pipeline whose work step the module's process can run: its
// kind and parameters make the same job there (jobmaker), where the work
// runs on the module's own exports; admitting and judging stay here.
class portablejob : public pipelinejob {
public:
    virtual std::uint32_t kind() const = 0;
    virtual std::vector<std::uint8_t> parameters() const = 0;
    // The export the work calls most, for the message when it crashes.
    virtual modulecall calls() const { return modulecall::crypt; }
    // Sets where the work puts chunk i's output in its slot and how long it
    // is, as this process knows it without the module's word (a sealed
    // chunk is its input and a tag; an opened one its record less the tag
    // when its verdict, the module's, passed): by default as admit left
    // them. The module's process is never asked.
    virtual void knownoutput(pipelinebatch &b, std::size_t i) const {
        static_cast<void>(b);
        static_cast<void>(i);
    }
};

// The kinds of portable job, one per job type of the library.
enum class jobkind : std::uint32_t { transform = 1, mac, seal, open, header };

// Runs job over the pipeline: in this process with the cipher's exports, or
// with its work step in the module's process when the cipher is one.
status runportable(const blockcipher &cipher, portablejob &job, const pipelineshape &shape, source &in, sink &out,
                   workerpool &pool, const progressfunction &progress);

}  // namespace kuznechik::host

#endif
