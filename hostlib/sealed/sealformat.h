// The sealed file, version 1, piece by piece: the 64-byte header and its
// tag, the nonces of the chunks, sealing and opening one record, and the
// stream of records that seal.cpp and open.cpp share: read in batches with
// one byte of look-ahead, worked on over the pool while the batch before is
// written and the one after is read.
#ifndef KUZNECHIK_HOSTLIB_SEALFORMAT_H
#define KUZNECHIK_HOSTLIB_SEALFORMAT_H

#include <kuznechik/host/modes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Checks the fixed fields of the length bytes read as a header (fewer than
// 64 when the file is shorter), in the order: magic and version 0, a newer
// version, a short header, other parameters. failedcheck with the message.
status checkheader(const std::uint8_t *header, std::size_t length);

// The header tag: MGM with the nonce 40 00 ... 00, A = header bytes 0-47
// and no plaintext, under the cipher keyed with the file key.
void computeheadertag(const blockcipher &cipher, const std::uint8_t header[64], std::uint8_t tag[16]);

// Whether bytes 48-63 of header hold its tag (compared in constant time).
bool checkheadertag(const blockcipher &cipher, const std::uint8_t header[64]);

// The nonce block of chunk index: bytes 0-6 zero, byte 7 01 for the final
// chunk and 00 for any other, bytes 8-15 the index.
void makechunknonce(std::uint64_t index, bool final, std::uint8_t nonce[16]);

// The offset in the sealed file of record index.
std::uint64_t locaterecord(std::uint64_t index);

// Seals chunk index in place: record[0 .. length - 1] holds the chunk (up to
// chunksize bytes) and becomes its ciphertext, followed by the 16-byte tag.
// The cipher is keyed with the file key; the header is the whole 64 bytes.
void sealrecord(const blockcipher &cipher, const std::uint8_t header[64], std::uint64_t index, bool final,
                std::uint8_t *record, std::size_t length);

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
recordverdict openrecord(const blockcipher &cipher, const std::uint8_t header[64], std::uint64_t index, bool final,
                         std::uint8_t *record, std::size_t length);

// The failedcheck of a record that did not pass, naming it and its offset.
status describerecord(recordverdict verdict, std::uint64_t index);

// Pieces of the stream in memory: up to capacity pieces, each in a slot of
// recordsize bytes, with what the work made of them.
struct chunkbatch {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> inlengths;   // bytes read into each slot
    std::vector<std::size_t> outlengths;  // bytes of each slot to write
    std::vector<recordverdict> verdicts;
    std::size_t count = 0;    // pieces read
    std::uint64_t first = 0;  // the index of the first
    bool last = false;        // the input ends with this batch: its last piece is final

    explicit chunkbatch(std::size_t capacity);
    chunkbatch(const chunkbatch &) = delete;
    chunkbatch &operator=(const chunkbatch &) = delete;
    ~chunkbatch();  // wipes the slots: they held plaintext
    std::uint8_t *slot(std::size_t i) { return bytes.data() + i * recordsize; }
    bool isfinal(std::size_t i) const { return last && i + 1 == count; }
};

// Reads pieces of size bytes (the last one shorter) with one byte of
// look-ahead between batches, so that every batch knows whether the input
// ends with it. The source gives short reads only at its end.
class piecereader {
public:
    piecereader(source &in, std::size_t size) : in(in), size(size) {}

    // Reads up to capacity pieces into b, numbering them on from next; none
    // at all when the input ended before a byte of the first.
    status read(chunkbatch &b, std::size_t capacity);

    // The most pieces still to come, where the source knows its size; 0
    // when it does not.
    std::uint64_t countremaining() const;

private:
    source &in;
    std::size_t size;
    std::uint64_t next = 0;
    bool ahead = false;  // lookahead holds the first byte of the next piece
    std::uint8_t lookahead = 0;
};

// What seal and open do with the stream of pieces.
class chunkjob {
public:
    virtual ~chunkjob() = default;
    // On the calling thread, right after a batch is read: refuses it, or
    // completes it (an empty input is one empty chunk).
    virtual status admit(chunkbatch &b) = 0;
    // On any of the pool's threads: works on piece i in place, setting its
    // outlength (and verdict).
    virtual void work(chunkbatch &b, std::size_t i) = 0;
    // On the calling thread, once the batch is done: how many of its pieces
    // may be written, and the failure that stops the job after them.
    virtual status judge(const chunkbatch &b, std::size_t &passed) = 0;
};

// Runs job over the pieces that reader gives, writing each one's output to
// out in order, and calls progress after each chunk with the input bytes
// done, counted on from done. Memory: two batches of four pieces per thread,
// fewer for an input of known size that needs fewer.
status runchunks(chunkjob &job, piecereader &reader, sink &out, workerpool &pool, std::uint64_t done,
                 const progressfunction &progress);

}  // namespace kuznechik::host

#endif
