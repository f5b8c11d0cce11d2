// What the armour's writer and reader share: its two marker lines and
// base64's alphabet (RFC 4648, section 4).
#ifndef KUZNECHIK_HOSTLIB_ARMOURLINES_H
#define KUZNECHIK_HOSTLIB_ARMOURLINES_H

#include <cstddef>
#include <cstdint>

namespace kuznechik::host {

// The marker lines' text, without their line ends.
constexpr char armourbegin[] = "-----BEGIN KUZNECHIK SEALED FILE-----";
constexpr char armourend[] = "-----END KUZNECHIK SEALED FILE-----";
constexpr std::size_t armourbeginsize = sizeof armourbegin - 1;
constexpr std::size_t armourendsize = sizeof armourend - 1;
// A body line: 64 characters for 48 bytes.
constexpr std::size_t armourlinechars = 64;
constexpr std::size_t armourlinebytes = 48;

constexpr char base64alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace kuznechik::host

#endif
