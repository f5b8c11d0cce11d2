// The files of public keys and identities, read from a path: the bytes
// come through the files layer (an identity file as a key file is read,
// straight from the system, with the warning for a file that others can
// read), and are parsed and checked by the curve layer's key forms.
#ifndef KUZNECHIK_HOSTLIB_RECIPIENTFILES_H
#define KUZNECHIK_HOSTLIB_RECIPIENTFILES_H

#include <kuznechik/sealed.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/curve/keyforms.h"

namespace kuznechik::host {

// The most bytes of an identity file and of a recipients file.
constexpr std::size_t identityfilelimit = 16384;
constexpr std::size_t recipientsfilelimit = std::size_t{1} << 20;

// The identity d of the identity file at path ("-": standard input), as
// parseidentity reads it: badinput for a file that cannot be read, is
// longer than identityfilelimit or holds no valid identity. When the file
// can be read by others than its owner, warning says so (d is still read).
// The bytes read are wiped; the caller wipes d after use.
status readidentityfile(const std::string &path, std::uint8_t d[32], std::string *warning = nullptr);

// readidentityfile into an identity, and readrecipientsfile, are in
// <kuznechik/sealed.h>.

}  // namespace kuznechik::host

#endif
