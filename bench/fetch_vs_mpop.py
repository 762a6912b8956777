#!/usr/bin/env python3
"""Fetching a whole POP3 mailbox from Dovecot (the mail_servers fixture):
tavrin's POP3 reader against Debian's mpop, on the same mailbox in one run.
The mailbox holds MESSAGES multipart/mixed messages of about 50 KiB (a few
KiB of text and a base64 attachment of random bytes), seeded straight into
the Maildir. Every side fetches over TLS: it takes the server's STLS before
USER and PASS and trusts the fixture's test authority (ca.pem) alone, as
tavrin does whenever a login follows and the server offers STLS (mpop with
"tls on", "tls_starttls on" and "tls_trust_file"; tavrin with
SSL_CERT_FILE, so it has no certificate to warn of). mpop delivers to an
mbox file and keeps the messages; tavrin appends every message to one
file ("-file:") and stores the attachments ("-extract:"). Both write into
memory (a folder on /dev/shm when there is one): mpop syncs its mbox after
every message, which on a disk here costs from 0.05 to 3 ms and would time
the disk, not the fetching.

Prints messages per second and peak memory of each (tavrin and mpop run in
turn, five pairs, the median of the pair ratios), the rate at which the
server alone delivers the messages over TLS to a client that only counts
them (STLS and the login, then every RETR sent at once, timed from the
first; the ceiling for any client, best of 3), then tavrin's peak on a
mailbox a tenth the size, to show that the peak does not grow with the
mailbox, and whether the goals hold: tavrin at least 1.5 times mpop's
messages per second, and tavrin's peak memory under 16 MiB on both
mailboxes. Exits 1 when a goal fails or tavrin does not store one
attachment for each message (or says anything on standard error).

Runs as root (the servers drop to their own users). Starts the servers in
a fresh folder under /tmp on free loopback ports and stops them by pid.

Usage: bench/fetch_vs_mpop.py [path/to/tavrin] [messages]   (defaults: build/apps/tavrin/tavrin, 2000)"""
import os
import poplib
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_bench import HOST, judge_alternating, mail_servers, require_root_and, run_peer, seed  # noqa: E402

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
small_count = max(1, count // 10)
runs = 3  # the server-only rate: best of these
pairs = 5  # tavrin and mpop, alternating
goal_ratio = 1.5
goal_peak_kib = 16 * 1024

require_root_and("fetch_vs_mpop", ("mpop", "dovecot", "postfix"))
if count < 1:
    raise SystemExit("fetch_vs_mpop: the message count must be at least 1")


def warm_up(servers, user, password, n):
    """One POP3 session that lists the mailbox, so Dovecot moves the new
    files to cur and indexes their sizes before anything is timed."""
    pop = poplib.POP3(HOST, servers.port["pop3"], timeout=120)
    try:
        pop.stls(servers.tls_context())
        pop.user(user)
        pop.pass_(password)
        got = pop.stat()[0]
        pop.list()
        pop.uidl()
    finally:
        pop.quit()
    if got != n:
        raise SystemExit(f"fetch_vs_mpop: the server shows {got} messages for {user}, not {n}")


def answered(f, what):
    line = f.readline()
    if not line.startswith(b"+OK"):
        raise SystemExit(f"fetch_vs_mpop: the server answered {what} with {line!r}")


def server_rate(servers, user, password, n):
    """Messages per second that the server itself delivers over TLS: STLS,
    the login, then every RETR sent at once and the answers only counted,
    timed from the first RETR (best of the runs). No client that handles
    the messages can be faster than this."""
    best = None
    for _ in range(runs):
        plain = socket.create_connection((HOST, servers.port["pop3"]), timeout=120)
        f = plain.makefile("rb", buffering=0)  # nothing read past the STLS answer
        answered(f, "the connection")
        plain.sendall(b"STLS\r\n")
        answered(f, "STLS")
        s = servers.wrap(plain)
        f = s.makefile("rb")
        s.sendall(f"USER {user}\r\nPASS {password}\r\n".encode())
        answered(f, "USER")
        answered(f, "PASS")
        start = time.perf_counter()
        s.sendall(b"".join(b"RETR %d\r\n" % i for i in range(1, n + 1)))
        got, tail = 0, b""
        while got < n:
            chunk = f.read1(1 << 20)
            if not chunk:
                raise SystemExit(f"fetch_vs_mpop: the server closed the connection after {got} messages")
            data = tail + chunk
            got += data.count(b"\r\n.\r\n")
            tail = data[-4:]
        seconds = time.perf_counter() - start
        s.sendall(b"QUIT\r\n")
        s.close()
        best = seconds if best is None else min(best, seconds)
    return n / best


def mbox_messages(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return sum(1 for line in f if line.startswith(b"From "))


def stored_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def mpop_once(conf, mbox, uidls):
    """One run from no mbox: (seconds, peak KiB)."""
    for path in (mbox, uidls):
        if os.path.exists(path):
            os.remove(path)
    result = run_peer(["mpop", "-C", conf, "-q", "bench"])
    got = mbox_messages(mbox)
    if got != count:
        raise SystemExit(f"mpop delivered {got} messages, not {count}")
    return result


password = "benchpw"
with mail_servers("fetch_vs_mpop", [f"u:{password}", f"s:{password}"]) as servers:
    pop3 = servers.port["pop3"]
    size = seed(servers.maildir("u"), count)
    seed(servers.maildir("s"), small_count)
    warm_up(servers, "u", password, count)
    warm_up(servers, "s", password, small_count)
    print(f"mailbox: {count} messages, {size / 1e6:.0f} MB ({size / count / 1024:.0f} KiB each); "
          f"messages per second, peak resident KiB")

    conf = os.path.join(servers.output, "mpoprc")
    mbox = os.path.join(servers.output, "mpop.mbox")
    uidls = os.path.join(servers.output, "mpop.uidls")
    with open(conf, "w") as f:
        f.write(f"defaults\ntls on\ntls_starttls on\ntls_trust_file {servers.ca}\n"
                "auth user\nkeep on\nonly_new off\n"
                f"account bench\nhost {HOST}\nport {pop3}\nuser u\npassword {password}\n"
                f"delivery mbox {mbox}\nuidls_file {uidls}\n")
    os.chmod(conf, 0o600)  # mpop refuses a configuration that others can read
    r_server = server_rate(servers, "u", password, count)
    print(f"server: {r_server:7.0f} msg/s over TLS with every RETR sent at once and nothing done with the messages "
          f"(best of {runs}: no client can go faster)")

    failed = judge_alternating(tavrin, [], pop3, password, (count, small_count), servers, pairs,
                               "mpop", lambda: mpop_once(conf, mbox, uidls), goal_ratio, goal_peak_kib)
sys.exit(1 if failed else 0)
