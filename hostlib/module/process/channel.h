// The channel of the module's process, the child's side: one message sent
// or received whole (channel_linux.cpp, channel_windows.cpp).
#ifndef KUZNECHIK_HOSTLIB_PROCESS_CHANNEL_H
#define KUZNECHIK_HOSTLIB_PROCESS_CHANNEL_H

#include <cstdint>

#include "hostlib/module/process/protocol.h"

namespace kuznechik::host {

// The child's side over its channel: sends and receives one message; false
// when the host is gone.
bool sendmessage(std::intptr_t channel, const message &m);
bool receivemessage(std::intptr_t channel, message &m);

}  // namespace kuznechik::host

#endif
