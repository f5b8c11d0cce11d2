// A stanza sealed to a public key on the loaded module: example (vii)'s
// stanza 0, its fields, W_0 from the writer's side (e and Q) and from the
// reader's (d and E), and the wrap of FK under it, byte for byte as the
// example's file holds them; the reader's checks of the fields; identity
// and recipients files read from their paths.
#include <kuznechik/host/module.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "hostlib/curve/vko.h"
#include "hostlib/sealed/mgm.h"
#include "hostlib/sealed/recipient.h"
#include "hostlib/sealed/recipientfiles.h"
#include "tests/curve/check.h"

namespace curvetest {

namespace {

namespace host = kuznechik::host;

// Example (vii): the header's fixed fields (n = 2, S = bytes 60 to 7f),
// stanza 0 whole, and W_0.
const char *const fixedfields =
    "4b5a5345414c02100200000000000000606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f";
// 128 bytes in all: the kind at 0, reserved bytes 1 to 7, the UKM at 8, E at 16, the wrapped FK at
// 80 and the tag at 112. The first 80 are the fields; the offsets in the checks below follow from
// this layout.
const char *const stanza =
    "03000000000000000102030405060708"
    "b6749ce1d202dd4550a1ad7a8797e16e47cfdb0a0b446465e447f56abb4dae1b"
    "43cad001b96e51d4f10df16549327c9eea30e0a74adf0ce5a01c5934ec52edc6"
    "6f372f8fefe51579dabc08d1ddae7830d17f1eb4a9d1f63ed025d14c76517baa"
    "534c083de96071dbfcea4c7de6efd5aa";
const char *const wrappingkey = "efebf840e0da752e5952366320c5615ff44c59f0b5681bf4e70e51992a98d87f";
// This point and the next are on the curve but outside the subgroup of order q; checkfields puts
// them in E's place.
const char *const orderfour =
    "77592f8c11c5e7acc09d6af3d1805dbc5393c3955d5ab43875003505c6807f7f"
    "caee715bcbb048f9bd26c0258a7de7ca0446b53ee7f0e255a0fe60f0ad7d8181";
const char *const ephemeralplusfour =
    "58910cfdd528286f9fa92313b20cebe89555289723f5b327b10ddd07a7f8722a"
    "18269fe470df7e0e367d0e486d41bdda1d8d77bfb49759c3a4fa09d8236e771d";

// Builds the stanza from d, e, the UKM and FK, comparing at each stage, so the first failing check
// shows which step went wrong. FK is the bytes e0 to ff.
void checkexample(const host::blockcipher &cipher) {
    const bytes d = countfrom(0x01, 32), e = countfrom(0x11, 32), ukm = countfrom(0x01, 8), fk = countfrom(0xe0, 32);
    const bytes header = fromhex(fixedfields), expected = fromhex(stanza);
    std::uint8_t q[64];
    host::computepublickey(d.data(), q);
    std::uint8_t fields[host::recipientfieldsize];
    // Takes the secret e and not E, so the E compared below has been computed inside this call.
    host::makerecipientfields(e.data(), ukm.data(), fields);
    check(bytes(fields, fields + sizeof fields) == bytes(expected.begin(), expected.begin() + 80),
          "the fields of stanza 0: kind 03, the UKM, E");
    check(host::checkrecipientfields(fields), "the reader takes the example's fields");
    std::uint8_t writer[32], reader[32];
    // The writer combines its secret e with Q. The header and the stanza index, here 0, also go
    // into the derivation.
    check(host::derivewriterkey(cipher, e.data(), q, header.data(), 0, fields, writer), "the writer's KEK is agreed");
    check(tohex(writer, 32) == wrappingkey, "W_0 from e and Q");
    // The reader takes E from the fields, yet passes its own Q as well, since both sides must feed
    // the derivation the same values.
    check(host::derivereaderkey(cipher, d.data(), q, header.data(), 0, fields, reader), "the reader's KEK is agreed");
    check(tohex(reader, 32) == wrappingkey, "W_0 from d and E");
    // The wrap: MGM under W_0, N = 20 00 ..., A = header bytes 0-47 || the fields.
    std::uint8_t nonce[16] = {0x20};
    // 48 header bytes and 80 field bytes give 128 bytes of associated data, so the tag covers the
    // header and the stanza's fields as well as FK.
    const bytes ad = joined(header, bytes(fields, fields + sizeof fields));
    std::uint8_t wrapped[32], tag[16];
    // encryptmgm takes no key argument, so the cipher has to be keyed first. The reader buffer is
    // still W_0 here; the derivation for index 1 overwrites it further down.
    check(host::keycipher(cipher, reader).ok(), "W_0 set up");
    host::encryptmgm(cipher, nonce, ad.data(), ad.size(), fk.data(), 32, wrapped, tag);
    // Stanza bytes 80 to 111 are the wrapped FK, and 112 to 127 the tag.
    check(bytes(wrapped, wrapped + 32) == bytes(expected.begin() + 80, expected.begin() + 112) &&
              bytes(tag, tag + 16) == bytes(expected.begin() + 112, expected.end()),
          "FK wrapped under W_0 as the example's stanza holds it");
    // Another stanza index, another W.
    host::derivereaderkey(cipher, d.data(), q, header.data(), 1, fields, reader);
    // The buffer held W_0 before the call, so a derivation that ignored the index or wrote nothing
    // would fail here.
    check(tohex(reader, 32) != wrappingkey, "W_1 of the same fields differs");
}

// The reader's refusals of a stanza's fields.
void checkfields() {
    const bytes good = fromhex(stanza);
    // Returns a fresh copy of the valid fields with one stretch overwritten, so a refusal comes
    // from that change alone. The value must end within the 80 bytes; a 64-byte point at offset 16
    // ends exactly there.
    auto with = [&](std::size_t at, const bytes &value) {
        bytes f(good.begin(), good.begin() + 80);
        std::copy(value.begin(), value.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
        return f;
    };
    const struct {
        bytes fields;
        const char *what;
    } table[] = {
        {with(0, bytes{0x01}), "kind 01"},
        {with(1, bytes{0x01}), "reserved byte 1"},
        {with(7, bytes{0x80}), "reserved byte 7"},
        {with(8, bytes(8, 0)), "a UKM of 0"},
        {with(16, fromhex(ephemeralplusfour)), "E + T"},
        {with(16, fromhex(orderfour)), "T"},
        {with(16, bytes(64, 0)), "64 zero bytes"},
    };
    // Refusals alone would also pass with a check that refuses everything; checkexample covers
    // that by requiring the unmodified fields to be accepted.
    for (const auto &c : table) check(!host::checkrecipientfields(c.fields.data()), std::string("fields refused: ") + c.what);
}

// Replaces the file's whole content, and binary mode keeps the byte count exact on every platform,
// which the size limit tests rely on.
bool writefile(const std::string &path, const std::string &content) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered data may fail to reach the file only then.
    return std::fclose(file) == 0 && written;
}

// Works on relative names in the current directory, which must be writable. The same two files are
// rewritten from case to case and removed at the end.
void checkfiles() {
    const bytes d = countfrom(0x01, 32);
    std::uint8_t text[host::identityfilesize];
    host::formatidentityfile(d.data(), text);
    const std::string identity(reinterpret_cast<const char *>(text), sizeof text);
    const std::string me = "curvetest-me.key", team = "curvetest-team.txt", missing = "curvetest-missing.key";
    // A leftover file of this name would spoil the missing-file cases; the result is ignored
    // because normally there is nothing to remove.
    std::remove(missing.c_str());
    check(writefile(me, identity), "the identity file is written");
    std::uint8_t out[32];
    // Starts with text in it so that the empty warning checked below proves that the reader clears
    // the string.
    std::string warning = "stale";
#if !defined(_WIN32)
    // Without this the mode would depend on the umask, and a file others can read brings a
    // warning.
    chmod(me.c_str(), 0600);
#endif
    host::status s = host::readidentityfile(me, out, &warning);
    check(s.ok() && bytes(out, out + 32) == d && warning.empty(), "an identity file read from its path: " + s.message);
#if !defined(_WIN32)
    chmod(me.c_str(), 0644);
    s = host::readidentityfile(me, out, &warning);
    check(s.ok() && warning.find("can be read by others than its owner") != std::string::npos,
          "an identity file others can read is read, with a warning: " + warning);
#endif
    s = host::readidentityfile(missing, out, &warning);
    check(!s.ok() && s.kind == host::fault::badinput && s.message.find("cannot open the key file") == 0,
          "a missing identity file: " + s.message);
    // One line of # up to the limit, then a valid identity: the size is what must get the file
    // refused, before the identity at its end counts.
    check(writefile(me, std::string(host::identityfilelimit, '#') + "\n" + identity), "a long identity file is written");
    s = host::readidentityfile(me, out, &warning);
    check(!s.ok() && s.message == me + " holds more than 16384 bytes, more than an identity file may",
          "an identity file too long: " + s.message);
    check(writefile(me, "# none\n"), "an empty identity file is written");
    s = host::readidentityfile(me, out, &warning);
    // Where chmod was used, the file still has mode 0644, since rewriting an existing file keeps
    // its mode. The empty warning therefore shows that a failed read reports no warning.
    check(!s.ok() && s.message.find(me + " holds no identity") == 0 && warning.empty(), "no identity: " + s.message);

    // The public key's text is cut out at offset 14, so this line depends on the exact start of
    // what formatidentityfile writes.
    const std::string first = identity.substr(14, host::publickeytextsize);
    check(writefile(team, "# the team\n" + first + "\n"), "the recipients file is written");
    std::vector<host::publickey> keys;
    s = host::readrecipientsfile(team, keys);
    check(s.ok() && keys.size() == 1 && host::formatpublickey(keys[0]) == first, "a recipients file read from its path: " + s.message);
    check(writefile(team, "kzpub\n"), "a bad recipients file is written");
    s = host::readrecipientsfile(team, keys);
    // The vector held one key from the read before, so its being empty shows that a failed read
    // leaves no old recipients behind.
    check(!s.ok() && s.message.find("line 1 of " + team + " is not a public key") == 0 && keys.empty(),
          "a bad recipients file: " + s.message);
    // Repeats a valid line until the limit is first passed, so the text exceeds it by at most one
    // line.
    std::string many;
    while (many.size() <= host::recipientsfilelimit) many += first + "\n";
    check(writefile(team, many), "a long recipients file is written");
    s = host::readrecipientsfile(team, keys);
    check(!s.ok() && s.message == team + " holds more than 1048576 bytes, more than a recipients file may",
          "a recipients file too long: " + s.message);
    s = host::readrecipientsfile(missing, keys);
    check(!s.ok(), "a missing recipients file: " + s.message);
    std::remove(me.c_str());
    std::remove(team.c_str());
}

}  // namespace

// Without a module there is no cipher to test, so a failed load ends the run, including the field
// and file checks that do not take one. The module is unloaded last, after the cipher obtained
// from it has been used.
void recipienttests(const std::string &modulepath) {
    host::module loaded;
    const host::status s = host::loadmodule(modulepath, loaded);
    check(s.ok(), "the module loads: " + s.message);
    if (!s.ok()) return;
    checkexample(host::cipherof(loaded));
    checkfields();
    checkfiles();
    host::unloadmodule(loaded);
}

}  // namespace curvetest
