// The ways into a sealed file from the command line, read once per command:
// key files, a passphrase from a file or the terminal, and the counts.
#include "tool/ways.h"

#include <cstdio>
#include <cstring>

#include "tool/messages.h"
#include "tool/system.h"

namespace kuznechik::tool {

namespace {

// A key file's path as readdataoptions checks --key-file's.
host::status checkkeypath(const std::string &path) {
    if (path.empty()) return usageerror("--key-file needs a value: FILE");
    if (path.size() >= 32 && longesthexrun(path) == path.size())
        return usageerror(
            "--key-file takes the path of a key file, not a key: keys are read from files only "
            "(for a file of that name, write ./ before it)");
    return {};
}

host::status readkeypaths(waysoptions &w, dataoptions &o, bool sealing) {
    w.keypaths.clear();
    if (w.keyfiles->count() > 0) w.keypaths = w.keyfiles->results();
    if (w.keypaths.empty() && w.keyfiles->count() > 0) w.keypaths.push_back("");
    std::size_t standard = 0;
    for (const std::string &path : w.keypaths) {
        if (host::status s = checkkeypath(path); !s) return s;
        if (path == "-") ++standard;
        else o.otherreads.push_back({path, "the key file"});
    }
    if (sealing && w.keypaths.size() > host::maximumkeyfiles)
        return usageerror("seal takes at most 16 key files, got " + std::to_string(w.keypaths.size()));
    if (standard > 1) return usageerror("only one key file can be standard input (-)");
    if (standard == 1 && o.inpath == "-" && o.inputs.empty()) return usageerror("with --key-file -, give the data with --in FILE");
    return {};
}

// A passphrase's derivation takes a second or more: on a terminal, a line
// says so from the moment the passphrase is given until the records start,
// or the job ends.
class derivationnotice {
public:
    explicit derivationnotice(bool allowed) : allowed(allowed) {}
    derivationnotice(const derivationnotice &) = delete;
    derivationnotice &operator=(const derivationnotice &) = delete;
    ~derivationnotice() { clear(); }

    void show() {
        if (allowed && !shown) writestderr(text);
        shown = allowed;
    }

    host::progressfunction wrap(const host::progressfunction &progress) {
        return [this, progress](std::uint64_t done) {
            clear();
            if (progress) progress(done);
        };
    }

    void clear() {
        if (shown) writestderr("\r" + std::string(std::strlen(text), ' ') + "\r");
        shown = false;
    }

private:
    static constexpr const char *text = "kuznechikhost: deriving the key from the passphrase...";
    bool allowed;
    bool shown = false;
};

// The job's output, which clears the notice before its first byte, so that
// plaintext going to the same terminal never follows the notice's text.
class clearingsink final : public host::sink {
public:
    clearingsink(host::sink &out, derivationnotice &notice) : out(out), notice(notice) {}
    host::status write(const std::uint8_t *data, std::size_t length) override {
        notice.clear();
        return out.write(data, length);
    }

private:
    host::sink &out;
    derivationnotice &notice;
};

}  // namespace

const char *const waysfooter =
    "A file sealed with one key file is version 1, which 1.2.0 opens too; with 2 to 16 key files (-k each) "
    "or a passphrase it is version 2, which opens with any one of its key files, or with its passphrase and "
    "nothing else. A passphrase is asked for on the terminal without echo (-p), or read from the first line of "
    "--passphrase-file FILE; never from the command line or the environment. PBKDF2 is not memory-hard: a "
    "passphrase is as strong as it is long and unpredictable.";

void addwaysoptions(CLI::App &app, waysoptions &w, bool sealing) {
    w.keyfiles = addvalue(app, "-k,--key-file", "FILE",
                          sealing ? "A key file, or - for standard input; up to 16 times, for a file that any of "
                                    "them opens"
                                  : "A key file, or - for standard input; as many times as there are keys to try");
    w.asking = addflag(app, "-p,--passphrase",
                       sealing ? "Seal with a passphrase asked for on the terminal, twice"
                               : "Ask for the passphrase on the terminal (the default for a passphrase file)");
    w.passphrasefile = addvalue(app, "--passphrase-file", "FILE", "The passphrase: the first line of FILE");
    if (sealing)
        w.iterations = addvalue(app, "--iterations", "N",
                                "The passphrase's PBKDF2 iterations, 1000 to 4194304 (default 200000)");
    else
        w.iterationlimit = addvalue(app, "--max-iterations", "N",
                                    "The most passphrase iterations a file may ask for, raised from 4194304 up "
                                    "to 67108864");
}

host::status readwaysoptions(waysoptions &w, dataoptions &o, bool sealing) {
    host::status s = readkeypaths(w, o, sealing);
    if (s) s = readtext(w.passphrasefile, w.passphrasepath);
    if (!s) return s;
    w.ask = given(w.asking);
    const bool phrase = w.ask || !w.passphrasepath.empty();
    if (!w.passphrasepath.empty() && w.passphrasepath != "-") o.otherreads.push_back({w.passphrasepath, "the passphrase's file"});
    if (w.passphrasepath == "-" && o.inpath == "-" && o.inputs.empty())
        return usageerror("with --passphrase-file -, give the data with --in FILE");
    if (w.ask && !w.passphrasepath.empty()) return usageerror("give -p or --passphrase-file, not both");
    if (phrase && !w.keypaths.empty()) return usageerror("give key files or a passphrase, not both");
    if (sealing && !phrase && w.keypaths.empty())
        return usageerror("seal needs --key-file FILE (1 to 16 of them), -p or --passphrase-file FILE");
    if (sealing && given(w.iterations) && !phrase) return usageerror("--iterations goes with a passphrase");
    if (sealing) return readnumber(w.iterations, host::minimumiterations, host::maximumiterations, w.iterationcount);
    return readnumber(w.iterationlimit, host::maximumiterations, host::boundingiterations, w.iterationlimitcount);
}

// open's keyring: the keys read before, the passphrase read from its file
// before or asked of the terminal now, once a command; nothing given
// offers the passphrase, to be asked for.
class waysinhand::openingring final : public host::keyring {
public:
    openingring(waysinhand &hand, derivationnotice &notice) : hand(hand), notice(notice) {}

    bool offers(host::waykind kind) const override {
        switch (kind) {
            case host::waykind::keyfile:
                return !hand.keys.empty();
            case host::waykind::passphrase:
                return hand.keys.empty();
            case host::waykind::identity:
                return false;
        }
        return false;
    }
    host::status givekeys(std::vector<const std::uint8_t *> &given) override {
        given.clear();
        for (const auto &key : hand.keys) given.push_back(key.data());
        return {};
    }
    host::status givepassphrase(const host::passphrase *&given) override {
        given = nullptr;
        if (!hand.phrase.held() && hand.asked) return hand.answer;
        if (!hand.phrase.held()) {
            hand.asked = true;
            hand.answer = askpassphrase(false, hand.phrase);
            if (!hand.answer) return hand.answer;
        }
        given = &hand.phrase;
        notice.show();
        return {};
    }
    std::uint32_t iterationlimit() const override { return hand.options.iterationlimitcount; }

private:
    waysinhand &hand;
    derivationnotice &notice;
};

waysinhand::~waysinhand() {
    for (auto &key : keys) host::wipe(key.data(), key.size());
}

host::status waysinhand::readbefore(bool sealing) {
    keys.reserve(options.keypaths.size());  // never moved, so never copied
    for (const std::string &path : options.keypaths) {
        keys.emplace_back();
        if (host::status s = readkey(path, keys.back().data()); !s) return s;
    }
    if (!options.passphrasepath.empty()) return readpassphrasefile();
    if (sealing && options.ask) return askpassphrase(true, phrase);
    return {};
}

host::status waysinhand::readpassphrasefile() {
    const std::string &path = options.passphrasepath;
    host::inputfile file;
    host::status s = openinput(file, path);
    secretline line;
    std::size_t got = 0;
    if (s) s = file.read(line.bytes, secretline::capacity, got);
    if (!s) return s;
    // As for a key file: others who can read it have the passphrase.
    if (const int mode = permissionbits(path); mode >= 0 && (mode & 044) != 0) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
        printwarning(path + " can be read by others than its owner (mode " + octal + "); chmod 600 " + path);
    }
    const std::string name = "the passphrase in " + (path == "-" ? std::string("standard input") : path);
    return phrase.assign(line.bytes, host::measurepassphraseline(line.bytes, got), name);
}

host::waysin waysinhand::makeways() const {
    host::waysin ways;
    for (const auto &key : keys) ways.keys.push_back(key.data());
    if (phrase.held()) ways.phrase = &phrase;
    ways.iterations = options.iterationcount;
    ways.iterationlimit = options.iterationlimitcount;
    return ways;
}

sealedjob waysinhand::makesealjob() {
    return [this](const host::blockcipher &cipher, host::source &in, host::sink &out, host::workerpool &pool,
                  const host::progressfunction &progress) {
        derivationnotice notice(!quiet && stderristerminal());
        if (phrase.held()) notice.show();
        clearingsink cleared(out, notice);
        return host::seal(cipher, makeways(), in, cleared, pool, notice.wrap(progress));
    };
}

sealedjob waysinhand::makeopenjob() {
    return [this](const host::blockcipher &cipher, host::source &in, host::sink &out, host::workerpool &pool,
                  const host::progressfunction &progress) {
        derivationnotice notice(!quiet && stderristerminal());
        clearingsink cleared(out, notice);
        openingring ring(*this, notice);
        host::status s = host::opensealed(cipher, ring, in, cleared, pool, notice.wrap(progress));
        // Nothing given is a passphrase asked for: a file of key files says
        // how to give one.
        if (s.reason == host::cause::wrongway && nothinggiven())
            return usageerror("this file is sealed with key files: give one with --key-file FILE");
        if (s.reason == host::cause::iterationlimit)
            s.message += " (give --max-iterations N to raise it, up to 67108864)";
        return s;
    };
}

}  // namespace kuznechik::tool
