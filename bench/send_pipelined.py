#!/usr/bin/env python3
"""Sending 100 messages to 50 recipients each over one connection ("-import"
of a description file) to the fast SMTP sink of our own, with and without
PIPELINING: the same tavrin against the sink that offers it and against
the sink started with -nopipelining. With PIPELINING a message's MAIL, its
50 RCPTs and DATA go in one write, one round trip; without it each command
waits for its reply.

The sink sends each batch of replies after DELAY milliseconds (a network's
round trip; 0 for bare loopback). For each delay the two run in turn
(pipelined, unpipelined, ...) for PAIRS pairs; the ratio is the median of
the pairs' ratios (the unpipelined time over the pipelined). Prints both
and the goal: with a round trip of 1 ms, pipelined at least 5 times as
fast. Exits 1 when a run fails or the goal does not hold.

Usage: bench/send_pipelined.py [build folder] [PAIRS] [DELAY ...]   (defaults: build, 5, 0 and 1)"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import alternate, run, smtp_sink, write_descriptions  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
delays = [int(d) for d in sys.argv[3:]] or [0, 1]
tavrin = os.path.join(build, "apps/tavrin/tavrin")
messages, recipients = 100, 50
goal_delay, goal_ratio = 1, 5.0

work = tempfile.mkdtemp(prefix="tavrin-bench-")
failed = False
try:
    described = os.path.join(work, "messages.txt")
    write_descriptions(described, messages, lambda i: ", ".join(f"r{i}-{k}@example.com" for k in range(recipients)))
    said = os.path.join(work, "said.txt")
    print(f"{messages} messages to {recipients} recipients each over one connection; "
          f"{pairs} alternating pairs; median times")
    for delay in delays:
        options = [f"-delay:{delay}"]
        with smtp_sink(build, options) as with_port, smtp_sink(build, options + ["-nopipelining"]) as without_port:
            def send(port):
                def one():
                    return run([tavrin, "-host:127.0.0.1", f"-port:{port}", "-import", "-file:" + described, "-q"],
                               "/dev/null", stderr_path=said)
                return one
            r = alternate(pairs, send(with_port), send(without_port))
        print(f"round trip {delay} ms: pipelined {r['ours']:.3f} s ({r['ours_peak']} KiB peak), "
              f"unpipelined {r['theirs']:.3f} s | median ratio {r['ratio']:.2f} "
              f"(pairs: {' '.join(f'{x:.2f}' for x in r['ratios'])})")
        if delay == goal_delay:
            holds = r["ratio"] >= goal_ratio
            failed = failed or not holds
            print(f"goal: at a round trip of {goal_delay} ms, pipelined at least {goal_ratio:g} times as fast: "
                  f"{'yes' if holds else 'NO'}")
finally:
    shutil.rmtree(work)
sys.exit(1 if failed else 0)
