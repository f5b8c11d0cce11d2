// Sealed files: one plaintext of any length, encrypted and authenticated
// under a 32-byte key in chunks of 64 KiB, so that opening either gives back
// exactly the bytes that were sealed or fails. A wrong key, a flipped bit, a
// cut, a reordering, a chunk from another file and appended bytes all fail.
// Built on MGM (RFC 9058) under a key derived for each file from the key
// and a fresh random salt (version 1), or from a random file key that each
// of several keys, or one passphrase, unwraps (version 2). Chunks are
// independent, so both ways run on every thread of the pool, and the output
// is the same for every pool.
//
// The key is the module's one key schedule: sealing and opening call setup
// (for the keys, the wrapping keys and the file key) before any other work
// and never while the pool runs. A key used for sealing must be used for sealing
// only: whoever can run the raw modes or the MAC under it can derive every
// file key.
#ifndef KUZNECHIK_SEALED_H
#define KUZNECHIK_SEALED_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kuznechik/host/curve.h>
#include <kuznechik/host/module.h>
#include <kuznechik/host/system.h>

namespace kuznechik::host {

// ------------------------------------------------------------ the ways in

// The passphrase's PBKDF2 count: a writer takes minimumiterations to
// maximumiterations (defaultiterations unless raised); a reader accepts up to
// maximumiterations unless its user raises the limit, never past
// boundingiterations, the most the format allows.
constexpr std::uint32_t minimumiterations = 1000;
constexpr std::uint32_t defaultiterations = 200000;
constexpr std::uint32_t maximumiterations = std::uint32_t{1} << 22;
constexpr std::uint32_t boundingiterations = std::uint32_t{1} << 26;
// The most bytes of a passphrase, and the most key files and public keys
// of one file, together.
constexpr std::size_t maximumpassphrase = 1024;
constexpr std::size_t maximumkeyfiles = 16;

// A passphrase P as sealed files take it, checked once, when it is
// assigned, so that none that checkpassphrase refuses is ever held. Its
// bytes live in a fixed buffer of its own (never moved, never copied),
// wiped when it goes or takes another.
class passphrase {
public:
    passphrase() = default;
    passphrase(const passphrase &) = delete;
    passphrase &operator=(const passphrase &) = delete;
    ~passphrase() { clear(); }

    // Takes bytes[0 .. length - 1] as P when checkpassphrase passes them:
    // ok, or its refusal, which names P as name does ("the passphrase",
    // "the passphrase in FILE"); nothing is held then.
    status assign(const std::uint8_t *bytes, std::size_t length, const std::string &name = "the passphrase");
    void clear();
    bool held() const { return length > 0; }
    const std::uint8_t *data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    std::uint8_t bytes[maximumpassphrase] = {};
    std::size_t length = 0;
};

// The kinds of way into a sealed file: a key file's key, a passphrase,
// and an identity (the private half of a public key a file is sealed to).
enum class waykind { keyfile, passphrase, identity };

// The ways into a sealed file as a writer takes them: 1 to 16 stanzas in
// all, each a key of 32 bytes (keys) or a recipient's public key
// (recipients), in the order given; or one passphrase, alone. order says
// the order of the two when both are given: one entry a stanza, keyfile
// for the next key, identity for the next public key (the stanza its
// identity opens); when it is empty, the keys come first. iterations is
// the passphrase's count. When opening, the same ways in make a keyring
// (wayskeyring): the keys, the identities and the passphrase, and
// iterationlimit, the most iterations a file may ask for. Nothing here is
// copied or wiped: the caller owns the secrets.
struct waysin {
    std::vector<const std::uint8_t *> keys;
    std::vector<const publickey *> recipients;
    std::vector<waykind> order;
    std::vector<const identity *> identities;
    const passphrase *phrase = nullptr;
    std::uint32_t iterations = defaultiterations;
    std::uint32_t iterationlimit = maximumiterations;
};

// What opens a sealed file, as its reader asks for it. The reader first
// asks which kinds it offers, for the checks of the kinds that the header
// makes; then, once the whole header has passed every check of its fields
// and of its kinds, it asks for the ways in of the one kind the file's
// stanzas take, and only for those: the keys for a version 1 file or one
// of key-file stanzas, the passphrase for a passphrase stanza (whose
// source may ask its user only now, after the checks), the identities for
// public-key stanzas. Each is asked at most once per opening, and what it
// gives must live until the opening ends.
class keyring {
public:
    virtual ~keyring() = default;
    // Whether it holds ways in of kind, or can give them when asked.
    virtual bool offers(waykind kind) const = 0;
    // The keys of its key files, 32 bytes each, in the order given.
    virtual status givekeys(std::vector<const std::uint8_t *> &keys);
    // Its passphrase: ok with phrase set, or the failure that ends the
    // opening (an entry refused, no terminal to ask on).
    virtual status givepassphrase(const passphrase *&phrase);
    // Its identities, in the order given.
    virtual status giveidentities(std::vector<const identity *> &identities);
    // The most passphrase iterations a file may ask for, from
    // minimumiterations to boundingiterations.
    virtual std::uint32_t iterationlimit() const { return maximumiterations; }
};

// The keyring of ways in given beforehand: its keys, its passphrase and
// its iteration limit, none of them copied.
class wayskeyring final : public keyring {
public:
    explicit wayskeyring(const waysin &ways) : ways(ways) {}
    bool offers(waykind kind) const override;
    status givekeys(std::vector<const std::uint8_t *> &keys) override;
    status givepassphrase(const passphrase *&phrase) override;
    status giveidentities(std::vector<const identity *> &identities) override;
    std::uint32_t iterationlimit() const override { return ways.iterationlimit; }

private:
    const waysin &ways;
};

// ---------------------------------------------------------------- version 1

// Seals everything in into out: a header with a fresh salt from the
// operating system's random generator, then the records. Memory: a few
// chunks per thread, whatever the input's length. systemerror when no
// random bytes can be had, before anything is written.
status seal(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
            const progressfunction &progress = {});

// The same with the salt given: for examples and tests only. A salt must
// never repeat under a key.
status sealwithsalt(const blockcipher &cipher, const std::uint8_t key[32], const std::uint8_t salt[32], source &in,
                    sink &out, workerpool &pool, const progressfunction &progress = {});

// Opens the sealed file in into out. Each chunk's tag is checked before its
// plaintext exists, and chunks reach out in order, only after their tags
// have passed. Every failure of the file's content is failedcheck with a
// message that names the chunk and its offset in the file; what out got
// until then is a prefix of the plaintext, all of it authenticated, but not
// the whole: write out to a file that is committed only on success. The
// one-key case of opensealed with ways in below: it opens version 2 files
// that the key opens too.
status opensealed(const blockcipher &cipher, const std::uint8_t key[32], source &in, sink &out, workerpool &pool,
                  const progressfunction &progress = {});

// ------------------------------------------------------- both versions

// Seals everything in into out for the ways in: exactly one key (and no
// public key) writes version 1, byte for byte as seal with that key; 2 to
// 16 stanzas of distinct keys and public keys in any mix, or one
// passphrase (at ways.iterations), write version 2, its file key and salt
// fresh from the operating system's random generator and the file key
// wiped once the records' key is set up. Each public key's stanza has its
// own fresh e and UKM, wiped once used. badinput for ways in that are
// neither (none, a passphrase with another, more than 16 stanzas, a key or
// a public key twice, a public key that fails the point check, an order
// that does not match, a count out of range), systemerror without random
// bytes; both before anything is written.
status seal(const blockcipher &cipher, const waysin &ways, source &in, sink &out, workerpool &pool,
            const progressfunction &progress = {});

// Version 2 with the salt and the file key given: for examples and tests
// only. Neither may ever repeat.
status sealwithfilekey(const blockcipher &cipher, const waysin &ways, const std::uint8_t salt[32],
                       const std::uint8_t filekey[32], source &in, sink &out, workerpool &pool,
                       const progressfunction &progress = {});

// The random values of one sealing, given: the salt and the file key (32
// bytes each), and for each public key of the ways in, in turn, its e (32
// bytes little-endian, 0 < e < q) then its UKM (8 bytes, not all zero), 40
// bytes each, at ephemerals. For examples and tests only: none of them may
// ever repeat.
struct sealrandom {
    const std::uint8_t *salt = nullptr;
    const std::uint8_t *filekey = nullptr;
    const std::uint8_t *ephemerals = nullptr;
};

// Version 2 with every random value given (sealrandom): badinput for an e
// or a UKM out of range too.
status sealwithrandom(const blockcipher &cipher, const waysin &ways, const sealrandom &fixed, source &in, sink &out,
                      workerpool &pool, const progressfunction &progress = {});

// Opens a sealed file of either version, in either form, with what ring
// gives for it, as opensealed with a key does: the header is read once and
// checked whole, in the format's order, before ring is asked for a way in
// (but for a version 1 file and a passphrase, refused as soon as the
// version byte is read); every refusal of the header (its fields, the kind
// of way in it needs, a count above ring's limit, nothing given that opens
// it) is failedcheck with the reader's own line before anything reaches
// out. badinput, before anything is read, for a ring that offers no way in
// or a passphrase beside another kind.
status opensealed(const blockcipher &cipher, keyring &ring, source &in, sink &out, workerpool &pool,
                  const progressfunction &progress = {});

// The same with the ways in given beforehand (wayskeyring): a version 1
// file is tried with each key in turn.
status opensealed(const blockcipher &cipher, const waysin &ways, source &in, sink &out, workerpool &pool,
                  const progressfunction &progress = {});

// ------------------------------------------------ identities and recipients

// The identity of the identity file at path ("-": standard input), as
// parseidentity reads it: badinput for a file that cannot be read, is
// longer than 16384 bytes or holds no valid identity. When the file can be
// read by others than its owner, warning says so (the identity is still
// read). The bytes read are wiped.
status readidentityfile(const std::string &path, identity &out, std::string *warning = nullptr);

// A file given to open: a key file (32 raw bytes, or 64 hex digits and an
// optional line end) into key, or an identity file (a kzsecret line among
// comments, or a PKCS#8 PEM private key) into out, told apart by its form
// and read once (so standard input serves too); isidentity says which.
// Refusals and warning as readkeyfile and readidentityfile give them.
status readkeyoridentity(const std::string &path, std::uint8_t key[32], identity &out, bool &isidentity,
                         std::string *warning = nullptr);

// Writes a new identity file at path: a fresh identity from the operating
// system's random generator, as the lines "# public key: kzpub..." and
// "kzsecret...", created exclusively (an existing file is never
// replaced), readable by its owner only, synced; key is its public key.
// On any failure nothing is left behind.
status makeidentityfile(const std::string &path, publickey &key);

// The public keys of the recipients file at path ("-": standard input), as
// parserecipients reads them: badinput for a file that cannot be read, is
// longer than 1 MiB or is not a recipients file.
status readrecipientsfile(const std::string &path, std::vector<publickey> &keys);

// ------------------------------------------------------------------ armour
//
// A sealed file of either version as text, for a mail, a chat or a
// terminal: the line "-----BEGIN KUZNECHIK SEALED FILE-----", the file's
// bytes in base64 (RFC 4648, section 4: the standard alphabet, = padding)
// in lines of 64 characters but the last (1 to 64), then the line
// "-----END KUZNECHIK SEALED FILE-----", every line ended by 0a. Each
// sealed file has exactly one armour. opensealed takes a file in either
// form, telling them apart by the first line; a host armours what seal
// writes through armoursink.

// Writes the bytes given to it (a sealed file, as seal writes it) to out
// as armour, streaming: the BEGIN line with the first write, then a line
// for every 48 bytes, written to out in blocks of about 64 KiB. The armour
// is whole only once finish has written the last line and the END line;
// a failure of out is the status, and nothing more is written after it.
class armoursink final : public sink {
public:
    explicit armoursink(sink &out) : out(out) {}
    status write(const std::uint8_t *data, std::size_t length) override;
    status finish();

private:
    status flush();
    sink &out;
    bool begun = false;
    status lastwrite;  // the last write to out: once it fails, nothing more is written
    std::uint8_t held[48] = {};  // bytes of the line not yet full
    std::size_t heldlength = 0;
    std::vector<std::uint8_t> text;  // lines not yet written to out
};

// Whether the length bytes of a file's start begin with the BEGIN line's
// text (at least its 37 characters are needed), which makes it armour.
constexpr std::size_t armourmarksize = 37;
bool isarmour(const std::uint8_t *bytes, std::size_t length);

// The sealed file armoured in text, decoded as it comes: text begins with
// the BEGIN line (its first readaheadlength bytes already read from text
// are in readahead, copied). The armour is read strictly, each line once,
// checked before its bytes are given out: every line ended by 0a or by
// 0d 0a, the same throughout; nothing before the BEGIN line or after the
// END line's end; no space and no empty line; every body line but the
// last exactly 64 characters; padding only at the very end, the unused
// bits of the last character zero. Anything else fails the read with
// failedcheck "the armoured file is damaged at line L" (L from 1), and the
// bytes of a line that may only be the last are given out only once the
// END line and the end of text after it have been read, so that every
// fault of the text comes before the end of the file it holds. Text that
// ends early gives the bytes it holds and then the end, as a cut sealed
// file does: finish says whether the armour was whole.
class armoursource final : public source {
public:
    explicit armoursource(source &text, const std::uint8_t *readahead = nullptr, std::size_t readaheadlength = 0);
    status read(std::uint8_t *data, std::size_t length, std::size_t &got) override;
    // ok when the END line and the end of text after it have been read, or
    // when the text read so far has no fault and did not end early; else
    // the failure of the read, or "the armoured file is damaged at line L"
    // for text that ended where line L (the END line, or the rest of a
    // line) was still to come.
    status finish() const;
    // The bytes of text that hold the first decoded bytes of the sealed
    // file (a count given to a progress line in terms of the text).
    std::uint64_t locate(std::uint64_t decoded) const;

private:
    enum class lineform { whole, partial, none };
    status fill(std::size_t wanted);
    status takeline(lineform &form, std::size_t &start, std::size_t &length);
    status takebegin();
    status takebody();
    status takeend(std::uint64_t lastline);
    status checkended();

    source &text;
    std::vector<std::uint8_t> buffer;  // text read and not yet parsed, from position
    std::size_t position = 0;
    bool textended = false;     // text has given its last byte
    bool begun = false;         // the BEGIN line has been read
    bool crlf = false;          // lines end with 0d 0a
    bool ended = false;         // the END line and the end of text after it have been read
    std::uint64_t cutline = 0;  // text ended where this line was to come
    std::uint64_t line = 0;     // the number of the last line taken
    status fault;               // the read's failure, kept
    std::uint8_t decoded[48] = {};  // bytes of the last line not yet given out
    std::size_t decodedstart = 0, decodedlength = 0;
};

// ------------------------------------------------------------- inspecting

// How a sealed file ends, as its length tells it without a key: with a
// last record shorter than a whole one, as only a final one is (unless the
// file was cut inside that record: its tag then fails); at a record
// boundary, which a whole file of whole chunks does and a file cut there
// does too (only opening tells them apart); or certainly cut (a header and
// no record, or a last record shorter than a tag).
enum class sealedend { unknown, final, boundary, cut };

// What a sealed file's header and length say, read without any key: each
// field as far as the file goes before a refusal, the rest unknown.
struct sealedlayout {
    bool armoured = false;
    std::optional<unsigned> version;
    std::optional<std::size_t> chunksize;     // bytes of plaintext in a whole chunk
    std::optional<std::size_t> headerlength;  // bytes of the header
    std::optional<std::size_t> keyfiles;      // the ways in: key files (version 1: one),
    std::optional<std::size_t> publickeys;    // public keys,
    std::optional<bool> passphrase;           // or a passphrase,
    std::optional<std::uint32_t> iterations;  // with its PBKDF2 count
    std::optional<std::uint64_t> length;      // bytes of the sealed file (decoded, of armour)
    std::optional<std::uint64_t> records;     // the records the length holds, the last maybe short
    std::optional<std::uint64_t> plaintext;   // bytes of plaintext, if the file is whole
    sealedend end = sealedend::unknown;
};

// Reads a sealed file of either form from in as a reader does, without a
// key: its header with every check of its fields, then (from in's size
// where it knows it, else by reading to the end, which checks an armour
// too) its length. ok when nothing but opening can find fault with it;
// else failedcheck with the reader's own message (a refused header, a
// damaged armour, a file certainly cut), out holding what was read before.
status inspectsealed(source &in, sealedlayout &out);

// Checks a passphrase P, what passphrase::assign does: badinput (cause
// badpassphrase) with one line that names P as name does, for an empty P,
// more than maximumpassphrase bytes, a control byte (below 20 or 7f),
// bytes that are not UTF-8 as RFC 3629 defines it, or a leading byte
// order mark. The message never holds a byte of P.
status checkpassphrase(const std::uint8_t *passphrase, std::size_t length, const std::string &name = "the passphrase");

// The length of P within the bytes of a passphrase file: everything before
// the first 0a (all bytes when there is none), less one 0d right before that
// 0a. P is bytes[0 .. result - 1]; nothing else is removed.
std::size_t measurepassphraseline(const std::uint8_t *bytes, std::size_t length);

// ------------------------------------------------------ the module's process

// Every job of the library (the modes, the MAC, sealing and opening), for
// the jobs of a module's process (openmoduleprocess and the rest in
// <kuznechik/host/module.h>): the host hands it down, and the program's
// main hands it to runmoduleprocess too.
std::unique_ptr<pipelinejob> libraryjobs(std::uint32_t kind, const std::vector<std::uint8_t> &parameters,
                                         const blockcipher &cipher);

// openmoduleprocess, beginmoduleprocess, runmoduleprocess and
// prestartmoduleprocess of <kuznechik/host/module.h> with libraryjobs.
status openmoduleprocess(const std::string &path, const std::string &program, moduleprocess &out);
status beginmoduleprocess(const std::string &path, const std::string &program, moduleprocess &out);
int runmoduleprocess(const std::vector<std::string> &arguments);
void prestartmoduleprocess(const std::string &program);

}  // namespace kuznechik::host

#endif
