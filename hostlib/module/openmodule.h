// openmodule's stages, for the tests that change the module's file between
// them: openmodulewatched is openmodule with a call after each stage.
#ifndef KUZNECHIK_HOSTLIB_OPENMODULE_H
#define KUZNECHIK_HOSTLIB_OPENMODULE_H

#include <string>

#include <kuznechik/host/module.h>

namespace kuznechik::host {

// The stages after which openmodulewatched calls its watcher.
enum class modulestage {
    checked,  // the file is open and its structure checked
    tried,    // the child's trial has passed
    loaded,   // the module is loaded in this process
};

// Called after each stage with the stage and the context given.
using stagewatcher = void (*)(modulestage stage, void *context);

// openmodule, calling watcher (when not null) after each stage.
status openmodulewatched(const std::string &path, const std::string &program, openedmodule &out,
                         stagewatcher watcher, void *context);

}  // namespace kuznechik::host

#endif
