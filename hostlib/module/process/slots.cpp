// Every block of a job in the module's process in a slot of its own.
#include "hostlib/module/process/slots.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostlib/module/loader.h"
#include "hostlib/module/process/channel.h"

namespace kuznechik::host {

namespace {

// In the module's process every block of a job goes to crypt and decrypt
// alone, in a slot of 16 bytes at the very end of its page, before a page
// that can be neither read nor written, with 16 random bytes (the canary)
// right before it: a write past the block faults in that page, a write
// before it changes the canary, which is checked after each call, and
// either ends the process with "the module wrote past the block". Each
// thread has a slot of its own, made on its first block.
constexpr std::size_t mostslots = 1024;
std::atomic<std::uintptr_t> slotends[mostslots];  // each slot's end: the first byte of its guard page
std::atomic<std::size_t> slotsmade{0};
// A fault this far past a slot's end is a write past its block: the
// guard is one page, of 4 to 64 KiB, and nothing else of the process lies
// within 64 KiB of a slot (each has pages of its own).
constexpr std::size_t guardreach = 65536;
std::uint8_t canary[16];
blockfunction modulecrypt = nullptr, moduledecrypt = nullptr;
std::intptr_t servingchannel = -1;
thread_local std::uint8_t *ownslot = nullptr;

// This thread's slot (canary, then the block), made on first use; null
// when the system gives no memory or every slot is taken.
std::uint8_t *takeslot() {
    if (ownslot != nullptr) return ownslot;
    const std::size_t index = slotsmade.fetch_add(1);
    if (index >= mostslots) return nullptr;
    char *made = mapguarded(32);
    if (made == nullptr) return nullptr;
    slotends[index].store(reinterpret_cast<std::uintptr_t>(made + 32));
    ownslot = reinterpret_cast<std::uint8_t *>(made);
    std::memcpy(ownslot, canary, sizeof canary);
    return ownslot;
}

// Ends the process as a crash in the guard would: the host reads that the
// module wrote past the block.
[[noreturn]] void wrotepast() {
    message report;
    report.what = operation::crashed;
    report.value[0] = 11;  // the fault a write into the guard raises on every system this runs on
    report.value[1] = 1;
    sendmessage(servingchannel, report);
    std::_Exit(1);
}

// f on block, through this thread's slot, which keeps the last block as a
// local of the work would, in this process's own memory. Copying 16 bytes
// each way and comparing 16 costs some 1.5 % of ctr on one thread (37.8
// against 38.4 MB/s, x86-64).
void throughslot(blockfunction f, unsigned char *block) {
    std::uint8_t *slot = takeslot();
    if (slot == nullptr) wrotepast();
    std::memcpy(slot + 16, block, 16);
    f(slot + 16);
    std::memcpy(block, slot + 16, 16);
    if (std::memcmp(slot, canary, sizeof canary) != 0) wrotepast();
}

void slotcrypt(unsigned char *block) { throughslot(modulecrypt, block); }
void slotdecrypt(unsigned char *block) { throughslot(moduledecrypt, block); }

}  // namespace

blockcipher slottedcipher(const module &m) {
    modulecrypt = m.crypt;
    moduledecrypt = m.decrypt;
    return blockcipher{m.setup, slotcrypt, slotdecrypt};
}

bool prepareslots(std::intptr_t channel) {
    servingchannel = channel;
    return randombytes(canary, sizeof canary).ok();
}

bool isslotguard(std::uintptr_t address) {
    const std::size_t made = std::min(slotsmade.load(), mostslots);
    for (std::size_t i = 0; i < made; ++i) {
        const std::uintptr_t end = slotends[i].load();
        if (end != 0 && address >= end && address - end < guardreach) return true;
    }
    return false;
}

}  // namespace kuznechik::host
