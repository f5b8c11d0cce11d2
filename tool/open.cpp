// open: a sealed file back to its plaintext, or a failure that names the
// damaged chunk. To a file, the plaintext appears only when all of it has
// passed; to a stream, only chunks that have passed are written.
#include <kuznechik/sealed.h>

#include "tool/messages.h"
#include "tool/sealedcommand.h"

namespace kuznechik::tool {

namespace {

// nameoutput compares and cuts exactly 3 characters, so a suffix of another length needs its
// numbers changed too.
constexpr const char *suffix = ".kz";

// A sealed file FILE.kz opens beside itself to FILE; any other name needs
// --out, since no name can be made from it that a user would expect.
std::string nameoutput(const std::string &input, std::string &output) {
    const std::size_t slash = input.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    if (base.size() <= 3 || base.compare(base.size() - 3, 3, suffix) != 0) return "does not end in .kz";
    output = input.substr(0, input.size() - 3);
    return {};
}

class opencommand final : public sealedcommand {
public:
    opencommand() : sealedcommand(false) {}
    const char *name() const override { return "open"; }
    const char *summary() const override {
        return "Open a sealed file: its plaintext, or exit 1 if it is not whole and unchanged";
    }
    const char *usage() const override {
        return "--key-file FILE... [--in FILE] [--out FILE] [--threads N] [--quiet] [--force]\n"
               "[-p|--passphrase-file FILE] [--max-iterations N] [--in FILE] [--out FILE] [--threads N] [--quiet] "
               "[--force]\n"
               "--key-file FILE...|-p|--passphrase-file FILE [--threads N] [--quiet] [--force] [--] FILE.kz...\n"
               "--key-file FILE...|-p|--passphrase-file FILE --stdout [--threads N] [--] FILE.kz";
    }
    const char *footer() const override { return footertext.c_str(); }

protected:
    const char *outputhelp() const override {
        return "The plaintext's file, which appears only if the whole sealed file passes, or - for standard output";
    }
    const char *filesname() const override { return "FILE.kz"; }
    const char *fileshelp() const override {
        return "Sealed files to open, each to its name without .kz beside it (one with --out: to that file; '-': "
               "standard input)";
    }
    sealedjob makejob(waysinhand &hand) override { return hand.makeopenjob(); }
    outputkind outputof() const override { return outputkind::plaintext; }
    outputnamer namer() const override { return nameoutput; }
    const char *namehint() const override { return "open it alone with --out FILE"; }

private:
    const std::string footertext = std::string(keyfilefooter) + " " + waysfooter +
                                   " An armoured file (seal --armor) is told by its first line and read as "
                                   "strictly: a damaged line is named by its number. Exit statuses: 1 the sealed file is damaged, cut, reordered, or sealed under "
                                   "another key; 2 bad usage or input; 3 the system failed. Several files FILE.kz "
                                   "are each opened to FILE beside it, which must not exist (unless --force), each "
                                   "its own job: a failure is one line naming its file, the others go on, and the "
                                   "exit status is the worst. Among several, a name not ending in .kz is skipped; when "
                                   "standard output is not a terminal, a line names each output (a.kz -> a), unless "
                                   "--quiet; --stdout writes one file's to standard output.";
};

}  // namespace

std::unique_ptr<command> makeopencommand() { return std::make_unique<opencommand>(); }

}  // namespace kuznechik::tool
