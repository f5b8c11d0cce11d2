// bench: calls per second of the exports on one thread and on many, and
// MB/s of every mode and of the MAC over a buffer in memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostlib/module/example.h"
#include "tool/commands.h"
#include "tool/messages.h"

namespace kuznechik::tool {

namespace {

using clock = std::chrono::steady_clock;

// The steady clock never goes backwards, so a change of the system's time during a measurement
// cannot distort the seconds counted here.
double elapsed(clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); }

// A sink that drops what it gets: the modes are timed, not the writing.
class discardsink final : public host::sink {
public:
    // An empty status means ok, so a job writing here runs to the end of its source.
    host::status write(const std::uint8_t *, std::size_t) override { return {}; }
};

// Calls per second of an export on threads threads together, measured
// inside the module's process, so that the channel costs nothing.
host::status callrate(host::moduleprocess &m, host::modulecall call, unsigned threads, double seconds,
                      double &rate) {
    return m.rate(call, threads, seconds, rate);
}

std::string rateline(const char *what, unsigned threads, double rate, double single) {
    char text[160];
    int length = std::snprintf(text, sizeof text, "%-8s %3u thread%s %12.0f blocks/s %8.2f MB/s", what, threads,
                               threads == 1 ? " " : "s", rate, rate * 16 / 1e6);
    // snprintf returns the length it wanted, which can exceed the buffer. The test keeps the
    // offset inside text and the remaining size from wrapping round.
    if (threads > 1 && length > 0 && static_cast<std::size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "  %.2f x one thread",
                      rate / single);
    return std::string(text) + "\n";
}

// MB/s of one direction of a mode over buffer, without padding, on threads
// threads of the pool; a failure of the module's process ends the run, no
// figure of it shown.
host::status moderate(const host::blockcipher &cipher, host::mode md, bool encrypting, host::workerpool &pool,
                      const std::vector<std::uint8_t> &buffer, double &rate) {
    host::modejob job;
    job.m = md;
    job.encrypting = encrypting;
    job.padding = false;
    job.iv.assign(md == host::mode::ctr ? 8 : md == host::mode::ecb ? 0 : 16, 0x24);
    host::memorysource source(buffer);
    discardsink sink;
    const auto start = clock::now();
    const host::status s = host::transformstream(cipher, job, source, sink, pool);
    rate = static_cast<double>(buffer.size()) / elapsed(start) / 1e6;
    return s;
}

// One line per mode and direction (OFB and CTR decrypt as they encrypt),
// with the rate on all threads where the mode spreads over them. The data
// are random, fresh from the system's generator for each run: the cipher's
// table reads are indexed by its data, and over a buffer of one repeated
// block they hit the same cache lines, which made ECB and the decryptions
// of CBC and CFB some 20 % faster than over real data.
host::status benchmodes(host::moduleprocess &m, host::workerpool &pool, unsigned megabytes, textoutput &out) {
    const host::blockcipher cipher = m.cipher();
    std::vector<std::uint8_t> buffer(std::size_t{megabytes} << 20);
    if (host::status s = host::randombytes(buffer.data(), buffer.size()); !s) return s;
    host::workerpool one(1);
    out.print("modes over " + std::to_string(megabytes) + " MiB:\n");
    for (const host::mode md : {host::mode::ecb, host::mode::cbc, host::mode::cfb, host::mode::ofb, host::mode::ctr}) {
        for (const bool encrypting : {true, false}) {
            if ((md == host::mode::ofb || md == host::mode::ctr) && !encrypting) continue;
            double single = 0, all = 0;
            if (host::status s = moderate(cipher, md, encrypting, one, buffer, single); !s) return s;
            char text[160];
            int length = std::snprintf(text, sizeof text, "%-4s %-8s %8.2f MB/s", host::modename(md),
                                       encrypting ? "encrypt" : "decrypt", single);
            if (pool.size() > 1 && host::isparallel(md, encrypting) && length > 0) {
                if (host::status s = moderate(cipher, md, encrypting, pool, buffer, all); !s) return s;
                std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                              "  %8.2f MB/s on %u threads (%.2f x)", all, pool.size(), all / single);
            }
            out.print(std::string(text) + "\n");
        }
    }
    host::memorysource source(buffer);
    std::vector<std::uint8_t> mac;
    const auto start = clock::now();
    if (host::status s = host::computemac(cipher, source, 64, mac); !s) return s;
    char text[80];
    std::snprintf(text, sizeof text, "%-4s %-8s %8.2f MB/s\n", "mac", "",
                  static_cast<double>(buffer.size()) / elapsed(start) / 1e6);
    out.print(text);
    return {};
}

// A decimal number of seconds, digits with at most one point, from 0.001
// to 3600.
bool parseseconds(const std::string &text, double &value) {
    // text must not be empty, because front() needs a character. "5." passes; ".5", "1e3" and "-1"
    // do not, and "1.2.3" fails because its first and last points differ. Without a point both
    // searches return npos and agree.
    if (text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos || text.front() == '.' ||
        text.find('.') != text.rfind('.'))
        return false;
    // value is written even when the range then refuses it, so a caller must not use it after
    // false.
    value = std::strtod(text.c_str(), nullptr);
    return value >= 0.001 && value <= 3600;
}

class benchcommand final : public command {
public:
    const char *name() const override { return "bench"; }
    const char *summary() const override { return "Calls per second and MB/s of the exports and of each mode"; }
    const char *usage() const override { return "[--threads N] [--seconds SECONDS] [--size N]"; }

    void define(CLI::App &app) override {
        addthreads(app, data, "Threads for the measurements on many, 1 to 1024 (default: one per processor)");
        seconds = addvalue(app, "--seconds", "SECONDS", "Time per measurement, 0.001 to 3600 (default 0.5)");
        size = addvalue(app, "--size", "N", "MiB the modes run over, 1 to 1024 (default 16)");
    }

    host::status check() override {
        if (host::status s = readdataoptions(data, "bench"); !s) return s;
        std::string text;
        if (host::status s = readtext(seconds, text); !s) return s;
        if (!text.empty() && !parseseconds(text, duration))
            return host::failure(host::fault::badinput, host::cause::usage,
                                 "--seconds needs a number from 0.001 to 3600, got " + quote(text));
        return readnumber(size, 1, 1024, megabytes);
    }

    int run(loadedmodule *m) override {
        host::workerpool pool(data.threadcount);
        const unsigned threads = data.threadcount != 0 ? data.threadcount : host::processors();
        pool.run(threads, [](std::size_t) {});  // starts every thread before the clocks do
        if (!pool.complete())
            return report(host::failure(host::fault::systemerror, host::cause::resources,
                                        "the system refused some of the " + std::to_string(threads) + " threads"));
        textoutput out;
        host::moduleprocess &module = m->process;
        std::vector<std::uint8_t> key(32);
        host::parsehex(example::key, key.data(), key.size());
        double crypt1 = 0, decrypt1 = 0, cryptn = 0, decryptn = 0, setups = 0;
        host::status s = module.setup(key.data());
        if (s) s = callrate(module, host::modulecall::crypt, 1, duration, crypt1);
        if (s) s = callrate(module, host::modulecall::decrypt, 1, duration, decrypt1);
        if (s && threads > 1) s = callrate(module, host::modulecall::crypt, threads, duration, cryptn);
        if (s && threads > 1) s = callrate(module, host::modulecall::decrypt, threads, duration, decryptn);
        if (s) s = callrate(module, host::modulecall::setup, 1, duration, setups);
        if (s) s = module.setup(key.data());
        if (const int code = report(s); code != success) return code;
        out.print(rateline("crypt", 1, crypt1, crypt1) + rateline("decrypt", 1, decrypt1, decrypt1));
        if (threads > 1) out.print(rateline("crypt", threads, cryptn, crypt1) + rateline("decrypt", threads, decryptn, decrypt1));
        char text[80];
        std::snprintf(text, sizeof text, "%-8s %3u thread  %12.0f setups/s\n", "setup", 1u, setups);
        out.print(text);
        if (const int code = report(benchmodes(module, pool, megabytes, out)); code != success) return code;
        if (const int code = report(host::checkcipher(module.cipher())); code != success) return code;
        return report(out.finish());
    }

private:
    dataoptions data;
    // Null until define runs; the CLI11 app that made the option owns it.
    CLI::Option *seconds = nullptr;
    CLI::Option *size = nullptr;
    double duration = 0.5;
    unsigned megabytes = 16;
};

}  // namespace

// The class stays private to this source, so this function is the only way to make one.
std::unique_ptr<command> makebenchcommand() { return std::make_unique<benchcommand>(); }

}  // namespace kuznechik::tool
