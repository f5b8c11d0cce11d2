// Fuzz target: opensealed on any input under the example key, through the
// loaded module. It never crashes, it fails only with failedcheck (memory
// neither fails to read nor to write), and what it released is authenticated:
// sealed again under the input's own salt, the released chunks give back the
// input's header and records, byte for byte (all of the input when the
// opening passed; else the records of the chunks released, which were not
// final, so they are sealed with one more byte after them).
#include <kuznechik/sealed.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostlib/module/example.h"
#include "hostlib/sealed/sealformat.h"

namespace host = kuznechik::host;

namespace {

host::module loaded;
host::blockcipher cipher;
std::uint8_t key[32];
host::workerpool *pool = nullptr;

std::vector<std::uint8_t> reseal(const std::uint8_t salt[32], std::vector<std::uint8_t> plaintext) {
    host::memorysource in(std::move(plaintext));
    host::memorysink out;
    if (!host::sealwithsalt(cipher, key, salt, in, out, *pool)) std::abort();
    return out.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const host::status s = host::loadmodule(KUZNECHIK_MODULE_PATH, loaded); !s) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        std::abort();
    }
    cipher = host::cipherof(loaded);
    if (!host::parsehex(example::key, key, sizeof key)) std::abort();
    pool = new host::workerpool(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    host::memorysource in(std::vector<std::uint8_t>(data, data + size));
    host::memorysink out;
    const host::status s = host::opensealed(cipher, key, in, out, *pool);
    if (!s.ok() && s.kind != host::fault::failedcheck) std::abort();
    std::vector<std::uint8_t> released = std::move(out.bytes);
    if (s.ok()) {
        if (reseal(data + 16, released) != std::vector<std::uint8_t>(data, data + size)) std::abort();
        return 0;
    }
    if (released.empty()) return 0;
    if (released.size() % host::chunksize != 0) std::abort();  // only whole chunks come before a failure
    const std::size_t length = host::locaterecord(released.size() / host::chunksize, host::headersize);
    released.push_back(0);
    const std::vector<std::uint8_t> again = reseal(data + 16, released);
    if (length > size || std::memcmp(again.data(), data, length) != 0) std::abort();
    return 0;
}
