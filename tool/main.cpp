// kuznechikhost: loads a cipher module file and uses it through its six
// exports, as any host program would, on the host library: the modes of
// GOST R 34.13-2015 on files and streams, the MAC, sealed files, a
// selftest and a benchmark. See --help.
#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <string>
#include <vector>

#include "tool/commandline.h"
#include "tool/messages.h"
#include "tool/system.h"

namespace kuznechik::tool {

namespace {

// The module to load: the command line's, else KUZNECHIK_MODULE's, else
// the one installed with the tool.
host::status choosemodule(const std::string &given, std::string &path) {
    path = !given.empty() ? given : environmentvalue("KUZNECHIK_MODULE");
    if (path.empty()) path = installedmodule(host::executablepath());
    if (path.empty())
        return host::failure(host::fault::badinput,
                             "no module given, and none found beside the tool: give --module FILE");
    return {};
}

// Starts the module's process, where the module is tried and then kept:
// nothing it does reaches this process's files, memory or exit status.
host::status openmodule(const std::string &path, loadedmodule &out) {
    if (host::status s = host::openmoduleprocess(path, host::executablepath(), out.process); !s) return s;
    out.name = out.process.name();
    return {};
}

int runtool(const std::vector<std::string> &args) {
    const std::vector<std::unique_ptr<command>> commands = makecommands();
    commandline line;
    switch (parsecommandline(args, commands, line)) {
        case parseresult::message:
            return printtext(line.text);
        case parseresult::error:
            printerror(line.text);
            return badinput;
        case parseresult::run:
            break;
    }
    if (!line.what->needsmodule()) return line.what->run(nullptr);
    std::string path;
    loadedmodule m;
    if (const int code = report(choosemodule(line.module, path)); code != success) return code;
    if (const int code = report(openmodule(path, m)); code != success) return code;
    const int code = line.what->run(&m);
    // The process ends with the command, and its key schedule with it.
    m.process.stop();
    return code;
}

// What main does once it is not the child of a module trial.
int start(const std::vector<std::string> &args) {
    host::preparestandardstreams();
    host::guardprocess(programname);
    return runtool(args);
}

}  // namespace

}  // namespace kuznechik::tool

#ifdef _WIN32
// Arguments as UTF-16, so that paths in any language arrive whole; the tool
// works in UTF-8.
int wmain(int argc, wchar_t **argv) {
    namespace tool = kuznechik::tool;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(tool::narrow(argv[i]));
    if (argc >= 4 && args[1] == std::string(kuznechik::host::trialoption))
        return kuznechik::host::runtrial(args[2], args[3]);
    if (argc >= 4 && args[1] == std::string(kuznechik::host::processoption))
        return kuznechik::host::runmoduleprocess({args[2], args[3]});
    return tool::start(args);
}
#else
int main(int argc, char **argv) {
    if (argc >= 4 && argv[1] == std::string(kuznechik::host::trialoption))
        return kuznechik::host::runtrial(argv[2], argv[3]);
    if (argc >= 4 && argv[1] == std::string(kuznechik::host::processoption))
        return kuznechik::host::runmoduleprocess({argv[2], argv[3]});
    return kuznechik::tool::start(std::vector<std::string>(argv, argv + argc));
}
#endif
