// A module tried in a child process, where a crash, a hang or an exit
// costs nothing: the steps the child takes, and what the parent makes of
// how it ended. The system parts are in trial_linux.cpp and
// trial_windows.cpp.
#include "hostlib/module/trial.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <kuznechik/host/module.h>

#include "hostlib/module/example.h"
#include "hostlib/module/loader.h"
#include "hostlib/module/process.h"

namespace kuznechik::host {

namespace {

// The steps, each with its letter in the report and how a verdict names it.
struct step {
    char letter;
    const char *during;  // "the module crashed ..." / "ended the process ..."
};

// The letters must match those passed to reportstep, since stepof finds a step by its letter
// alone; the order of the entries doesn't matter. A letter without an entry here is passed over
// when a verdict is worded.
constexpr step steps[] = {
    {'L', "while loading"},      {'N', "in getciphername"}, {'B', "in getblocksize"}, {'K', "in getkeysize"},
    {'S', "in setup"},           {'C', "in crypt"},         {'D', "in decrypt"},      {'U', "while unloading"},
    {trialstarted, "before loading"},
};

// A few blocks to encrypt and decrypt: the example's plaintext, its
// ciphertext and the first half of its key.
constexpr const char *trialblocks[] = {example::plaintext, example::ciphertext, "8899aabbccddeeff0011223344556677"};

// The record the letters go to, when one is set.
steprecord *steprecordset = nullptr;

// The six exports, in the order they are bound.
constexpr const char *exportnames[] = {"setup", "crypt", "decrypt", "getblocksize", "getkeysize", "getciphername"};

// The text the child sends with a refusal: printable bytes, one line.
std::string printable(const std::string &text, std::size_t most) {
    // Without a line break find gives npos, so the minimum is most. With one, "ab\ncd" is cut to
    // "ab".
    std::string shown = text.substr(0, std::min(text.find('\n'), most));
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return shown;
}

// Loads the module from file (nofile: from path) and binds its exports,
// each the module's own; false with the refusal's reason and detail.
bool loadforthetrial(const std::string &path, std::intptr_t file, module &m, char &reason, std::string &detail) {
    std::string error;
    // Without a handed-over file the function opens, checks and releases one itself. A file the
    // caller passed in stays the caller's to close.
    if (file == nofile) {
        status checked;
        file = holdcheckedmodule(path, checked);
        if (file == nofile) return reason = refusedload, detail = checked.message, false;
        void *handle = openheldlibrary(path, file, error);
        // Released before the result is looked at, so that a failed load gives the file back as
        // well.
        releasemodulefile(file);
        if (handle == nullptr) return reason = refusedload, detail = error, false;
        m.handle = handle;
    } else {
        m.handle = openheldlibrary(path, file, error);
        if (m.handle == nullptr) return reason = refusedload, detail = error, false;
    }
    for (const char *name : exportnames) {
        void *address = findsymbol(m.handle, name);
        // A lookup by name can also yield an address in another library, such as one the module
        // depends on, so finding the name isn't enough: the address must lie inside the module
        // itself.
        if (address == nullptr || !insidemodule(m.handle, address)) {
            closelibrary(m.handle);
            // Clears the handle just closed, so the caller can't use or close it again. The detail
            // is the bare export name, because wordrefusal accepts only a name from the same
            // table.
            m = module{};
            return reason = address == nullptr ? refusedexport : refusedforeign, detail = name, false;
        }
    }
    return bindexports(m.handle, path, m).ok() || (reason = refusedload, detail = "its exports", false);
}


// Whether the name's first word is "Kuznechik", in any case.
bool iskuznechik(const std::string &name) {
    constexpr char word[] = "kuznechik";
    constexpr std::size_t length = sizeof word - 1;
    if (name.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != word[i]) return false;
    // The word has to end where the nine letters end: "KUZNECHIK" and "kuznechik-fast" count,
    // "Kuznechik2" doesn't. Only names that count are held to the example's ciphertext in
    // tryblocks.
    return name.size() == length || !std::isalnum(static_cast<unsigned char>(name[length]));
}

// Reads the module's name into a buffer that ends at a guard page, watched
// so that a write past it is reported as such; false when no memory.
bool readname(const module &m, std::intptr_t channel, std::string &name) {
    char *buffer = mapguarded(namecapacity);
    if (buffer == nullptr) return false;
    const auto end = reinterpret_cast<std::uintptr_t>(buffer + namecapacity);
    // The largest page of the systems this runs on is 64 KiB.
    watchguard(channel, end, end + 65536);
    m.getciphername(buffer);
    // The watch ends before the buffer is freed, so a later fault at these addresses isn't put
    // down to getciphername.
    watchguard(channel, 0, 0);
    // A name that fills the buffer without a terminator is taken whole, namecapacity bytes long;
    // strnlen doesn't read on into the guard page.
    name.assign(buffer, strnlen(buffer, namecapacity));
    freeguarded(buffer, namecapacity);
    return true;
}

// Sets the example's key and runs the blocks through crypt and decrypt;
// the reason of a refusal, 0 for none.
char tryblocks(const module &m, const std::string &name, std::intptr_t channel) {
    std::uint8_t key[32];
    std::uint8_t plain[3][16];
    std::uint8_t block[3][16];
    std::uint8_t expected[16];
    parsehex(example::key, key, sizeof key);
    parsehex(example::ciphertext, expected, sizeof expected);
    for (std::size_t i = 0; i < 3; ++i) parsehex(trialblocks[i], plain[i], 16);
    // The module works on block in place, while plain keeps the input that both loops compare
    // against.
    std::memcpy(block, plain, sizeof block);
    reportstep(channel, 'S');
    m.setup(key);
    reportstep(channel, 'C');
    // The key is set once and has to last for all six calls. One unchanged block out of the three
    // is enough for a refusal.
    for (std::size_t i = 0; i < 3; ++i) {
        m.crypt(block[i]);
        if (std::memcmp(block[i], plain[i], 16) == 0) return refusedidle;
    }
    // Block 0 is the example's plaintext, so its result must be the example's ciphertext. A module
    // under another name is tried only for changing the blocks and restoring them.
    if (iskuznechik(name) && std::memcmp(block[0], expected, 16) != 0) return refusedexample;
    reportstep(channel, 'D');
    // Starts from the ciphertexts the loop above left in block, so it must run after it and with
    // nothing writing to block in between.
    for (std::size_t i = 0; i < 3; ++i) {
        m.decrypt(block[i]);
        if (std::memcmp(block[i], plain[i], 16) != 0) return refusedundo;
    }
    return 0;
}

// Searches from the end, so the last step begun is the one named: a report ending in 'L', 'N'
// gives "in getciphername". Null when the report holds no step letter.
const char *stepof(const std::string &report) {
    for (auto letter = report.rbegin(); letter != report.rend(); ++letter)
        for (const step &s : steps)
            if (s.letter == *letter) return s.during;
    return nullptr;
}

// The verdict on a child that ended without a whole report.
status judgedeath(const std::string &path, const trialend &end) {
    const char *during = stepof(end.report);
    const std::string prefix = path + ": ";
    // No step, no crash and no timeout means the child ended before it reported anything, so this
    // is a system error and the module isn't blamed. A crash or timeout without a step goes on as
    // "before loading".
    if (during == nullptr && !end.timedout && !end.crashed)
        return failure(fault::systemerror, cause::modulestart, "cannot try " + path + ": the trial did not start (exit status " +
                                               std::to_string(end.code) + ")");
    if (during == nullptr) during = "before loading";
    // Asked before the timeout and the crash, because the touched guard says more exactly what
    // went wrong than how the process then ended.
    if (end.report.find(guardtouched) != std::string::npos)
        return failure(fault::badinput, cause::modulecrashed, prefix + "getciphername wrote past " + std::to_string(namecapacity) + " bytes");
    if (end.timedout)
        return failure(fault::badinput, cause::moduletimeout, prefix + "the module did not answer within " + std::to_string(trialseconds) +
                                            " seconds (" + during + ")");
    const std::string what = std::string(during) == "while loading" ? "the module crashed the loader"
                                                                    : std::string("the module crashed ") + during;
    if (end.crashed) return failure(fault::badinput, cause::modulecrashed, prefix + what + " (" + end.how + ")");
    // Reached with exit status 0 too: a module that calls exit(0) in setup is reported as having
    // ended the process in setup.
    return failure(fault::badinput, cause::moduleended, prefix + "the module ended the process " + during + " (exit status " +
                                        std::to_string(end.code) + ")");
}

}  // namespace

// The line comes from a process in which the module's code ran, so each detail must have the form
// refusetrial's callers give it. Whatever doesn't fit leaves the switch and is worded as a broken
// protocol, with the text quoted.
std::string wordrefusal(const std::string &path, const std::string &line) {
    const std::string prefix = path + ": ";
    const char reason = line.empty() ? '\0' : line[0];
    const std::string detail = line.size() > 1 ? line.substr(1) : "";
    const std::string quoted = "\u00ab" + printable(detail, 200) + "\u00bb";
    const auto isexport = [&] {
        for (const char *name : exportnames)
            if (detail == name) return true;
        return false;
    };
    std::size_t comma = detail.find(',');
    switch (reason) {
        case refusedload: return "cannot load " + path + ": the module could not be loaded: " + quoted;
        case refuseddependency:
            return "cannot load " + path + ": a library it needs could not be loaded from the system's folders: " + quoted;
        case refusedexport:
            if (isexport()) return prefix + "the module lacks the export '" + detail + "'";
            break;
        case refusedforeign:
            if (isexport())
                return prefix + "the export '" + detail + "' is not the module's own (it comes from another library)";
            break;
        case refusedsizes:
            // Each number may have at most 11 characters, the length of "-2147483648", the longest
            // 32-bit value. For "64,256" the comma is at 2 and the size less the comma is 4, so
            // both limits hold and the message names 64 and 256 bits.
            if (comma != std::string::npos && detail.find_first_not_of("-0123456789,") == std::string::npos &&
                comma > 0 && comma + 1 < detail.size() && comma < 12 && detail.size() - comma < 13)
                return prefix + "the module reports a block size of " + detail.substr(0, comma) +
                       " bits and a key size of " + detail.substr(comma + 1) +
                       "; this tool runs 128-bit blocks with 256-bit keys";
            break;
        case refusedidle:
            if (detail.empty()) return prefix + "crypt does not change the block";
            break;
        case refusedundo:
            if (detail.empty()) return prefix + "decrypt does not undo crypt";
            break;
        case refusedexample:
            if (detail.empty())
                return prefix + "the module calls itself Kuznechik but does not give the standard's example";
            break;
        case refusednomemory:
            if (detail.empty()) return "cannot try " + path + ": no memory for the module's name";
            break;
        case refusedcall:
            // At most 11 digits, which strtoull converts without overflow.
            if (!detail.empty() && detail.size() < 12 && detail.find_first_not_of("0123456789") == std::string::npos)
                return prefix + "the module tried a system call it may not make: " +
                       systemcallname(std::strtoull(detail.c_str(), nullptr, 10));
            break;
    }
    return prefix + "the module's process broke the protocol (a refusal it may not give: " + quoted + ")";
}

// Keeps the pointer and not a copy, so the record must outlive the steps reported to it. Null
// sends the letters to the channel again.
void recordsteps(steprecord *record) { steprecordset = record; }

// Called before the step it names, so that a crash or hang inside the step finds its letter
// already delivered.
void reportstep(std::intptr_t channel, char letter) {
    if (steprecordset == nullptr) {
        sendtochannel(channel, &letter, 1);
        return;
    }
    std::atomic_ref<std::uint64_t> length(steprecordset->length);
    // A relaxed load, then a separate store: this counts correctly only while a single thread
    // reports steps.
    const std::uint64_t at = length.load(std::memory_order_relaxed);
    // A full record drops further letters and keeps the earlier ones.
    if (at >= sizeof steprecordset->letters) return;
    steprecordset->letters[at] = letter;
    // The length is published after the letter is written. It pairs with the acquire load in
    // recordedsteps: a reader that sees length 3 also sees letters 0 to 2.
    length.store(at + 1, std::memory_order_release);
}

std::string recordedsteps(const steprecord &record) {
    const std::uint64_t length =
        std::atomic_ref<const std::uint64_t>(record.length).load(std::memory_order_acquire);
    return std::string(record.letters, std::min<std::uint64_t>(length, sizeof record.letters));
}

// The closing line break tells the reader that the refusal is whole. With the detail cut to 1000
// bytes the line is at most 1003 bytes long.
void refusetrial(std::intptr_t channel, char reason, const std::string &detail) {
    std::string line(1, trialrefused);
    line += reason;
    line += printable(detail, 1000);
    line += '\n';
    sendtochannel(channel, line.data(), line.size());
}

// On false the refusal has already been sent, and the caller only has to end. On true the module
// stays loaded and no verdict has been sent: runtrialsteps then unloads it and reports the pass,
// while servemoduleprocess keeps it and says hello.
bool passtrial(const std::string &path, std::intptr_t file, std::intptr_t channel, module &m, std::string &name) {
    reportstep(channel, 'L');
    char reason = 0;
    std::string detail;
    if (!loadforthetrial(path, file, m, reason, detail)) {
        refusetrial(channel, reason, detail);
        return false;
    }
    reportstep(channel, 'N');
    // From here the first reason set skips the remaining steps and their letters, so the last
    // letter is still the step that failed.
    if (!readname(m, channel, name)) reason = refusednomemory;
    std::int32_t blockbits = 0, keybits = 0;
    if (reason == 0) reportstep(channel, 'B');
    if (reason == 0) blockbits = m.getblocksize();
    if (reason == 0) reportstep(channel, 'K');
    if (reason == 0) keybits = m.getkeysize();
    if (reason == 0 && (blockbits != 128 || keybits != 256)) {
        reason = refusedsizes;
        detail = std::to_string(blockbits) + "," + std::to_string(keybits);
    }
    if (reason == 0) reason = tryblocks(m, name, channel);
    if (reason == 0) return true;
    refusetrial(channel, reason, detail);
    // Unloaded only after the refusal is sent, so a crash while unloading can't replace the
    // verdict: judgetrial looks for a refusal first.
    unloadmodule(m);
    return false;
}

int runtrialsteps(const std::string &path, std::intptr_t channel, std::intptr_t file) {
    watchguard(channel, 0, 0);
    reportstep(channel, trialstarted);
    module m;
    std::string name;
    if (!passtrial(path, file, channel, m, name)) return 1;
    reportstep(channel, 'U');
    unloadmodule(m);
    // Sent after the unloading, so a module that crashes or exits while it unloads leaves a report
    // without the pass.
    sendtochannel(channel, &trialpassed, 1);
    return 0;
}

int runtrial(const std::string &path, const std::string &channel) {
    std::intptr_t value, file;
    // No letter has been sent at this point, so an exit with this status is judged as a trial that
    // did not start.
    if (!openchannel(channel, value, file)) return 2;
    return runtrialsteps(path, value, file);
}

status trymodule(const std::string &path, const std::string &program) {
    status outcome;
    const std::intptr_t file = holdcheckedmodule(path, outcome);
    if (file == nofile) return outcome;
    outcome = tryheldmodule(path, program, file);
    releasemodulefile(file);
    return outcome;
}

status tryheldmodule(const std::string &path, const std::string &program, std::intptr_t file) {
    trialend end;
    runchild(program, path, file, end);
    return judgetrial(path, end);
}

status judgetrial(const std::string &path, const trialend &end) {
    if (!end.started) return failure(fault::systemerror, cause::modulestart, "cannot try " + path + ": " + end.error);
    const std::size_t refused = end.report.find(trialrefused);
    if (refused != std::string::npos) {
        std::string line = end.report.substr(refused + 1);
        line = line.substr(0, line.find('\n'));
        return failure(fault::badinput, cause::modulewrong, wordrefusal(path, line));
    }
    // The pass alone isn't enough; the process must also have ended by itself with status 0. The
    // Windows runchild, whose child should live on after its trial, turns a success from here into
    // a failure of its own.
    if (end.report.find(trialpassed) != std::string::npos && !end.crashed && !end.timedout && end.code == 0)
        return {};
    return judgedeath(path, end);
}

}  // namespace kuznechik::host
