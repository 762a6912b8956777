#!/usr/bin/python3
"""Verifies every DKIM-Signature of a message with dkimpy.

dkim_verify.py MESSAGE [--wire] (--dns HOST:PORT | --key NAME=RECORD ...)

--wire: the file is in its wire form (leading dots doubled), as a message
file of "-mf" holds it; the doubling is undone first. A file with LF line
ends (a Maildir's) is read with CR LF. --dns asks that name
server (UDP) for the TXT records; --key gives them here. Prints one line a
signature ("pass" or "fail", d=, s=, a=) and exits 0 only when there is at
least one and every one passes.
"""
import sys

import dkim


def main(argv):
    path, wire, dns_server, keys = argv[1], False, None, {}
    for arg in argv[2:]:
        if arg == "--wire":
            wire = True
        elif arg.startswith("--dns="):
            dns_server = arg[len("--dns="):]
        elif arg.startswith("--key="):
            name, record = arg[len("--key="):].split("=", 1)
            keys[name.encode()] = record.encode()
    with open(path, "rb") as f:
        message = f.read()
    if b"\r\n" not in message:
        message = message.replace(b"\n", b"\r\n")  # a Maildir file keeps LF line ends
    if wire:
        message = b"\r\n".join(l[1:] if l.startswith(b"..") else l for l in message.split(b"\r\n"))

    def from_keys(name, timeout=5):
        return keys.get(name.rstrip(b"."), b"")

    def from_server(name, timeout=5):
        import dns.message
        import dns.query
        host, port = dns_server.rsplit(":", 1)
        query = dns.message.make_query(name.decode(), "TXT")
        answer = dns.query.udp(query, host, port=int(port), timeout=timeout)
        for rrset in answer.answer:
            for item in rrset:
                return b"".join(item.strings)
        return b""

    d = dkim.DKIM(message)
    count = sum(1 for line in message.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
                if line.lower().startswith(b"dkim-signature:"))
    ok = count > 0
    for i in range(count):
        good = d.verify(idx=i, dnsfunc=from_server if dns_server else from_keys)
        tags = d.signature_fields if hasattr(d, "signature_fields") else {}
        print("pass" if good else "fail", tags.get(b"d", b"").decode(), tags.get(b"s", b"").decode(),
              tags.get(b"a", b"").decode())
        ok = ok and good
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
