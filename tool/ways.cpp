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
    // The empty value may come from orderways, which stores "" for a -k that has no value left, so
    // the missing value is refused here.
    if (path.empty()) return usageerror("--key-file needs a value: FILE");
    // Refuses a path of 32 or more characters that is one run of hex digits from end to end, such
    // as 64 digits pasted as the value. With ./ before it, the same name is longer than its run
    // and passes.
    if (path.size() >= 32 && longesthexrun(path) == path.size())
        return usageerror(
            "--key-file takes the path of a key file, not a key: keys are read from files only "
            "(for a file of that name, write ./ before it)");
    return {};
}

// Every -k, -r and -R in the order given: the parse's order of options,
// each occurrence taking the next of its option's values.
void orderways(waysoptions &w) {
    // Cleared first, so that a second call rebuilds the list and doesn't add to it.
    w.order.clear();
    // keyfiles is used without a null test, so addwaysoptions must have run; the two options
    // tested below stay null for open.
    std::vector<std::string> keys = w.keyfiles->results(), recipients, files;
    if (w.recipients != nullptr) recipients = w.recipients->results();
    if (w.recipientfiles != nullptr) files = w.recipientfiles->results();
    std::size_t nextkey = 0, nextrecipient = 0, nextfile = 0;
    // parse_order names an option once per occurrence but carries no values, so a counter for each
    // option pairs them up. For -r A -k B -r C the loop meets recipients, keyfiles, recipients and
    // stores A, B, C with their kinds; other options match no branch and are passed over.
    for (const CLI::Option *given : w.app->parse_order()) {
        if (given == w.keyfiles)
            w.order.push_back({wayargument::kind::keyfile, nextkey < keys.size() ? keys[nextkey++] : ""});
        else if (given == w.recipients && nextrecipient < recipients.size())
            w.order.push_back({wayargument::kind::recipient, recipients[nextrecipient++]});
        else if (given == w.recipientfiles && nextfile < files.size())
            w.order.push_back({wayargument::kind::recipientsfile, files[nextfile++]});
    }
}

// Fills w.order and w.keypaths and adds the named files to o.otherreads. It works on the paths
// alone and opens no file, so a wrong combination is refused before any secret is read.
host::status readkeypaths(waysoptions &w, dataoptions &o, bool sealing) {
    w.keypaths.clear();
    orderways(w);
    for (const wayargument &way : w.order)
        if (way.of == wayargument::kind::keyfile) w.keypaths.push_back(way.value);
    for (const wayargument &way : w.order) {
        if (way.of == wayargument::kind::recipientsfile && way.value.empty())
            return usageerror("-R needs a value: FILE");
        // A "-" is standard input and not a file that an output could overwrite, so it isn't
        // listed; the key files below are treated alike.
        if (way.of == wayargument::kind::recipientsfile && way.value != "-")
            o.otherreads.push_back({way.value, "the recipients file"});
    }
    // Counts each "-" among key files and recipients files together, because standard input can be
    // read through just once.
    std::size_t standard = 0;
    for (const std::string &path : w.keypaths) {
        if (host::status s = checkkeypath(path); !s) return s;
        if (path == "-") ++standard;
        else o.otherreads.push_back({path, "the key file"});
    }
    // An early refusal on -k alone. Public keys can't be counted yet, since one -R file may hold
    // many, so readbefore checks the sum again.
    if (sealing && w.keypaths.size() > host::maximumkeyfiles)
        return usageerror("seal takes at most 16 key files, got " + std::to_string(w.keypaths.size()));
    for (const wayargument &way : w.order)
        if (way.of == wayargument::kind::recipientsfile && way.value == "-") ++standard;
    if (standard > 1) return usageerror("only one key file or recipients file can be standard input (-)");
    // Here the data would come from standard input too, and the key or the recipients would use up
    // the same stream.
    if (standard == 1 && o.inpath == "-" && o.inputs.empty()) return usageerror("with --key-file -, give the data with --in FILE");
    return {};
}

// A passphrase's derivation takes a second or more: on a terminal, a line
// says so from the moment the passphrase is given until the records start,
// or the job ends.
class derivationnotice {
public:
    // The jobs pass allowed as false under quiet or when stderr is no terminal; show and clear
    // then write nothing.
    explicit derivationnotice(bool allowed) : allowed(allowed) {}
    derivationnotice(const derivationnotice &) = delete;
    derivationnotice &operator=(const derivationnotice &) = delete;
    // Covers the job that ends before any output or progress, for instance on a failure during the
    // derivation.
    ~derivationnotice() { clear(); }

    void show() {
        // The shown flag makes repeated calls write the text once, until clear resets it.
        if (allowed && !shown) writestderr(text);
        shown = allowed;
    }

    // The returned function keeps a copy of progress but a bare pointer to this notice, so the
    // notice must outlive it. An empty progress is accepted: the call then just clears the notice.
    host::progressfunction wrap(const host::progressfunction &progress) {
        return [this, progress](std::uint64_t done) {
            clear();
            if (progress) progress(done);
        };
    }

    void clear() {
        // Returns to the line's start, overwrites the text with as many spaces, and returns again,
        // so that whatever is written next begins at the first column.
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
    // Both are held by reference, so the wrapped sink and the notice must outlive this object.
    clearingsink(host::sink &out, derivationnotice &notice) : out(out), notice(notice) {}
    host::status write(const std::uint8_t *data, std::size_t length) override {
        // Runs at each write, but after the first one shown is false and the call does nothing.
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
    "and public keys (-r kzpub..., or -R FILE of them, each in the order given), or a passphrase, it is version "
    "2, which opens with any one of its key files or the identity of any one of its public keys, or with its "
    "passphrase and nothing else. kuznechikhost keygen --identity makes an identity; publickey prints its "
    "public key, which anyone may seal to. A passphrase is asked for on the terminal without echo (-p), or read from the first line of "
    "--passphrase-file FILE; never from the command line or the environment. PBKDF2 is not memory-hard: a "
    "passphrase is as strong as it is long and unpredictable.";

void addwaysoptions(CLI::App &app, waysoptions &w, bool sealing) {
    // Kept for orderways, which needs the app's parse order after the command line has been
    // parsed; the app must therefore outlive that call.
    w.app = &app;
    w.keyfiles = addvalue(app, "-k,--key-file", "FILE",
                          sealing ? "A key file, or - for standard input; with -r and -R up to 16 in all, for a "
                                    "file that any of them opens"
                                  : "A key file or an identity file, or - for standard input; as many times as "
                                    "there are to try");
    // For open these two pointers stay null, and orderways takes that as no values given.
    if (sealing) {
        w.recipients = addvalue(app, "-r,--recipient", "KEY",
                                "Seal to a public key (kzpub and 128 hex digits), which its identity opens");
        w.recipientfiles = addvalue(app, "-R,--recipients-file", "FILE",
                                    "Seal to each public key of FILE (kzpub lines, # comments, or one PEM public key)");
    }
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

// Call it after the parse, with the same sealing value that addwaysoptions got, since that value
// decides which option pointers are set. Key paths are checked first, then the passphrase options,
// then the combinations.
host::status readwaysoptions(waysoptions &w, dataoptions &o, bool sealing) {
    host::status s = readkeypaths(w, o, sealing);
    if (s) s = readtext(w.passphrasefile, w.passphrasepath);
    if (!s) return s;
    w.ask = given(w.asking);
    const bool phrase = w.ask || !w.passphrasepath.empty();
    if (!w.passphrasepath.empty() && w.passphrasepath != "-") o.otherreads.push_back({w.passphrasepath, "the passphrase's file"});
    // A passphrase and a key or recipients file both on standard input need no test here: the
    // refusals below rule out that mix altogether.
    if (w.passphrasepath == "-" && o.inpath == "-" && o.inputs.empty())
        return usageerror("with --passphrase-file -, give the data with --in FILE");
    if (w.ask && !w.passphrasepath.empty()) return usageerror("give -p or --passphrase-file, not both");
    // keypaths has one entry for each -k in order, so a longer order means at least one -r or -R.
    // For -k a -r X the sizes are 2 and 1; for open they are equal.
    const bool recipients = w.order.size() > w.keypaths.size();
    if (phrase && recipients) return usageerror("give public keys or a passphrase, not both");
    if (phrase && !w.keypaths.empty()) return usageerror("give key files or a passphrase, not both");
    // For open, giving nothing is allowed: openingring then offers a passphrase and asks for it
    // when a file needs one.
    if (sealing && !phrase && w.order.empty())
        return usageerror("seal needs --key-file FILE (1 to 16 of them), -r KEY, -R FILE, -p or --passphrase-file FILE");
    // sealing is tested first because w.iterations is null for open.
    if (sealing && given(w.iterations) && !phrase) return usageerror("--iterations goes with a passphrase");
    if (sealing) return readnumber(w.iterations, host::minimumiterations, host::maximumiterations, w.iterationcount);
    // The lower bound is the normal maximum, so the option can raise the limit but not lower it.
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
                // Doesn't look at the phrase itself: readwaysoptions refuses keys together with a
                // passphrase, so having neither keys nor identities means it was given or can be
                // asked for.
                return hand.keys.empty() && hand.identities.empty();
            case host::waykind::identity:
                return !hand.identities.empty();
        }
        return false;
    }
    host::status givekeys(std::vector<const std::uint8_t *> &given) override {
        given.clear();
        // Hands out pointers into hand.keys, not copies; they hold as long as that vector is left
        // unchanged.
        for (const auto &key : hand.keys) given.push_back(key.data());
        return {};
    }
    host::status giveidentities(std::vector<const host::identity *> &given) override {
        given.clear();
        for (const auto &one : hand.identities) given.push_back(one.get());
        return {};
    }
    host::status givepassphrase(const host::passphrase *&given) override {
        given = nullptr;
        // An earlier ask was refused. Its saved answer is returned again, so a command over
        // several files doesn't prompt anew for each one.
        if (!hand.phrase.held() && hand.asked) return hand.answer;
        if (!hand.phrase.held()) {
            // The flag and the answer live in the waysinhand, not in this ring, because each run
            // of the open job builds a new ring.
            hand.asked = true;
            hand.answer = askpassphrase(false, hand.phrase);
            if (!hand.answer) return hand.answer;
        }
        given = &hand.phrase;
        // Shown after the prompt is over, so that the notice doesn't mix with it.
        notice.show();
        return {};
    }
    std::uint32_t iterationlimit() const override { return hand.options.iterationlimitcount; }

private:
    waysinhand &hand;
    derivationnotice &notice;
};

waysinhand::~waysinhand() {
    // Wipes the raw key bytes while the array is still alive; the other members are left to their
    // own destructors.
    for (auto &key : keys) host::wipe(key.data(), key.size());
}

// "-r kzpub0123456789ab...": a public key given on the command line, named
// in a refusal by its start.
std::string namerecipient(const std::string &text) {
    // Up to 24 characters are kept whole; a longer text becomes its first 21 and three dots, 24
    // again. A full key of 133 characters thus shows kzpub and 16 digits.
    return "-r " + (text.size() > 24 ? text.substr(0, 21) + "..." : text);
}

// Each key file or public key for sealing adds one entry to order as it joins its own list, so the
// nth entry of a kind belongs to the nth item of that kind's list.
host::status waysinhand::readway(const wayargument &way, bool sealing) {
    if (way.of == wayargument::kind::recipient) {
        host::publickey key;
        if (host::status s = host::parsepublickey(way.value, namerecipient(way.value), key); !s) return s;
        recipients.push_back(key);
        order.push_back(host::waykind::identity);
        return {};
    }
    if (way.of == wayargument::kind::recipientsfile) {
        std::vector<host::publickey> read;
        if (host::status s = host::readrecipientsfile(way.value, read); !s) {
            // Changes the kind of failure alone; reason and message stay as readrecipientsfile
            // gave them.
            if (s.reason == host::cause::notfound || s.reason == host::cause::isfolder) s.kind = host::fault::badinput;
            return s;
        }
        // A file of three keys adds three recipients and, below, three entries to order, at the
        // place where its -R stood.
        recipients.insert(recipients.end(), read.begin(), read.end());
        order.insert(order.end(), read.size(), host::waykind::identity);
        return {};
    }
    // A key file, or for open an identity file, told apart by its form.
    keys.emplace_back();
    // The key is read straight into its final slot in keys, which leaves no local copy to wipe; if
    // the read fails, the slot is still wiped by the destructor.
    auto one = std::make_unique<host::identity>();
    bool isidentity = false;
    std::string warning;
    host::status s = host::readkeyoridentity(way.value, keys.back().data(), *one, isidentity, &warning);
    if (!warning.empty()) printwarning(warning);
    if (s && isidentity) {
        // Gives back the slot taken for a key. Left in place, it would make offers and
        // nothinggiven believe that a key file was given.
        keys.pop_back();
        if (sealing)
            return usageerror((way.value == "-" ? std::string("standard input") : way.value) +
                              " is an identity: seal to its public key with -r or -R "
                              "(kuznechikhost publickey -k FILE prints it)");
        identities.push_back(std::move(one));
        return {};
    }
    // A failed read gets here too; readbefore then returns s before order is used.
    order.push_back(host::waykind::keyfile);
    return s;
}

host::status waysinhand::readbefore(bool sealing) {
    // Each way adds at most one key, so this is room enough. A growing vector would leave key
    // bytes behind in freed storage that the destructor can't reach.
    keys.reserve(options.order.size());  // never moved, so never copied
    for (const wayargument &way : options.order)
        if (host::status s = readway(way, sealing); !s) return s;
    // Now the keys inside recipients files count as well: two -k and an -R file of 15 keys make 17
    // and are refused.
    if (sealing && order.size() > host::maximumkeyfiles)
        return usageerror("seal takes at most 16 key files and public keys, got " + std::to_string(order.size()));
    // Compares each pair once, at most 120 pairs for 16 keys. The numbers in the message count
    // public keys from 1 across -r and -R, leaving key files out. For open the list is empty.
    for (std::size_t a = 0; a < recipients.size(); ++a)
        for (std::size_t b = a + 1; b < recipients.size(); ++b)
            if (std::memcmp(recipients[a].bytes, recipients[b].bytes, 64) == 0)
                return usageerror("the same public key is given twice (public keys " + std::to_string(a + 1) +
                                  " and " + std::to_string(b + 1) + ")");
    if (!options.passphrasepath.empty()) return readpassphrasefile();
    // For open, -p isn't acted on here: openingring asks later, if a file's header calls for the
    // passphrase.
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
    // One test for both steps: when opening failed, the read was skipped and s still holds that
    // failure.
    if (!s) return s;
    // As for a key file: others who can read it have the passphrase.
    if (const int mode = permissionbits(path); mode >= 0 && (mode & 044) != 0) {
        // Reached when the group or others may read the file: 0640 & 044 is 040 and warns, 0600 &
        // 044 is 0 and doesn't. A negative mode skips the test. The command goes on after the
        // warning.
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
        printwarning(path + " can be read by others than its owner (mode " + octal + "); chmod 600 " + path);
    }
    const std::string name = "the passphrase in " + (path == "-" ? std::string("standard input") : path);
    // The buffer may hold more than the first line, so the length passed on is the measured one
    // and not got.
    return phrase.assign(line.bytes, host::measurepassphraseline(line.bytes, got), name);
}

// The result points into this object's members, so it must not outlive them or a change to the
// vectors. For -k a -r X -k b, keys holds a and b, recipients holds X, and order reads keyfile,
// identity, keyfile.
host::waysin waysinhand::makeways() const {
    host::waysin ways;
    for (const auto &key : keys) ways.keys.push_back(key.data());
    for (const auto &key : recipients) ways.recipients.push_back(&key);
    ways.order = order;
    for (const auto &one : identities) ways.identities.push_back(one.get());
    if (phrase.held()) ways.phrase = &phrase;
    ways.iterations = options.iterationcount;
    ways.iterationlimit = options.iterationlimitcount;
    return ways;
}

sealedjob waysinhand::makesealjob() {
    // The job captures this, so the waysinhand must outlive it. Each run makes its own notice,
    // while the secrets are shared by all runs.
    return [this](const host::blockcipher &cipher, host::source &in, host::sink &out, host::workerpool &pool,
                  const host::progressfunction &progress) {
        derivationnotice notice(!quiet && stderristerminal());
        // When sealing, the passphrase is already in hand, so the notice can start at once; open
        // has to wait for givepassphrase.
        if (phrase.held()) notice.show();
        // Declared after notice and so destroyed before it, which keeps the reference inside it
        // valid.
        clearingsink cleared(out, notice);
        return host::seal(cipher, makeways(), in, cleared, pool, notice.wrap(progress));
    };
}

sealedjob waysinhand::makeopenjob() {
    return [this](const host::blockcipher &cipher, host::source &in, host::sink &out, host::workerpool &pool,
                  const host::progressfunction &progress) {
        derivationnotice notice(!quiet && stderristerminal());
        clearingsink cleared(out, notice);
        // Built for one run, but it reads and updates this object, which is how a passphrase typed
        // for one file serves the next.
        openingring ring(*this, notice);
        host::status s = host::opensealed(cipher, ring, in, cleared, pool, notice.wrap(progress));
        // Nothing given is a passphrase asked for: a file of key files says
        // how to give one.
        if (s.reason == host::cause::wrongway && nothinggiven())
            return usageerror("this file is sealed with key files or to public keys: give a key file or an identity with --key-file FILE");
        // Adds the hint to the library's message and leaves the status otherwise as it came.
        if (s.reason == host::cause::iterationlimit)
            s.message += " (give --max-iterations N to raise it, up to 67108864)";
        return s;
    };
}

}  // namespace kuznechik::tool
