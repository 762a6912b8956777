#!/usr/bin/env python3
"""Fetching a whole mailbox from Dovecot (the mail_servers fixture) into a
Maildir: tavrin's "-maildir:" over POP3 against Debian's mpop ("delivery
maildir"), and over IMAP against mbsync (a pull channel into a Maildir),
on the same mailbox of MESSAGES messages of about 50 KiB, every side over
STARTTLS trusting the fixture's test authority (tavrin through
SSL_CERT_FILE). All three write into one folder on the same file system,
a disk by default (OUTPUT; /dev/shm makes every fsync free), and each
makes every message it delivers durable before it counts: tavrin syncs the
files of a batch (64 messages at most), links them into new/ and syncs new/
once for the batch.

Runs tavrin and the peer in turn (PAIRS pairs each, from an empty Maildir
every time) and prints both rates from the median times, the median of the
pair ratios, tavrin's peak memory on this mailbox and on one a tenth its
size, and whether the goals hold: at least 1.3 times each peer's messages
per second, tavrin's peak under 16 MiB. Then tavrin once more with its
fsyncs made free (the same run into /dev/shm), to show what they cost.
Exits 1 when a run fails (or a side stores a message count other than the
mailbox's) or a goal does not hold.

Runs as root (the servers drop to their own users).

Usage: bench/fetch_maildir_vs_peers.py [path/to/tavrin] [messages] [output folder]
       (defaults: build/apps/tavrin/tavrin, 2000, a fresh folder under /var/tmp)"""
import os
import poplib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import alternate, median, run  # noqa: E402
from mail_bench import HOST, fresh, mail_servers, require_root_and, run_peer, seed  # noqa: E402

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
output = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="tavrin-maildir-bench-", dir="/var/tmp")
small_count = max(1, count // 10)
pairs = 5
goal_ratio = 1.3
goal_peak_kib = 16 * 1024
password = "benchpw"

require_root_and("fetch_maildir_vs_peers", ("mpop", "mbsync", "dovecot", "postfix"))


def messages_in(maildir):
    return sum(len(os.listdir(os.path.join(maildir, sub))) for sub in ("new", "cur")
               if os.path.isdir(os.path.join(maildir, sub)))


def checked(what, result, maildir, n):
    got = messages_in(maildir)
    if got != n:
        raise SystemExit(f"fetch_maildir_vs_peers: {what} stored {got} messages, not {n}")
    return result


def tavrin_once(servers, mode, user, n, folder):
    maildir = os.path.join(folder, f"tavrin-{user}")
    shutil.rmtree(maildir, ignore_errors=True)
    port = servers.port["imap" if mode else "pop3"]
    said = os.path.join(folder, "tavrin.err")
    argv = [tavrin] + mode + ["-host:" + HOST, f"-port:{port}", f"-user:{user}", f"-pass:{password}",
                              "-maildir:" + maildir, "-q", "-tmo:60"]
    try:
        result = run(argv, "/dev/null", stderr_path=said, env={"SSL_CERT_FILE": servers.ca})
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"tavrin failed (exit {e.returncode}): {open(said, errors='replace').read()}")
    if os.path.getsize(said):
        raise SystemExit(f"tavrin said: {open(said, errors='replace').read()}")
    return checked("tavrin", result, maildir, n)


def mpop_once(conf, maildir):
    fresh(maildir)
    for sub in ("tmp", "new", "cur"):
        os.mkdir(os.path.join(maildir, sub))
    uidls = maildir + ".uidls"
    if os.path.exists(uidls):
        os.remove(uidls)
    return checked("mpop", run_peer(["mpop", "-C", conf, "-q", "bench"]), maildir, count)


def mbsync_once(conf, near):
    fresh(near)
    return checked("mbsync", run_peer(["mbsync", "-c", conf, "-q", "bench"]), os.path.join(near, "INBOX"), count)


def write_private(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)  # neither peer takes a configuration others can read


def judge(peer, got):
    print(f"{peer + ':':8}{count / got['theirs']:7.0f} msg/s {got['theirs_peak']:7d} KiB peak (median of {pairs})")
    print(f"tavrin: {count / got['ours']:7.0f} msg/s {got['ours_peak']:7d} KiB peak | ratio {got['ratio']:.2f} "
          "(median of the pairs: " + " ".join(f"{r:.2f}" for r in got["ratios"]) + ")")
    return got["ratio"] >= goal_ratio


with mail_servers("fetch_maildir_vs_peers", [f"u:{password}", f"s:{password}"]) as servers:
    size = seed(servers.maildir("u"), count)
    seed(servers.maildir("s"), small_count)
    for user, n in (("u", count), ("s", small_count)):
        pop = poplib.POP3(HOST, servers.port["pop3"], timeout=120)
        pop.stls(servers.tls_context())
        pop.user(user)
        pop.pass_(password)
        if pop.stat()[0] != n:
            raise SystemExit(f"fetch_maildir_vs_peers: the server does not show {n} messages for {user}")
        pop.quit()
    print(f"mailbox: {count} messages, {size / 1e6:.0f} MB ({size / count / 1024:.0f} KiB each), into {output}; "
          "messages per second, peak resident KiB")
    os.makedirs(output, exist_ok=True)
    mpop_box = os.path.join(output, "mpop")
    conf = os.path.join(output, "mpoprc")
    write_private(conf, f"defaults\ntls on\ntls_starttls on\ntls_trust_file {servers.ca}\nauth user\nkeep on\n"
                  f"only_new off\naccount bench\nhost {HOST}\nport {servers.port['pop3']}\nuser u\n"
                  f"password {password}\ndelivery maildir {mpop_box}\nuidls_file {mpop_box}.uidls\n")
    near = os.path.join(output, "mbsync")
    mconf = os.path.join(output, "mbsyncrc")
    write_private(mconf, f"IMAPAccount bench\nHost localhost\nPort {servers.port['imap']}\nUser u\n"
                  f"Pass {password}\nSSLType STARTTLS\nSystemCertificates no\nCertificateFile {servers.ca}\n"
                  f"AuthMechs LOGIN\n\nIMAPStore far\nAccount bench\n\nMaildirStore near\nPath {near}/\n"
                  f"Inbox {near}/INBOX\n\nChannel bench\nFar :far:INBOX\nNear :near:INBOX\nSync Pull\n"
                  "Create Near\nSyncState *\n")

    print("POP3 into a Maildir:")
    pop3 = alternate(pairs, lambda: tavrin_once(servers, [], "u", count, output), lambda: mpop_once(conf, mpop_box))
    fast_pop3 = judge("mpop", pop3)
    print("IMAP into a Maildir:")
    imap = alternate(pairs, lambda: tavrin_once(servers, ["-imap"], "u", count, output),
                     lambda: mbsync_once(mconf, near))
    fast_imap = judge("mbsync", imap)
    small = tavrin_once(servers, [], "s", small_count, output)
    peak = max(pop3["ours_peak"], imap["ours_peak"])
    print(f"tavrin peak: {peak} KiB for {count} messages, {small[1]} KiB for {small_count}")
    free = [tavrin_once(servers, [], "u", count, servers.output)[0] for _ in range(3)]
    print(f"tavrin over POP3 with free fsyncs (/dev/shm): {count / median(free):7.0f} msg/s (median of 3): "
          f"the fsyncs cost {1000 * (pop3['ours'] - median(free)) / count:.2f} ms a message here")
    lean = max(peak, small[1]) < goal_peak_kib
    print(f"goals: at least {goal_ratio:g}x mpop: {'yes' if fast_pop3 else 'NO'}; at least {goal_ratio:g}x mbsync: "
          f"{'yes' if fast_imap else 'NO'}; peak under {goal_peak_kib} KiB: {'yes' if lean else 'NO'}")
    if len(sys.argv) <= 3:
        shutil.rmtree(output, ignore_errors=True)
sys.exit(0 if fast_pop3 and fast_imap and lean else 1)
