// Every job of the library, as the module's process makes it from its kind
// (the modes' and the sealed files'), handed down to the module layer by
// whoever starts the process; and openmoduleprocess with them.
#include <kuznechik/sealed.h>

#include "hostlib/modes/portable.h"
#include "hostlib/module/portablejob.h"
#include "hostlib/sealed/keyheader.h"
#include "hostlib/sealed/sealedstream.h"

namespace kuznechik::host {

std::unique_ptr<pipelinejob> libraryjobs(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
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

status openmoduleprocess(const std::string &path, const std::string &program, moduleprocess &out) {
    return openmoduleprocess(path, program, libraryjobs, out);
}

status beginmoduleprocess(const std::string &path, const std::string &program, moduleprocess &out) {
    return beginmoduleprocess(path, program, libraryjobs, out);
}

void prestartmoduleprocess(const std::string &program) { prestartmoduleprocess(program, libraryjobs); }

int runmoduleprocess(const std::vector<std::string> &arguments) { return runmoduleprocess(arguments, libraryjobs); }

}  // namespace kuznechik::host
