// The tool's commands, one file each, as main and the command line find
// them; and what the files share: the block form that encrypt and decrypt
// take without --mode, and the steps of a job over data.
#ifndef KUZNECHIK_TOOL_COMMANDS_H
#define KUZNECHIK_TOOL_COMMANDS_H

#include <kuznechik/host.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tool/command.h"
#include "tool/options.h"

namespace kuznechik::tool {

std::unique_ptr<command> makeinfocommand();
std::unique_ptr<command> makeselftestcommand();
// encrypt (encrypting set) or decrypt: with --mode over a stream, else the
// block form.
std::unique_ptr<command> makecryptcommand(bool encrypting);
std::unique_ptr<command> makemaccommand();
std::unique_ptr<command> makesealcommand();
std::unique_ptr<command> makeopencommand();
std::unique_ptr<command> makeinspectcommand();
std::unique_ptr<command> makekeygencommand();
std::unique_ptr<command> makepublickeycommand();
std::unique_ptr<command> makebenchcommand();

// ------------------------------------------------------------ the block form

// A key and blocks from the command line, for checks against the
// standard's examples; the key is wiped when the form goes.
struct blockform {
    std::uint8_t key[32] = {};
    std::vector<std::array<std::uint8_t, 16>> blocks;
    ~blockform();
};

// Reads KEYHEX BLOCKHEX...: a key of 64 hex digits and at least one block
// of 32. A message never shows the key.
host::status readblockform(const std::vector<std::string> &values, blockform &out);

// Encrypts or decrypts each block with the module and prints it in hex, one
// a line; returns the exit status.
int runblockform(host::moduleprocess &m, bool encrypting, const blockform &form);

// ------------------------------------------------------------ jobs over data

// Reads the key file at path into key, printing its warning (a file others
// can read) as one; the caller wipes key.
host::status readkey(const std::string &path, std::uint8_t key[32]);

// Reads the key file at path and keys the cipher with it; the tool's copy
// is wiped once setup has returned.
host::status installkey(const host::blockcipher &cipher, const std::string &path);

// Opens the input at path ("-": standard input); a path that does not
// exist or is a folder is bad input, any other failure the system's.
host::status openinput(host::inputfile &in, const std::string &path);

// Opens the output at path with options: the one opener of every output
// of a job, whose refusals that the user can mend (an output that exists,
// one that is write-protected) say how.
host::status openoutput(host::outputfile &out, const std::string &path, const host::outputoptions &options);

// What a binary output holds: ciphertext or a sealed file, which is kept
// off a terminal unless "--out -" asks for it; plaintext, which may go to
// one as age -d and gpg -d print it; a new key's file, readable by its
// owner only; or an armoured sealed file, text made for a terminal.
enum class outputkind { ciphertext, plaintext, privatefile, armour };

// Opens the output the options name for binary data of that kind, refusing
// any file the job reads: the input, the key file, the module m and the
// tool itself; with createlater, a file's temporary is made by the first
// write (all the refusals still come here).
host::status openbinaryoutput(host::outputfile &out, const dataoptions &o, const host::inputfile &in,
                              const loadedmodule &m, outputkind kind, bool createlater = false);

// The threads a job uses: those asked for, at most one per processor the
// process may use, since more cannot make it faster; 0 stays "one per
// processor".
unsigned capthreads(unsigned asked);

// A job of seal or open from a source to a sink, holding its ways in
// (keys and passphrase, read before it runs or as it needs them).
using sealedjob = std::function<host::status(const host::blockcipher &, host::source &, host::sink &,
                                             host::workerpool &, const host::progressfunction &)>;

// Runs job on the module from the options' input to their output, which
// is committed only on success. Returns the exit status.
int runkeyedjob(loadedmodule &m, const dataoptions &o, const sealedjob &job, outputkind kind);

// The output a file of several is written to, from its input's name:
// empty, or why the name gives none ("does not end in .kz").
using outputnamer = std::string (*)(const std::string &input, std::string &output);

// Runs job over each of o.inputs, each its own job: one reading of the
// ways in (held by job) and one pool for them all, each input to the
// output name gives it beside it, which is refused if it exists (unless
// --force) or is any file the command reads. An input whose name gives no
// output is skipped with a line (refused, with hint, when it is the only
// one); an input given twice, by any name, refuses the command before
// anything is written. A failure is one line naming its file and the
// others go on; every output that was written is synced before it is named
// and its folder synced once, after the last; each is named on standard
// error ("a -> a.kz") when standard output is not a terminal, unless
// --quiet. Returns the worst exit status.
int runeachfile(loadedmodule &m, const dataoptions &o, const sealedjob &job, outputkind kind, outputnamer name,
                const char *hint);

// The end of a job writing out: committed when result is ok, else
// abandoned; prints what went wrong and returns the exit status. When the
// failure is standard output's reader gone (| head), the process ends
// quietly as cat does, with nothing left behind.
int finishoutput(host::outputfile &out, const host::status &result);

}  // namespace kuznechik::tool

#endif
