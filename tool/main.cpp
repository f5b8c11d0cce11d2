// kuznechikhost: loads a cipher module file and uses it through its six
// exports, as any host program would, on the host library: the modes of
// GOST R 34.13-2015 on files and streams, the MAC, sealed files, a
// selftest and a benchmark. See --help.
#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "tool/commandline.h"
#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/progress.h"
#include "tool/system.h"

namespace kuznechik::tool {

namespace {

// The hint for a module that was not given but looked for: how to give one.
const char *const modulehint = "; give --module FILE or set KUZNECHIK_MODULE";

// The module to load: the command line's, else KUZNECHIK_MODULE's, else
// the one installed with the tool (installed is then set).
host::status choosemodule(const std::string &given, std::string &path, bool &installed) {
    path = !given.empty() ? given : environmentvalue("KUZNECHIK_MODULE");
    installed = path.empty();
    if (installed) path = installedmodule(host::executablepath());
    if (path.empty())
        return host::failure(host::fault::badinput, host::cause::usage, std::string("no module given") + modulehint);
    return {};
}

// Every command of the tool, in the order the help lists them.
std::vector<std::unique_ptr<command>> makecommands() {
    std::vector<std::unique_ptr<command>> all;
    all.push_back(makeinfocommand());
    all.push_back(makeselftestcommand());
    all.push_back(makecryptcommand(true));
    all.push_back(makecryptcommand(false));
    all.push_back(makemaccommand());
    all.push_back(makesealcommand());
    all.push_back(makeopencommand());
    all.push_back(makeinspectcommand());
    all.push_back(makekeygencommand());
    all.push_back(makepublickeycommand());
    all.push_back(makebenchcommand());
    return all;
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
    bool installed = false;
    if (const int code = report(choosemodule(line.module, path, installed)); code != success) return code;
    // Checked, tried and kept in a process of its own, from one open file:
    // nothing the module does reaches this process's files, memory or exit
    // status.
    // Started first: while it loads and tries the module, a command over
    // files opens them.
    loadedmodule m;
    m.path = path;
    host::setmoduletimeout(line.moduletimeout);
    host::status s = host::beginmoduleprocess(path, host::executablepath(), host::libraryjobs, m.process);
    // A module looked for beside the tool and not there: say how to give one.
    if (!s && installed) s.message += modulehint;
    if (s && !line.what->opensfilesfirst()) s = m.process.verdict();
    if (const int code = report(s); code != success) return code;
    m.name = m.process.name();
    const int code = line.what->run(&m);
    // Where this system cannot confine the module's process whole (an
    // emulator or a kernel that refuses the filter), every command says so.
    // A sanitizer's build, made only to run the tests, leaves the filter
    // out by design and says so in info alone.
#ifndef KUZNECHIK_SANITIZED
    if (m.process.verdict() && !m.process.confined())
        printwarning("the module's process is not fully confined here: " + m.process.confinement());
#endif
    // The process ends with the command, and its key schedule with it.
    m.process.stop();
    return code;
}

// What main does once it is not the child of a module trial.
// Out of memory anywhere in a command is a failure of the system: one
// line, and every output abandoned as the stack unwinds.
int start(const std::vector<std::string> &args) {
    // Private from the first instruction that reads an argument: no other
    // process of the user reads this one's memory, no core holds it.
    host::protectmemory();
    host::preparestandardstreams();
    // The module's process starts now, its start beside the reading of the
    // command line and the module file's check, unless the command needs
    // no module (help, the version, keygen) or there is none.
    if (args.size() > 1 && std::none_of(args.begin() + 1, args.end(), [](const std::string &a) {
            return a == "--help" || a == "-h" || a == "--version" || a == "keygen";
        }))
        host::prestartmoduleprocess(host::executablepath(), host::libraryjobs);
    host::guardprocess(programname);
    endlineoninterrupt(progresslineopen());
    try {
        return runtool(args);
    } catch (const std::bad_alloc &) {
        return report(host::failure(host::fault::systemerror, host::cause::resources, "out of memory"));
    }
}

}  // namespace

}  // namespace kuznechik::tool

#ifdef _WIN32
// Arguments as UTF-16, so that paths in any language arrive whole; the tool
// works in UTF-8.
int wmain(int argc, wchar_t **argv) {
    namespace tool = kuznechik::tool;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(kuznechik::host::narrow(argv[i]));
    if (argc >= 4 && args[1] == std::string(kuznechik::host::trialoption))
        return kuznechik::host::runtrial(args[2], args[3]);
    if (argc >= 4 && args[1] == std::string(kuznechik::host::processoption))
        return kuznechik::host::runmoduleprocess({args[2], args[3]}, kuznechik::host::libraryjobs);
    return tool::start(args);
}
#else
int main(int argc, char **argv) {
    if (argc >= 4 && argv[1] == std::string(kuznechik::host::trialoption))
        return kuznechik::host::runtrial(argv[2], argv[3]);
    if (argc >= 4 && argv[1] == std::string(kuznechik::host::processoption))
        return kuznechik::host::runmoduleprocess({argv[2], argv[3]}, kuznechik::host::libraryjobs);
    return kuznechik::tool::start(std::vector<std::string>(argv, argv + argc));
}
#endif
