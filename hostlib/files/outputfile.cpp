// Output files, the one policy on every system, over the steps of
// outputsystem.h. A regular file is written to a temporary beside it that
// replaces it only once synced; a device, a pipe and a descriptor named as
// a path are written directly; no output may be a file the job reads or,
// unless forced, a file its owner protected from writing.
#include <cerrno>
#include <utility>
#include <vector>

#include "hostlib/files/outputsystem.h"
#include "hostlib/system/guard.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

struct outputfile::state {
    nativehandle handle = nohandle;  // where the bytes go
    bool owned = false;              // whether handle is closed here (not a descriptor of the caller's)
    bool direct = false;             // a stream, written to directly
    bool synced = false;             // syncdata synced the temporary
    bool injob = false;              // beginjob has been called, endjob not yet
    bool committed = false;
    bool later = false;              // open makes no temporary: the first write or commit does
    bool pending = false;            // the temporary is still to be made
    outputplace place;
    unsigned long long written = 0;  // bytes written to a temporary
    unsigned long long flushed = 0;  // of them, handed to the disk already
    foldersync *folders = nullptr;   // where the folder's sync is put off to, if anywhere
};

namespace {

// Bytes written to a temporary before they are handed to the disk.
constexpr unsigned long long flushstep = 8ull << 20;

// The identities of the files the job reads, those that exist.
std::vector<knownfile> identifyreads(const outputoptions &options) {
    std::vector<knownfile> known;
    if (options.input != nullptr && options.input->handle() != -1)
        known.push_back({identifyhandle(handleofinput(*options.input)), "the input file"});
    for (const jobfile &f : options.reads)
        if (!f.path.empty()) known.push_back({identifypath(f.path), f.role});
    return known;
}

// badinput when identity is one of the files the job reads, those of known
// and of others.
status refusereads(const fileidentity &identity, const std::vector<knownfile> &known, const std::string &what,
                   const readset *others = nullptr) {
    for (const knownfile &k : known)
        if (sameidentity(identity, k.identity))
            return failure(fault::badinput, cause::samefile, what + " names " + k.role);
    if (others != nullptr)
        for (const knownfile &k : others->s->files)
            if (sameidentity(identity, k.identity))
                return failure(fault::badinput, cause::samefile, what + " names " + k.role);
    return {};
}

// A descriptor the caller holds (standard output, or one named as a path):
// written directly, never closed here.
status usedescriptor(outputfile::state &s, nativehandle handle, int number, const std::vector<knownfile> &known,
                     const std::string &what) {
    if (handle == nohandle || (number >= 0 && wasclosed(number)))
        return failure(fault::systemerror, cause::streamclosed,
                       s.place.shown == "standard output"
                           ? "standard output is closed"
                           : "cannot write " + s.place.shown + ": the descriptor is closed");
    if (status result = refusereads(identifyhandle(handle), known, what); !result) return result;
    s.handle = handle;
    s.direct = true;
    return {};
}

status openpath(outputfile::state &s, const std::string &path, const std::vector<knownfile> &known,
                const readset *others) {
    outputfacts facts;
    if (status result = findoutput(path, s.place, facts); !result) return result;
    const std::string what = "the output " + path;
    if (status result = refusereads(facts.identity, known, what, others); !result) return result;
    if (facts.kind != targetkind::missing && s.place.refuseexisting)
        return failure(fault::badinput, cause::exists, what + " exists");
    if (facts.kind == targetkind::folder)
        return failure(fault::badinput, cause::isfolder, "cannot write " + path + ": " + errortext(EISDIR));
    if (facts.kind == targetkind::stream) {
        bool regular = false;
        if (status result = openstream(s.place, s.handle, regular); !result || !regular) {
            s.owned = s.direct = result.ok();
            return result;
        }
    }
    if (facts.kind == targetkind::regular && facts.writeprotected && !s.place.force)
        return failure(fault::badinput, cause::writeprotected, what + " is write-protected");
    if (s.later) return s.pending = true, status{};
    const status result = createtemporary(s.place, s.handle);
    s.owned = result.ok();
    return result;
}

status openany(outputfile::state &s, const std::string &path, const outputoptions &options) {
    const std::vector<knownfile> known = identifyreads(options);
    if (path == "-") return usedescriptor(s, standardoutput(), 1, known, "standard output");
    const nativehandle named = namedescriptor(path);
    if (named != nohandle) return usedescriptor(s, named, static_cast<int>(named), known, "the output " + path);
    return openpath(s, path, known, options.others);
}

// Folders held at once at most, so that a command over files in many
// folders stays far from the limit on open descriptors.
constexpr std::size_t heldmost = 256;

// Syncs every folder held and closes it: the first failure.
status syncheld(foldersync::state &f) {
    status first;
    for (const heldfolder &h : f.held) {
        const status result = syncheldfolder(h.folder, h.shown);
        closehandle(h.folder);
        if (first && !result) first = result;
    }
    f.held.clear();
    return first;
}

// Hands place's folder to f, once per folder; syncs it at once when it
// cannot be held.
status deferfoldersync(foldersync &f, const outputplace &place) {
    const nativehandle folder = holdfolder(place);
    if (folder == nohandle) return syncfolder(place);
    const fileidentity identity = identifyhandle(folder);
    for (const heldfolder &h : f.s->held) {
        if (!sameidentity(identity, h.identity)) continue;
        closehandle(folder);
        return {};
    }
    status result;
    if (f.s->held.size() == heldmost) result = syncheld(*f.s);
    f.s->held.push_back({identity, folder, place.shown});
    return result;
}

}  // namespace

std::string leftovername(const std::string &name) {
    // FNV-1a: the name need only differ from other outputs' in one folder.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    std::uint8_t bytes[6];
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(hash >> (8 * i));
    return ".kz" + formathex(bytes, sizeof bytes) + ".tmp";
}

readset::readset() : s(std::make_unique<state>()) {}

readset::~readset() = default;

bool readset::add(const std::string &path, const std::string &role, std::string *earlier) {
    const fileidentity identity = identifypath(path);
    if (!identity.known) return true;
    for (const knownfile &k : s->files) {
        if (!sameidentity(identity, k.identity)) continue;
        if (earlier != nullptr) *earlier = k.role;
        return false;
    }
    s->files.push_back({identity, role});
    return true;
}

foldersync::foldersync() : s(std::make_unique<state>()) {}

foldersync::~foldersync() {
    for (const heldfolder &h : s->held) closehandle(h.folder);
}

status foldersync::sync() { return syncheld(*s); }

outputfile::outputfile() : s(std::make_unique<state>()) {}

outputfile::~outputfile() {
    if (!s->committed) abandon();
}

status outputfile::open(const std::string &path, const inputfile *input, bool privatefile) {
    outputoptions options;
    options.input = input;
    options.privatefile = privatefile;
    return open(path, options);
}

status outputfile::open(const std::string &path, const outputoptions &options) {
    abandon();
    s = std::make_unique<state>();
    s->place.shown = path == "-" ? "standard output" : path;
    s->place.privatefile = options.privatefile;
    if ((options.keepmode || options.keeptime) && options.input != nullptr && options.input->handle() != -1) {
        const sourcefacts source = describesource(handleofinput(*options.input));
        if (source.regular && options.keepmode) s->place.newmode = static_cast<int>(source.mode);
        s->place.keeptime = source.regular && options.keeptime;
        s->place.source = source;
    }
    s->place.force = options.force;
    s->place.refuseexisting = options.refuseexisting && !options.force;
    s->folders = options.folders;
    s->later = options.createlater;
    const status result = openany(*s, path, options);
    if (!result) {
        abandon();
        return result;
    }
    beginjob();
    s->injob = true;
    return {};
}

status outputfile::maketemporary() {
    if (!s->pending) return {};
    s->pending = false;
    const status result = createtemporary(s->place, s->handle);
    s->owned = result.ok();
    if (!result) abandon();
    return result;
}

status outputfile::write(const std::uint8_t *data, std::size_t length) {
    if (status result = maketemporary(); !result) return result;
    if (s->handle == nohandle)
        return failure(fault::systemerror, cause::systemfailed,
                       "cannot write " + s->place.shown + ": " + errortext(EBADF));
    if (status result = writehandle(s->handle, data, length, s->place.shown); !result) {
        abandon();
        return result;
    }
    if (!s->direct) {
        s->written += length;
        if (s->written - s->flushed >= flushstep) {
            startwriteback(s->handle, s->flushed, s->written - s->flushed);
            s->flushed = s->written;
        }
    }
    return {};
}

status outputfile::commit() {
    if (s->committed) return {};
    if (status result = maketemporary(); !result) return result;
    if (s->handle == nohandle)
        return failure(fault::systemerror, cause::systemfailed,
                       "cannot write " + s->place.shown + ": " + errortext(EBADF));
    // The data on disk, then its name, then the name on disk.
    status result;
    if (!s->direct && !s->synced) result = synctemporary(s->place, s->handle);
    if (result && !s->direct) result = placetemporary(s->place, s->handle);
    if (result && !s->direct && s->folders != nullptr) result = deferfoldersync(*s->folders, s->place);
    if (result && !s->direct && s->folders == nullptr) {
        result = syncfolder(s->place);
        // A new file is no output while its name may not last: it goes. A
        // replaced one cannot give the old file back, and stays, whole.
        if (!result && !s->place.replaced) unnameoutput(s->place);
    }
    if (s->owned && s->handle != nohandle) {
        const nativehandle handle = std::exchange(s->handle, nohandle);
        if (!closehandle(handle) && result && s->direct) result = failsystem("cannot write", s->place.shown);
    }
    abandon();  // closes the folder and ends the job; a temporary left by a failure goes
    if (!result) return result;
    s->committed = true;
    return {};
}

status outputfile::syncdata() {
    if (s->committed || s->direct || s->synced) return {};
    status result = maketemporary();
    if (result && s->handle == nohandle)
        result = failure(fault::systemerror, cause::systemfailed,
                         "cannot write " + s->place.shown + ": " + errortext(EBADF));
    if (result) result = synctemporary(s->place, s->handle);
    if (!result) abandon();
    s->synced = result.ok();
    return result;
}

void outputfile::startflush() {
    if (s->direct || s->handle == nohandle || s->written == s->flushed) return;
    startwriteback(s->handle, s->flushed, s->written - s->flushed);
    s->flushed = s->written;
}

void outputfile::abandon() {
    s->pending = false;
    if (s->owned && s->handle != nohandle) closehandle(s->handle);
    s->handle = nohandle;
    s->owned = false;
    removetemporary(s->place);
    if (s->injob) endjob();
    s->injob = false;
}

bool outputfile::streaming() const { return s->direct; }

bool outputfile::terminal() const { return s->direct && s->handle != nohandle && isterminal(s->handle); }

}  // namespace kuznechik::host
