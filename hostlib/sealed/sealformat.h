// The sealed file, version 1, piece by piece: the 64-byte header and its
// tag, the nonces of the chunks, and sealing and opening one record. Pure
// functions of their arguments: the stream of records is sealedstream.h.
#ifndef KUZNECHIK_HOSTLIB_SEALFORMAT_H
#define KUZNECHIK_HOSTLIB_SEALFORMAT_H

#include <kuznechik/host/modes.h>

#include <cstddef>
#include <cstdint>

#include "hostlib/sealed/gfmultiply.h"
#include "hostlib/sealed/mgm.h"

namespace kuznechik::host {

// The sizes of the format: the header, a whole chunk of plaintext, a tag,
// and a whole record (a chunk's ciphertext and its tag).
constexpr std::size_t headersize = 64;
constexpr std::size_t chunksize = 65536;
constexpr std::size_t tagsize = 16;
constexpr std::size_t recordsize = chunksize + tagsize;
// The most chunks a sealed file holds.
constexpr std::uint64_t maximumchunks = std::uint64_t{1} << 32;

// Writes the header's bytes 0-47: magic, version 1, the chunk size's log2,
// zero reserved bytes and the salt. The tag (bytes 48-63) is written by
// computeheadertag once the file key is set up.
void buildheader(const std::uint8_t salt[32], std::uint8_t header[64]);

// The version byte of the length bytes read from a sealed file's start: 0
// unless they begin with the magic and hold byte 6.
unsigned readversion(const std::uint8_t *bytes, std::size_t length);

// Checks the fixed fields of the length bytes read as a header (fewer than
// 64 when the file is shorter), in the order: magic, version 0 or fewer
// than 7 bytes, a newer version, a short header, other parameters.
// failedcheck with the message.
status checkheader(const std::uint8_t *header, std::size_t length);

// The header tag: MGM with the nonce 40 00 ... 00, A = header bytes 0-47
// and no plaintext, under the cipher keyed with the file key.
void computeheadertag(const blockcipher &cipher, const std::uint8_t header[64], std::uint8_t tag[16]);

// Whether bytes 48-63 of header hold its tag (compared in constant time).
bool checkheadertag(const blockcipher &cipher, const std::uint8_t header[64]);

// The nonce block of chunk index: bytes 0-6 zero, byte 7 01 for the final
// chunk and 00 for any other, bytes 8-15 the index.
void makechunknonce(std::uint64_t index, bool final, std::uint8_t nonce[16]);

// The offset in the sealed file of record index, after a header of
// headerlength bytes (64 for version 1, 80 + 64 n for version 2).
std::uint64_t locaterecord(std::uint64_t index, std::size_t headerlength);

// Seals chunk index in place: record[0 .. length - 1] holds the chunk (up to
// chunksize bytes) and becomes its ciphertext, followed by the 16-byte tag.
// The cipher is keyed with the file key; the header, all headerlength bytes
// of it, is the associated data.
void sealrecord(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, std::uint64_t index,
                bool final, std::uint8_t *record, std::size_t length);

// What opening a record found.
enum class recordverdict {
    passed,
    damaged,    // its tag fails
    cutafter,   // read as final, it passes as not final: the file was cut after it
    dataafter,  // read as not final, it passes as final: bytes follow the end
    cutinside,  // shorter than a tag: the file was cut inside it
    toomany,    // its index is past the most chunks a file holds
};

// Opens record index in place: length bytes, ciphertext then tag. When its
// tag passes, the chunk is record[0 .. length - 17]; else the record is
// unchanged, and a whole record is checked once more as the other kind
// (final or not) to tell a cut or appended bytes from damage.
recordverdict openrecord(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength,
                         std::uint64_t index, bool final, std::uint8_t *record, std::size_t length);

// A record sealed or opened in pieces that run in any order, each on any
// thread, for a chunk spread over threads: a piece adds the share of the
// tag's sum of its blocks of the header and of the text, and encrypts or
// decrypts its blocks of the text in place; the record is finished with
// the sum of every piece's share. The pieces of a record cover each block
// of the header and of the text once. Each piece and the finish take the
// record's counters' starts (startrecord). The other arguments are
// sealrecord's and openrecord's.
struct recordpiece {
    std::size_t headerfirst = 0, headerlast = 0;  // its blocks [first, last) of the header
    std::size_t first = 0, last = 0;              // and of the text, counted from 0
};

void startrecord(const blockcipher &cipher, std::uint64_t index, bool final, mgmstarts &starts);

void sealrecordpiece(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *header,
                     std::size_t headerlength, std::uint8_t *record, std::size_t length, const recordpiece &piece,
                     fieldsum &sum);
// Writes the tag after the ciphertext.
void finishsealrecord(const blockcipher &cipher, const mgmstarts &starts, std::size_t headerlength,
                      std::uint8_t *record, std::size_t length, const fieldsum &sum);

// Decrypts a piece of the text while it adds the ciphertext's share: the
// plaintext stays in the record until finishopenrecord has checked the tag
// (length is the record's, its tag included). A record that can never pass
// (too short, its index past the most chunks) is left as it is.
void openrecordpiece(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *header,
                     std::size_t headerlength, std::uint64_t index, std::uint8_t *record, std::size_t length,
                     const recordpiece &piece, fieldsum &sum);
// openrecord's verdict; when the tag fails, the text is encrypted again,
// so that the record is as it was, before it is checked as the other kind.
recordverdict finishopenrecord(const blockcipher &cipher, const mgmstarts &starts, const std::uint8_t *header,
                               std::size_t headerlength, std::uint64_t index, bool final, std::uint8_t *record,
                               std::size_t length, const fieldsum &sum);

// The failedcheck of a record that did not pass, naming it and its offset
// after a header of headerlength bytes.
status describerecord(recordverdict verdict, std::uint64_t index, std::size_t headerlength);

}  // namespace kuznechik::host

#endif
