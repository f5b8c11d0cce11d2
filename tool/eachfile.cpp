// seal and open over several files in one command, as gzip takes them: each
// file its own job with its own outcome, under one reading of the keys or
// passphrase, one module and one pool; every output beside its input, synced before it is named,
// its folder synced once at the end.
#include <algorithm>
#include <memory>

#include "tool/commands.h"
#include "tool/messages.h"
#include "tool/progress.h"
#include "tool/system.h"

namespace kuznechik::tool {

namespace {

// What the jobs of one command over several files share.
struct filejobs {
    loadedmodule &m;
    const dataoptions &o;
    const sealedjob &job;
    outputkind kind;
    host::workerpool &pool;
    const host::readset &reads;
    host::foldersync &folders;
    progress &shown;
};

// Opens the output of one file's job: new (unless --force), never a file
// the command reads, its folder's sync left to the command's end.
host::status openfileoutput(host::outputfile &out, const filejobs &c, const host::inputfile &in,
                            const std::string &path) {
    host::outputoptions options;
    options.input = &in;
    options.others = &c.reads;
    // As gzip keeps them: the input's permission bits and modification time.
    options.keepmode = true;
    options.keeptime = true;
    options.privatefile = c.kind == outputkind::privatefile;
    options.force = c.o.forced;
    options.refuseexisting = true;
    options.folders = &c.folders;
    // A sealed file's plaintext is made only once its header has passed.
    options.createlater = c.kind == outputkind::plaintext;
    return openoutput(out, path, options);
}

// Outputs written whole and not yet committed: a few are committed
// together, their writeback started as each was done, so that one commit
// of the filesystem's journal covers the data of many and each sync finds
// its data on its way. Each with the line that names it ("a -> a.kz").
constexpr std::size_t pendingmost = 32;
struct pendingoutput {
    std::unique_ptr<host::outputfile> file;
    std::string line;
};
using pendingoutputs = std::vector<pendingoutput>;

// One file's job, from input to output, which is added to pending: ok, or
// the failure as one line that names the file. Nothing of the output is
// left on failure.
host::status runonefile(const filejobs &c, const std::string &input, const std::string &output,
                        pendingoutputs &pending) {
    host::inputfile in;
    if (host::status s = openinput(in, input); !s) return s;
    auto out = std::make_unique<host::outputfile>();
    if (host::status s = openfileoutput(*out, c, in, output); !s) return s;
    host::status s = c.job(c.m.process.cipher(), in, *out, c.pool, c.shown.function());
    if (!s) {
        out->abandon();
        s.message = input + ": " + s.message;
        return s;
    }
    out->startflush();
    pending.push_back({std::move(out), input + " -> " + output});
    return {};
}

// Commits every pending output, each synced before it is named; the worst
// exit status of their failures, each reported in the order of the files.
// The data of all are synced at once on the pool's threads, so that the
// filesystem commits many in one go (one sync after another waited for a
// journal commit each), then each is named in turn.
// Each output committed is named on standard error when told is set.
int commitpending(pendingoutputs &pending, progress &shown, host::workerpool &pool, bool told) {
    std::vector<host::status> synced(pending.size());
    pool.run(pending.size(), [&](std::size_t i) { synced[i] = pending[i].file->syncdata(); });
    int worst = success;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const host::status s = synced[i] ? pending[i].file->commit() : synced[i];
        if (!s || told) shown.finish();
        if (s && told) printnote(pending[i].line);
        worst = std::max(worst, report(s));
    }
    pending.clear();
    return worst;
}

// Fills reads with every file the command reads: the key file, the module,
// the tool and each input to be done (an output name given); an input that
// is the same file as an input before it is reported, and the worst status
// returned, so that the command is refused before anything is written.
int listreads(const loadedmodule &m, const dataoptions &o, const std::vector<std::string> &outputs,
              host::readset &reads) {
    if (!o.keypath.empty() && o.keypath != "-") reads.add(o.keypath, "the key file");
    for (const auto &[path, role] : o.otherreads) reads.add(path, role);
    reads.add(m.path, "the module file");
    reads.add(host::executablepath(), "the tool's own program file");
    int worst = success;
    host::readset inputs;  // the inputs alone, each by its path, to find one given twice
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        if (outputs[i].empty()) continue;
        // An input that is the key file or the module is read like any other.
        reads.add(o.inputs[i], "the input " + o.inputs[i]);
        std::string earlier;
        if (inputs.add(o.inputs[i], o.inputs[i], &earlier)) continue;
        worst = std::max(worst,
                         report(host::failure(
                             host::fault::badinput, host::cause::samefile,
                             "the input " + o.inputs[i] + " is " +
                                 (earlier == o.inputs[i] ? "given twice" : "the same file as the input " + earlier))));
    }
    return worst;
}

// The output of each input from its name, or empty for one that name
// gives none: with several inputs such a one is skipped with a line; alone
// it is refused, and hint says how to do it all the same.
int nameoutputs(const std::vector<std::string> &inputs, outputnamer name, const char *hint,
                std::vector<std::string> &outputs) {
    outputs.assign(inputs.size(), std::string());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string why = name(inputs[i], outputs[i]);
        if (why.empty()) continue;
        if (inputs.size() == 1)
            return report(host::failure(host::fault::badinput, host::cause::usage,
                                        "the input " + inputs[i] + " " + why + ": " + hint));
        printnote("skipping " + inputs[i] + ", which " + why);
    }
    return success;
}

// The bytes of each input, as far as they are known (0 where not).
std::vector<std::uint64_t> measureinputs(const std::vector<std::string> &inputs) {
    std::vector<std::uint64_t> sizes;
    for (const std::string &input : inputs) sizes.push_back(static_cast<std::uint64_t>(std::max(filesize(input), 0LL)));
    return sizes;
}

}  // namespace

int runeachfile(loadedmodule &m, const dataoptions &o, const sealedjob &job, outputkind kind, outputnamer name,
                const char *hint) {
    // A module that fails its trial is one line for the command, before any
    // input is opened.
    if (const int code = report(m.process.verdict()); code != success) return code;
    std::vector<std::string> outputs;
    if (const int code = nameoutputs(o.inputs, name, hint, outputs); code != success) return code;
    host::readset reads;
    if (const int code = listreads(m, o, outputs, reads); code != success) return code;
    // Where a user who redirected standard output may look for them.
    const bool told = !o.quietly && !stdoutisterminal();
    host::workerpool pool(capthreads(o.threadcount));
    host::foldersync folders;
    const std::vector<std::uint64_t> sizes = measureinputs(o.inputs);
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes) total += size;
    progress shown(static_cast<long long>(total), showprogress(o.quietly));
    const filejobs c{m, o, job, kind, pool, reads, folders, shown};
    int worst = success;
    std::uint64_t base = 0;
    pendingoutputs pending;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        shown.countfiles(i, o.inputs.size(), base);
        base += sizes[i];
        if (outputs[i].empty()) continue;
        const host::status s = runonefile(c, o.inputs[i], outputs[i], pending);
        if (!s) shown.finish();
        worst = std::max(worst, report(s));
        if (pending.size() == pendingmost) worst = std::max(worst, commitpending(pending, shown, pool, told));
    }
    // The module's process ends while the last outputs are synced.
    m.process.release();
    worst = std::max(worst, commitpending(pending, shown, pool, told));
    shown.finish();
    // The new names last through a crash once their folders are synced.
    return std::max(worst, report(folders.sync()));
}

}  // namespace kuznechik::tool
