// The host's broker: it takes the filter's listener from the channel's
// first message, then answers every call the filter hands over until the
// child is gone, on a thread of its own where it can have one.
#include "hostlib/module/process/broker_linux.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hostlib/module/process/channel_linux.h"
#include "hostlib/module/process/child.h"
#include "hostlib/module/process/confine_linux.h"
#include "hostlib/module/process/filter.h"
#include "hostlib/module/process/launcher_linux.h"
#include "hostlib/module/trial.h"
#include "hostlib/system/platform.h"

namespace kuznechik::host {

// Answers, on the host's side, the system calls that the child's seccomp filter hands over. The
// thread in run takes the listener with takelistener, then serve waits and answerone decides each
// call: the module file for an open during loading, a thread while the allowance lasts, an error
// for the rest. publish hands the listener and confinement to awaitfirst under lock. Without a
// thread, awaitfirst and answerwaiting do this work on the caller's thread. givefile must precede
// the child's first open, and endloading ends the granting of files.
broker::broker(int channel, int process, const control *shared) : channel(channel), process(process), shared(shared) {
    // The buffers of a call and its answer, as large as this kernel's,
    // and the name of the module file in /proc: made here, so that the
    // thread's first answer allocates nothing (its first allocation
    // made an arena of the C library's, 0.05 ms on the path to the
    // module's load).
    seccomp_notif_sizes sizes{};
    // Zero sizes make the two lines below fall back on the sizes of the headers' structures.
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) sizes = {};
    // The kernel may write more than the headers' structure holds, so the larger size counts,
    // rounded up to 8-byte words: 80 bytes take 10 words, 81 take 11. Words also give the
    // alignment the structure needs.
    request.resize((std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)) + 7) / 8);
    response.resize((std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)) + 7) / 8);
    refused.reserve(128);
    stopper = eventfd(0, EFD_CLOEXEC);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::exception &) {  // system_error, or bad_alloc
        alone = true;
    }
}

// Nobody reads the stopper, so it stays readable and ends whichever poll the thread reaches next.
// The join comes before the closes because the thread still uses both descriptors.
broker::~broker() {
    const std::uint64_t one = 1;
    if (stopper >= 0 && write(stopper, &one, sizeof one) < 0) {
    }
    if (thread.joinable()) thread.join();
    if (stopper >= 0) close(stopper);
    if (listener >= 0) close(listener);
}

// Without a thread nobody else would publish, so the message is read here. Every path of
// takelistener ends in publish, which is what lets the wait below finish.
std::uint64_t broker::awaitfirst(std::string &why) {
    if (alone && !first) takelistener();
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [this] { return first; });
    why = reason;
    return confinement;
}

void broker::answerwaiting() {
    if (alone && listener >= 0) answerone();
}

// The name is written before the release store, so the acquire load in handfile that sees the
// descriptor also sees its name, without the lock.
void broker::givefile(int fd) {
    ownname = "/proc/self/fd/" + std::to_string(fd);
    file.store(fd, std::memory_order_release);
}

void broker::endloading() {
    loading.store(false);
    if (!alone || listener < 0) return;
    close(listener);
    listener = -1;
}

std::string broker::refusal() {
    std::lock_guard<std::mutex> held(lock);
    return refused;
}

void broker::run() {
    takelistener();
    if (listener >= 0) serve();
}

void broker::publish(int fd, std::uint64_t bits, const std::string &why) {
    std::lock_guard<std::mutex> held(lock);
    listener = fd;
    confinement = bits;
    reason = why;
    first = true;
    changed.notify_all();
}

// Reads a message of fixed length: a letter that may carry the listener, the confinement bits, the
// reason for no filter, and an error number at offset 3 of the rest.
void broker::takelistener() {
    pollfd watched[2] = {{channel, POLLIN, 0}, {stopper, POLLIN, 0}};
    if (poll(watched, 2, static_cast<int>(startseconds) * 1000) <= 0 || watched[1].revents != 0)
        return publish(-1, 0, "");
    lookuntil = microsecondsnow() + loadlook;
    char letter = 0;
    int fd = -1;
    const long got = receivewithdescriptor(channel, letter, fd);
    std::uint8_t rest[firstbytes - 1] = {};
    if (got != 1 || !readall(channel, rest, sizeof rest, milliseconds() + startseconds * 1000)) {
        if (fd >= 0) close(fd);
        return publish(-1, 0, "");
    }
    // Only these two bits are taken from the child's word; underfilter is added below only once
    // the listener is in hand.
    const std::uint64_t bits = rest[0] & (unprivileged | limited);
    if (letter == 'F' && fd >= 0) return publish(fd, bits | underfilter, "");
    if (fd >= 0) close(fd);
    std::int32_t number = 0;
    std::memcpy(&number, rest + 3, sizeof number);
    switch (static_cast<nofilter>(rest[1])) {
        case nofilter::refused:
            return publish(-1, bits, "the system refused it: " + errortext(number));
        case nofilter::sanitizer: return publish(-1, bits, "a sanitizer's build, whose runtime makes calls of its own");
        case nofilter::processor: return publish(-1, bits, "no filter is written for this processor");
    }
    publish(-1, bits, "");
}

// Polls without a timeout's sleep until lookuntil, yielding between looks; once that time has
// passed it goes straight to the sleeping poll.
int broker::lookthenpoll(pollfd *watched, int milliseconds) {
    while (microsecondsnow() < lookuntil) {
        const int ready = poll(watched, 2, 0);
        if (ready != 0) return ready;
        sched_yield();
    }
    return poll(watched, 2, milliseconds);
}

long long broker::microsecondsnow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void broker::serve() {
    for (;;) {
        pollfd watched[2] = {{listener, POLLIN, 0}, {stopper, POLLIN, 0}};
        // The look without sleep serves only the first open; after one file is handed over, or
        // loading is over, the thread sleeps.
        if ((loading.load() && handed == 0 ? lookthenpoll(watched, -1) : poll(watched, 2, -1)) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0 || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
        answerone();
    }
}

void broker::answerone() {
    // The kernel rejects a request buffer that is not zeroed, and the last call's contents are
    // still in it.
    std::fill(request.begin(), request.end(), 0);
    auto *call = reinterpret_cast<seccomp_notif *>(request.data());
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) return;
    std::fill(response.begin(), response.end(), 0);
    auto *answer = reinterpret_cast<seccomp_notif_resp *>(response.data());
    answer->id = call->id;
    if (isopencall(call->data.nr) && loadingnow()) {
        // On true the call was already answered or is gone, so the send at the end must not run.
        if (handfile(call->id)) return;
        answer->error = -EACCES;
    } else if (isopencall(call->data.nr)) {
        answer->error = -EACCES;
        refuse("the module tried a system call it may not make: " + systemcallname(call->data.nr) +
               " (a file, once it was loaded)");
    } else if (isclonecall(call->data.nr) && takethread()) {
        // The kernel then carries out the call itself; takethread has already spent one of the
        // allowance, and runs only for clone calls.
        answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else if (isclonecall(call->data.nr)) {
        answer->error = -EAGAIN;
        refuse("the module started more threads than the jobs asked for");
    } else {
        // To the caller this looks like a kernel without the call, so it can use a fallback; the
        // child is not ended.
        answer->error = -ENOSYS;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
}

bool broker::loadingnow() const {
    if (!loading.load()) return false;
    const std::string steps = recordedsteps(shared->trialsteps);
    // An empty record counts as loading too; the first letter other than these two ends it.
    return steps.find_first_not_of(std::string{trialstarted, 'L'}) == std::string::npos;
}

bool broker::handfile(std::uint64_t id) {
    const int held = file.load(std::memory_order_acquire);
    if (held < 0) return false;
    // The first open, the loader's, returns the child's own spare copy
    // of the module file (childspare, still at its start: the host
    // reads the file only with pread), a number and no descriptor to
    // install: one wake-up of the child instead of two.
    if (handed++ == 0) {
        // The spare is given only once: a second open with the same number would share its file
        // position and its close.
        seccomp_notif_resp answer{};
        answer.id = id;
        answer.val = childspare;
        return ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0 || errno == ENOENT;
    }
    // Opening again gives a file position of its own; the held descriptor, used if this fails,
    // would share the host's.
    const int fresh = open(ownname.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    seccomp_notif_addfd add{};
    add.id = id;
    add.flags = SECCOMP_ADDFD_FLAG_SEND;
    add.srcfd = static_cast<std::uint32_t>(fresh >= 0 ? fresh : held);
    add.newfd_flags = O_CLOEXEC;
    long given = ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
    if (given < 0 && errno == EINVAL) {  // before Linux 5.14: add, then answer
        add.flags = 0;
        given = ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
        if (given >= 0) {
            seccomp_notif_resp answer{};
            answer.id = id;
            answer.val = given;
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }
    if (fresh >= 0) close(fresh);
    return given >= 0 || errno == ENOENT;  // ENOENT: the call was interrupted
}

// A failed exchange reloads left, so a concurrent admit is not lost. With an allowance of 1, left
// is 1 and 0 is stored, giving true; the next call finds 0 and returns false without wrapping
// below zero.
bool broker::takethread() {
    std::uint64_t left = allowance.load();
    while (left > 0 && !allowance.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

// Keeps the first reason only, and stores it before the kill, so that whoever sees the child end
// finds it. The signal goes through a pidfd, which cannot hit another process that reuses the
// number.
void broker::refuse(const std::string &why) {
    {
        std::lock_guard<std::mutex> held(lock);
        if (refused.empty()) refused = why;
    }
    if (process >= 0) syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
}

}  // namespace kuznechik::host
