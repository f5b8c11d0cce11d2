#!/usr/bin/env python3
"""The passphrase's console on Windows, under Wine on a pty (Wine makes a
console of the terminal it runs on): seal -p asks twice and the passphrase
never shows; a passphrase beyond ASCII is read from the console's wide
characters as UTF-8, so that a file holding its UTF-8 bytes opens what was
sealed; two entries that differ are refused with nothing at --out; Ctrl-C
at the prompt leaves nothing behind; open asks once.
Usage: console.py MODULE TOOL RUNNER... (the RUNNER's words run a Windows
program, as the build's emulator does)"""
import os
import sys
import tempfile
import time

from ptysession import session as ptysession, tally

module, tool = (os.path.abspath(a) for a in sys.argv[1:3])
runner = sys.argv[3:]
checks = tally()
result = checks.result


class session(ptysession):
    """The tool under the runner, with the module and arguments, on a pty
    of its own."""

    def __init__(self, *arguments):
        # Wine reads the terminal's bytes in the locale's encoding.
        super().__init__([*runner, tool, module, *arguments], {"LC_ALL": "C.UTF-8"})

    def expect(self, text, seconds=60):
        return super().expect(text, seconds)

    def type(self, data):
        # Wine draws the prompt before its console takes the terminal's
        # input over: keys typed within that moment go to the terminal's
        # own line editing, which echoes them. A user does not type within
        # it; the test waits it out.
        time.sleep(1)
        self.send(data)

    def wait(self, seconds=120):
        """The tool's exit code, None when it outlives seconds."""
        status = super().wait(seconds)
        self.close()
        return None if status is None else os.waitstatus_to_exitcode(status)


phrase = "пароль, 密码 & ключ".encode()
with tempfile.TemporaryDirectory(dir=".") as work:
    os.chdir(work)
    with open("plain", "wb") as f:
        f.write(os.urandom(100000))
    with open("phrase.txt", "wb") as f:
        f.write(phrase + b"\n")
    os.mkdir("out")

    s = session("seal", "-p", "--iterations", "1000", "-q", "-i", "plain", "-o", "out\\sealed.kz")
    result(s.expect(b"Passphrase:"), "seal -p shows no prompt: %r" % s.seen)
    s.type(phrase + b"\r")
    result(s.expect(b"again:"), "no second prompt: %r" % s.seen)
    s.type(phrase + b"\r")
    code = s.wait()
    result(code == 0, "seal -p: status %r, %r" % (code, s.seen))
    result(phrase not in s.seen and phrase[:6] not in s.seen, "the passphrase showed: %r" % s.seen)

    s = session("open", "-q", "--passphrase-file", "phrase.txt", "-i", "out\\sealed.kz", "-o", "byfile")
    code = s.wait()
    same = os.path.exists("byfile") and open("byfile", "rb").read() == open("plain", "rb").read()
    result(code == 0 and same, "the UTF-8 bytes in a file open it: status %r, %r" % (code, s.seen))

    s = session("open", "-q", "-i", "out\\sealed.kz", "-o", "typed")
    result(s.expect(b"Passphrase:"), "open shows no prompt for a passphrase file: %r" % s.seen)
    s.type(phrase + b"\r")
    code = s.wait()
    same = os.path.exists("typed") and open("typed", "rb").read() == open("plain", "rb").read()
    result(code == 0 and same, "open at the prompt: status %r, %r" % (code, s.seen))
    result(b"again" not in s.seen and phrase not in s.seen, "open asked twice or echoed: %r" % s.seen)

    s = session("seal", "-p", "--iterations", "1000", "-q", "-i", "plain", "-o", "out\\differ.kz")
    s.expect(b"Passphrase:")
    s.type(b"one passphrase\r")
    s.expect(b"again:")
    s.type(b"another passphrase\r")
    code = s.wait()
    result(code == 2 and b"the two passphrases differ: nothing was sealed" in s.seen,
           "two entries that differ: status %r, %r" % (code, s.seen))
    result(sorted(os.listdir("out")) == ["sealed.kz"], "two entries that differ left %r" % os.listdir("out"))

    s = session("seal", "-p", "-q", "-i", "plain", "-o", "out\\interrupted.kz")
    s.expect(b"Passphrase:")
    s.type(b"\x03")  # Ctrl-C: the console's CTRL_C_EVENT
    code = s.wait()
    # The tool ends itself with STATUS_CONTROL_C_EXIT, whose low byte Wine
    # gives as the exit status.
    result(code == 0xC000013A & 0xFF, "Ctrl-C at the prompt: status %r, %r" % (code, s.seen))
    result(sorted(os.listdir("out")) == ["sealed.kz"], "Ctrl-C at the prompt left %r" % os.listdir("out"))

sys.exit(checks.finish("console"))
