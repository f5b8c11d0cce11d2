// The host's bound on where a job's output lies in its slot, before it
// copies the output out of the shared memory: a job (of this test) whose
// known output starts inside its slot but runs 8 bytes past its end fails
// as a broken protocol, "an output past its slot", and one that ends
// exactly at the end passes. The lengths are the host's own (the job's knownoutput), so no
// module can reach this bound: a job of the library that got its lengths
// wrong would, and would then copy bytes of the next slot (or past the
// area) into its output.
// Usage: slotboundtest MODULE (this program is also the module's process).
#include <kuznechik/host/module.h>
#include <kuznechik/host/system.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/module/portablejob.h"

namespace host = kuznechik::host;

namespace {

constexpr std::uint32_t testkind = 77;  // no kind of the library's
constexpr std::size_t slotbytes = 64;

// Copies nothing: the output is whatever the slot holds. Its known output
// lies at slotbytes - 16 + past, 16 bytes long.
class overreaching final : public host::portablejob {
public:
    explicit overreaching(std::size_t past) : past(past) {}
    std::uint32_t kind() const override { return testkind; }
    std::vector<std::uint8_t> parameters() const override { return {}; }
    host::status admit(host::pipelinebatch &) override { return {}; }
    void work(host::pipelinebatch &, std::size_t) const override {}
    void knownoutput(host::pipelinebatch &b, std::size_t i) const override {
        b.outstarts[i] = b.slotbytes - 16 + past;
        b.outlengths[i] = 16;
    }

private:
    std::size_t past;
};

std::unique_ptr<host::pipelinejob> makejob(std::uint32_t kind, const std::vector<std::uint8_t> &,
                                           const host::blockcipher &) {
    if (kind != testkind) return nullptr;
    return std::make_unique<overreaching>(0);
}

// The status of the job over 1,000 bytes in the module's process.
host::status runjob(host::moduleprocess &process, std::size_t past) {
    overreaching job(past);
    host::pipelineshape shape;
    shape.chunkbytes = slotbytes;
    shape.slotbytes = slotbytes;
    shape.batchchunks = 4;
    host::memorysource in(std::vector<std::uint8_t>(1000, 1));
    host::memorysink out;
    host::workerpool pool(1);
    return host::runportable(process.cipher(), job, shape, in, out, pool, {});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], host::processoption) == 0)
        return host::runmoduleprocess({argv[2], argv[3]}, makejob);
    if (argc != 2) return 2;
    int failed = 0;
    for (const std::size_t past : {0, 8}) {
        host::moduleprocess process;
        if (host::status s = host::openmoduleprocess(argv[1], host::executablepath(), makejob, process); !s) {
            std::printf("FAIL: the module's process did not start: %s\n", s.message.c_str());
            return 1;
        }
        const host::status s = runjob(process, past);
        const bool refused = !s && s.reason == host::cause::moduleprotocol &&
                             s.message.find("an output past its slot") != std::string::npos;
        if (past == 0 ? s.ok() : refused) {
            std::printf("ok   an output %zu bytes past its slot: %s\n", past, past == 0 ? "passes" : "refused");
        } else {
            std::printf("FAIL: an output %zu bytes past its slot: %s\n", past,
                        s ? "passed" : s.message.c_str());
            failed = 1;
        }
        process.stop();
    }
    return failed;
}
