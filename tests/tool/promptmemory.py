"""The tool at its passphrase prompt, as user 65534 on a new pty, and
another process of the same user that tries to read its memory
(/proc/PID/mem): "ok" when the prompt showed and the read was refused.
Needs root (to become the user). Usage: promptmemory.py TOOL MODULE"""
import os
import pty
import select
import subprocess
import sys
import time

tool, module = sys.argv[1], sys.argv[2]
pid, master = pty.fork()
if pid == 0:
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
    os.execv(tool, [tool, module, "seal", "--passphrase", "--in", "plain.bin", "--out", "out/p.kz"])
seen = b""
end = time.time() + 20
while b"Passphrase" not in seen and time.time() < end:
    ready, _, _ = select.select([master], [], [], 0.2)
    if ready:
        try:
            seen += os.read(master, 4096)
        except OSError:
            break
probe = ("import sys\ntry:\n    open('/proc/%s/mem' % sys.argv[1], 'rb').read(1)\n    print('read')\n"
         "except OSError as e:\n    print('refused', e.errno)")
reader = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "python3", "-c", probe,
                         str(pid)], capture_output=True, text=True)
os.kill(pid, 9)
os.waitpid(pid, 0)
if b"Passphrase" in seen and reader.stdout.startswith("refused"):
    print("ok")
else:
    print("at the prompt (%r), another process of the user: %s" % (seen[-80:], reader.stdout + reader.stderr))
