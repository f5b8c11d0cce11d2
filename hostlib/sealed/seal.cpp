// Sealing: the header with its salt, file key and tag, then the chunks as
// records, spread over the pool.
#include <kuznechik/sealed.h>

#include <cstring>

#include "hostlib/sealed/derivekey.h"
#include "hostlib/sealed/sealformat.h"

namespace kuznechik::host {

namespace {

const char *const toolong = "the input is longer than 2^32 chunks of 64 KiB (256 TiB), the most a sealed file holds";

class sealjob final : public chunkjob {
public:
    sealjob(const blockcipher &cipher, const std::uint8_t header[64]) : cipher(cipher) {
        std::memcpy(this->header, header, headersize);
    }

    // An empty input is one empty final chunk.
    status admit(chunkbatch &b) override {
        if (b.count == 0) {
            b.count = 1;
            b.inlengths[0] = 0;
            b.last = true;
        }
        if (b.first + b.count > maximumchunks) return failure(fault::badinput, toolong);
        return {};
    }

    void work(chunkbatch &b, std::size_t i) override {
        sealrecord(cipher, header, b.first + i, b.isfinal(i), b.slot(i), b.inlengths[i]);
        b.outlengths[i] = b.inlengths[i] + tagsize;
    }

    status judge(const chunkbatch &, std::size_t &) override { return {}; }

private:
    blockcipher cipher;
    std::uint8_t header[64];
};

}  // namespace

status seal(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
            const progressfunction &progress) {
    std::uint8_t salt[32];
    if (status s = randombytes(salt, sizeof salt); !s) return s;
    return sealwithsalt(cipher, key, salt, in, out, pool, progress);
}

// K sets up the derivation, then K_F is the one key of all the rest.
status sealwithsalt(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t salt[32], source &in,
                    sink &out, workerpool &pool, const progressfunction &progress) {
    const long long size = in.size();
    if (size > 0 && static_cast<unsigned long long>(size) > maximumchunks * chunksize)
        return failure(fault::badinput, toolong);
    std::uint8_t header[64];
    buildheader(salt, header);
    std::uint8_t filekey[32];
    cipher.setup(key);
    derivefilekey(cipher, header, filekey);
    cipher.setup(filekey);
    wipe(filekey, sizeof filekey);
    computeheadertag(cipher, header, header + 48);
    if (status s = out.write(header, headersize); !s) return s;
    sealjob job(cipher, header);
    piecereader reader(in, chunksize);
    return runchunks(job, reader, out, pool, 0, progress);
}

}  // namespace kuznechik::host
