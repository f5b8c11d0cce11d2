// The host library's modes: the modes of operation of GOST R 34.13-2015 and
// its MAC over streams, with their padding, on the worker pool. Built on
// <kuznechik/host/module.h> (the cipher) and <kuznechik/host/system.h>.
#ifndef KUZNECHIK_HOST_MODES_H
#define KUZNECHIK_HOST_MODES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kuznechik/host/module.h>
#include <kuznechik/host/system.h>

namespace kuznechik::host {


// The modes of operation of GOST R 34.13-2015 for a 128-bit cipher: ECB,
// CBC, CFB (s = n = 128), OFB and CTR.
enum class mode { ecb, cbc, cfb, ofb, ctr };

// The mode's name ("ecb", ...), and back; parsemode is false for any other.
const char *modename(mode m);
bool parsemode(const std::string &text, mode &m);

// Whether a mode in one direction may spread its blocks over threads (ECB
// and CTR both ways, CBC and CFB decryption).
bool isparallel(mode m, bool encrypting);

// Whether the mode needs whole blocks and so is padded (ECB and CBC).
bool needswholeblocks(mode m);

// The length in bytes of an IV for the mode: none for ECB, 8 for CTR (the
// counter starts at IV || 0^64), a whole number of blocks for CBC, CFB and
// OFB, whose shift register it fills. Else badinput saying what it takes.
status checkiv(mode m, std::size_t length);

struct modejob {
    mode m = mode::ctr;
    bool encrypting = true;
    std::vector<std::uint8_t> iv;  // has passed checkiv
    bool padding = true;           // ECB, CBC: padding procedure 2 added, or checked and removed
};

// Runs one mode in one direction over everything in, into out, on the
// pool's threads where the mode allows (the output is the same bytes for
// every pool), with padding procedure 2 for ECB and CBC. The cipher must be
// keyed. Bad padding or a bad length is failedcheck (badinput for whole
// blocks required by padding none); reading and writing faults are
// systemerror. Memory, whatever the input's length: two chunks of 512 KiB
// a thread of the pool where the mode spreads over threads (else of one
// thread's), at most 4 MiB each, less for a short input.
status transformstream(const blockcipher &cipher, const modejob &job, source &in, sink &out, workerpool &pool,
                       const progressfunction &progress = {});

// The MAC of GOST R 34.13-2015 (s = bits, a multiple of 8 from 8 to 128)
// of everything in, under the keyed cipher.
status computemac(const blockcipher &cipher, source &in, unsigned bits, std::vector<std::uint8_t> &mac,
                  const progressfunction &progress = {});

}  // namespace kuznechik::host

#endif
