// The plain form of the cipher, as first written: every step exactly as the
// standard describes it, the block shifted through memory one byte at a time.
// It is not part of the module. The tests compare the fast core with it on
// random keys and blocks, and the benchmarks run the two side by side.
#ifndef KUZNECHIK_BASELINE_BASELINE_H
#define KUZNECHIK_BASELINE_BASELINE_H

#include <cstdint>

#include "cipher/keyschedule.h"
#include "cipher/tables.h"

namespace kuznechik::baseline {

void ltransform(block state);
void invltransform(block state);
void expandkey(keyschedule &schedule, const std::uint8_t *key);
void encryptblock(const keyschedule &schedule, std::uint8_t *buffer);
void decryptblock(const keyschedule &schedule, std::uint8_t *buffer);

}  // namespace kuznechik::baseline

#endif
