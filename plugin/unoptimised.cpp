// memcpy and memset for unoptimised builds of the module. The module links
// no library at all, not even the C library, so that a call to one that the
// optimiser emits fails the link. Without optimisation, though, compilers
// call memcpy and memset for plain copies and zeroings of locals; a Debug
// build links these two, byte by byte. They are not exported: the module's
// hidden visibility on Linux and its .def file on Windows keep them inside.
// Compiled with -ffreestanding so they do not become calls to themselves.
#include <cstddef>

extern "C" {

void *memcpy(void *to, const void *from, std::size_t count) {
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return to;
}

void *memset(void *to, int value, std::size_t count) {
    auto *out = static_cast<unsigned char *>(to);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(value);
    return to;
}

}  // extern "C"
