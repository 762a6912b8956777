"""Timing and peak memory of whole commands, for the comparison scripts.

Peak memory comes from GNU time (%M): it forks from a small process, so the
figure is the command's own and not this interpreter's."""
import contextlib
import os
import socket
import subprocess
import tempfile
import time


def run(argv, stdin_path, stdout_path="/dev/null", stderr_path=None, env=None):
    """Runs argv with the files as standard input and output (and standard
    error when stderr_path is given; else this script's own), with the
    environment variables of env added to this script's.

    Returns (seconds, peak resident memory in KiB)."""
    with tempfile.NamedTemporaryFile("r") as report, open(stdin_path, "rb") as fin, \
            open(stdout_path, "wb") as fout, \
            (open(stderr_path, "wb") if stderr_path else contextlib.nullcontext()) as ferr:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + list(argv),
                       stdin=fin, stdout=fout, stderr=ferr, check=True,
                       env=dict(os.environ, **env) if env else None)
        seconds = time.perf_counter() - start
        peak = int(report.read().split()[-1])
    return seconds, peak


def best_of(count, argv, stdin_path, stdout_path="/dev/null", remove_first=()):
    """The fastest of count runs, and the largest peak memory seen. The files
    in remove_first are removed before each run."""
    results = []
    for _ in range(count):
        for path in remove_first:
            if os.path.exists(path):
                os.remove(path)
        results.append(run(argv, stdin_path, stdout_path))
    return min(r[0] for r in results), max(r[1] for r in results)


def write_descriptions(path, count, to):
    """A description file for "-import": count small messages from
    me@example.com, message i to the recipients text to(i)."""
    with open(path, "w") as f:
        for i in range(count):
            if i:
                f.write("Message:\n")
            f.write(f"From: me@example.com\nTo: {to(i)}\nSubject: message {i}\nContents:\nbody of message {i}\n")


def make_random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = min(left, 1 << 22)
            f.write(os.urandom(chunk))
            left -= chunk


@contextlib.contextmanager
def smtp_sink(build, options=()):
    """Runs the fast SMTP sink of the build on a free loopback port until the
    block ends (options: the sink's, such as "-nopipelining"); gives the
    port."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    sink = subprocess.Popen([os.path.join(build, "bench/smtp_sink"), str(port)] + list(options))
    try:
        for _ in range(50):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.1)
        yield port
    finally:
        sink.kill()
        sink.wait()


def median(values):
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def alternate(pairs, ours, theirs):
    """Runs ours() and theirs() in turn, A B A B ..., pairs times; each gives
    (seconds, peak KiB) of one run. Returns the median of the pair ratios
    (their time over ours: above 1 when ours is faster), the median times
    and the largest peaks, as a dict (with each run's time, in order)."""
    runs = []
    for _ in range(pairs):
        runs.append((ours(), theirs()))
    ratios = [t[0] / o[0] for o, t in runs]
    return {
        "ratio": median(ratios),
        "ratios": ratios,
        "ours_times": [o[0] for o, _ in runs],
        "theirs_times": [t[0] for _, t in runs],
        "ours": median([o[0] for o, _ in runs]),
        "theirs": median([t[0] for _, t in runs]),
        "ours_peak": max(o[1] for o, _ in runs),
        "theirs_peak": max(t[1] for _, t in runs),
    }
