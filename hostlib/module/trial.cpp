// A module tried in a child process, where a crash, a hang or an exit
// costs nothing: the steps the child takes, and what the parent makes of
// how it ended. The system parts are in trial_linux.cpp and
// trial_windows.cpp.
#include "hostlib/module/trial.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <kuznechik/host/module.h>

#include "hostlib/module/example.h"
#include "hostlib/module/loader.h"

namespace kuznechik::host {

namespace {

// The steps, each with its letter in the report and how a verdict names it.
struct step {
    char letter;
    const char *during;  // "the module crashed ..." / "ended the process ..."
};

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

int refuse(std::intptr_t channel, const std::string &message) {
    std::string line = message.substr(0, std::min(message.find('\n'), std::size_t{1000}));
    line.insert(line.begin(), trialrefused);
    line += '\n';
    sendtochannel(channel, line.data(), line.size());
    return 1;
}

// Whether the name's first word is "Kuznechik", in any case.
bool iskuznechik(const std::string &name) {
    constexpr char word[] = "kuznechik";
    constexpr std::size_t length = sizeof word - 1;
    if (name.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != word[i]) return false;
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
    watchguard(channel, 0, 0);
    name.assign(buffer, strnlen(buffer, namecapacity));
    freeguarded(buffer, namecapacity);
    return true;
}

// Sets the example's key and runs the blocks through crypt and decrypt.
status tryblocks(const module &m, const std::string &name, std::intptr_t channel) {
    std::uint8_t key[32];
    std::uint8_t plain[3][16];
    std::uint8_t block[3][16];
    std::uint8_t expected[16];
    parsehex(example::key, key, sizeof key);
    parsehex(example::ciphertext, expected, sizeof expected);
    for (std::size_t i = 0; i < 3; ++i) parsehex(trialblocks[i], plain[i], 16);
    std::memcpy(block, plain, sizeof block);
    reportstep(channel, 'S');
    m.setup(key);
    reportstep(channel, 'C');
    for (std::size_t i = 0; i < 3; ++i) {
        m.crypt(block[i]);
        if (std::memcmp(block[i], plain[i], 16) == 0) return failure(fault::badinput, cause::modulewrong, "crypt does not change the block");
    }
    if (iskuznechik(name) && std::memcmp(block[0], expected, 16) != 0)
        return failure(fault::badinput, cause::modulewrong, "the module calls itself Kuznechik but does not give the standard's example");
    reportstep(channel, 'D');
    for (std::size_t i = 0; i < 3; ++i) {
        m.decrypt(block[i]);
        if (std::memcmp(block[i], plain[i], 16) != 0) return failure(fault::badinput, cause::modulewrong, "decrypt does not undo crypt");
    }
    return {};
}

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
    if (during == nullptr && !end.timedout && !end.crashed)
        return failure(fault::systemerror, cause::modulestart, "cannot try " + path + ": the trial did not start (exit status " +
                                               std::to_string(end.code) + ")");
    if (during == nullptr) during = "before loading";
    if (end.report.find(guardtouched) != std::string::npos)
        return failure(fault::badinput, cause::modulecrashed, prefix + "getciphername wrote past " + std::to_string(namecapacity) + " bytes");
    if (end.timedout)
        return failure(fault::badinput, cause::moduletimeout, prefix + "the module did not answer within " + std::to_string(trialseconds) +
                                            " seconds (" + during + ")");
    const std::string what = std::string(during) == "while loading" ? "the module crashed the loader"
                                                                    : std::string("the module crashed ") + during;
    if (end.crashed) return failure(fault::badinput, cause::modulecrashed, prefix + what + " (" + end.how + ")");
    return failure(fault::badinput, cause::moduleended, prefix + "the module ended the process " + during + " (exit status " +
                                        std::to_string(end.code) + ")");
}

}  // namespace

void recordsteps(steprecord *record) { steprecordset = record; }

void reportstep(std::intptr_t channel, char letter) {
    if (steprecordset == nullptr) {
        sendtochannel(channel, &letter, 1);
        return;
    }
    std::atomic_ref<std::uint64_t> length(steprecordset->length);
    const std::uint64_t at = length.load(std::memory_order_relaxed);
    if (at >= sizeof steprecordset->letters) return;
    steprecordset->letters[at] = letter;
    length.store(at + 1, std::memory_order_release);
}

std::string recordedsteps(const steprecord &record) {
    const std::uint64_t length =
        std::atomic_ref<const std::uint64_t>(record.length).load(std::memory_order_acquire);
    return std::string(record.letters, std::min<std::uint64_t>(length, sizeof record.letters));
}

bool passtrial(const std::string &path, std::intptr_t file, std::intptr_t channel, module &m, std::string &name) {
    reportstep(channel, 'L');
    status outcome = file == nofile ? loadmodule(path, m) : loadheldmodule(path, file, m);
    if (!outcome) {
        refuse(channel, outcome.message);
        return false;
    }
    reportstep(channel, 'N');
    if (!readname(m, channel, name)) outcome = failure(fault::systemerror, cause::resources, "no memory for the module's name");
    if (outcome) reportstep(channel, 'B');
    if (outcome) m.getblocksize();
    if (outcome) reportstep(channel, 'K');
    if (outcome) m.getkeysize();
    if (outcome) outcome = checksizes(m);
    if (outcome) outcome = tryblocks(m, name, channel);
    if (outcome) return true;
    refuse(channel, path + ": " + outcome.message);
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
    sendtochannel(channel, &trialpassed, 1);
    return 0;
}

int runtrial(const std::string &path, const std::string &channel) {
    std::intptr_t value, file;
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
        std::string message = end.report.substr(refused + 1);
        message = message.substr(0, message.find('\n'));
        return failure(fault::badinput, cause::modulewrong, message);
    }
    if (end.report.find(trialpassed) != std::string::npos && !end.crashed && !end.timedout && end.code == 0)
        return {};
    return judgedeath(path, end);
}

}  // namespace kuznechik::host
