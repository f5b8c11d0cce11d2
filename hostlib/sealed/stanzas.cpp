// The version 2 header: building it for a list of ways in, checking its
// fields in the reader's order, and finding the file key in it. Stanzas
// are of two lengths (a key file's and a passphrase's 64 bytes, a public
// key's 128), so each is found by the kinds before it.
#include "hostlib/sealed/stanzas.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hostlib/curve/point.h"
#include "hostlib/curve/scalar.h"
#include "hostlib/curve/vko.h"
#include "hostlib/hash/hmac.h"
#include "hostlib/hash/pbkdf2.h"
#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/mgm.h"
#include "hostlib/sealed/recipient.h"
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

// The bytes of a stanza before its wrapped FK: 16, or 80 for a public key.
std::size_t measurefields(std::uint8_t kind) { return kind == recipientkind ? recipientfieldsize : 16; }

// Where each of the n stanzas of a header starts, its kinds known.
std::vector<std::size_t> locatestanzas(const std::uint8_t *header) {
    std::vector<std::size_t> at(header[8]);
    std::size_t position = fixedfieldsize;
    for (std::size_t &start : at) {
        start = position;
        position += measurestanza(header[position]);
    }
    return at;
}

// The associated data of a wrap: header bytes 0-47 || the stanza's fields;
// its length.
std::size_t makewrapdata(const std::uint8_t *header, const std::uint8_t *stanza,
                         std::uint8_t ad[fixedfieldsize + recipientfieldsize]) {
    const std::size_t fields = measurefields(stanza[0]);
    std::memcpy(ad, header, fixedfieldsize);
    std::memcpy(ad + fixedfieldsize, stanza, fields);
    return fixedfieldsize + fields;
}

// The kind of each stanza a writer makes for ways that are not a
// passphrase: as ways.order says, else the keys and then the public keys.
std::vector<waykind> orderstanzas(const waysin &ways) {
    if (!ways.order.empty()) return ways.order;
    std::vector<waykind> kinds(ways.keys.size(), waykind::keyfile);
    kinds.insert(kinds.end(), ways.recipients.size(), waykind::identity);
    return kinds;
}

// The ways in as a writer takes them: 1 to 16 distinct keys and public
// keys that pass the point check, in an order that matches them, or one
// passphrase with a count a writer takes.
status checkways(const waysin &ways) {
    const bool phrase = ways.phrase != nullptr;
    const std::size_t stanzas = ways.keys.size() + ways.recipients.size();
    if (!phrase && stanzas == 0) return refuse("no key file and no passphrase given");
    if (phrase && stanzas != 0) return refuse("a passphrase goes with no key file");
    if (phrase) {
        if (!ways.phrase->held()) return failure(fault::badinput, cause::badpassphrase, "the passphrase is empty");
        if (ways.iterations < minimumiterations || ways.iterations > maximumiterations)
            return refuse("the passphrase iterations must be from 1000 to 4194304");
        return {};
    }
    if (stanzas > maximumkeyfiles)
        return refuse(ways.recipients.empty() ? "a sealed file takes at most 16 key files"
                                              : "a sealed file takes at most 16 key files and public keys");
    if (!ways.order.empty()) {
        const auto keys = static_cast<std::size_t>(std::count(ways.order.begin(), ways.order.end(), waykind::keyfile));
        const auto recipients =
            static_cast<std::size_t>(std::count(ways.order.begin(), ways.order.end(), waykind::identity));
        if (keys != ways.keys.size() || recipients != ways.recipients.size() || ways.order.size() != stanzas)
            return refuse("the order of the stanzas does not match the key files and public keys given");
    }
    for (std::size_t a = 0; a < ways.keys.size(); ++a)
        for (std::size_t b = a + 1; b < ways.keys.size(); ++b)
            if (equalconstanttime(ways.keys[a], ways.keys[b], 32)) return refuse("the same key is given twice");
    for (std::size_t a = 0; a < ways.recipients.size(); ++a) {
        if (!checkpoint(ways.recipients[a]->bytes))
            return failure(fault::badinput, cause::badkeyform, "not a valid public key");
        for (std::size_t b = a + 1; b < ways.recipients.size(); ++b)
            if (std::memcmp(ways.recipients[a]->bytes, ways.recipients[b]->bytes, 64) == 0)
                return refuse("the same public key is given twice");
    }
    return {};
}

// W_j of the key-file stanza j at stanza for key, from the header's bytes
// 0-47 and the stanza's bytes 0-15.
void derivekeystanzakey(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t *header,
                        std::size_t j, const std::uint8_t *stanza, std::uint8_t wrappingkey[32]) {
    std::uint8_t context[68];
    std::memcpy(context, header, fixedfieldsize);
    storeu32(static_cast<std::uint32_t>(j), context + fixedfieldsize);
    std::memcpy(context + fixedfieldsize + 4, stanza, 16);
    static_cast<void>(keycipher(cipher, key));  // a failure stays with the cipher
    derivewrappingkey(cipher, context, wrappingkey);
}

// W_0 of the passphrase stanza for phrase, at the stanza's count.
void derivephrasestanzakey(const passphrase &phrase, const std::uint8_t *header, std::uint8_t wrappingkey[32]) {
    derivepassphrasekey(phrase.data(), phrase.size(), header + 16, loadu32(header + fixedfieldsize + 4), wrappingkey);
}

// The writer's e and UKM of one public key's stanza: the next 40 bytes of
// fixed when given (for examples and tests), else fresh from the
// operating system's random generator.
status drawephemeral(const std::uint8_t *&fixed, std::uint8_t e[32], std::uint8_t ukm[8]) {
    if (fixed == nullptr) {
        if (status s = makeidentity(e); !s) return s;
        return makeukm(ukm);
    }
    std::memcpy(e, fixed, 32);
    std::memcpy(ukm, fixed + 32, 8);
    fixed += 40;
    std::uint8_t any = 0;
    for (int i = 0; i < 8; ++i) any |= ukm[i];
    if (!isvalidscalar(e) || any == 0) return refuse("an ephemeral scalar or a UKM given is out of range");
    return {};
}

// Unwraps the stanza j at stanza under wrappingkey into candidate whether
// or not its tag passes, so that the time is the same both ways; true
// when it passes.
bool trystanza(const blockcipher &cipher, const std::uint8_t *header, const std::uint8_t *stanza,
               const std::uint8_t wrappingkey[32], std::uint8_t candidate[32]) {
    std::uint8_t ad[fixedfieldsize + recipientfieldsize];
    const std::size_t adlength = makewrapdata(header, stanza, ad);
    const std::uint8_t *wrapped = stanza + (adlength - fixedfieldsize);
    static_cast<void>(keycipher(cipher, wrappingkey));  // a failure stays with the cipher
    std::uint8_t expected[16];
    computemgmtag(cipher, wrapnonce, ad, adlength, wrapped, 32, expected);
    const bool passed = equalconstanttime(expected, wrapped + 32, 16);
    // MGM's key stream E(Y_1), E(incr_r(Y_1)) from Y_1 = E(N).
    std::uint8_t y1[16];
    std::memcpy(y1, wrapnonce, sizeof y1);
    encryptblock(cipher, y1);
    std::uint8_t stream[32];
    encryptcounters(cipher, y1, counterhalf::right, 0, stream, 2);
    for (std::size_t i = 0; i < 32; ++i) candidate[i] = static_cast<std::uint8_t>(wrapped[i] ^ stream[i]);
    wipe(stream, sizeof stream);
    wipe(y1, sizeof y1);
    wipe(expected, sizeof expected);
    return passed;
}

// Of the candidates (32 bytes each, in the order tried), the first whose
// wrap passed and whose header tag passes, chosen without branching on
// either; every candidate's tag is computed.
status choosefilekey(const std::uint8_t *header, std::size_t length, const std::vector<std::uint8_t> &candidates,
                     const std::vector<std::uint8_t> &passed, const char *nonepassed, std::uint8_t filekey[32]) {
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
    if (!anypassed) return fail(cause::wrongkey, nonepassed);
    if (!found) return fail(cause::damaged, "the header is damaged");
    return {};
}

// Fills the fixed fields.
void writefixedfields(const std::uint8_t salt[32], std::size_t n, std::uint8_t *header) {
    std::memcpy(header, magic, sizeof magic);
    header[6] = version;
    header[7] = chunklog;
    header[8] = static_cast<std::uint8_t>(n);
    std::memcpy(header + 16, salt, 32);
}

// Writes the fields of stanza j at stanza (whose kind byte is set) and
// derives its W_j: a key file's or a passphrase's from the key, a public
// key's from a fresh e and UKM (ephemerals, when given, for tests), both
// wiped here.
status writestanza(const blockcipher &cipher, const waysin &ways, const std::uint8_t *&ephemerals,
                   const std::uint8_t *way, std::uint8_t *header, std::size_t j, std::uint8_t *stanza,
                   std::uint8_t wrappingkey[32]) {
    if (stanza[0] == passphrasekind) {
        storeu32(ways.iterations, stanza + 4);
        derivephrasestanzakey(*ways.phrase, header, wrappingkey);
        return {};
    }
    if (stanza[0] == keyfilekind) {
        derivekeystanzakey(cipher, way, header, j, stanza, wrappingkey);
        return {};
    }
    std::uint8_t e[32], ukm[8];
    status s = drawephemeral(ephemerals, e, ukm);
    if (s) {
        makerecipientfields(e, ukm, stanza);
        // A checked Q and 0 < e < q always agree on a point.
        if (!derivewriterkey(cipher, e, way, header, static_cast<std::uint32_t>(j), stanza, wrappingkey))
            s = failure(fault::badinput, cause::badkeyform, "not a valid public key");
    }
    wipe(e, sizeof e);
    wipe(ukm, sizeof ukm);
    return s;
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
                    const std::uint8_t filekey[32], std::vector<std::uint8_t> &header,
                    const std::uint8_t *ephemerals) {
    header.clear();
    if (status s = checkways(ways); !s) return s;
    const std::vector<waykind> kinds =
        ways.phrase != nullptr ? std::vector<waykind>{waykind::passphrase} : orderstanzas(ways);
    std::size_t length = fixedfieldsize + headertag2size;
    for (waykind kind : kinds) length += kind == waykind::identity ? recipientstanzasize : stanzasize;
    header.assign(length, 0);
    writefixedfields(salt, kinds.size(), header.data());
    std::size_t at = fixedfieldsize, nextkey = 0, nextrecipient = 0;
    for (std::size_t j = 0; j < kinds.size(); ++j) {
        std::uint8_t *stanza = header.data() + at;
        const std::uint8_t *way = nullptr;
        stanza[0] = kinds[j] == waykind::passphrase ? passphrasekind : kinds[j] == waykind::keyfile ? keyfilekind
                                                                                                   : recipientkind;
        if (kinds[j] == waykind::keyfile) way = ways.keys[nextkey++];
        if (kinds[j] == waykind::identity) way = ways.recipients[nextrecipient++]->bytes;
        std::uint8_t wrappingkey[32];
        const status s = writestanza(cipher, ways, ephemerals, way, header.data(), j, stanza, wrappingkey);
        if (s) {
            std::uint8_t ad[fixedfieldsize + recipientfieldsize];
            const std::size_t adlength = makewrapdata(header.data(), stanza, ad);
            std::uint8_t *wrapped = stanza + (adlength - fixedfieldsize);
            static_cast<void>(keycipher(cipher, wrappingkey));  // a failure stays with the cipher
            encryptmgm(cipher, wrapnonce, ad, adlength, filekey, 32, wrapped, wrapped + 32);
        }
        wipe(wrappingkey, sizeof wrappingkey);
        if (!s) {
            header.clear();
            return s;
        }
        at += measurestanza(stanza[0]);
    }
    computeheadertag2(filekey, header.data(), header.size(), header.data() + header.size() - headertag2size);
    return {};
}

std::size_t measurestanza(std::uint8_t kind) {
    if (kind == keyfilekind || kind == passphrasekind) return stanzasize;
    return kind == recipientkind ? recipientstanzasize : 0;
}

std::size_t measurewholeheader2(const std::uint8_t *header) {
    std::size_t length = fixedfieldsize + headertag2size;
    for (std::size_t at : locatestanzas(header)) length += measurestanza(header[at]);
    return length;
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
    for (std::size_t start : locatestanzas(header)) {
        const std::uint8_t *stanza = header + start;
        if (stanza[0] == recipientkind) {
            if (!checkrecipientfields(stanza)) return fail(cause::unsupported, unsupported);
            continue;
        }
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
    const std::vector<std::size_t> at = locatestanzas(header);
    bool keystanza = false, publicstanza = false;
    for (std::size_t start : at) {
        keystanza = keystanza || header[start] == keyfilekind;
        publicstanza = publicstanza || header[start] == recipientkind;
    }
    const bool phrasefile = header[at[0]] == passphrasekind;
    const bool phrase = ring.offers(waykind::passphrase);
    const bool keysoffered = ring.offers(waykind::keyfile), identitiesoffered = ring.offers(waykind::identity);
    const std::uint32_t limit = ring.iterationlimit();
    if (phrase && (limit < minimumiterations || limit > boundingiterations))
        return refuse("the limit of passphrase iterations must be from 1000 to 67108864");
    if (phrasefile && !phrase) return fail(cause::wrongway, "this file is sealed with a passphrase");
    if (!phrasefile && phrase) return fail(cause::wrongway, "this file is sealed with key files or to public keys");
    if (!phrasefile && !keystanza && !identitiesoffered)
        return fail(cause::wrongway, "this file is sealed to public keys only: give an identity");
    if (!phrasefile && !publicstanza && !keysoffered)
        return fail(cause::wrongway, "this file is not sealed to a public key");
    const std::uint32_t count = loadu32(header + at[0] + 4);
    if (phrasefile && count > limit)
        return fail(cause::iterationlimit, "the file asks for " + std::to_string(count) +
                                               " passphrase iterations, above the limit of " + std::to_string(limit));
    // Only now, every check of the header passed, the ways in of its kinds.
    const passphrase *phrasegiven = nullptr;
    std::vector<const std::uint8_t *> keys;
    std::vector<const identity *> identities;
    if (phrasefile) {
        if (status s = ring.givepassphrase(phrasegiven); !s) return s;
        if (phrasegiven == nullptr || !phrasegiven->held())
            return failure(fault::badinput, cause::badpassphrase, "the passphrase is empty");
    }
    if (!phrasefile && keystanza && keysoffered) {
        if (status s = ring.givekeys(keys); !s) return s;
        if (keys.empty()) return refuse("no key file given");
    }
    if (!phrasefile && publicstanza && identitiesoffered) {
        if (status s = ring.giveidentities(identities); !s) return s;
        if (identities.empty()) return refuse("no identity given");
        for (const identity *given : identities)
            if (given == nullptr || !given->held()) return refuse("no identity given");
    }
    // Every pair of a way in and a stanza of its kind, with no early stop.
    std::vector<std::uint8_t> candidates, passed;
    candidates.reserve(32 * (1 + (keys.size() + identities.size()) * at.size()));  // never moved, so never copied
    auto tryone = [&](const std::uint8_t *stanza, const std::uint8_t wrappingkey[32], bool agreed) {
        candidates.resize(candidates.size() + 32);
        const bool opened = trystanza(cipher, header, stanza, wrappingkey, candidates.data() + candidates.size() - 32);
        passed.push_back(static_cast<std::uint8_t>(opened & agreed));
    };
    std::uint8_t wrappingkey[32];
    if (phrasefile) {
        derivephrasestanzakey(*phrasegiven, header, wrappingkey);
        tryone(header + at[0], wrappingkey, true);
    }
    for (const std::uint8_t *key : keys)
        for (std::size_t j = 0; j < at.size(); ++j) {
            if (header[at[j]] != keyfilekind) continue;
            derivekeystanzakey(cipher, key, header, j, header + at[j], wrappingkey);
            tryone(header + at[j], wrappingkey, true);
        }
    for (const identity *given : identities)
        for (std::size_t j = 0; j < at.size(); ++j) {
            if (header[at[j]] != recipientkind) continue;
            const bool agreed = derivereaderkey(cipher, given->secret(), given->key().bytes, header,
                                                static_cast<std::uint32_t>(j), header + at[j], wrappingkey);
            tryone(header + at[j], wrappingkey, agreed);
        }
    wipe(wrappingkey, sizeof wrappingkey);
    const char *nonepassed = phrasefile ? "wrong passphrase, or the header is damaged"
                             : keysoffered && identitiesoffered
                                 ? "no key or identity given opens this file, or the header is damaged"
                             : identitiesoffered ? "no identity given opens this file, or the header is damaged"
                                                 : "wrong key, or the header is damaged";
    const status s = choosefilekey(header, measurewholeheader2(header), candidates, passed, nonepassed, filekey);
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
