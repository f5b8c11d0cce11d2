// An example host that seals to public keys: opens a cipher module, seals
// a file to every public key of a recipients file (kzpub lines, or one PEM
// public key) with one call of seal, then opens it with an identity file
// (kzsecret line, or PKCS#8 PEM), as the holder of one of them does.
// Usage: sealtokeys MODULE RECIPIENTS IDENTITY INPUT SEALED OPENED
#include <cstdio>
#include <kuznechik/host.h>
#include <kuznechik/sealed.h>
#include <string>
#include <vector>

namespace kh = kuznechik::host;

namespace {

// The file in sealed (or opened) into the file out with the ways given;
// out appears only if everything succeeded.
kh::status runfile(bool sealing, const kh::blockcipher &cipher, const kh::waysin &ways, const char *in,
                   const char *out, kh::workerpool &pool) {
    kh::inputfile input;
    kh::outputfile output;
    kh::status s = input.open(in);
    if (s) s = output.open(out, &input);
    if (s) s = sealing ? kh::seal(cipher, ways, input, output, pool) : kh::opensealed(cipher, ways, input, output, pool);
    if (s) s = output.commit();
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    // The module trial starts this program again in a child process.
    if (argc == 4 && std::string(argv[1]) == kh::trialoption) return kh::runtrial(argv[2], argv[3]);
    if (argc != 7) {
        std::fprintf(stderr, "usage: sealtokeys MODULE RECIPIENTS IDENTITY INPUT SEALED OPENED\n");
        return 2;
    }
    kh::preparestandardstreams();
    kh::openedmodule m;
    std::vector<kh::publickey> recipients;
    kh::identity me;  // wiped when it goes
    kh::status s = kh::openmodule(argv[1], kh::executablepath(), m);
    if (s) s = kh::readrecipientsfile(argv[2], recipients);
    if (s) s = kh::readidentityfile(argv[3], me);
    if (s) {
        kh::workerpool pool(0);  // one thread per processor
        kh::waysin sealing, opening;
        for (const kh::publickey &key : recipients) sealing.recipients.push_back(&key);
        opening.identities.push_back(&me);
        s = runfile(true, kh::cipherof(m.module), sealing, argv[4], argv[5], pool);
        if (s) s = runfile(false, kh::cipherof(m.module), opening, argv[5], argv[6], pool);
    }
    kh::closemodule(m);
    if (!s) {
        std::fprintf(stderr, "sealtokeys: %s\n", s.message.c_str());
        return s.kind == kh::fault::failedcheck ? 1 : s.kind == kh::fault::badinput ? 2 : 3;
    }
    std::printf("sealed %s to %zu public keys into %s and opened it with %s into %s\n", argv[4], recipients.size(),
                argv[5], argv[3], argv[6]);
    return 0;
}
