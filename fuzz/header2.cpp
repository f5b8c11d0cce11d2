// Fuzz target: the version 2 header on any input, through the loaded
// module. The first byte chooses the ways in (even: the key files K_a and
// K_b of the worked example, in that order; odd: its passphrase, with the
// iteration limit at the minimum so that a try stays quick); the rest is
// the file. checkheader2 and then unwrapfilekey never crash, fail only with
// failedcheck and one of the reader's messages, and leave the file key
// untouched when they fail. When they pass, the file key is authentic: one
// of the given keys, wrapping it anew in one of the stanzas by MGM,
// gives that stanza's wrapped key and tag byte for byte, and the header
// tag under it is the file's.
#include <kuznechik/sealed.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kuznechik/host/files.h>

#include "hostlib/module/example.h"
#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/mgm.h"
#include "hostlib/sealed/stanzas.h"

namespace host = kuznechik::host;

namespace {

host::module loaded;
host::blockcipher cipher;
std::uint8_t keya[32], keyb[32];
const char phrase[] = "correct horse battery staple";
host::passphrase heldphrase;

bool startswith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool isreadermessage(const std::string &m) {
    for (const char *known :
         {"not a sealed file", "not a version 2 sealed file", "the sealed file is cut short inside its header",
          "unsupported sealed-file parameters", "this file is sealed with a passphrase",
          "this file is sealed with key files or to public keys", "wrong key, or the header is damaged",
          "this file is sealed to public keys only: give an identity",
          "wrong passphrase, or the header is damaged", "the header is damaged"})
        if (m == known) return true;
    return startswith(m, "sealed by a newer version: v") || startswith(m, "sealed by a newer version: stanza kind ") ||
           startswith(m, "the file asks for ");
}

// Whether wrapping filekey in the key file's or passphrase's stanza at
// stanza under wrappingkey gives the stanza's bytes 16-63.
bool rewraps(const std::uint8_t *header, const std::uint8_t *stanza, const std::uint8_t wrappingkey[32],
             const std::uint8_t filekey[32]) {
    std::uint8_t ad[64], wrapped[48];
    std::memcpy(ad, header, 48);
    std::memcpy(ad + 48, stanza, 16);
    const std::uint8_t nonce[16] = {0x20};
    cipher.setup(wrappingkey);
    host::encryptmgm(cipher, nonce, ad, sizeof ad, filekey, 32, wrapped, wrapped + 32);
    return std::memcmp(wrapped, stanza + 16, sizeof wrapped) == 0;
}

// Whether one of the ways in wraps filekey into one of the stanzas.
bool wrapsinsomestanza(const host::waysin &ways, const std::uint8_t *header, const std::uint8_t filekey[32]) {
    const std::size_t n = header[8];
    const std::uint8_t *stanza = header + 48;
    for (std::size_t j = 0; j < n; stanza += host::measurestanza(stanza[0]), ++j) {
        if (stanza[0] == 3) continue;  // a public key's: no identity is given here
        std::uint8_t w[32];
        if (ways.phrase != nullptr) {
            const std::uint32_t count = std::uint32_t{stanza[4]} << 24 | std::uint32_t{stanza[5]} << 16 |
                                        std::uint32_t{stanza[6]} << 8 | stanza[7];
            host::derivepassphrasekey(ways.phrase->data(), ways.phrase->size(), header + 16, count, w);
            if (rewraps(header, stanza, w, filekey)) return true;
            continue;
        }
        std::uint8_t context[68];
        std::memcpy(context, header, 48);
        const std::uint8_t index[4] = {0, 0, 0, static_cast<std::uint8_t>(j)};
        std::memcpy(context + 48, index, 4);
        std::memcpy(context + 52, stanza, 16);
        for (const std::uint8_t *key : ways.keys) {
            cipher.setup(key);
            host::derivewrappingkey(cipher, context, w);
            if (rewraps(header, stanza, w, filekey)) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, loaded); !s) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        std::abort();
    }
    cipher = host::cipherof(loaded);
    if (!host::parsehex(example::key, keya, sizeof keya)) std::abort();
    for (int i = 0; i < 32; ++i) keyb[i] = static_cast<std::uint8_t>(0x80 + i);
    if (!heldphrase.assign(reinterpret_cast<const std::uint8_t *>(phrase), sizeof phrase - 1)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    host::waysin ways;
    if (data[0] & 1) {
        ways.phrase = &heldphrase;
        ways.iterationlimit = host::minimumiterations;
    } else {
        ways.keys = {keya, keyb};
    }
    const std::vector<std::uint8_t> file(data + 1, data + size);
    host::status s = host::checkheader2(file.data(), file.size());
    std::uint8_t filekey[32];
    std::memset(filekey, 0xee, sizeof filekey);
    host::wayskeyring ring(ways);
    if (s) s = host::unwrapfilekey(cipher, ring, file.data(), filekey);
    if (!s) {
        if (s.kind != host::fault::failedcheck || !isreadermessage(s.message)) std::abort();
        for (const std::uint8_t b : filekey)
            if (b != 0xee) std::abort();
        return 0;
    }
    const std::size_t length = host::measurewholeheader2(file.data());
    std::uint8_t tag[32];
    host::computeheadertag2(filekey, file.data(), length, tag);
    if (std::memcmp(tag, file.data() + length - 32, 32) != 0) std::abort();
    if (!wrapsinsomestanza(ways, file.data(), filekey)) std::abort();
    return 0;
}
