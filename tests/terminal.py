#!/usr/bin/env python3
"""The passphrase's terminal on a pty, as a user at a terminal meets it:
seal -p asks twice with echo off and the passphrase never shows; two
entries that differ (a second that only extends the first, or ends
early, among them) are refused with nothing at --out; Ctrl-C at the prompt
ends the tool by SIGINT with echo back on and nothing left behind; open asks
once for a passphrase file that no option opens.
Usage: terminal.py MODULE TOOL"""
import os
import signal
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

sys.exit(checks.finish("terminal"))
