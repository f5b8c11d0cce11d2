"""A program run on the slave side of a new pty, its terminal, as a user at
a terminal meets it; and the tally of a test's checks. Shared by the tests
of the passphrase's prompt on Linux and of its console under Wine."""
import os
import pty
import select
import termios
import time


class tally:
    """Counts checks; prints each one that fails."""

    def __init__(self):
        self.passed = self.failed = 0

    def result(self, ok, message):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL: " + message)

    def finish(self, name):
        print("%s: %d passed, %d failed" % (name, self.passed, self.failed))
        return 1 if self.failed else 0


class session:
    """The program argv on a new pty, with environment added to its own."""

    def __init__(self, argv, environment=None):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.environ.update(environment or {})
            os.execvp(argv[0], argv)
        self.seen = b""
        self.status = None

    def read(self):
        try:
            chunk = os.read(self.master, 4096)
        except OSError:
            return False
        self.seen += chunk
        return bool(chunk)

    def expect(self, text, seconds=20):
        """Whether text shows within seconds; what showed is in seen."""
        end = time.time() + seconds
        while text not in self.seen and time.time() < end:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready and not self.read():
                break
        return text in self.seen

    def echoing(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def send(self, data):
        os.write(self.master, data)

    def wait(self, seconds=120):
        """The program's wait status once it ends, reading what it shows
        meanwhile; None, the program killed, when it outlives seconds."""
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                self.read()
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = status
                return status
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None

    def close(self):
        os.close(self.master)
