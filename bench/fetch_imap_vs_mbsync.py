#!/usr/bin/env python3
"""Fetching a whole IMAP INBOX from Dovecot (the mail_servers fixture):
tavrin's IMAP reader against Debian's mbsync (isync), on the same mailbox in
one run. The mailbox holds MESSAGES multipart/mixed messages of about
50 KiB (a few KiB of text and a base64 attachment of random bytes), seeded
straight into the Maildir. Every side fetches over TLS: it takes the
server's STARTTLS before LOGIN and trusts the fixture's test authority
(ca.pem) alone, as tavrin does whenever a login follows and the server
offers STARTTLS (mbsync with "SSLType STARTTLS", "CertificateFile" and
"SystemCertificates no"; tavrin with SSL_CERT_FILE, so it has no
certificate to warn of). mbsync pulls the INBOX into a local Maildir
(LOGIN; every run from an empty Maildir and no sync state, so it copies
every message); tavrin appends every message to one file ("-file:") and
stores the attachments ("-extract:"). Both write into memory (a folder on
/dev/shm when there is one): mbsync syncs every message it writes, which
on a disk would time the disk, not the fetching.

Prints messages per second and peak memory of each (tavrin and mbsync run
in turn, the median of the pair ratios), and what the server alone
delivers over TLS to a client that only counts the messages: with one
FETCH of 1:N (the ceiling for any client, timed from the FETCH to its
answer, after STARTTLS and the login), run after each mbsync run so that
it meets the machine as the two clients do, and with one FETCH per
message, each sent when the one before has been answered (what a round
trip per message costs; best of 3). Then tavrin's peak on a mailbox a
tenth the size, to show that the peak does not grow with the mailbox, and
whether the goals hold: tavrin at least twice mbsync's messages per
second, at least 0.8 of the server's one-FETCH rate (the median of each
round's ratio), and tavrin's peak memory under 16 MiB on both mailboxes.
Exits 1 when a goal fails or tavrin does not store one attachment for
each message (or says anything on standard error).

Runs as root (the servers drop to their own users). Starts the servers in
a fresh folder under /tmp on free loopback ports and stops them by pid.

Usage: bench/fetch_imap_vs_mbsync.py [path/to/tavrin] [messages]   (defaults: build/apps/tavrin/tavrin, 2000)"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import run  # noqa: E402
from mail_bench import HOST, judge_alternating, mail_servers, require_root_and, seed  # noqa: E402

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
small_count = max(1, count // 10)
runs = 3  # the server's rate with a FETCH per message: best of these
pairs = 7  # rounds of tavrin, mbsync and the server's one FETCH
goal_ratio = 2.0  # times mbsync's messages per second
goal_share = 0.8  # of the server's rate with one FETCH for all
goal_peak_kib = 16 * 1024
FETCH_ITEMS = b"(UID RFC822.SIZE BODY.PEEK[])"

require_root_and("fetch_imap_vs_mbsync", ("mbsync", "dovecot", "postfix"))
if count < 1:
    raise SystemExit("fetch_imap_vs_mbsync: the message count must be at least 1")


class RawImap:
    """A client that takes STARTTLS, logs in, selects the INBOX and only
    counts what the server sends."""

    def __init__(self, servers, user, password):
        self.sock = socket.create_connection((HOST, servers.port["imap"]), timeout=120)
        self.file = self.sock.makefile("rb", buffering=0)  # nothing read past the STARTTLS answer
        self.serial = 0
        self.file.readline()
        self.command(b"STARTTLS")
        self.sock = servers.wrap(self.sock)
        self.file = self.sock.makefile("rb", buffering=1 << 20)
        self.command(f"LOGIN {user} {password}".encode())
        self.exists = 0
        for line in self.command(b"SELECT INBOX"):
            m = re.match(rb"\* (\d+) EXISTS", line)
            if m:
                self.exists = int(m.group(1))

    def send(self, text):
        """Sends a command; gives its tag."""
        self.serial += 1
        tag = b"b%d" % self.serial
        self.sock.sendall(tag + b" " + text + b"\r\n")
        return tag

    def answer(self, tag):
        """Reads to the tagged reply; gives the lines outside literals and
        the number of literals read past."""
        lines, literals = [], 0
        while True:
            line = self.file.readline()
            if not line:
                raise SystemExit("fetch_imap_vs_mbsync: the server closed the connection")
            while line.endswith(b"}\r\n"):
                size = int(line[line.rindex(b"{") + 1:-3])
                if len(self.file.read(size)) != size:
                    raise SystemExit("fetch_imap_vs_mbsync: a literal was cut short")
                literals += 1
                line = self.file.readline()
            if line.startswith(tag + b" "):
                if not line.startswith(tag + b" OK"):
                    raise SystemExit(f"fetch_imap_vs_mbsync: the server answered {line!r}")
                return lines, literals
            lines.append(line)

    def command(self, text):
        return self.answer(self.send(text))[0]

    def close(self):
        self.command(b"LOGOUT")
        self.sock.close()


def warm_up(servers, user, password, n):
    """One session that asks for every size, so Dovecot moves the new files
    to cur and indexes them before anything is timed."""
    client = RawImap(servers, user, password)
    try:
        if client.exists != n:
            raise SystemExit(f"fetch_imap_vs_mbsync: the server shows {client.exists} messages for {user}, not {n}")
        client.command(b"FETCH 1:* (UID RFC822.SIZE)")
    finally:
        client.close()


def server_seconds(servers, user, password, n, one_by_one):
    """Seconds the server itself takes to deliver the n messages to a
    client that only counts the literals, from the first FETCH sent to the
    last answer read: one FETCH for all, or one per message, each sent when
    the one before has been answered."""
    client = RawImap(servers, user, password)
    start = time.perf_counter()
    if one_by_one:
        got = sum(client.answer(client.send(b"FETCH %d " % i + FETCH_ITEMS))[1] for i in range(1, n + 1))
    else:
        got = client.answer(client.send(b"FETCH 1:%d " % n + FETCH_ITEMS))[1]
    seconds = time.perf_counter() - start
    client.close()
    if got != n:
        raise SystemExit(f"fetch_imap_vs_mbsync: the server sent {got} messages, not {n}")
    return seconds


def maildir_messages(folder):
    return sum(len(os.listdir(os.path.join(folder, sub)))
               for sub in ("cur", "new") if os.path.isdir(os.path.join(folder, sub)))


def mbsync_config(path, servers, password, near):
    """A channel that pulls the server's INBOX into the Maildir near/INBOX
    over STARTTLS, trusting the test authority, and keeps its sync state in
    that Maildir, so removing near starts over. The host is named
    localhost (the same loopback address): mbsync checks only the names of
    the certificate, not the address it also carries."""
    with open(path, "w") as f:
        f.write(f"IMAPAccount bench\nHost localhost\nPort {servers.port['imap']}\nUser u\nPass {password}\n"
                f"SSLType STARTTLS\nSystemCertificates no\nCertificateFile {servers.ca}\nAuthMechs LOGIN\n\n"
                "IMAPStore far\nAccount bench\n\n"
                f"MaildirStore near\nPath {near}/\nInbox {near}/INBOX\n\n"
                "Channel bench\nFar :far:INBOX\nNear :near:INBOX\n"
                "Sync Pull\nCreate Near\nSyncState *\n")
    os.chmod(path, 0o600)


def mbsync_once(conf, near):
    """One run from no local Maildir and no sync state: (seconds, peak KiB)."""
    said = os.path.join(os.path.dirname(near), "mbsync.err")
    shutil.rmtree(near, ignore_errors=True)
    os.mkdir(near)
    try:
        result = run(["mbsync", "-c", conf, "-q", "bench"], "/dev/null", stderr_path=said)
    except subprocess.CalledProcessError as e:
        with open(said, errors="replace") as f:
            sys.stderr.write(f.read())
        raise SystemExit(f"mbsync failed (exit {e.returncode})")
    got = maildir_messages(os.path.join(near, "INBOX"))
    if got != count or not os.path.exists(os.path.join(near, "INBOX", ".mbsyncstate")):
        raise SystemExit(f"mbsync copied {got} messages, not {count}, or kept its state elsewhere")
    return result


password = "benchpw"
with mail_servers("fetch_imap_vs_mbsync", [f"u:{password}", f"s:{password}"]) as servers:
    imap = servers.port["imap"]
    size = seed(servers.maildir("u"), count)
    seed(servers.maildir("s"), small_count)
    warm_up(servers, "u", password, count)
    warm_up(servers, "s", password, small_count)
    print(f"mailbox: {count} messages, {size / 1e6:.0f} MB ({size / count / 1024:.0f} KiB each); "
          f"messages per second, peak resident KiB")

    conf = os.path.join(servers.output, "mbsyncrc")
    near = os.path.join(servers.output, "mbsync")
    mbsync_config(conf, servers, password, near)
    r_single = count / min(server_seconds(servers, "u", password, count, True) for _ in range(runs))
    print(f"server: {r_single:7.0f} msg/s over TLS with one FETCH per message, each after the answer to the one before "
          f"(best of {runs})")

    failed = judge_alternating(tavrin, ["-imap"], imap, password, (count, small_count), servers, pairs,
                               "mbsync", lambda: mbsync_once(conf, near), goal_ratio, goal_peak_kib,
                               ("server, one FETCH 1:%d" % count,
                                lambda: server_seconds(servers, "u", password, count, False), goal_share))
    shutil.rmtree(near, ignore_errors=True)
sys.exit(1 if failed else 0)
