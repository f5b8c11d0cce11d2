// The parts of a sealed file: its header, the nonces of its chunks, and one
// record sealed or opened.
#include "hostlib/sealed/sealformat.h"

#include <cstring>
#include <string>

#include "hostlib/sealed/mgm.h"
#include "hostlib/system/bytes.h"

namespace kuznechik::host {

namespace {

// Writes and checks the fixed 64-byte header, makes a distinct nonce for each chunk, and seals or
// opens single records in place. For a header, the fixed fields come first and the tag over them
// follows once a keyed cipher exists; a reader checks the fields before the tag. A record is
// handled either in one call or in pieces: the starts are computed from its nonce, each piece
// works on its own blocks and adds to a sum, and a finishing call turns the complete sum into a
// tag. No state is kept here between calls: cipher, starts, sum and buffers all belong to the
// caller.
constexpr std::uint8_t magic[6] = {'K', 'Z', 'S', 'E', 'A', 'L'};
constexpr std::uint8_t version = 1;
constexpr std::uint8_t chunklog = 16;  // 65536-byte chunks
// A header's tag covers its first 48 bytes.
constexpr std::size_t taggedlength = 48;

status fail(cause reason, const std::string &message) { return failure(fault::failedcheck, reason, message); }

// "chunk I (at byte X)", X where its record starts.
std::string describechunk(std::uint64_t index, std::size_t headerlength) {
    return "chunk " + std::to_string(index) + " (at byte " + std::to_string(locaterecord(index, headerlength)) + ")";
}

}  // namespace

void buildheader(const std::uint8_t salt[32], std::uint8_t header[64]) {
    std::memcpy(header, magic, sizeof magic);
    header[6] = version;
    header[7] = chunklog;
    std::memset(header + 8, 0, 8);
    std::memcpy(header + 16, salt, 32);
    // Zeroed only so that all 64 bytes are defined: the tag is computed over the first 48 bytes,
    // so this filler never affects it.
    std::memset(header + taggedlength, 0, tagsize);
}

unsigned readversion(const std::uint8_t *bytes, std::size_t length) {
    // The length is tested first, so neither the comparison nor bytes[6] reads past the buffer. A
    // version byte of 0 after a good magic gives 0 too, the same answer as no magic.
    if (length <= 6 || std::memcmp(bytes, magic, sizeof magic) != 0) return 0;
    return bytes[6];
}

status checkheader(const std::uint8_t *header, std::size_t length) {
    // Fewer than 7 bytes hold no version: the magic alone is no sealed file.
    if (length < 7 || std::memcmp(header, magic, sizeof magic) != 0 || header[6] == 0)
        return fail(cause::notsealed, "not a sealed file");
    // Tested before the length, so 10 bytes that begin with the magic and version 2 are reported
    // as a newer version, not as cut short.
    if (header[6] > version)
        return fail(cause::newerversion, "sealed by a newer version: v" + std::to_string(header[6]));
    if (length < headersize) return fail(cause::cutshort, "the sealed file is cut short inside its header");
    // Gathers the reserved bytes with OR, so a single set bit in any of them refuses the file.
    std::uint8_t reserved = 0;
    for (std::size_t i = 8; i < 16; ++i) reserved |= header[i];
    if (header[7] != chunklog || reserved != 0) return fail(cause::unsupported, "unsupported sealed-file parameters");
    return {};
}

void computeheadertag(const blockcipher &cipher, const std::uint8_t header[64], std::uint8_t tag[16]) {
    // The remaining bytes are zero. Chunk nonces have 0 in byte 0, so the 0x40 keeps this nonce
    // apart from all of them under the same key.
    std::uint8_t nonce[16] = {0x40};
    computemgmtag(cipher, nonce, header, taggedlength, nullptr, 0, tag);
}

// Reads all 64 bytes, so a short header must have been refused by checkheader first.
bool checkheadertag(const blockcipher &cipher, const std::uint8_t header[64]) {
    std::uint8_t tag[16];
    computeheadertag(cipher, header, tag);
    return equalconstanttime(tag, header + taggedlength, tagsize);
}

void makechunknonce(std::uint64_t index, bool final, std::uint8_t nonce[16]) {
    std::memset(nonce, 0, 8);
    // The final flag is part of the nonce, so a record sealed as final fails when opened as not
    // final, and the reverse. This is what exposes a cut or an extension at a record boundary.
    nonce[7] = final ? 1 : 0;
    storeu64(index, nonce + 8);
}

// With a 64-byte header, record 2 starts at 64 + 2 * 65552 = 131168.
std::uint64_t locaterecord(std::uint64_t index, std::size_t headerlength) { return headerlength + recordsize * index; }

void sealrecord(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, std::uint64_t index,
                bool final, std::uint8_t *record, std::size_t length) {
    std::uint8_t nonce[16];
    makechunknonce(index, final, nonce);
    // Text and ciphertext share the buffer, which must have room for 16 bytes past length for the
    // tag.
    encryptmgm(cipher, nonce, header, headerlength, record, length, record, record + length);
}

recordverdict openrecord(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength,
                         std::uint64_t index, bool final, std::uint8_t *record, std::size_t length) {
    // The index is judged before the length, so a record too short for a tag at index 2^32 is
    // toomany, not cutinside.
    if (index >= maximumchunks) return recordverdict::toomany;
    // Without this the unsigned subtraction below would wrap to a huge text length.
    if (length < tagsize) return recordverdict::cutinside;
    const std::size_t textlength = length - tagsize;
    std::uint8_t nonce[16];
    makechunknonce(index, final, nonce);
    if (decryptmgm(cipher, nonce, header, headerlength, record, textlength, record + textlength, record))
        return recordverdict::passed;
    // Only a whole record can be either kind: a short one is final.
    if (length != recordsize) return recordverdict::damaged;
    // The ciphertext is still in place, so its tag can be computed under the nonce with the flag
    // flipped. If a file is cut after chunk 3, that chunk is read as final and fails, then passes
    // here as not final: cutafter.
    std::uint8_t other[16];
    makechunknonce(index, !final, nonce);
    computemgmtag(cipher, nonce, header, headerlength, record, textlength, other);
    if (!equalconstanttime(other, record + textlength, tagsize)) return recordverdict::damaged;
    return final ? recordverdict::cutafter : recordverdict::dataafter;
}

// The final flag is fixed from here on, since the starts come from the nonce: it must be known
// before any piece runs.
void startrecord(const blockcipher &cipher, std::uint64_t index, bool final, mgmstarts &starts) {
    std::uint8_t nonce[16];
    makechunknonce(index, final, nonce);
    startmgm(cipher, nonce, starts);
}

void sealrecordpiece(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *header,
                     std::size_t headerlength, std::uint8_t *record, std::size_t length, const recordpiece &piece,
                     fieldsum &sum) {
    addmgmad(cipher, starts, header, headerlength, piece.headerfirst, piece.headerlast, sum);
    // In the tag's sum the text's blocks follow the header's, so their positions are offset by the
    // header's block count: after a 64-byte header, text block 0 is at position 4.
    cryptmgmpiece(cipher, starts, true, countblocks(headerlength), record, record, length, piece.first, piece.last,
                  &sum);
}

void finishsealrecord(const blockcipher &cipher, const mgmstarts &starts, std::size_t headerlength,
                      std::uint8_t *record, std::size_t length, const fieldsum &sum) {
    // The sum must already hold every piece's share, or the tag written will not pass when the
    // record is opened.
    finishmgm(cipher, starts, sum, headerlength, length, record + length);
}

void openrecordpiece(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *header,
                     std::size_t headerlength, std::uint64_t index, std::uint8_t *record, std::size_t length,
                     const recordpiece &piece, fieldsum &sum) {
    // The same two conditions make finishopenrecord return before it uses the sum, so skipping the
    // work here is harmless. They must stay in step.
    if (index >= maximumchunks || length < tagsize) return;
    addmgmad(cipher, starts, header, headerlength, piece.headerfirst, piece.headerlast, sum);
    cryptmgmpiece(cipher, starts, false, countblocks(headerlength), record, record, length - tagsize, piece.first,
                  piece.last, &sum);
}

recordverdict finishopenrecord(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *header,
                               std::size_t headerlength, std::uint64_t index, bool final, std::uint8_t *record,
                               std::size_t length, const fieldsum &sum) {
    if (index >= maximumchunks) return recordverdict::toomany;
    if (length < tagsize) return recordverdict::cutinside;
    const std::size_t textlength = length - tagsize;
    std::uint8_t tag[16];
    finishmgm(cipher, starts, sum, headerlength, textlength, tag);
    const bool passed = equalconstanttime(tag, record + textlength, tagsize);
    wipe(tag, sizeof tag);
    if (passed) return recordverdict::passed;
    // Applying the same key stream again restores the ciphertext, which the check below needs;
    // over plaintext it would report damage even for a cut file. It spans the whole text, so every
    // piece must have been decrypted exactly once. With no sum to add to, the position of 0 plays
    // no part.
    cryptmgmpiece(cipher, starts, true, 0, record, record, textlength, 0, countblocks(textlength), nullptr);
    // Only a whole record can be either kind: a short one is final.
    if (length != recordsize) return recordverdict::damaged;
    std::uint8_t nonce[16], other[16];
    // The starts given belong to the nonce already tried, so the other kind needs a new nonce and
    // a full pass over header and text.
    makechunknonce(index, !final, nonce);
    computemgmtag(cipher, nonce, header, headerlength, record, textlength, other);
    if (!equalconstanttime(other, record + textlength, tagsize)) return recordverdict::damaged;
    return final ? recordverdict::cutafter : recordverdict::dataafter;
}

status describerecord(recordverdict verdict, std::uint64_t index, std::size_t headerlength) {
    // The offset just past this record, where a cut file ends or the extra data begins: 65616 for
    // chunk 0 after a 64-byte header.
    const std::string chunk = std::to_string(index), next = std::to_string(locaterecord(index + 1, headerlength));
    switch (verdict) {
        case recordverdict::passed:
            return {};
        case recordverdict::damaged:
            // Leaves the switch for the damage message at the end, which also serves any value
            // outside the listed verdicts.
            break;
        case recordverdict::cutafter:
            return fail(cause::cutshort,
                        "the sealed file is cut short after chunk " + chunk + " (at byte " + next + ")");
        case recordverdict::dataafter:
            return fail(cause::dataafter,
                        "data after the end of the sealed file (after chunk " + chunk + " at byte " + next + ")");
        case recordverdict::cutinside:
            return fail(cause::cutshort, "the sealed file is cut short inside " + describechunk(index, headerlength));
        case recordverdict::toomany:
            return fail(cause::toolong,
                        "the sealed file has more than 2^32 chunks, the most a sealed file holds (chunk " + chunk +
                            " at byte " + std::to_string(locaterecord(index, headerlength)) + ")");
    }
    return fail(cause::damaged, describechunk(index, headerlength) + " is damaged");
}

}  // namespace kuznechik::host
