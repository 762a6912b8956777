#!/usr/bin/python3
"""Reads a reply and the message it answers as Python's email package does
(policy default) and prints what a mail reader threads by:

    in-reply-to ok|wrong <value>
    references ok|wrong <value>

"ok": In-Reply-To is the original's Message-ID; References ends with it.

Usage: thread_check.py ORIGINAL REPLY"""
import email
import email.policy
import sys


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


original, reply = read(sys.argv[1]), read(sys.argv[2])
msgid = str(original["Message-ID"]).strip()
in_reply_to = str(reply["In-Reply-To"] or "").strip()
references = str(reply["References"] or "").split()
print("in-reply-to", "ok" if in_reply_to == msgid else "wrong", in_reply_to)
print("references", "ok" if references and references[-1] == msgid else "wrong", " ".join(references))
