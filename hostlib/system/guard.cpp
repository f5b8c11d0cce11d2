// What the handlers share on every system: the registry of temporaries,
// the count of running jobs, the module's image, whether the process is
// dying, and the one line a dying process writes.
#include "hostlib/system/guard.h"

#include <atomic>
#include <cstring>
#include <string>

namespace kuznechik::host {

namespace {

// An entry of the registry: free, being written by the job's thread,
// whole (the handlers may remove it), or taken by a handler.
enum : int { entryfree, entrywriting, entrywhole, entrytaken };

// The registry's entries, their states apart from their names: zero is
// free, so that they need no constructor, and forgetting them all in the
// module's process (a copy of this one) touches one page, not one per
// entry.
struct temporaryentry {
    int folder;
    char name[4096];
};

std::atomic<int> states[temporaryslots];
temporaryentry entries[temporaryslots];
std::atomic<int> jobs{0};

std::atomic<std::uintptr_t> imagefirst{0};
std::atomic<std::uintptr_t> imagelast{0};

// Set by the first handler that runs: whatever ends the process after it
// only ends it.
std::atomic<bool> dying{false};

// The program's name, as the handlers' line begins with it.
char programname[256] = "kuznechikhost";

static_assert(entryfree == 0, "the states start free without a constructor");

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the handlers read these atomically without locks");

// Appends text to line (of capacity bytes, used so far) without overflowing.
std::size_t append(char *line, std::size_t used, std::size_t capacity, const char *text) {
    while (*text != '\0' && used + 1 < capacity) line[used++] = *text++;
    line[used] = '\0';
    return used;
}

}  // namespace

int registertemporary(int folder, const char *name) {
    const std::size_t length = strnlen(name, sizeof entries[0].name);
    if (length == sizeof entries[0].name) return -1;
    for (int number = 0; number < temporaryslots; ++number) {
        int expected = entryfree;
        temporaryentry &e = entries[number];
        if (!states[number].compare_exchange_strong(expected, entrywriting)) continue;
        std::memcpy(e.name, name, length + 1);
        e.folder = folder;
        states[number].store(entrywhole);
        return number;
    }
    return -1;
}

void forgettemporary(int entry) {
    if (entry >= 0 && entry < temporaryslots) states[entry].store(entryfree);
}

void removetemporaries() {
    for (int number = 0; number < temporaryslots; ++number) {
        int expected = entrywhole;
        if (states[number].compare_exchange_strong(expected, entrytaken))
            removetemporaryfile(entries[number].folder, entries[number].name);
    }
}

void beginjob() { jobs.fetch_add(1); }
void endjob() { jobs.fetch_sub(1); }
bool jobrunning() { return jobs.load() > 0; }

void forgetjobs() {
    jobs.store(0);
    for (std::atomic<int> &state : states) state.store(entryfree);
}

void setmoduleimage(std::uintptr_t first, std::uintptr_t last) {
    imagefirst.store(first);
    imagelast.store(last);
}

bool inmodule(std::uintptr_t address) {
    const std::uintptr_t first = imagefirst.load();
    return address != 0 && address >= first && address < imagelast.load();
}

bool claimdying() { return dying.exchange(true); }
void markdying() { dying.store(true); }

void nameprogram(const std::string &program) {
    const std::size_t length = program.copy(programname, sizeof programname - 1);
    programname[length] = '\0';
}

std::size_t composefaultline(char *line, std::size_t capacity, const char *first, const char *second,
                             const char *third) {
    const std::size_t room = capacity - 2;
    std::size_t used = append(line, 0, room, programname);
    used = append(line, used, room, ": ");
    used = append(line, used, room, first);
    used = append(line, used, room, second);
    return append(line, used, room, third);
}

}  // namespace kuznechik::host
