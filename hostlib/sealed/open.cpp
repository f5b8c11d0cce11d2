// Opening: the header's fields, the file key and the header tag before
// anything else, then the records over the pool, each released only after
// its tag has passed, in order.
#include <kuznechik/sealed.h>

#include <cstring>
#include <string>

#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

namespace {

class openjob final : public chunkjob {
public:
    openjob(const blockcipher &cipher, const std::uint8_t header[64]) : cipher(cipher) {
        std::memcpy(this->header, header, headersize);
    }

    status admit(chunkbatch &b) override {
        if (b.count == 0)
            return failure(fault::failedcheck, "the sealed file is cut short after its header (at byte " +
                                                   std::to_string(headersize) + ")");
        return {};
    }

    void work(chunkbatch &b, std::size_t i) override {
        b.verdicts[i] = openrecord(cipher, header, b.first + i, b.isfinal(i), b.slot(i), b.inlengths[i]);
        b.outlengths[i] = b.verdicts[i] == recordverdict::passed ? b.inlengths[i] - tagsize : 0;
    }

    // The chunks before the first that failed are released.
    status judge(const chunkbatch &b, std::size_t &passed) override {
        for (std::size_t i = 0; i < b.count; ++i) {
            if (b.verdicts[i] == recordverdict::passed) continue;
            passed = i;
            return describerecord(b.verdicts[i], b.first + i);
        }
        return {};
    }

private:
    blockcipher cipher;
    std::uint8_t header[64];
};

}  // namespace

status opensealed(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
                  const progressfunction &progress) {
    std::uint8_t header[64];
    std::size_t got = 0;
    if (status s = in.read(header, headersize, got); !s) return s;
    if (status s = checkheader(header, got); !s) return s;
    std::uint8_t filekey[32];
    cipher.setup(key);
    derivefilekey(cipher, header, filekey);
    cipher.setup(filekey);
    wipe(filekey, sizeof filekey);
    if (!checkheadertag(cipher, header)) return failure(fault::failedcheck, "wrong key, or the header is damaged");
    openjob job(cipher, header);
    piecereader reader(in, recordsize);
    return runchunks(job, reader, out, pool, headersize, progress);
}

}  // namespace kuznechik::host
