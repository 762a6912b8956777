#!/usr/bin/env python3
"""Editing one element of a large XML document and saving it, against
reading the same document with xmllint, in one run:
"tavrin -xml -file:DOC -id:SOMEID -set:newname -save" (read, find, rename,
write back) against "xmllint --noout DOC" (read into a tree only) and, for
information, "xmllint --output FILE DOC" (read and write). The document
(about 100 MiB by default) has varied elements, attributes, text, escapes,
comments and CDATA sections; it and every file written lie in one folder in
memory (/dev/shm when there is one), so both sides read and write the same
kind of file system.

The commands run in turn (tavrin, peer, tavrin, peer, ...) for PAIRS pairs
(7 by default); the ratio is the median of the pairs' ratios (the peer's
time over tavrin's: above 1 when tavrin is faster). Prints MB/s of document
bytes (median times), peak memory and the ratios, and the goals: at least
1.5 times the throughput of "xmllint --noout", and a peak of at most three
times the document's size. Exits non-zero when a goal fails. Each saved
document must hold the new name, and xmllint must read it.

Usage: bench/xml_edit_vs_xmllint.py [path/to/tavrin] [MiB] [PAIRS]   (defaults: build/apps/tavrin/tavrin, 100, 7)"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_bench import alternate, run  # noqa: E402

tavrin = sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin"
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 100
pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
goal_ratio = 1.5
goal_size_factor = 3
xmllint = shutil.which("xmllint")
if not xmllint:
    raise SystemExit("xmllint is not installed (tools/setup installs libxml2-utils)")

WORDS = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
         "sigma tau upsilon phi chi psi omega").split()


def make_document(path, size):
    """Records of orders with customers, lines, notes and raw blocks, to
    about size bytes; the target id sits in the middle."""
    rnd = random.Random(7)
    target = None
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<!-- generated for the edit benchmark -->\n<orders>\n')
        written, n = 0, 0
        while written < size:
            n += 1
            words = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(3, 20)))
            parts = [f'  <order id="o{n}" state="{rnd.choice(("new", "paid", "sent"))}" '
                     f'total="{rnd.randint(1, 99999) / 100}">\n',
                     f'    <customer ref="c{rnd.randint(1, 50000)}" vip="{rnd.choice(("yes", "no"))}">'
                     f'{words.title()} &amp; Co</customer>\n']
            for k in range(rnd.randint(1, 6)):
                parts.append(f'    <line n="{k + 1}" sku="S-{rnd.randint(1000, 9999)}" qty="{rnd.randint(1, 9)}"/>\n')
            if n % 3 == 0:
                parts.append(f"    <note>{words} &lt;checked&gt; at {rnd.randint(0, 23)}:00</note>\n")
            if n % 5 == 0:
                parts.append(f"    <!-- audit {n}: {words} -->\n")
            if n % 7 == 0:
                parts.append(f"    <raw><![CDATA[if (a < b && c > d) {{ {words} }}]]></raw>\n")
            parts.append("  </order>\n")
            chunk = "".join(parts)
            f.write(chunk)
            written += len(chunk)
            if target is None and written >= size // 2:
                target = f"o{n}"
        f.write("</orders>\n")
    return target


work = tempfile.mkdtemp(prefix="tavrin-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
failed = False
try:
    original = os.path.join(work, "orders.xml")
    doc = os.path.join(work, "edit.xml")
    written = os.path.join(work, "xmllint-out.xml")
    target = make_document(original, mib << 20)
    size = os.path.getsize(original)
    edit = [tavrin, "-xml", "-file:" + doc, "-id:" + target, "-set:newname", "-save"]

    def ours():
        shutil.copyfile(original, doc)
        for old in (doc + ".BAK",):
            if os.path.exists(old):
                os.remove(old)
        return run(edit, "/dev/null")

    def noout():
        return run([xmllint, "--noout", original], "/dev/null")

    def output():
        if os.path.exists(written):
            os.remove(written)
        return run([xmllint, "--output", written, original], "/dev/null")

    print(f"document: {size / 1e6:.0f} MB in {os.path.dirname(original)}; {pairs} alternating pairs each; "
          "MB/s of document bytes from median times; peak resident KiB")
    rate = lambda t: size / t / 1e6  # noqa: E731
    results = {}
    for name, peer in (("xmllint --noout", noout), ("xmllint --output", output)):
        r = alternate(pairs, ours, peer)
        results[name] = r
        print(f"{name}: {rate(r['theirs']):7.0f} MB/s {r['theirs_peak']:7d} KiB peak | "
              f"tavrin {rate(r['ours']):7.0f} MB/s {r['ours_peak']:7d} KiB peak | "
              f"median ratio {r['ratio']:.2f} (pairs: {' '.join(f'{x:.2f}' for x in r['ratios'])})")
    with open(doc, "rb") as f:
        saved = f.read()
    if b'<newname id="' + target.encode() + b'"' not in saved:
        raise SystemExit("tavrin: the saved document does not hold the renamed element")
    if subprocess.run([xmllint, "--noout", doc]).returncode != 0:
        raise SystemExit("tavrin: xmllint cannot read the saved document")
    ratio = results["xmllint --noout"]["ratio"]
    peak = max(r["ours_peak"] for r in results.values())
    fast = ratio >= goal_ratio
    small = peak * 1024 <= goal_size_factor * size
    print(f"tavrin peak: {peak * 1024 / size:.2f} times the document's size")
    print(f"goals: at least {goal_ratio}x the throughput of xmllint --noout: {'yes' if fast else 'NO'} ({ratio:.2f}); "
          f"peak at most {goal_size_factor}x the document: {'yes' if small else 'NO'}")
    failed = not (fast and small)
finally:
    shutil.rmtree(work)
sys.exit(1 if failed else 0)
