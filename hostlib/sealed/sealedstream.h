// The stream of a sealed file's records over the pipeline: the chunks of a
// plaintext sealed into records, or the records of a sealed file opened and
// released in order once their tags have passed. seal.cpp and open.cpp
// write and check the header and set up the file key; these do the rest.
#ifndef KUZNECHIK_HOSTLIB_SEALEDSTREAM_H
#define KUZNECHIK_HOSTLIB_SEALEDSTREAM_H

#include <kuznechik/host/modes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hostlib/system/pipeline.h"

namespace kuznechik::host {

// Whether in, where its size is known, fits in one sealed file (2^32
// chunks, 256 TiB); else badinput, before anything is written.
status checksealable(const source &in);

// The job of sealchunks (kind seal) or openchunks (kind open) from its
// parameters, the header and the thread count the batches are cut for;
// null for any other kind or parameters.
std::unique_ptr<pipelinejob> makerecordjob(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
                                           const blockcipher &cipher);

// Seals everything in, chunk by chunk, into records written to out; the
// header (headerlength bytes: 64 in version 1, 80 + 64 n in version 2, all
// of them the records' associated data) is already written. The cipher is keyed with the file key. The
// chunks are numbered from firstindex, 0 but in tests of the limits; more
// than 2^32 chunks in all is badinput, refused before its batch is written.
// Memory: two batches of four chunks a thread (64 at most), fewer for a
// short input.
status sealchunks(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, source &in,
                  sink &out, workerpool &pool, const progressfunction &progress, std::uint64_t firstindex = 0);

// Opens the records that follow the header in in, writing each chunk to out
// only once its tag has passed, in order; the first record that fails is
// failedcheck naming it (by its offset after headerlength bytes of
// header). Progress counts the header's bytes as done.
status openchunks(const blockcipher &cipher, const std::uint8_t *header, std::size_t headerlength, source &in,
                  sink &out, workerpool &pool, const progressfunction &progress, std::uint64_t firstindex = 0);

}  // namespace kuznechik::host

#endif
