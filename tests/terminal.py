#!/usr/bin/env python3
"""The passphrase's terminal on a pty, as a user at a terminal meets it:
seal -p asks twice with echo off and the passphrase never shows; two
entries that differ (a second that only extends the first, or ends
early, among them) are refused with nothing at --out; Ctrl-C at the prompt
ends the tool by SIGINT with echo back on and nothing left behind; open asks
once for a passphrase file that no option opens, and only once its header
has passed every check.
Usage: terminal.py MODULE TOOL"""
import os
import signal
import subprocess
import sys
import tempfile

from ptysession import session as ptysession, tally

module, tool = sys.argv[1], sys.argv[2]
checks = tally()
result = checks.result


def session(*arguments):
    """The tool with the module and arguments, on a pty of its own."""
    return ptysession([tool, module, *arguments])


phrase = b"tr0ub4dor & three"
with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    with open("plain", "wb") as f:
        f.write(os.urandom(100000))
    os.mkdir("out")

    s = session("seal", "-p", "--iterations", "1000", "-q", "-i", "plain", "-o", "out/sealed.kz")
    result(s.expect(b"Passphrase: "), "seal -p shows no prompt: %r" % s.seen)
    result(not s.echoing(), "echo is on at the prompt")
    s.send(phrase + b"\n")
    result(s.expect(b"again: "), "no second prompt: %r" % s.seen)
    result(not s.echoing(), "echo is on at the second prompt")
    s.send(phrase + b"\n")
    status = s.wait()
    result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "seal -p: status %r, %r" % (status, s.seen))
    result(phrase not in s.seen, "the passphrase showed on the terminal: %r" % s.seen)
    result(s.echoing(), "echo stays off after seal -p")
    s.close()

    s = session("open", "-q", "-i", "out/sealed.kz", "-o", "opened")
    result(s.expect(b"Passphrase: "), "open shows no prompt for a passphrase file: %r" % s.seen)
    s.send(phrase + b"\n")
    status = s.wait()
    same = os.path.exists("opened") and open("opened", "rb").read() == open("plain", "rb").read()
    result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 and same, "open at the prompt: %r" % s.seen)
    result(b"again" not in s.seen and phrase not in s.seen, "open asked twice or echoed: %r" % s.seen)
    s.close()

    # The header's every check before the prompt: a passphrase file with a
    # reserved byte of its stanza set, or asking for more iterations than
    # the reader's limit, is refused with no prompt, with -p and without.
    sealed = open("out/sealed.kz", "rb").read()
    for name, at, value, line in [("reserved", 50, b"\x01", b"unsupported sealed-file parameters"),
                                  ("count", 52, b"\x00\x40\x00\x01", b"the file asks for 4194305 passphrase iterations")]:
        with open("out/" + name + ".kz", "wb") as f:
            f.write(sealed[:at] + value + sealed[at + len(value):])
        for given in [["-p"], []]:
            s = session("open", *given, "-q", "-i", "out/" + name + ".kz", "-o", "opened." + name)
            status = s.wait(20)
            result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1 and line in s.seen
                   and b"Passphrase" not in s.seen and not os.path.exists("opened." + name),
                   "open %s of a header refused (%s): status %r, %r" % (" ".join(given), name, status, s.seen))
            s.close()
        os.remove("out/" + name + ".kz")

    # Entries that differ from the first byte, by more bytes after the
    # first, by its last byte left off.
    for first, again in [(b"one passphrase", b"another passphrase"), (b"one passphrase", b"one passphrase too"),
                         (b"one passphrase", b"one passphras")]:
        s = session("seal", "-p", "--iterations", "1000", "-q", "-i", "plain", "-o", "out/differ.kz")
        s.expect(b"Passphrase: ")
        s.send(first + b"\n")
        s.expect(b"again: ")
        s.send(again + b"\n")
        status = s.wait()
        result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 2 and
               b"kuznechikhost: the two passphrases differ: nothing was sealed" in s.seen,
               "entries %r and %r: status %r, %r" % (first, again, status, s.seen))
        result(os.listdir("out") == ["sealed.kz"], "entries %r and %r left %r" % (first, again, os.listdir("out")))
        result(s.echoing(), "echo stays off after entries %r and %r" % (first, again))
        s.close()

    for at in [b"Passphrase: ", b"again: "]:
        s = session("seal", "-p", "-q", "-i", "plain", "-o", "out/interrupted.kz")
        s.expect(b"Passphrase: ")
        if at != b"Passphrase: ":
            s.send(b"half\n")
            s.expect(at)
        s.send(b"\x03")  # Ctrl-C: SIGINT to the foreground
        status = s.wait()
        result(status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT,
               "Ctrl-C at %r: status %r, %r" % (at, status, s.seen))
        result(s.echoing(), "echo stays off after Ctrl-C at %r" % at)
        result(os.listdir("out") == ["sealed.kz"], "Ctrl-C at %r left %r" % (at, os.listdir("out")))
        s.close()

    # open asks with its output's temporary already made: Ctrl-C removes it.
    s = session("open", "-q", "-i", "out/sealed.kz", "-o", "out/opened")
    s.expect(b"Passphrase: ")
    s.send(b"\x03")
    status = s.wait()
    result(status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT and s.echoing(),
           "Ctrl-C at open's prompt: status %r, %r" % (status, s.seen))
    result(os.listdir("out") == ["sealed.kz"], "Ctrl-C at open's prompt left %r" % os.listdir("out"))
    s.close()

    s = session("seal", "-p", "-q", "-i", "plain", "-o", "out/empty.kz")
    s.expect(b"Passphrase: ")
    s.send(b"\n")
    status = s.wait()
    result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 2 and b"the passphrase is empty" in s.seen
           and b"again" not in s.seen, "an empty entry: %r" % s.seen)
    s.close()

    # The passphrase typed in the terminal's encoding, converted to UTF-8:
    # under the C locale a byte above 7f does not convert and is refused;
    # under a UTF-8 locale the same bytes are the passphrase, which opens
    # the file from a passphrase file of its UTF-8.
    typed = "p\u00e4ssw\u00f6rd".encode()
    os.mkdir("locale")
    with open("locale/phrase", "wb") as f:
        f.write(typed + b"\n")
    os.chmod("locale/phrase", 0o600)
    for locale, wanted in [("C", 2), ("C.UTF-8", 0)]:
        s = ptysession([tool, module, "seal", "-p", "--iterations", "1000", "-q", "-i", "plain", "-o", "locale/sealed.kz"],
                       {"LC_ALL": locale})
        s.expect(b"Passphrase: ")
        s.send(typed + b"\n")
        if wanted == 0:
            s.expect(b"again: ")
            s.send(typed + b"\n")
        status = s.wait()
        result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == wanted,
               "a non-ASCII passphrase under LC_ALL=%s: status %r, %r" % (locale, status, s.seen))
        if wanted == 2:
            result(b"kuznechikhost: the passphrase does not convert from the terminal's encoding" in s.seen and
                   os.listdir("locale") == ["phrase"], "LC_ALL=C: want the refusal, nothing sealed: %r" % s.seen)
        s.close()
    opened = subprocess.run([tool, module, "open", "--passphrase-file", "locale/phrase", "-q", "-i", "locale/sealed.kz",
                             "-o", "locale/opened"], capture_output=True)
    result(opened.returncode == 0 and open("locale/opened", "rb").read() == open("plain", "rb").read(),
           "the UTF-8 passphrase typed under C.UTF-8 does not open with its UTF-8 bytes: %r" % opened.stderr)

    # Plaintext to the terminal: the derivation's notice is cleared before
    # the first byte of it shows.
    with open("locale/text", "wb") as f:
        f.write(b"the plaintext, shown on the terminal\n")
    subprocess.run([tool, module, "seal", "--passphrase-file", "locale/phrase", "--iterations", "1000", "-q", "-i",
                    "locale/text", "-o", "locale/text.kz"], check=True)
    s = ptysession([tool, module, "open", "--passphrase-file", "locale/phrase", "-i", "locale/text.kz", "-o", "-"])
    status = s.wait()
    notice = s.seen.find(b"deriving the key from the passphrase...")
    cleared = s.seen.find(b"\r" + b" " * len("kuznechikhost: deriving the key from the passphrase...") + b"\r", notice)
    shown = s.seen.find(b"the plaintext, shown")
    result(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 and 0 <= notice < cleared < shown,
           "the notice is not cleared before the plaintext shows: %r" % s.seen)
    s.close()

sys.exit(checks.finish("terminal"))
