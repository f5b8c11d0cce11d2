// The steps that the commands over data share: the key, the binary output
// and the job's end.
#include <cstring>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/progress.h"
#include "tool/system.h"

namespace kuznechik::tool {

// A warning is printed whether or not the read succeeded, and before the caller reports the
// status, so it precedes any error line.
host::status readkey(const std::string &path, std::uint8_t key[32]) {
    std::string warning;
    host::status s = host::readkeyfile(path, key, &warning);
    if (!warning.empty()) printwarning(warning);
    return s;
}

// Reads the key and sets it in the cipher. The local copy is wiped on both outcomes, so a return
// added between the read and the wipe would leave key bytes on the stack.
host::status installkey(const host::blockcipher &cipher, const std::string &path) {
    std::uint8_t key[32];
    host::status s = readkey(path, key);
    if (s.ok()) s = host::keycipher(cipher, key);
    host::wipe(key, sizeof key);
    return s;
}

host::status openinput(host::inputfile &in, const std::string &path) {
    host::status s = in.open(path);
    // A path the user gave that names no file to read is theirs to mend.
    if (!s &&
        (s.reason == host::cause::notfound || s.reason == host::cause::isfolder || s.reason == host::cause::badpath))
        s.kind = host::fault::badinput;
    return s;
}

host::status openoutput(host::outputfile &out, const std::string &path, const host::outputoptions &options) {
    host::status s = out.open(path, options);
    if (s.kind == host::fault::badinput && s.reason == host::cause::exists) s.message += "; give --force to replace it";
    if (s.kind == host::fault::badinput && s.reason == host::cause::writeprotected)
        s.message += "; remove it first or give --force";
    return s;
}

host::status openbinaryoutput(host::outputfile &out, const dataoptions &o, const host::inputfile &in,
                              const loadedmodule &m, outputkind kind, bool createlater) {
    host::outputoptions options;
    options.createlater = createlater;
    options.input = &in;
    options.reads = {{o.keypath == "-" ? std::string() : o.keypath, "the key file"},
                     {m.path, "the module file"},
                     {host::executablepath(), "the tool's own program file"}};
    for (const auto &[path, role] : o.otherreads) options.reads.push_back({path, role});
    // A new output takes its input file's permission bits; plaintext from
    // a stream is its owner's alone.
    options.keepmode = kind != outputkind::privatefile;
    options.privatefile = kind == outputkind::privatefile || kind == outputkind::plaintext;
    options.force = o.forced;
    if (host::status s = openoutput(out, o.outpath, options); !s) return s;
    if (out.terminal() && !o.outputnamed && (kind == outputkind::ciphertext || kind == outputkind::privatefile)) {
        out.abandon();
        return host::failure(host::fault::badinput, host::cause::usage,
                             "the output is binary and standard output is a terminal: give --out FILE, or --out - "
                             "to write it there all the same");
    }
    return {};
}

int finishoutput(host::outputfile &out, const host::status &result) {
    host::status s = result;
    if (s)
        s = out.commit();
    else
        out.abandon();
    if (s) return success;
    if (s.kind == host::fault::systemerror && (s.reason == host::cause::readergone || standardoutputbroken()))
        endasbrokenpipe();
    return report(s);
}

// Asking for 16 threads on 8 processors gives 8; smaller numbers, 0 included, pass unchanged.
unsigned capthreads(unsigned asked) {
    const unsigned most = host::processors();
    return asked > most ? most : asked;
}

int runkeyedjob(loadedmodule &m, const dataoptions &o, const sealedjob &job, outputkind kind) {
    host::inputfile in;
    host::outputfile out;
    host::status s = openinput(in, o.inpath);
    // A sealed file's plaintext is made only once its header has passed,
    // so that each refusal of the header leaves no output and no temporary;
    // all that open refuses of the output is refused here, before.
    if (s) s = openbinaryoutput(out, o, in, m, kind, kind == outputkind::plaintext);
    if (!s) return report(s);
    host::workerpool pool(capthreads(o.threadcount));
    // No progress line where the output shows on the terminal too.
    progress shown(in.size(), showprogress(o.quietly) && !out.terminal());
    s = job(m.process.cipher(), in, out, pool, shown.function());
    shown.finish();
    // The module's process ends while the output is synced.
    m.process.release();
    return finishoutput(out, s);
}

}  // namespace kuznechik::tool
