// The ways into a sealed file as the command line gives them: key files
// (-k, up to 16 for seal, any number for open), or a passphrase from the
// terminal (-p) or from a file's first line (--passphrase-file), never from
// the command line or the environment; the passphrase's count for seal
// (--iterations) and the most a file may ask for, for open
// (--max-iterations). The secrets are read once per command and wiped when
// it ends; seal and open run as jobs over them.
#ifndef KUZNECHIK_TOOL_WAYS_H
#define KUZNECHIK_TOOL_WAYS_H

#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <array>
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/passphrase.h"

namespace kuznechik::tool {

struct waysoptions {
    CLI::Option *keyfiles = nullptr;
    CLI::Option *asking = nullptr;
    CLI::Option *passphrasefile = nullptr;
    CLI::Option *iterations = nullptr;     // seal only
    CLI::Option *iterationlimit = nullptr;  // open only

    std::vector<std::string> keypaths;
    std::string passphrasepath;  // empty: none
    bool ask = false;            // -p
    unsigned iterationcount = host::defaultiterations;
    unsigned iterationlimitcount = host::maximumiterations;
};

// Adds the options of the ways in to seal's (sealing set) or open's command.
void addwaysoptions(CLI::App &app, waysoptions &w, bool sealing);

// Reads them, refusing what cannot go together, and names the key files
// and the passphrase's file in o.otherreads, which no output may be.
host::status readwaysoptions(waysoptions &w, dataoptions &o, bool sealing);

// The help's paragraph on the ways in.
extern const char *const waysfooter;

// The secrets the options name, held for one command and wiped after it.
class waysinhand {
public:
    waysinhand(const waysoptions &w, bool quiet) : options(w), quiet(quiet) {}
    waysinhand(const waysinhand &) = delete;
    waysinhand &operator=(const waysinhand &) = delete;
    ~waysinhand();

    // Reads every key file, and the passphrase's file when one is named
    // (its line refused there and then if it is no passphrase); for
    // sealing with -p, asks on the terminal twice. Before any input is
    // read.
    host::status readbefore(bool sealing);

    // The job of seal, or of open. open's reads each file's header once,
    // in the library, which asks this command's keyring for what the
    // header calls for: the key files' keys, or the passphrase, which the
    // terminal is asked for (once a command) only when a file has a
    // passphrase stanza and no option gave one.
    sealedjob makesealjob();
    sealedjob makeopenjob();

private:
    class openingring;

    const waysoptions &options;
    bool quiet;
    std::vector<std::array<std::uint8_t, 32>> keys;
    host::passphrase phrase;
    bool asked = false;   // the terminal was asked for the passphrase
    host::status answer;  // its answer, when that was refused

    host::status readpassphrasefile();
    bool nothinggiven() const { return keys.empty() && options.passphrasepath.empty() && !options.ask; }
    host::waysin makeways() const;
};

}  // namespace kuznechik::tool

#endif
