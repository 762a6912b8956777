"""Reads a Maildir or an mbox file with Python's mailbox module and writes
each message's bytes to OUT/1, OUT/2, ... in the store's order (a Maildir's
by the names' time stamps, an mbox's by position), mboxrd quoting taken off
again; prints the count.

usage: mailbox_read.py maildir|mbox PATH OUT
"""
import mailbox
import os
import re
import sys


def main():
    kind, path, out = sys.argv[1:4]
    if kind == "maildir":
        box = mailbox.Maildir(path, factory=None, create=False)
        keys = sorted(box.keys())
        messages = [box.get_bytes(k) for k in keys]
    else:
        box = mailbox.mbox(path, factory=None, create=False)
        messages = [re.sub(rb"(?m)^>(>*From )", rb"\1", box.get_bytes(k)) for k in box.keys()]
    os.makedirs(out, exist_ok=True)
    for i, data in enumerate(messages, 1):
        with open(os.path.join(out, str(i)), "wb") as f:
            f.write(data)
    print(len(messages))


if __name__ == "__main__":
    main()
