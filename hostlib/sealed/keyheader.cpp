// keyheader as a job of the pipeline: one chunk, the key and the header's
// first 48 bytes, in; the header tag out.
#include "hostlib/sealed/keyheader.h"

#include <algorithm>
#include <cstring>

#include "hostlib/module/process.h"
#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

namespace {

// Keying a header runs as a single 80-byte chunk: the source hands out key and header bytes, the
// job turns them into a tag in the same slot, and the sink copies that tag to the caller. The job
// keys the cipher twice, and the second key is the one left in place. The job checks the chunk's
// size and the sink counts the tag's bytes, so a wrong length ends as a failure.
constexpr std::size_t inbytes = 32 + 48;

// The one chunk's bytes, given once and wiped as they go.
class headerinput final : public source {
public:
    headerinput(const std::uint8_t key[32], const std::uint8_t header[48]) {
        std::memcpy(bytes, key, 32);
        std::memcpy(bytes + 32, header, 48);
    }
    ~headerinput() override { wipe(bytes, sizeof bytes); }

    status read(std::uint8_t *data, std::size_t length, std::size_t &got) override {
        // Clamped to what is left, so 64-byte reads get 64, then 16, then 0 at the end.
        got = std::min(length, inbytes - position);
        std::memcpy(data, bytes + position, got);
        position += got;
        return {};
    }
    long long size() const override { return static_cast<long long>(inbytes - position); }

private:
    std::uint8_t bytes[inbytes];
    std::size_t position = 0;
};

class tagoutput final : public sink {
public:
    explicit tagoutput(std::uint8_t tag[16]) : tag(tag) {}
    status write(const std::uint8_t *data, std::size_t length) override {
        // Checked before the copy, as tag has room for 16 bytes: 10 and then 8 would make 18 and
        // is refused.
        if (written + length > tagsize)
            return failure(fault::systemerror, cause::moduleprotocol, "the header job gave more than a tag");
        std::memcpy(tag + written, data, length);
        written += length;
        return {};
    }
    std::size_t written = 0;

private:
    std::uint8_t *tag;
};

class headerjob final : public portablejob {
public:
    explicit headerjob(const blockcipher &cipher) : cipher(cipher) {}

    std::uint32_t kind() const override { return static_cast<std::uint32_t>(jobkind::header); }
    std::vector<std::uint8_t> parameters() const override { return {}; }

    status admit(pipelinebatch &b) override {
        // work reads all 80 bytes of the slot without looking at the length again.
        if (b.count != 1 || b.inlengths[0] != inbytes)
            return failure(fault::systemerror, cause::moduleprotocol, "no header to key");
        return {};
    }

    // The slot holds K, then the header's bytes 0-47; it ends holding the
    // tag, the rest wiped.
    void work(pipelinebatch &b, std::size_t i) const override {
        std::uint8_t *slot = b.slot(i);
        // Only 48 bytes arrive; the tag's own place behind them stays zero.
        std::uint8_t header[headersize] = {};
        std::uint8_t filekey[32];
        std::memcpy(header, slot + 32, 48);
        // K has to be in the cipher before the derivation, which runs under it.
        keycipher(cipher, slot);
        derivefilekey(cipher, header, filekey);
        keycipher(cipher, filekey);
        wipe(filekey, sizeof filekey);
        wipe(slot, inbytes);
        // Must follow the wipe: the tag lands where K was, and a later wipe would erase it.
        computeheadertag(cipher, header, slot);
        knownoutput(b, i);
    }

    void knownoutput(pipelinebatch &b, std::size_t i) const override { b.outlengths[i] = tagsize; }

private:
    blockcipher cipher;
};

}  // namespace

status keyheader(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t header[48],
                 std::uint8_t tag[16], workerpool &pool) {
    headerjob job(cipher);
    headerinput in(key, header);
    tagoutput out(tag);
    const pipelineshape shape{inbytes, inbytes, 1, 0, 0};
    status s = runportable(cipher, job, shape, in, out, pool, {});
    // A short tag turns success into failure; a failure from the pipeline keeps its own cause.
    if (s && out.written != tagsize)
        s = failure(fault::systemerror, cause::moduleprotocol, "the header job gave no tag");
    return s;
}

std::unique_ptr<pipelinejob> makeheaderjob(const std::vector<std::uint8_t> &parameters, const blockcipher &cipher) {
    if (!parameters.empty()) return nullptr;
    return std::make_unique<headerjob>(cipher);
}

}  // namespace kuznechik::host
