// The version 2 header: building it for a list of ways in, checking its
// fields in the reader's order, and finding the file key in it.
#include "hostlib/sealed/stanzas.h"

#include <cstring>
#include <string>

#include "hostlib/hash/hmac.h"
#include "hostlib/hash/pbkdf2.h"
#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/mgm.h"
#include "hostlib/system/bytes.h"

namespace kuznechik::host {

namespace {

constexpr std::uint8_t magic[6] = {'K', 'Z', 'S', 'E', 'A', 'L'};
constexpr std::uint8_t version = 2;
constexpr std::uint8_t chunklog = 16;  // 65536-byte chunks, as in version 1
constexpr std::uint8_t keyfilekind = 1;
constexpr std::uint8_t passphrasekind = 2;
// The nonce of every wrap: each wrapping key depends on the file's salt,
// so it wraps one file key once.
constexpr std::uint8_t wrapnonce[16] = {0x20};
constexpr char passphraselabel[] = "kuznechik sealed file v2 passphrase";
constexpr char headerlabel[] = "kuznechik sealed file v2 header";

const char *const unsupported = "unsupported sealed-file parameters";

status fail(cause reason, const std::string &message) { return failure(fault::failedcheck, reason, message); }
status refuse(const char *message) { return failure(fault::badinput, cause::usage, message); }

const std::uint8_t *findstanza(const std::uint8_t *header, std::size_t j) {
    return header + fixedfieldsize + stanzasize * j;
}

// The associated data of a wrap: header bytes 0-47 || stanza bytes 0-15.
void makewrapdata(const std::uint8_t *header, const std::uint8_t *stanza, std::uint8_t ad[64]) {
    std::memcpy(ad, header, fixedfieldsize);
    std::memcpy(ad + fixedfieldsize, stanza, 16);
}

// The ways in as a writer takes them: 1 to 16 distinct keys, or one
// passphrase with a count a writer takes.
status checkways(const waysin &ways) {
    const bool phrase = ways.phrase != nullptr;
    if (!phrase && ways.keys.empty()) return refuse("no key file and no passphrase given");
    if (phrase && !ways.keys.empty()) return refuse("a passphrase goes with no key file");
    if (phrase) {
        if (!ways.phrase->held()) return failure(fault::badinput, cause::badpassphrase, "the passphrase is empty");
        if (ways.iterations < minimumiterations || ways.iterations > maximumiterations)
            return refuse("the passphrase iterations must be from 1000 to 4194304");
        return {};
    }
    if (ways.keys.size() > maximumkeyfiles) return refuse("a sealed file takes at most 16 key files");
    for (std::size_t a = 0; a < ways.keys.size(); ++a)
        for (std::size_t b = a + 1; b < ways.keys.size(); ++b)
            if (equalconstanttime(ways.keys[a], ways.keys[b], 32)) return refuse("the same key is given twice");
    return {};
}

// W_j of key-file stanza j for key, from the header's bytes 0-47 and the
// stanza's bytes 0-15.
void derivekeystanzakey(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t *header,
                        std::size_t j, std::uint8_t wrappingkey[32]) {
    std::uint8_t context[68];
    std::memcpy(context, header, fixedfieldsize);
    storeu32(static_cast<std::uint32_t>(j), context + fixedfieldsize);
    std::memcpy(context + fixedfieldsize + 4, findstanza(header, j), 16);
    static_cast<void>(keycipher(cipher, key));  // a failure stays with the cipher
    derivewrappingkey(cipher, context, wrappingkey);
}

// W_0 of the passphrase stanza for phrase, at the stanza's count.
void derivephrasestanzakey(const passphrase &phrase, const std::uint8_t *header, std::uint8_t wrappingkey[32]) {
    derivepassphrasekey(phrase.data(), phrase.size(), header + 16, loadu32(findstanza(header, 0) + 4), wrappingkey);
}

// Unwraps stanza j under wrappingkey into candidate whether or not its tag
// passes, so that the time is the same both ways; true when it passes.
bool trystanza(const blockcipher &cipher, const std::uint8_t *header, std::size_t j,
               const std::uint8_t wrappingkey[32], std::uint8_t candidate[32]) {
    const std::uint8_t *stanza = findstanza(header, j);
    std::uint8_t ad[64];
    makewrapdata(header, stanza, ad);
    static_cast<void>(keycipher(cipher, wrappingkey));  // a failure stays with the cipher
    std::uint8_t expected[16];
    computemgmtag(cipher, wrapnonce, ad, sizeof ad, stanza + 16, 32, expected);
    const bool passed = equalconstanttime(expected, stanza + 48, 16);
    // MGM's key stream E(Y_1), E(incr_r(Y_1)) from Y_1 = E(N).
    std::uint8_t y1[16];
    std::memcpy(y1, wrapnonce, sizeof y1);
    encryptblock(cipher, y1);
    std::uint8_t stream[32];
    encryptcounters(cipher, y1, counterhalf::right, 0, stream, 2);
    for (std::size_t i = 0; i < 32; ++i) candidate[i] = static_cast<std::uint8_t>(stanza[16 + i] ^ stream[i]);
    wipe(stream, sizeof stream);
    wipe(y1, sizeof y1);
    wipe(expected, sizeof expected);
    return passed;
}

// Of the candidates (32 bytes each, in the order tried), the first whose
// wrap passed and whose header tag passes, chosen without branching on
// either; every candidate's tag is computed.
status choosefilekey(const std::uint8_t *header, std::size_t length, const std::vector<std::uint8_t> &candidates,
                     const std::vector<std::uint8_t> &passed, bool phrase, std::uint8_t filekey[32]) {
    std::uint8_t chosen[32] = {};
    std::uint8_t tag[32];
    std::uint8_t anypassed = 0, found = 0;
    for (std::size_t p = 0; p < passed.size(); ++p) {
        const std::uint8_t *candidate = candidates.data() + 32 * p;
        computeheadertag2(candidate, header, length, tag);
        const std::uint8_t tagpassed = equalconstanttime(tag, header + length - headertag2size, headertag2size);
        const std::uint8_t take = static_cast<std::uint8_t>(passed[p] & tagpassed & (found ^ 1));
        const std::uint8_t mask = static_cast<std::uint8_t>(0 - take);
        for (std::size_t i = 0; i < 32; ++i) chosen[i] = static_cast<std::uint8_t>(chosen[i] | (candidate[i] & mask));
        found = static_cast<std::uint8_t>(found | take);
        anypassed = static_cast<std::uint8_t>(anypassed | passed[p]);
    }
    wipe(tag, sizeof tag);
    if (found) std::memcpy(filekey, chosen, sizeof chosen);
    wipe(chosen, sizeof chosen);
    if (!anypassed)
        return fail(cause::wrongkey,
                    phrase ? "wrong passphrase, or the header is damaged" : "wrong key, or the header is damaged");
    if (!found) return fail(cause::damaged, "the header is damaged");
    return {};
}

// Fills the fixed fields and every stanza's bytes 0-15.
void writefields(const waysin &ways, const std::uint8_t salt[32], std::uint8_t *header, std::size_t n) {
    std::memcpy(header, magic, sizeof magic);
    header[6] = version;
    header[7] = chunklog;
    header[8] = static_cast<std::uint8_t>(n);
    std::memcpy(header + 16, salt, 32);
    for (std::size_t j = 0; j < n; ++j) {
        std::uint8_t *stanza = header + fixedfieldsize + stanzasize * j;
        stanza[0] = ways.phrase != nullptr ? passphrasekind : keyfilekind;
        if (ways.phrase != nullptr) storeu32(ways.iterations, stanza + 4);
    }
}

}  // namespace

void derivepassphrasekey(const std::uint8_t *passphrase, std::size_t length, const std::uint8_t salt[32],
                         std::uint32_t iterations, std::uint8_t wrappingkey[32]) {
    std::uint8_t pbkdf2salt[sizeof passphraselabel + 32];
    std::memcpy(pbkdf2salt, passphraselabel, sizeof passphraselabel);  // the label and its zero byte
    std::memcpy(pbkdf2salt + sizeof passphraselabel, salt, 32);
    derivepbkdf2streebog512(passphrase, length, pbkdf2salt, sizeof pbkdf2salt, iterations, wrappingkey, 32);
}

void computeheadertag2(const std::uint8_t filekey[32], const std::uint8_t *header, std::size_t length,
                       std::uint8_t tag[32]) {
    hmacstate mac;
    mac.init(filekey, 32, 32);
    mac.update(asbytes(headerlabel), sizeof headerlabel);  // the label and its zero byte
    mac.update(header, length - headertag2size);
    mac.finish(tag);
}

status buildheader2(const blockcipher &cipher, const waysin &ways, const std::uint8_t salt[32],
                    const std::uint8_t filekey[32], std::vector<std::uint8_t> &header) {
    header.clear();
    if (status s = checkways(ways); !s) return s;
    const std::size_t n = ways.phrase != nullptr ? 1 : ways.keys.size();
    header.assign(measureheader2(n), 0);
    writefields(ways, salt, header.data(), n);
    for (std::size_t j = 0; j < n; ++j) {
        std::uint8_t *stanza = header.data() + fixedfieldsize + stanzasize * j;
        std::uint8_t wrappingkey[32];
        if (ways.phrase != nullptr)
            derivephrasestanzakey(*ways.phrase, header.data(), wrappingkey);
        else
            derivekeystanzakey(cipher, ways.keys[j], header.data(), j, wrappingkey);
        std::uint8_t ad[64];
        makewrapdata(header.data(), stanza, ad);
        static_cast<void>(keycipher(cipher, wrappingkey));  // a failure stays with the cipher
        wipe(wrappingkey, sizeof wrappingkey);
        encryptmgm(cipher, wrapnonce, ad, sizeof ad, filekey, 32, stanza + 16, stanza + 48);
    }
    computeheadertag2(filekey, header.data(), header.size(), header.data() + header.size() - headertag2size);
    return {};
}

std::size_t measurestanza(std::uint8_t kind) {
    return kind == keyfilekind || kind == passphrasekind ? stanzasize : 0;
}

status checkheader2(const std::uint8_t *header, std::size_t length) {
    if (length < 7 || std::memcmp(header, magic, sizeof magic) != 0 || header[6] == 0)
        return fail(cause::notsealed, "not a sealed file");
    if (header[6] > version)
        return fail(cause::newerversion, "sealed by a newer version: v" + std::to_string(header[6]));
    if (header[6] != version) return fail(cause::notsealed, "not a version 2 sealed file");
    if (length < 16) return fail(cause::cutshort, "the sealed file is cut short inside its header");
    std::uint8_t reserved = 0;
    for (std::size_t i = 9; i < 16; ++i) reserved |= header[i];
    const std::size_t n = header[8];
    if (header[7] != chunklog || n == 0 || n > maximumkeyfiles || reserved != 0)
        return fail(cause::unsupported, unsupported);
    // The stanzas one by one, each one's kind telling its length: a kind
    // this reader does not know is refused as soon as its byte is read.
    std::size_t at = fixedfieldsize;
    for (std::size_t j = 0; j < n; ++j) {
        if (length <= at) return fail(cause::cutshort, "the sealed file is cut short inside its header");
        const std::uint8_t kind = header[at];
        if (kind == 0) return fail(cause::unsupported, unsupported);
        if (measurestanza(kind) == 0)
            return fail(cause::newerversion, "sealed by a newer version: stanza kind " + std::to_string(kind));
        at += measurestanza(kind);
    }
    if (length < at + headertag2size) return fail(cause::cutshort, "the sealed file is cut short inside its header");
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t *stanza = findstanza(header, j);
        reserved = static_cast<std::uint8_t>(stanza[1] | stanza[2] | stanza[3]);
        for (std::size_t i = 8; i < 16; ++i) reserved |= stanza[i];
        const std::uint32_t count = loadu32(stanza + 4);
        const bool keyfile = stanza[0] == keyfilekind && count == 0;
        const bool passphrase =
            stanza[0] == passphrasekind && n == 1 && count >= minimumiterations && count <= boundingiterations;
        if (reserved != 0 || !(keyfile || passphrase)) return fail(cause::unsupported, unsupported);
    }
    return {};
}

status unwrapfilekey(const blockcipher &cipher, keyring &ring, const std::uint8_t *header, std::uint8_t filekey[32]) {
    const std::size_t n = header[8];
    const bool phrasefile = findstanza(header, 0)[0] == passphrasekind;
    const bool phrase = ring.offers(waykind::passphrase);
    const std::uint32_t limit = ring.iterationlimit();
    if (phrase && (limit < minimumiterations || limit > boundingiterations))
        return refuse("the limit of passphrase iterations must be from 1000 to 67108864");
    if (phrasefile && !phrase) return fail(cause::wrongway, "this file is sealed with a passphrase");
    if (!phrasefile && phrase) return fail(cause::wrongway, "this file is sealed with key files or to public keys");
    if (!phrasefile && !ring.offers(waykind::keyfile))
        return fail(cause::wrongway, "this file is not sealed to a public key");
    const std::uint32_t count = loadu32(findstanza(header, 0) + 4);
    if (phrasefile && count > limit)
        return fail(cause::iterationlimit, "the file asks for " + std::to_string(count) +
                                               " passphrase iterations, above the limit of " + std::to_string(limit));
    // Only now, every check of the header passed, the ways in of its kind.
    const passphrase *phrasegiven = nullptr;
    std::vector<const std::uint8_t *> keys;
    if (phrasefile) {
        if (status s = ring.givepassphrase(phrasegiven); !s) return s;
        if (phrasegiven == nullptr || !phrasegiven->held())
            return failure(fault::badinput, cause::badpassphrase, "the passphrase is empty");
    } else {
        if (status s = ring.givekeys(keys); !s) return s;
        if (keys.empty()) return refuse("no key file given");
    }
    const std::size_t tries = phrasefile ? 1 : keys.size();
    std::vector<std::uint8_t> candidates(32 * tries * n);
    std::vector<std::uint8_t> passed(tries * n);
    for (std::size_t k = 0; k < tries; ++k)
        for (std::size_t j = 0; j < n; ++j) {
            std::uint8_t wrappingkey[32];
            if (phrasefile)
                derivephrasestanzakey(*phrasegiven, header, wrappingkey);
            else
                derivekeystanzakey(cipher, keys[k], header, j, wrappingkey);
            passed[k * n + j] = trystanza(cipher, header, j, wrappingkey, candidates.data() + 32 * (k * n + j));
            wipe(wrappingkey, sizeof wrappingkey);
        }
    const status s = choosefilekey(header, measureheader2(n), candidates, passed, phrasefile, filekey);
    wipe(candidates.data(), candidates.size());
    return s;
}

void setuprecordkey(const blockcipher &cipher, const std::uint8_t *header, const std::uint8_t filekey[32]) {
    std::uint8_t recordkey[32];
    static_cast<void>(keycipher(cipher, filekey));  // a failure stays with the cipher
    derivefilekey2(cipher, header, recordkey);
    static_cast<void>(keycipher(cipher, recordkey));  // a failure stays with the cipher
    wipe(recordkey, sizeof recordkey);
}

}  // namespace kuznechik::host
