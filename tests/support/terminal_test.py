#!/usr/bin/python3
"""What tavrin shows on a terminal, seen through a pseudo-terminal.

- A send that takes a while draws one progress line on standard error when
  that is a terminal (bytes of the whole, the rate, the time left) and
  erases it at the end; nothing of it when standard error is a pipe, or
  with "-q".
- A body typed on a terminal ends with one Ctrl-D at the start of a line,
  and the prompt that says so goes to standard error.

The SMTP server is a small one of this script on 127.0.0.1 that reads the
message slowly, so that the send lasts long enough to be drawn.
Usage: terminal_test.py path/to/tavrin
"""
import os
import pty
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

TAVRIN = sys.argv[1]
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (": " + detail if detail else ""))


class SlowSmtp:
    """Takes one message per connection, reading its text at about 5 MB/s."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        self.received = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                s, _ = self.listener.accept()
            except OSError:
                return
            s.settimeout(60)
            with s:
                self.conversation(s)

    def conversation(self, s):
        s.sendall(b"220 slow.test.example ESMTP\r\n")
        f = s.makefile("rb")
        while True:
            line = f.readline()
            if not line:
                return
            verb = line[:4].upper()
            if verb == b"QUIT":
                s.sendall(b"221 bye\r\n")
                return
            if verb != b"DATA":
                s.sendall(b"250 ok\r\n")
                continue
            s.sendall(b"354 go ahead\r\n")
            # The text is read in blocks until the line with the one dot.
            size, tail = 0, b"\r\n"
            while True:
                data = f.read1(65536)
                if not data:
                    return
                size += len(data)
                tail = (tail + data)[-5:]
                if size % (256 * 1024) < len(data):
                    time.sleep(0.05)
                if tail == b"\r\n.\r\n":
                    break
            self.received.append(size - 3)
            s.sendall(b"250 taken\r\n")


def run_on_terminal(args, stdin_text=None, stderr_on_pty=True):
    """Runs tavrin with standard error (and input) on a pseudo-terminal and
    standard output on a pipe: what the terminal showed, standard output,
    the exit status."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([TAVRIN] + args, stdin=slave if stdin_text is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=slave if stderr_on_pty else subprocess.PIPE,
                            close_fds=True)
    os.close(slave)
    shown = b""
    if stdin_text is not None:
        time.sleep(0.3)
        os.write(master, stdin_text)
    out_chunks = []
    deadline = time.time() + 60
    # Each stream is read until its end (the terminal's ends with EIO once
    # the program is gone).
    open_streams = [master, proc.stdout]
    while open_streams and time.time() < deadline:
        ready, _, _ = select.select(open_streams, [], [], 0.2)
        if master in ready:
            try:
                piece = os.read(master, 65536)
            except OSError:
                piece = b""
            shown += piece
            if not piece:
                open_streams.remove(master)
        if proc.stdout in ready:
            piece = os.read(proc.stdout.fileno(), 65536)
            out_chunks.append(piece)
            if not piece:
                open_streams.remove(proc.stdout)
        if proc.poll() is not None and not ready:
            break
    if proc.poll() is None:
        proc.kill()
    err = proc.stderr.read() if proc.stderr else b""
    os.close(master)
    out = b"".join(out_chunks) + proc.stdout.read()
    return shown, out, err, proc.wait()


def progress_line():
    peer = SlowSmtp()
    work = tempfile.mkdtemp()
    part = os.path.join(work, "part.bin")
    with open(part, "wb") as f:
        f.write(os.urandom(9 * 1024 * 1024))
    send = ["-host:127.0.0.1", "-port:%d" % peer.port, "-from:me@test.example", "-to:you@test.example",
            "-s:Progress", "-msg:see the part", "-a:" + part, "-tmo:30"]

    shown, out, _, status = run_on_terminal(send)
    check(status == 0, "the send on a terminal failed", repr(shown[-300:]))
    check(out.startswith(b"Sent "), "the summary is not on standard output", repr(out))
    text = shown.decode("latin-1")
    check("\r" in text and " of " in text and "/s" in text and " s left" in text,
          "no progress line with bytes, rate and time left was drawn", repr(text[:300]))
    # The line is erased at the end: blanks over it, the cursor at its start.
    check(text.rstrip("\r\n").endswith("\r") or text.endswith(" \r"), "the progress line was not erased",
          repr(text[-120:]))
    check(" MB of " in text, "the line does not show megabytes of the whole", repr(text[:300]))

    # Standard error on a pipe, and "-q" on a terminal: no line at all.
    proc = subprocess.run([TAVRIN] + send, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check(proc.returncode == 0, "the piped send failed", repr(proc.stderr))
    check(proc.stderr == b"", "something went to a piped standard error", repr(proc.stderr[:300]))
    shown, out, _, status = run_on_terminal(send + ["-q"])
    check(status == 0, "the quiet send failed", repr(shown))
    check(shown == b"", "-q still drew on the terminal", repr(shown[:300]))
    check(len(peer.received) == 3, "the server did not get three messages", repr(peer.received))
    os.remove(part)
    os.rmdir(work)


def one_ctrl_d():
    work = tempfile.mkdtemp()
    out_file = os.path.join(work, "out.eml")
    args = ["-mf", "-host:" + out_file, "-from:me@test.example", "-to:you@test.example", "-s:Typed"]
    # One line, then one Ctrl-D at the start of the next: the body ends there.
    shown, out, _, status = run_on_terminal(args, stdin_text=b"typed on a terminal\n\x04")
    check(status == 0, "one Ctrl-D did not end the typed body", repr(shown))
    text = shown.decode("latin-1")
    check("Enter message text... (end it with Ctrl-D at the start of a line)" in text,
          "the prompt on standard error does not say how to end", repr(text))
    check(b"Enter message text" not in out, "the prompt went to standard output", repr(out))
    message = open(out_file, "rb").read() if os.path.exists(out_file) else b""
    check(b"\r\ntyped on a terminal\r\n" in message, "the typed line is not the body", repr(message))
    if os.path.exists(out_file):
        os.remove(out_file)
    os.rmdir(work)


progress_line()
one_ctrl_d()
for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
