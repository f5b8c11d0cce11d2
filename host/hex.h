// Hexadecimal text for keys and blocks, most significant byte first: the
// first pair of digits is byte 0, as the standard prints its values.
#ifndef KUZNECHIK_HOST_HEX_H
#define KUZNECHIK_HOST_HEX_H

#include <cstddef>
#include <cstdint>

namespace hex {

// Decodes text into exactly length bytes. Succeeds only when text is exactly
// 2 * length hex digits (either case) followed by its terminating zero;
// otherwise returns false and leaves out unspecified. Never reads past the
// terminating zero, never writes past out[length - 1].
bool parse(const char *text, std::uint8_t *out, std::size_t length);

// Writes 2 * length lower-case hex digits and a terminating zero to text.
void format(const std::uint8_t *bytes, std::size_t length, char *text);

}  // namespace hex

#endif
