// The steps that the commands over data share: the key, the binary output
// and the job's end.
#include <cstring>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/progress.h"

namespace kuznechik::tool {

host::status readkey(const std::string &path, std::uint8_t key[32]) {
    std::string warning;
    host::status s = host::readkeyfile(path, key, &warning);
    if (!warning.empty()) printwarning(warning);
    return s;
}

host::status installkey(const host::blockcipher &cipher, const std::string &path) {
    std::uint8_t key[32];
    host::status s = readkey(path, key);
    if (s.ok()) s = host::keycipher(cipher, key);
    host::wipe(key, sizeof key);
    return s;
}

host::status openbinaryoutput(host::outputfile &out, const dataoptions &o, const host::inputfile &in,
                              bool privatefile) {
    if (host::status s = out.open(o.outpath, &in, privatefile); !s) return s;
    if (out.terminal() && !o.outputnamed) {
        out.abandon();
        return host::failure(host::fault::badinput,
                             "the output is binary and standard output is a terminal: give --out FILE, or --out - "
                             "to write it there all the same");
    }
    return {};
}

int finishoutput(host::outputfile &out, const host::status &result) {
    if (!result) {
        out.abandon();
        return report(result);
    }
    return report(out.commit());
}

int runkeyedjob(host::moduleprocess &m, const dataoptions &o, keyedjob job) {
    std::uint8_t key[32];
    host::status s = readkey(o.keypath, key);
    host::inputfile in;
    host::outputfile out;
    if (s) s = in.open(o.inpath);
    if (s) s = openbinaryoutput(out, o, in);
    if (!s) {
        host::wipe(key, sizeof key);
        return report(s);
    }
    host::workerpool pool(o.threadcount);
    progress shown(in.size(), showprogress(o.quietly));
    s = job(m.cipher(), key, in, out, pool, shown.function());
    host::wipe(key, sizeof key);
    shown.finish();
    return finishoutput(out, s);
}

}  // namespace kuznechik::tool
