// The module's process on Windows, for now in this process: the module is
// opened as openmodule opens it (checked, tried in a child process, loaded
// here from the file held from the check on), then served by the same code
// that serves it in a process of its own, over memory of this process. A
// module that misbehaves after its trial meets this process's fault guard,
// as before.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "hostlib/module/process.h"
#include "hostlib/module/trial.h"

namespace kuznechik::host {

namespace {

class localchild final : public childprocess {
public:
    localchild() : bytes(new std::uint8_t[sharedbytes]()), server{bytes.get(), opened.module, nullptr, nullptr, nullptr} {}
    ~localchild() override {
        server.job.reset();
        server.pool.reset();
        wipe(bytes.get(), controlbytes + blockbytes);
        closemodule(opened);
    }

    // Tried and loaded before startchild returned.
    bool awaithello(message &reply, status &result) override {
        reply = hello;
        result = {};
        return true;
    }

    std::uint8_t *memory() override { return bytes.get(); }

    // The answer is made at once and kept for receive.
    bool send(const message &request, processend &) override {
        answer = message{};
        answer.sequence = request.sequence;
        if (request.what != operation::quit)
            answer.what = server.answer(request, answer) ? operation::done : operation::refused;
        return true;
    }

    bool receive(message &reply, processend &) override {
        reply = answer;
        return true;
    }

    void finish(processend &end) override {
        end.ended = true;
        server.job.reset();
        server.pool.reset();
    }

    std::string confinement() const override { return "this process (tried in a child process first)"; }

    std::unique_ptr<std::uint8_t[]> bytes;
    openedmodule opened;
    moduleserver server;
    message answer;
    message hello;
};

}  // namespace

std::unique_ptr<childprocess> startchild(const std::string &path, const std::string &program, jobmaker maker,
                                         status &result) {
    auto child = std::make_unique<localchild>();
    child->server.maker = maker;
    result = openmodule(path, program, child->opened);
    if (!result) return nullptr;
    const std::string &name = child->opened.name;
    std::memcpy(child->memory() + blocksat, name.data(), std::min(name.size(), namecapacity - 1));
    message &hello = child->hello;
    hello.what = operation::hello;
    hello.value[0] = static_cast<std::uint64_t>(child->opened.module.getblocksize());
    hello.value[1] = static_cast<std::uint64_t>(child->opened.module.getkeysize());
    return child;
}

int servemoduleprocess(const std::vector<std::string> &, jobmaker) { return 2; }

bool sendmessage(std::intptr_t, const message &) { return false; }
bool receivemessage(std::intptr_t, message &) { return false; }

std::string signalname(int) { return ""; }
std::string systemcallname(std::uint64_t number) { return "number " + std::to_string(number); }

}  // namespace kuznechik::host
