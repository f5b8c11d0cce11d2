// A module opened once and taken whole from that open file: checked,
// tried in a child process, loaded, its sizes and its name.
#include "hostlib/module/openmodule.h"

#include <vector>

#include "hostlib/module/loader.h"
#include "hostlib/module/trial.h"

namespace kuznechik::host {

namespace {

void reach(modulestage stage, stagewatcher watcher, void *context) {
    if (watcher != nullptr) watcher(stage, context);
}

// The stages on the held file; out.file is held and out.module loaded as
// far as they came.
status runstages(const std::string &path, const std::string &program, openedmodule &out, stagewatcher watcher,
                 void *context) {
    status checked;
    out.file = holdcheckedmodule(path, checked);
    if (out.file == nofile) return checked;
    reach(modulestage::checked, watcher, context);
    if (status s = tryheldmodule(path, program, out.file); !s) return s;
    reach(modulestage::tried, watcher, context);
    if (status s = loadheldmodule(path, out.file, out.module); !s) return s;
    reach(modulestage::loaded, watcher, context);
    if (status s = checksizes(out.module); !s) return s;
    out.name = readciphername(out.module);
    return {};
}

}  // namespace

status openmodulewatched(const std::string &path, const std::string &program, openedmodule &out,
                         stagewatcher watcher, void *context) {
    out = openedmodule{};
    status s = runstages(path, program, out, watcher, context);
    if (!s) closemodule(out);
    return s;
}

status openmodule(const std::string &path, const std::string &program, openedmodule &out) {
    return openmodulewatched(path, program, out, nullptr, nullptr);
}

void closemodule(openedmodule &m) {
    unloadmodule(m.module);
    releasemodulefile(m.file);
    m = openedmodule{};
}

}  // namespace kuznechik::host
