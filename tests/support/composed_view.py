#!/usr/bin/python3
"""Prints what Python's email package (policy default) reads in a message,
one line a field, UTF-8, for comparing with what the message was made of:

    Subject: <subject>
    From: <display name>|<address>      (one line per address; To, Cc too)
    Name: <file name>                   (one line per named part)
    Text: <file name>|<its text>        (a named text part, by its charset)
    Body: <text of the first unnamed text part, line ends as \\n>
    Defect: <header>: <defect>          (one line per defect Python found)

Usage: composed_view.py MESSAGE"""
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    lines = ["Subject: " + str(message.get("Subject", ""))]
    for field in ("From", "To", "Cc"):
        header = message.get(field)
        if header is None:
            continue
        for address in header.addresses:
            lines.append(f"{field}: {address.display_name}|{address.addr_spec}")
    for name in message.keys():
        for defect in getattr(message[name], "defects", ()):
            lines.append(f"Defect: {name}: {type(defect).__name__}")
    body = None
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name:
            lines.append("Name: " + name)
            if part.get_content_maintype() == "text":
                text = part.get_content().replace("\r\n", "\n").replace("\n", "\\n")
                lines.append(f"Text: {name}|{text}")
        elif body is None and part.get_content_maintype() == "text":
            body = part.get_content()
            lines.append("Body: " + body.replace("\r\n", "\n").replace("\n", "\\n"))
    sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main()
