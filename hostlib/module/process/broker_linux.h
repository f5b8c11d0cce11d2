// The host's broker on Linux (broker_linux.cpp): the thread of the host
// that answers what the module's process's filter hands over.
#ifndef KUZNECHIK_HOSTLIB_PROCESS_BROKER_LINUX_H
#define KUZNECHIK_HOSTLIB_PROCESS_BROKER_LINUX_H

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostlib/module/process/protocol.h"

namespace kuznechik::host {

// The host's broker: a thread that takes the filter's listener from the
// channel's first message, then answers every call the filter hands over
// until the child is gone. It opens nothing the child names: an open while
// the module loads gets the module file the host checked, read-only; any
// other open, and a thread past what the jobs asked for, is refused and
// ends the child, with the reason kept for the host's line.
class broker {
public:
    // Starts the broker's thread; where the system refuses one (a limit
    // on the user's processes), the broker answers on the host's own
    // thread while it reads the trial (answerwaiting), and once the
    // verdict is read lets go of the listener, so that every later open
    // and thread of the child fails (ENOSYS).
    broker(int channel, int process, const control *shared);
    broker(const broker &) = delete;
    broker &operator=(const broker &) = delete;
    ~broker();

    // Waits until the first message was read: then the channel is the
    // host's. What confines the child (underfilter and the rest), and why
    // it runs without its filter.
    std::uint64_t awaitfirst(std::string &why);

    // Where the host's own thread answers: the listener to watch while it
    // waits, and one answer once it is readable; -1 and nothing to do when
    // the broker has a thread of its own.
    int waiting() const { return alone ? listener : -1; }
    void answerwaiting();

    // The module file, the host's own descriptor of it, given before the
    // child gets it (and so before any open the broker answers).
    void givefile(int fd);

    // The trial's verdict is read: every open from now on is refused.
    void endloading();
    // The jobs ask for more threads.
    void admit(std::uint64_t threads) { allowance.fetch_add(threads); }
    // What the child was refused and ended for; empty for nothing.
    std::string refusal();

private:
    void run();
    void publish(int fd, std::uint64_t bits, const std::string &why);
    // The first message, sent before any of the module's code runs: 'F'
    // with the listener attached, or 'U'; then what confines the child
    // (underfilter and the rest), why it has no filter, and the system's
    // error number.
    void takelistener();
    // Polls the two descriptors of watched, looking without sleeping
    // first for a while after the child's first message: its opens while it
    // loads come within a tenth of a millisecond of it, and a thread that
    // sleeps in poll here took up to 1 ms to wake (an idle processor of this
    // virtual machine), the child's load waiting on it.
    int lookthenpoll(pollfd *watched, int milliseconds);
    static long long microsecondsnow();
    void serve();
    // Takes one handed-over call and answers it.
    void answerone();
    // Whether the module is still loading: the trial's verdict is not read
    // and the child's record of its steps holds no step past loading. The
    // record lies in memory the module can write: a module that writes it
    // only ends its loading sooner, and one that does not only gets the
    // module file for its opens until the verdict.
    bool loadingnow() const;
    // Answers the open with a new descriptor of the module file, opened
    // again through this process's own descriptor (the same file, read
    // from its start, whatever its path names meanwhile), returned as the
    // call's result; false when the system refuses.
    bool handfile(std::uint64_t id);
    bool takethread();
    void refuse(const std::string &why);

    int channel, process;
    std::atomic<int> file{-1};
    const control *shared;
    int stopper = -1;
    int listener = -1;
    // How long the broker looks before it sleeps, from the child's first
    // message, in microseconds, and until when. It sleeps until that
    // message: a look from its own start (3 ms, once) took a processor for
    // all of the child's start, which is now the program's own.
    static constexpr long long loadlook = 1000;
    long long lookuntil = 0;
    bool alone = false;  // no thread of its own: answers on the host's
    std::string ownname;  // the module file's name in /proc
    unsigned handed = 0;  // opens answered with the module file
    std::vector<std::uint64_t> request, response;  // a call and its answer, as large as the kernel's
    std::atomic<bool> loading{true};
    std::atomic<std::uint64_t> allowance{0};
    std::mutex lock;
    std::condition_variable changed;
    bool first = false;
    std::uint64_t confinement = 0;
    std::string reason, refused;
    std::thread thread;
};

}  // namespace kuznechik::host

#endif
