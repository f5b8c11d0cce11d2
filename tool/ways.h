// The ways into a sealed file as the command line gives them: key files
// (-k) and, for seal, public keys (-r kzpub..., -R FILE of them), up to 16
// stanzas in the order given; for open, key files and identity files (-k,
// any number, told apart by their form); or a passphrase from the terminal
// (-p) or from a file's first line (--passphrase-file), never from the
// command line or the environment; the passphrase's count for seal
// (--iterations) and the most a file may ask for, for open
// (--max-iterations). The secrets are read once per command and wiped when
// it ends; seal and open run as jobs over them.
#ifndef KUZNECHIK_TOOL_WAYS_H
#define KUZNECHIK_TOOL_WAYS_H

#include <kuznechik/host.h>
#include <kuznechik/sealed.h>

#include <array>
#include <memory>
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/passphrase.h"

namespace kuznechik::tool {

// One -k, -r or -R as given, in the command line's order.
struct wayargument {
    enum class kind { keyfile, recipient, recipientsfile } of;
    std::string value;
};

struct waysoptions {
    CLI::App *app = nullptr;
    CLI::Option *keyfiles = nullptr;
    CLI::Option *recipients = nullptr;      // seal only
    CLI::Option *recipientfiles = nullptr;  // seal only
    CLI::Option *asking = nullptr;
    CLI::Option *passphrasefile = nullptr;
    CLI::Option *iterations = nullptr;     // seal only
    CLI::Option *iterationlimit = nullptr;  // open only

    std::vector<std::string> keypaths;
    std::vector<wayargument> order;  // every -k, -r and -R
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

    // Reads every key file (for open, or identity file), public key and
    // recipients file, and the passphrase's file when one is named (its
    // line refused there and then if it is no passphrase); for sealing with
    // -p, asks on the terminal twice. Before any input is read.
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
    std::vector<std::unique_ptr<host::identity>> identities;
    std::vector<host::publickey> recipients;
    std::vector<host::waykind> order;  // of keys and recipients, for seal
    host::passphrase phrase;
    bool asked = false;   // the terminal was asked for the passphrase
    host::status answer;  // its answer, when that was refused

    host::status readpassphrasefile();
    host::status readway(const wayargument &way, bool sealing);
    bool nothinggiven() const {
        return keys.empty() && identities.empty() && options.passphrasepath.empty() && !options.ask;
    }
    host::waysin makeways() const;
};

}  // namespace kuznechik::tool

#endif
