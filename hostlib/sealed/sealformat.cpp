// The parts of a sealed file, and the stream of its records over the pool.
#include "hostlib/sealed/sealformat.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "hostlib/sealed/mgm.h"

namespace kuznechik::host {

namespace {

constexpr std::uint8_t magic[6] = {'K', 'Z', 'S', 'E', 'A', 'L'};
constexpr std::uint8_t version = 1;
constexpr std::uint8_t chunklog = 16;  // 65536-byte chunks
// A header's tag covers its first 48 bytes.
constexpr std::size_t taggedlength = 48;

status fail(const std::string &message) { return failure(fault::failedcheck, message); }

// "chunk I (at byte X)", X where its record starts.
std::string describechunk(std::uint64_t index) {
    return "chunk " + std::to_string(index) + " (at byte " + std::to_string(headersize + recordsize * index) + ")";
}

// Writes the first count pieces of b to out, noting after each one the
// input bytes done, for the progress calls that the calling thread makes.
status writepieces(sink &out, chunkbatch &b, std::size_t count, std::uint64_t &done,
                   std::vector<std::uint64_t> &marks) {
    marks.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (status s = out.write(b.slot(i), b.outlengths[i]); !s) return s;
        done += b.inlengths[i];
        marks.push_back(done);
    }
    return {};
}

void report(const progressfunction &progress, const std::vector<std::uint64_t> &marks) {
    if (progress)
        for (const std::uint64_t done : marks) progress(done);
}

}  // namespace

void buildheader(const std::uint8_t salt[32], std::uint8_t header[64]) {
    std::memcpy(header, magic, sizeof magic);
    header[6] = version;
    header[7] = chunklog;
    std::memset(header + 8, 0, 8);
    std::memcpy(header + 16, salt, 32);
    std::memset(header + taggedlength, 0, tagsize);
}

status checkheader(const std::uint8_t *header, std::size_t length) {
    if (length < sizeof magic || std::memcmp(header, magic, sizeof magic) != 0 || (length > 6 && header[6] == 0))
        return fail("not a sealed file");
    if (length > 6 && header[6] > version) return fail("sealed by a newer version: v" + std::to_string(header[6]));
    if (length < headersize) return fail("the sealed file is cut short inside its header");
    std::uint8_t reserved = 0;
    for (std::size_t i = 8; i < 16; ++i) reserved |= header[i];
    if (header[7] != chunklog || reserved != 0) return fail("unsupported sealed-file parameters");
    return {};
}

void computeheadertag(const blockcipher &cipher, const std::uint8_t header[64], std::uint8_t tag[16]) {
    std::uint8_t nonce[16] = {0x40};
    computemgmtag(cipher, nonce, header, taggedlength, nullptr, 0, tag);
}

bool checkheadertag(const blockcipher &cipher, const std::uint8_t header[64]) {
    std::uint8_t tag[16];
    computeheadertag(cipher, header, tag);
    return equalconstanttime(tag, header + taggedlength, tagsize);
}

void makechunknonce(std::uint64_t index, bool final, std::uint8_t nonce[16]) {
    std::memset(nonce, 0, 8);
    nonce[7] = final ? 1 : 0;
    for (int i = 15; i >= 8; --i) {
        nonce[i] = static_cast<std::uint8_t>(index);
        index >>= 8;
    }
}

std::uint64_t locaterecord(std::uint64_t index) { return headersize + recordsize * index; }

void sealrecord(const blockcipher &cipher, const std::uint8_t header[64], std::uint64_t index, bool final,
                std::uint8_t *record, std::size_t length) {
    std::uint8_t nonce[16];
    makechunknonce(index, final, nonce);
    encryptmgm(cipher, nonce, header, headersize, record, length, record, record + length);
}

recordverdict openrecord(const blockcipher &cipher, const std::uint8_t header[64], std::uint64_t index, bool final,
                         std::uint8_t *record, std::size_t length) {
    if (index >= maximumchunks) return recordverdict::toomany;
    if (length < tagsize) return recordverdict::cutinside;
    const std::size_t textlength = length - tagsize;
    std::uint8_t nonce[16];
    makechunknonce(index, final, nonce);
    if (decryptmgm(cipher, nonce, header, headersize, record, textlength, record + textlength, record))
        return recordverdict::passed;
    // Only a whole record can be either kind: a short one is final.
    if (length != recordsize) return recordverdict::damaged;
    std::uint8_t other[16];
    makechunknonce(index, !final, nonce);
    computemgmtag(cipher, nonce, header, headersize, record, textlength, other);
    if (!equalconstanttime(other, record + textlength, tagsize)) return recordverdict::damaged;
    return final ? recordverdict::cutafter : recordverdict::dataafter;
}

status describerecord(recordverdict verdict, std::uint64_t index) {
    const std::string chunk = std::to_string(index), next = std::to_string(locaterecord(index + 1));
    switch (verdict) {
        case recordverdict::passed:
            return {};
        case recordverdict::damaged:
            break;
        case recordverdict::cutafter:
            return fail("the sealed file is cut short after chunk " + chunk + " (at byte " + next + ")");
        case recordverdict::dataafter:
            return fail("data after the end of the sealed file (after chunk " + chunk + " at byte " + next + ")");
        case recordverdict::cutinside:
            return fail("the sealed file is cut short inside " + describechunk(index));
        case recordverdict::toomany:
            return fail("the sealed file has more than 2^32 chunks, the most a sealed file holds (chunk " + chunk +
                        " at byte " + std::to_string(locaterecord(index)) + ")");
    }
    return fail(describechunk(index) + " is damaged");
}

chunkbatch::chunkbatch(std::size_t capacity)
    : bytes(capacity * recordsize), inlengths(capacity), outlengths(capacity), verdicts(capacity) {}

chunkbatch::~chunkbatch() { wipe(bytes.data(), bytes.size()); }

std::uint64_t piecereader::countremaining() const {
    const long long left = in.size();
    if (left < 0) return 0;
    return static_cast<std::uint64_t>(left) / size + 1;
}

status piecereader::read(chunkbatch &b, std::size_t capacity) {
    b.count = 0;
    b.first = next;
    b.last = false;
    while (b.count < capacity) {
        std::uint8_t *slot = b.slot(b.count);
        std::size_t have = 0;
        if (ahead) slot[have++] = lookahead;
        ahead = false;
        std::size_t got = 0;
        if (status s = in.read(slot + have, size - have, got); !s) return s;
        have += got;
        b.last = have < size;
        if (have > 0) b.inlengths[b.count++] = have;
        if (b.last) break;
    }
    if (!b.last) {  // a whole batch of whole pieces: does the input go on?
        std::size_t got = 0;
        if (status s = in.read(&lookahead, 1, got); !s) return s;
        ahead = got == 1;
        b.last = !ahead;
    }
    next += b.count;
    return {};
}

// Batch k is worked on while, in one of the pool's tasks, batch k - 1 is
// written and batch k + 1 read into its slots: the pool sees one job at a
// time, and the I/O of the neighbours overlaps the work.
status runchunks(chunkjob &job, piecereader &reader, sink &out, workerpool &pool, std::uint64_t done,
                 const progressfunction &progress) {
    // Four chunks a thread: each round of the pool waits for its slowest
    // thread, and with two chunks a thread the round's one I/O task and the
    // last chunk to be taken left threads idle for a third of the round
    // (256 MiB sealed on 8 threads, g++ 12, x86-64: 5.00 s against 4.36 s).
    std::size_t capacity = 4 * std::max(1u, pool.size());
    if (const std::uint64_t left = reader.countremaining(); left > 0 && left < capacity) capacity = left;
    chunkbatch one(capacity), two(capacity);
    chunkbatch *current = &one, *previous = &two;
    std::vector<std::uint64_t> marks;
    marks.reserve(capacity);
    std::size_t unwritten = 0;  // pieces of *previous still to be written
    if (status s = reader.read(*current, capacity); !s) return s;
    if (status s = job.admit(*current); !s) return s;
    for (;;) {
        status wrote, read;
        const bool more = !current->last;
        pool.run(current->count + 1, [&](std::size_t task) {
            if (task > 0) {
                job.work(*current, task - 1);
                return;
            }
            wrote = writepieces(out, *previous, unwritten, done, marks);
            if (wrote && more) read = reader.read(*previous, capacity);
        });
        if (!wrote) return wrote;
        report(progress, marks);
        std::size_t passed = current->count;
        const status verdict = job.judge(*current, passed);
        if (!verdict || !more) {
            const status wrotelast = writepieces(out, *current, passed, done, marks);
            report(progress, marks);
            return verdict ? wrotelast : verdict;
        }
        if (!read) return read;
        if (status s = job.admit(*previous); !s) return s;
        unwritten = current->count;
        std::swap(current, previous);
    }
}

}  // namespace kuznechik::host
