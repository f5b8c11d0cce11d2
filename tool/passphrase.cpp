// Asking for a passphrase on the terminal, once or twice.
#include "tool/passphrase.h"

namespace kuznechik::tool {

host::status askpassphrase(bool twice, secretline &passphrase) {
    if (host::status s = readhiddenline("Passphrase: ", passphrase); !s) return s;
    if (host::status s = host::checkpassphrase(passphrase.bytes, passphrase.length); !s) return s;
    if (!twice) return {};
    secretline again;
    if (host::status s = readhiddenline("The same passphrase again: ", again); !s) return s;
    const bool same = again.length == passphrase.length &&
                      host::equalconstanttime(again.bytes, passphrase.bytes, passphrase.length);
    if (!same) return host::failure(host::fault::badinput, host::cause::passphrasesdiffer, "the two passphrases differ: nothing was sealed");
    return {};
}

}  // namespace kuznechik::tool
