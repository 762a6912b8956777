#!/usr/bin/env python3
"""Peak memory and time of "tavrin -mail -host:FILE -extract:DIR" on hostile
message shapes, against the goals of the per-message memory bound:

  empty parts   5,000,000 parts with nothing in them (35 MB)
  tiny parts    1,400,000 parts of one byte each (9.8 MB)
  subject       one Subject line of 500 MiB
  text body     a plain text body of 500 MiB
  nested        multiparts nested 10,000 and 80,000 levels deep (and 1 level, for the cost of a run)

Every shape must peak under 1.2 GiB, whether the message is read or refused
as over the bound (a refused message exits 1 and is left as it was). The
nested shapes must take time linear in the depth: 80,000 levels about 8
times what 10,000 take (quadratic would be 64), judged with a margin, in
CPU time beyond what a run of one level takes.

Usage: bench/parse_shapes.py [path/to/tavrin] [scale]
(scale 1 is the sizes above; 0.1 runs every shape at a tenth of them)"""
import os
import shutil
import subprocess
import sys
import tempfile

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
peak_goal = 1.2 * (1 << 30) / 1024  # KiB
nesting_ratio_goal = 16  # 8 when linear, 64 when quadratic

HEAD = b"From: a@example.com\r\nTo: b@example.com\r\n"


def write_parts(f, count, body):
    f.write(HEAD + b"Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n")
    chunk = (b"--b\n\n" + body) * 10000
    left = count
    while left >= 10000:
        f.write(chunk)
        left -= 10000
    f.write((b"--b\n\n" + body) * left)
    f.write(b"--b--\n")


def empty_parts(f):
    # Seven bytes each, as in "--b\r\n\r\n".
    write_parts(f, int(5000000 * scale), b"\n\n")


def tiny_parts(f):
    write_parts(f, int(1400000 * scale), b"x\n")


def long_subject(f):
    f.write(HEAD + b"Subject: ")
    line = b"s" * (1 << 20)
    for _ in range(int(500 * scale)):
        f.write(line)
    f.write(b"\r\n\r\nbody\r\n")


def text_body(f):
    f.write(HEAD + b"Subject: text\r\nContent-Type: text/plain\r\n\r\n")
    line = b"a line of plain text that goes on for a while, as text does in a long letter.\r\n"
    block = line * (1 << 20 // len(line) + 1)
    left = int(500 * (1 << 20) * scale)
    while left > 0:
        f.write(block[:left])
        left -= len(block)


def nested(depth):
    def write(f):
        f.write(HEAD + b"Subject: nested\r\n")
        for level in range(depth):
            f.write(b"Content-Type: multipart/mixed; boundary=b%d\r\n\r\n--b%d\r\n" % (level, level))
        f.write(b"Content-Type: text/plain\r\n\r\ninnermost\r\n")
        for level in reversed(range(depth)):
            f.write(b"--b%d--\r\n" % level)
    return write


def measure(name, write, folder):
    path = os.path.join(folder, "message.eml")
    with open(path, "wb") as f:
        write(f)
    size = os.path.getsize(path)
    parts = os.path.join(folder, "parts")
    shutil.rmtree(parts, ignore_errors=True)
    os.mkdir(parts)
    argv = [tavrin, "-mail", "-host:" + path, "-extract:" + parts]
    err = os.path.join(folder, "stderr")
    seconds, peak, status = timed(argv, err)
    os.remove(path)
    with open(err, "rb") as f:
        said = f.read().decode("utf-8", "replace").strip().splitlines()
    verdict = "ok" if peak < peak_goal else "OVER"
    print(f"{name:22} {size / 1e6:9.1f} MB {seconds:8.2f} s {peak / 1024:9.1f} MiB  exit {status}  {verdict}")
    if status and said:
        print(f"{'':22} {said[-1][:150]}")
    return seconds, peak < peak_goal


def timed(argv, err):
    """CPU seconds (user and system, to the microsecond: a machine shared
    with others skews the clock on the wall), peak resident KiB and exit
    status of one run; a refused message exits 1 and is measured too. GNU
    time runs the command: it forks from a small process, so the peak (%M)
    is the command's own and not this interpreter's, and what wait4 gives
    for it holds the command's CPU time."""
    with tempfile.NamedTemporaryFile("r") as report, open(err, "wb") as ferr:
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=ferr)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        peak = int(report.read().split()[-1])
    return usage.ru_utime + usage.ru_stime, peak, child.returncode


def main():
    folder = tempfile.mkdtemp(prefix="parse_shapes.")
    try:
        print(f"{'shape':22} {'size':>12} {'CPU time':>10} {'peak':>13}")
        held = True
        for name, write in [(f"{int(5000000 * scale)} empty parts", empty_parts),
                            (f"{int(1400000 * scale)} tiny parts", tiny_parts),
                            (f"{int(500 * scale)} MiB subject", long_subject),
                            (f"{int(500 * scale)} MiB text body", text_body)]:
            held = measure(name, write, folder)[1] and held
        shallow = int(10000 * scale) or 1
        deep = shallow * 8
        # What a run costs before any nesting (starting the program) is
        # taken off both times, so the ratio is the parse's alone.
        t_start = measure("nested 1 (start-up)", nested(1), folder)[0]
        t_shallow, ok_shallow = measure(f"nested {shallow}", nested(shallow), folder)
        t_deep, ok_deep = measure(f"nested {deep}", nested(deep), folder)
        held = held and ok_shallow and ok_deep
        ratio = (t_deep - t_start) / max(t_shallow - t_start, 1e-3)
        linear = ratio < nesting_ratio_goal
        print(f"nesting {deep} / {shallow}: {ratio:.1f} times the time (linear: 8, quadratic: 64)"
              f"  {'ok' if linear else 'OVER'}")
        print("goals " + ("held" if held and linear else "NOT held"))
        return 0 if held and linear else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
