// An example host: opens a cipher module (checked, tried in a child process
// and loaded, all from one open file), then seals a file and opens it again
// with the host library.
// Usage: sealfile MODULE KEYFILE INPUT SEALED OPENED
#include <cstdio>
#include <kuznechik/host.h>
#include <kuznechik/sealed.h>
#include <string>

namespace kh = kuznechik::host;

namespace {

// One pass of the sealed-file format from the file in to the file out,
// which appears only if everything succeeded.
kh::status runfile(bool sealing, const kh::blockcipher &cipher, const std::uint8_t key[32], const char *in,
                   const char *out, kh::workerpool &pool) {
    kh::inputfile input;
    kh::outputfile output;
    kh::status s = input.open(in);
    if (s) s = output.open(out, &input);
    if (s) s = sealing ? kh::seal(cipher, key, input, output, pool) : kh::opensealed(cipher, key, input, output, pool);
    if (s) s = output.commit();
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    // The module trial starts this program again in a child process.
    if (argc == 4 && std::string(argv[1]) == kh::trialoption) return kh::runtrial(argv[2], argv[3]);
    if (argc != 6) {
        std::fprintf(stderr, "usage: sealfile MODULE KEYFILE INPUT SEALED OPENED\n");
        return 2;
    }
    kh::preparestandardstreams();
    kh::openedmodule m;
    std::uint8_t key[32];
    // Checked, tried in a child process, loaded: all from one open file.
    kh::status s = kh::openmodule(argv[1], kh::executablepath(), m);
    if (s) std::printf("loaded %s\n", m.name.c_str());
    if (s) s = kh::readkeyfile(argv[2], key);
    if (s) {
        kh::workerpool pool(0);  // one thread per processor
        s = runfile(true, kh::cipherof(m.module), key, argv[3], argv[4], pool);
        if (s) s = runfile(false, kh::cipherof(m.module), key, argv[4], argv[5], pool);
        kh::wipe(key, sizeof key);
    }
    kh::closemodule(m);
    if (!s) {
        std::fprintf(stderr, "sealfile: %s\n", s.message.c_str());
        return s.kind == kh::fault::failedcheck ? 1 : s.kind == kh::fault::badinput ? 2 : 3;
    }
    std::printf("sealed %s into %s and opened it into %s\n", argv[3], argv[4], argv[5]);
    return 0;
}
