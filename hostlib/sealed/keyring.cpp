// Keyrings: what a keyring gives that it does not offer, and the keyring of
// ways in given beforehand.
#include <kuznechik/sealed.h>

namespace kuznechik::host {

namespace {

// The base keyring's answers clear the caller's output and then refuse with a usage failure, so no
// stale key or phrase is left behind. The derived keyring answers from the ways it holds, and
// offers tells beforehand which kinds are there.
status nothing(const char *what) { return failure(fault::badinput, cause::usage, what); }

}  // namespace

status keyring::givekeys(std::vector<const std::uint8_t *> &keys) {
    keys.clear();
    return nothing("no key file given");
}

status keyring::givepassphrase(const passphrase *&phrase) {
    phrase = nullptr;
    return nothing("no passphrase given");
}

status keyring::giveidentities(std::vector<const identity *> &identities) {
    identities.clear();
    return nothing("no identity given");
}

bool wayskeyring::offers(waykind kind) const {
    switch (kind) {
        case waykind::keyfile:
            return !ways.keys.empty();
        case waykind::passphrase:
            return ways.phrase != nullptr;
        case waykind::identity:
            return !ways.identities.empty();
    }
    return false;
}

// Succeeds even with no keys, so the caller has to check for an empty list.
status wayskeyring::givekeys(std::vector<const std::uint8_t *> &keys) {
    keys = ways.keys;
    return {};
}

status wayskeyring::givepassphrase(const passphrase *&phrase) {
    phrase = ways.phrase;
    // With no phrase held, the base's refusal is reused, which also leaves phrase null.
    return phrase != nullptr ? status{} : keyring::givepassphrase(phrase);
}

status wayskeyring::giveidentities(std::vector<const identity *> &identities) {
    identities = ways.identities;
    return {};
}

}  // namespace kuznechik::host
