// The module's six exports and its one variable, the process-wide key
// schedule. Each export passes activeschedule and the caller's pointer to the
// cipher core. This file includes no C library header that declares a crypt()
// of its own (<unistd.h>, <crypt.h>), so the export named crypt cannot clash.
#define KUZNECHIK_BUILDING_MODULE
#include "plugin/exports.h"

#include "cipher/block.h"
#include "cipher/keyschedule.h"

namespace {

// Zero-filled static storage: the module starts unkeyed, with ten all-zero
// round keys, and no code runs to make it so.
kuznechik::keyschedule activeschedule;

constexpr char ciphername[10] = {'K', 'u', 'z', 'n', 'e', 'c', 'h', 'i', 'k', '\0'};

}  // namespace

extern "C" {

// The six exports, C calling convention; on Windows the names and ordinals
// come from plugin/kuznechik.def.

void KUZNECHIKCALL setup(const unsigned char *key) {
    if (key == nullptr) return;
    kuznechik::expandkey(activeschedule, key);
}

void KUZNECHIKCALL crypt(unsigned char *buffer) {
    if (buffer == nullptr) return;
    kuznechik::encryptblock(activeschedule, buffer);
}

void KUZNECHIKCALL decrypt(unsigned char *buffer) {
    if (buffer == nullptr) return;
    kuznechik::decryptblock(activeschedule, buffer);
}

int32_t KUZNECHIKCALL getblocksize(void) { return 128; }

int32_t KUZNECHIKCALL getkeysize(void) { return 256; }

char *KUZNECHIKCALL getciphername(char *buffer) {
    if (buffer == nullptr) return nullptr;
    // Byte by byte rather than memcpy: the name is tiny and this needs no
    // library call on any platform.
    for (int i = 0; i < 10; ++i) buffer[i] = ciphername[i];
    return buffer;
}

}  // extern "C"
