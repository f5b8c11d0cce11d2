// A small, strict reader of DER (X.690) for the key structures of RFC 9215:
// definite lengths in their shortest form only, every element within its
// parent, nothing left over where the caller says so. It reads the
// structure (tags and lengths), which is public even in a private key; the
// content of an element is the caller's to read.
#ifndef KUZNECHIK_HOSTLIB_CURVE_DER_H
#define KUZNECHIK_HOSTLIB_CURVE_DER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuznechik::host {

constexpr std::uint8_t dersequence = 0x30;
constexpr std::uint8_t derinteger = 0x02;
constexpr std::uint8_t derbitstring = 0x03;
constexpr std::uint8_t deroctetstring = 0x04;
constexpr std::uint8_t deroid = 0x06;

// Bytes still to read: the whole of a structure, or an element's content.
struct derreader {
    const std::uint8_t *data = nullptr;
    std::size_t length = 0;

    bool empty() const { return length == 0; }
    // The tag of the next element (0 when none is left).
    std::uint8_t peek() const { return length == 0 ? 0 : data[0]; }
    // Reads the next element, which must have the tag, into content; false
    // (nothing read) when it has another tag or a length that is not DER's
    // or reaches past the end.
    bool read(std::uint8_t tag, derreader &content);
    // Whether the next element is the OBJECT IDENTIFIER whose content is
    // oid[0 .. length - 1]; read when it is.
    bool readoid(const std::uint8_t *oid, std::size_t oidlength);
};

// An OBJECT IDENTIFIER's content in dotted decimal ("1.2.643.7.1.2.1.1.2"),
// or "?" for content that is not a valid one.
std::string formatoid(const std::uint8_t *content, std::size_t length);

}  // namespace kuznechik::host

#endif
