// The module's process as this process holds it: the state behind
// moduleprocess (hostside.cpp) and the batches it hands over
// (remotejob.cpp).
#ifndef KUZNECHIK_HOSTLIB_PROCESS_HOSTSIDE_H
#define KUZNECHIK_HOSTLIB_PROCESS_HOSTSIDE_H

#include <kuznechik/host/module.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hostlib/module/portablejob.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/process/protocol.h"
#include "hostlib/module/process/sharedword.h"

namespace kuznechik::host {

struct moduleprocess::state {
    std::unique_ptr<childprocess> child;
    std::string path, name, confinement;
    bool confined = false;
    std::int32_t blockbits = 0, keybits = 0;
    std::uint32_t sequence = 0;
    status failed;  // the first failure of the process: every later call gives it
    bool pending = false;  // the trial's verdict is still to be read
    bool released = false;  // asked to end: no call may follow

    status settle();

    control &shared() { return *reinterpret_cast<control *>(child->memory()); }
    std::uint8_t *blocks() { return child->memory() + blocksat; }
    bool jobbegins = false;  // the next batch begins the job in control
    unsigned look = shortlook;  // how long await looks before it sleeps
    status call(message request, message &reply, modulecall what);
    status post(message request, modulecall what);
    status await(message &reply, modulecall what);
    status fail(const processend &end, modulecall what);
    status sendbatch(pipelinebatch &b, modulecall what);
    status readbatch(pipelinebatch &b, const portablejob &job, modulecall what);
};

}  // namespace kuznechik::host

#endif
