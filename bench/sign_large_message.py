#!/usr/bin/env python3
"""Signing a message with one large random attachment ("tavrin -mf" with
"-dkim:" RSA and Ed25519) against writing it unsigned, in one run: MB/s of
attachment bytes and peak memory of each, and the ratios. Signing reads the
message twice (one pass hashes the body, one writes it), so its time is
about twice; its peak memory must stay that of the unsigned write.

Usage: bench/sign_large_message.py [path/to/tavrin] [MiB ...]   (default 100)"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import best_of, make_random_file  # noqa: E402

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
sizes = [int(a) for a in sys.argv[2:]] or [100]

work = tempfile.mkdtemp(prefix="tavrin-bench-")
try:
    keys = []
    for name, options in (("rsa", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]),
                          ("ed", ["-algorithm", "ED25519"])):
        path = os.path.join(work, name + ".pem")
        subprocess.run(["openssl", "genpkey", *options, "-out", path], check=True, capture_output=True)
        os.chmod(path, 0o600)
        keys.append(f"-dkim:example.com:{name}:{path}")
    for mib in sizes:
        data = os.path.join(work, "attachment.bin")
        make_random_file(data, mib << 20)
        out = os.path.join(work, "out.eml")
        plain = [tavrin, "-mf", "-host:" + out, "-from:me@example.com", "-to:you@example.com", "-s:benchmark",
                 "-msg:x", "-q", "-a:" + data]
        runs = 3 if mib <= 256 else 1
        t_plain, m_plain = best_of(runs, plain, "/dev/null", remove_first=[out])
        t_signed, m_signed = best_of(runs, plain + keys, "/dev/null", remove_first=[out])
        size = os.path.getsize(data)
        r_plain, r_signed = size / t_plain / 1e6, size / t_signed / 1e6
        print(f"{mib} MiB attachment: signed {r_signed:7.0f} MB/s {m_signed:6d} KiB peak | "
              f"unsigned {r_plain:7.0f} MB/s {m_plain:6d} KiB peak | "
              f"speed ratio {r_signed / r_plain:.2f} | memory ratio {m_signed / m_plain:.2f}")
        os.remove(data)
finally:
    shutil.rmtree(work)
