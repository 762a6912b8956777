#!/usr/bin/python3
"""Prints the Subject and From of a message as Python's email package
decodes them (policy default), one per line, with every control character
(a tab, a line end) shown as a blank, as tavrin shows decoded values.

Usage: header_values.py MESSAGE"""
import email
import email.policy
import re
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_bytes(f.read(), policy=email.policy.default)
for name in ("Subject", "From"):
    value = str(message[name] or "")
    sys.stdout.buffer.write(re.sub(r"[\x00-\x1f\x7f]", " ", value).encode("utf-8") + b"\n")
