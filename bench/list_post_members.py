#!/usr/bin/env python3
"""The list server posting one post to MEMBERS members (10,000 by default):
the post read from a message file ("-mail", as the list server reads a
message of its mailbox), a copy a member in a transaction of its own over
one connection to the fast SMTP sink of our own on loopback, which offers
PIPELINING. The same run unsigned and signed with DKIM (rsa-sha256 with a
2048-bit key, ed25519-sha256), in turn (unsigned, rsa, ed25519, ...) for
PAIRS rounds; each signed run's time over the unsigned run's of its round
gives the pair ratios, of which the median is printed.

Every run is checked: the sink accepted MEMBERS messages for MEMBERS
recipients, and every copy of a signed run (none of an unsigned one)
begins with a DKIM-Signature line. Prints per variant the median time, the
largest peak memory, the messages accepted a second and the median CPU
time (user and system, tavrin's own: steadier than the wall time on a
machine shared with other work). Exits 1 when a run
fails or its copies are not as they should be.

Usage: bench/list_post_members.py [--build build] [--members 10000] [--pairs 5]
(about 70 s by default on two idle cores)"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import median, run, smtp_sink  # noqa: E402

# Keeps the list's DMARC lookup of the poster's domain off, where tavrin
# has the option; a tavrin that does not know it runs without it (said).
DMARC_OFF = "-dmarc:never"
LIST = ["-user:list", "-tolist:list.txt", "-listserv:list@test.example", "-owner:boss@test.example", "-noconfirm"]
POSTER = "ann@test.example"

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--build", default="build")
parser.add_argument("--members", type=int, default=10000)
parser.add_argument("--pairs", type=int, default=5)
args = parser.parse_args()
tavrin = os.path.abspath(os.path.join(args.build, "apps/tavrin/tavrin"))


def write_post(path):
    body = "".join(f"Line {i} of the post, as a member of a list would write it to the others.\r\n"
                   for i in range(40))
    with open(path, "w", newline="") as f:
        f.write(f"From: Ann <{POSTER}>\r\nTo: list@test.example\r\nSubject: the plans for May\r\n"
                f"Date: Mon, 14 Dec 2026 06:00:00 +0000\r\nMessage-ID: <post1@test.example>\r\n\r\n{body}")


def write_members(path, count):
    with open(path, "w", newline="") as f:
        f.write(POSTER + "\r\n")
        for i in range(1, count):
            f.write(f"member{i}@members.example\r\n")


def make_key(path, algorithm_options):
    subprocess.run(["openssl", "genpkey"] + algorithm_options + ["-out", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(path, 0o600)


def dmarc_option(work):
    """DMARC_OFF when this tavrin knows it (tried on a list of one, into files)."""
    trial = os.path.join(work, "trial")
    os.makedirs(os.path.join(trial, "out"))
    write_members(os.path.join(trial, "list.txt"), 1)
    with open(os.path.join(trial, "cfg"), "w") as f:
        f.write(f"SMTP_HOST {trial}/out\nSMTP_PORT eml\n")
    said = subprocess.run([tavrin, "-mail", "-host:" + os.path.join(work, "post.eml"), "-mf", "-config:cfg"] + LIST +
                          [DMARC_OFF, "-q"], cwd=trial, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if "unknown option" in said.stdout + said.stderr:
        print(f"note: this tavrin does not know {DMARC_OFF}; the runs go without it")
        return []
    return [DMARC_OFF]


def read_tally(path):
    """The sink's counts so far (none before its first connection ends)."""
    counts = {"messages": 0, "recipients": 0, "signed": 0}
    try:
        with open(path) as f:
            fields = f.read().split()
        counts.update({fields[i]: int(fields[i + 1]) for i in range(0, len(fields) - 1, 2)})
    except (OSError, ValueError):
        pass
    return counts


def cpu_of_children():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def post_once(work, tally_path, extra, signs):
    """One run; returns (seconds, CPU seconds, peak KiB) after checking what
    the sink accepted."""
    before = read_tally(tally_path)
    os.chdir(work)
    cpu = cpu_of_children()
    seconds, peak = run([tavrin, "-mail", "-host:" + os.path.join(work, "post.eml"), "-config:cfg"] + LIST + extra +
                        ["-q"], "/dev/null", stderr_path=os.path.join(work, "said.txt"))
    cpu = cpu_of_children() - cpu
    want = {"messages": args.members, "recipients": args.members, "signed": args.members if signs else 0}
    got = {}
    for _ in range(100):  # the sink writes its tally once the connection is closed
        after = read_tally(tally_path)
        got = {k: after[k] - before[k] for k in want}
        if got["messages"] >= args.members:
            break
        time.sleep(0.05)
    if got != want:
        raise SystemExit(f"the sink accepted {got}, not {want} ({' '.join(extra) or 'unsigned'})")
    return seconds, cpu, peak


def main():
    work = tempfile.mkdtemp(prefix="tavrin-bench-")
    try:
        write_post(os.path.join(work, "post.eml"))
        write_members(os.path.join(work, "list.txt"), args.members)
        make_key(os.path.join(work, "rsa.pem"), ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"])
        make_key(os.path.join(work, "ed.pem"), ["-algorithm", "ED25519"])
        base = dmarc_option(work)
        variants = [("unsigned", [], False),
                    ("rsa-sha256 2048", [f"-dkim:test.example:rsa:{work}/rsa.pem"], True),
                    ("ed25519-sha256", [f"-dkim:test.example:ed:{work}/ed.pem"], True)]
        tally_path = os.path.join(work, "tally.txt")
        times = {name: [] for name, _, _ in variants}
        cpus = {name: [] for name, _, _ in variants}
        peaks = {name: 0 for name, _, _ in variants}
        print(f"one post to {args.members:,} members over one connection to a sink offering PIPELINING; "
              f"{args.pairs} rounds of {', '.join(name for name, _, _ in variants)} in turn")
        with smtp_sink(args.build, ["-tally:" + tally_path]) as port:
            with open(os.path.join(work, "cfg"), "w") as f:
                f.write(f"SMTP_HOST 127.0.0.1\nSMTP_PORT {port}\n")
            for _ in range(args.pairs):
                for name, extra, signs in variants:
                    seconds, cpu, peak = post_once(work, tally_path, base + extra, signs)
                    times[name].append(seconds)
                    cpus[name].append(cpu)
                    peaks[name] = max(peaks[name], peak)
        plain = times["unsigned"]
        for name, _, signs in variants:
            t = median(times[name])
            line = (f"{name}: median {t:.3f} s, {peaks[name] / 1024:.1f} MiB peak, "
                    f"{args.members / t:,.0f} messages/s, CPU {median(cpus[name]):.3f} s (runs: {' '.join(f'{x:.3f}' for x in times[name])})")
            if signs:
                ratios = [s / u for s, u in zip(times[name], plain)]
                cpu_ratios = [s / u for s, u in zip(cpus[name], cpus["unsigned"])]
                line += (f" | signed/unsigned median {median(ratios):.2f} (pairs: {' '.join(f'{r:.2f}' for r in ratios)}), "
                         f"in CPU time {median(cpu_ratios):.2f}")
            print(line)
    finally:
        os.chdir("/")
        shutil.rmtree(work)


main()
