// Asking for a passphrase on the terminal, once or twice.
#include "tool/passphrase.h"

namespace kuznechik::tool {

host::status askpassphrase(bool twice, host::passphrase &passphrase) {
    secretline line;
    if (host::status s = readhiddenline("Passphrase: ", line); !s) return s;
    // Stored before the second prompt, so the second entry is compared with what passphrase holds.
    if (host::status s = passphrase.assign(line.bytes, line.length); !s) return s;
    if (!twice) return {};
    secretline again;
    if (host::status s = readhiddenline("The same passphrase again: ", again); !s) return s;
    // The lengths are compared first, so equalconstanttime reads only bytes that both entries
    // have.
    const bool same =
        again.length == passphrase.size() && host::equalconstanttime(again.bytes, passphrase.data(), passphrase.size());
    if (same) return {};
    // The first entry is already in the caller's object; clearing it keeps a mismatch from leaving
    // a usable passphrase behind.
    passphrase.clear();
    return host::failure(host::fault::badinput, host::cause::passphrasesdiffer,
                         "the two passphrases differ: nothing was sealed");
}

}  // namespace kuznechik::tool
