// kuznechikhost: loads a cipher module file and uses it through its six
// exports, as any host program would: the modes of GOST R 34.13-2015 on files
// and streams, the MAC, a selftest and a benchmark. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "host/arguments.h"
#include "host/commands.h"
#include "host/loader.h"
#include "host/platform.h"

namespace {

int run(const std::vector<std::string> &args) {
    host::preparestandardstreams();
    host::arguments a;
    std::string text;
    switch (host::parsearguments(args, a, text)) {
        case host::parseresult::message:
            std::fputs(text.c_str(), stdout);
            return std::fflush(stdout) == 0 ? host::success : host::systemerror;
        case host::parseresult::error:
            host::printerror(text);
            return host::badinput;
        case host::parseresult::run:
            break;
    }
    host::module m;
    if (!host::loadmodule(a.module, m, text)) {
        host::printerror(text);
        return host::badinput;
    }
    int result = host::success;
    switch (a.what) {
        case host::command::info:
            result = host::runinfo(m);
            break;
        case host::command::selftest:
            result = host::runselftest(m);
            break;
        case host::command::encrypt:
        case host::command::decrypt:
            result = a.blockform ? host::runblockform(m, a) : host::runstream(m, a);
            break;
        case host::command::mac:
            result = host::runmac(m, a);
            break;
        case host::command::bench:
            result = host::runbench(m, a);
            break;
    }
    host::unloadmodule(m);
    // What went to standard output must have arrived: a closed or full
    // standard output is an error, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        host::printerror("cannot write to standard output: " + host::lasterror());
        if (result == host::success) result = host::systemerror;
    }
    return result;
}

}  // namespace

#ifdef _WIN32
// Arguments as UTF-16, so paths in any language arrive whole; the tool works
// in UTF-8 and converts back where it meets the system.
int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(host::narrow(argv[i]));
    return run(args);
}
#else
int main(int argc, char **argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
