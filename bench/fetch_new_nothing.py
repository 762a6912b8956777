#!/usr/bin/env python3
"""A run of "-new" that finds nothing new, over POP3 and over IMAP, on a
Dovecot mailbox (the mail_servers fixture) of MESSAGES messages of about
50 KiB seeded into the Maildir. A first run fetches them all and records
them (its "-file:" and "-extract:" in memory); then the same command runs
again RUNS times and each run is timed: it must find every message fetched
before, fetch none (the servers' logs are not read: the report says "0 of
them new" and nothing is stored) and leave the state file as it was.
Like the other fetch benchmarks every run takes STARTTLS and trusts the
fixture's test authority.

Prints the median and the slowest of the timed runs per protocol and exits
1 when a median is 0.2 s or more, or a run fetches or says anything.

Runs as root (the servers drop to their own users). Starts the servers in a
fresh folder under /tmp on free loopback ports and stops them by pid.

Usage: bench/fetch_new_nothing.py [path/to/tavrin] [messages]   (defaults: build/apps/tavrin/tavrin, 2000)"""
import os
import subprocess
import sys
import tempfile

from statistics import median

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import run  # noqa: E402
from mail_bench import HOST, fresh, mail_servers, require_root_and, seed, stored_files  # noqa: E402

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
runs = 9
goal_seconds = 0.2

require_root_and("fetch_new_nothing", ("dovecot", "postfix"))


def state_files(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[name] = f.read()
    return found


def one_protocol(servers, name, mode, port, user, password):
    state = tempfile.mkdtemp(prefix="tvstate", dir=servers.output)
    out = os.path.join(servers.output, f"{name}.txt")
    extracted = os.path.join(servers.output, f"{name}-extract")
    report = os.path.join(servers.output, f"{name}.report")
    said = os.path.join(servers.output, f"{name}.err")
    fresh(extracted)
    argv = [tavrin] + mode + ["-host:" + HOST, f"-port:{port}", f"-user:{user}", f"-pass:{password}", "-new",
                              "-file:" + out, "-extract:" + extracted, "-tmo:60"]
    env = {"SSL_CERT_FILE": servers.ca, "XDG_STATE_HOME": state}

    def checked_run():
        try:
            result = run(argv, "/dev/null", stdout_path=report, stderr_path=said, env=env)
        except subprocess.CalledProcessError as e:
            raise SystemExit(f"fetch_new_nothing: tavrin failed over {name} (exit {e.returncode}): "
                             + open(said, errors="replace").read())
        if os.path.getsize(said):
            raise SystemExit(f"fetch_new_nothing: tavrin said over {name}: " + open(said, errors="replace").read())
        return result

    checked_run()
    if stored_files(extracted) != count:
        raise SystemExit(f"fetch_new_nothing: the first run over {name} stored {stored_files(extracted)} "
                         f"attachments for {count} messages")
    recorded = state_files(state)
    fresh(extracted)
    times = []
    for _ in range(runs):
        times.append(checked_run()[0])
        with open(report, errors="replace") as f:
            text = f.read()
        if "0 of them new (-new)" not in text or stored_files(extracted) or state_files(state) != recorded:
            raise SystemExit(f"fetch_new_nothing: a second run over {name} fetched something:\n{text[:2000]}")
    middle = median(times)
    print(f"{name}: nothing new among {count} messages: median {middle * 1000:.0f} ms, "
          f"slowest {max(times) * 1000:.0f} ms ({runs} runs)")
    return middle


password = "benchpw"
with mail_servers("fetch_new_nothing", [f"u:{password}"]) as servers:
    seed(servers.maildir("u"), count)
    medians = {
        "POP3": one_protocol(servers, "POP3", [], servers.port["pop3"], "u", password),
        "IMAP": one_protocol(servers, "IMAP", ["-imap"], servers.port["imap"], "u", password),
    }
failed = [name for name, seconds in medians.items() if seconds >= goal_seconds]
print(f"goal: median under {goal_seconds * 1000:.0f} ms: " + ("failed for " + ", ".join(failed) if failed else "met"))
sys.exit(1 if failed else 0)
