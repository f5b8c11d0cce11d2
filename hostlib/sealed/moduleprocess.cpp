// The module's process with every job of the library: the jobs of the
// modes and of sealed files, made there from their kinds.
#include <kuznechik/sealed.h>

#include "hostlib/modes/portable.h"
#include "hostlib/module/process/child.h"
#include "hostlib/sealed/keyheader.h"
#include "hostlib/sealed/sealedstream.h"

namespace kuznechik::host {

namespace {

std::unique_ptr<pipelinejob> makeportablejob(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
                                             const blockcipher &cipher) {
    switch (static_cast<jobkind>(kind)) {
        case jobkind::transform: return maketransformjob(parameters, cipher);
        case jobkind::mac: return parameters.empty() ? makemacjob(cipher) : nullptr;
        case jobkind::seal:
        case jobkind::open: return makerecordjob(kind, parameters, cipher);
        case jobkind::header: return makeheaderjob(parameters, cipher);
    }
    return nullptr;
}

}  // namespace

status openmoduleprocess(const std::string &path, const std::string &program, moduleprocess &out) {
    return startmoduleprocess(path, program, makeportablejob, out);
}

status beginmoduleprocess(const std::string &path, const std::string &program, moduleprocess &out) {
    return beginmoduleprocess(path, program, makeportablejob, out);
}

void prestartmoduleprocess(const std::string &program) { prestartchild(program, makeportablejob); }

int runmoduleprocess(const std::vector<std::string> &arguments) {
    return servemoduleprocess(arguments, makeportablejob);
}

}  // namespace kuznechik::host
