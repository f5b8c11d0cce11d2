// The seam of the messages, for a test that proves that no caller decides
// on a message's text: every message failure makes goes through a
// function the test gives, which renames it.
#ifndef KUZNECHIK_HOSTLIB_STATUS_H
#define KUZNECHIK_HOSTLIB_STATUS_H

#include <string>

namespace kuznechik::host {

using messagerewriter = std::string (*)(const std::string &message);

// From now on, failure passes each message through rewrite (null: as it
// is, the default). Set before any thread starts.
void rewritemessages(messagerewriter rewrite);

}  // namespace kuznechik::host

#endif
