// Identity and recipients files from their paths.
#include "hostlib/sealed/recipientfiles.h"

#include <kuznechik/host/files.h>

#include "hostlib/files/keyfile.h"

#include <algorithm>

namespace kuznechik::host {

status readidentityfile(const std::string &path, std::uint8_t d[32], std::string *warning) {
    protectmemory();
    // Cleared at the start so that a caller's string from an earlier call is not taken for a
    // warning about this file.
    if (warning != nullptr) warning->clear();
    const std::string name = path == "-" ? "standard input" : path;
    // One byte more than the limit, to see that a file is longer.
    std::vector<std::uint8_t> text(identityfilelimit + 1);
    std::size_t length = 0;
    // The buffer has room for 16385 bytes, so a length of 16385 shows a file over the limit
    // without reading the rest of it.
    status result = readkeytext(path, name, text.data(), text.size(), length, warning);
    if (result && length > identityfilelimit)
        result = failure(fault::badinput, cause::badkeyform, name + " holds more than " + std::to_string(identityfilelimit) +
                                              " bytes, more than an identity file may");
    if (result) result = parseidentity(text.data(), length, name, d);
    // Reached on success and failure alike, because the steps above record their result instead of
    // returning. The vector would free its memory without clearing the text.
    wipe(text.data(), text.size());
    if (!result) {
        wipe(d, 32);
        if (warning != nullptr) warning->clear();  // the refusal says enough
    }
    return result;
}

status readidentityfile(const std::string &path, identity &out, std::string *warning) {
    // Emptied before the read, so that a failure does not leave an earlier identity in out.
    out.clear();
    std::uint8_t d[32];
    status s = readidentityfile(path, d, warning);
    if (s) s = out.assign(d);
    wipe(d, sizeof d);
    return s;
}

// Takes either kind of file and lets its text decide: an identity goes to out, anything else is
// parsed into key. After success isidentity tells which one was filled, and for an identity key is
// left as it was.
status readkeyoridentity(const std::string &path, std::uint8_t key[32], identity &out, bool &isidentity,
                         std::string *warning) {
    protectmemory();
    out.clear();
    isidentity = false;
    if (warning != nullptr) warning->clear();
    const std::string name = path == "-" ? "standard input" : path;
    std::vector<std::uint8_t> text(identityfilelimit + 1);
    std::size_t length = 0;
    status result = readkeytext(path, name, text.data(), text.size(), length, warning);
    // Stays false when the read failed. It is not reset later, so a malformed identity gives a
    // failure with isidentity true.
    isidentity = result && isidentityform(text.data(), length);
    // Only text in the identity form is refused for its length; other text goes on to parsekey,
    // cut to keytextlimit bytes.
    if (result && isidentity && length > identityfilelimit)
        result = failure(fault::badinput, cause::badkeyform, name + " holds more than " +
                                                                std::to_string(identityfilelimit) +
                                                                " bytes, more than an identity file may");
    if (result && isidentity) result = parseidentity(text.data(), length, name, out);
    if (result && !isidentity) result = parsekey(text.data(), std::min(length, keytextlimit), name, key);
    wipe(text.data(), text.size());
    if (!result) {
        wipe(key, 32);
        if (warning != nullptr) warning->clear();  // the refusal says enough
    }
    return result;
}

status makeidentityfile(const std::string &path, publickey &key) {
    if (path == "-")
        return failure(fault::badinput, cause::usage, "a new identity goes to a file, never to standard output");
    protectmemory();
    identity made;
    status s = made.generate();
    std::uint8_t text[identityfilesize];
    // Holds the secret in written form, so it is wiped after the write whether or not that
    // succeeded.
    if (s) {
        formatidentityfile(made.secret(), text);
        s = writenewkeyfile(path, text, sizeof text);
        wipe(text, sizeof text);
    }
    // Set only once the file is written, so the caller is not handed a public key whose identity
    // was never saved.
    if (s) key = made.key();
    return s;
}

status readrecipientsfile(const std::string &path, std::vector<publickey> &keys) {
    keys.clear();
    inputfile file;
    if (status s = file.open(path); !s) return s;
    // One byte over the limit, as for identities: 1048576 bytes are accepted, and a length of
    // 1048577 means too long.
    std::vector<std::uint8_t> bytes(recipientsfilelimit + 1);
    std::size_t length = 0;
    // A read may bring fewer bytes than asked for, so reading goes on until one brings none or the
    // buffer is full. A longer or endless input therefore stops at the limit plus one.
    while (length < bytes.size()) {
        std::size_t got = 0;
        if (status s = file.read(bytes.data() + length, bytes.size() - length, got); !s) return s;
        if (got == 0) break;
        length += got;
    }
    if (length > recipientsfilelimit)
        return failure(fault::badinput, cause::badkeyform, file.name() + " holds more than " + std::to_string(recipientsfilelimit) +
                                            " bytes, more than a recipients file may");
    return parserecipients(bytes.data(), length, file.name(), keys);
}

}  // namespace kuznechik::host
