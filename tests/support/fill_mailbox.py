#!/usr/bin/env python3
"""Fills a Maildir with COUNT small messages, as a server that had received
them in order would hold them: message i (from 1) arrived i minutes after
the first; its file's time and its Date say so, and its file name's time
stamp is in the same order (Dovecot numbers the messages in that order).

Message i is from "Person pNNNN" <pNNNN@example.com> with NNNN =
(11 i + 5) mod COUNT and has the subject "Topic NNNN, message i" with
NNNN = (7 i + 3) mod COUNT, so that sorting by sender or subject gives an
order of its own. Every tenth message has been read (\\Seen), every fifth
carries a small attachment. Message 777 has the word "zebracorn" in its
body and message 888 the word "Käsekuchen" (UTF-8), each alone.

usage: fill_mailbox.py MAILDIR COUNT
"""
import os
import sys
import time


def arrived(i):
    return 1767225600 + 60 * i


def message(i, count):
    sender = "p%04d" % ((11 * i + 5) % count)
    topic = "Topic %04d, message %d" % ((7 * i + 3) % count, i)
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(arrived(i)))
    words = "Message number %d of the filled mailbox." % i
    if i == 777:
        words += " A zebracorn was seen."
    if i == 888:
        words += " Zum Kaffee gab es K\u00e4sekuchen."
    head = ("From: \"Person %s\" <%s@example.com>\r\nTo: u@test.example\r\nSubject: %s\r\nDate: %s\r\n"
            "Message-ID: <fill%d@example.com>\r\nMIME-Version: 1.0\r\n" % (sender, sender, topic, date, i))
    if i % 5:
        return (head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                words + "\r\n").encode("utf-8")
    return (head + "Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
            "--b%d\r\nContent-Type: application/octet-stream; name=\"data%d.bin\"\r\n"
            "Content-Disposition: attachment; filename=\"data%d.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "AAECAwQFBgcICQ==\r\n--b%d--\r\n" % (i, i, words, i, i, i, i)).encode("utf-8")


def main():
    box, count = sys.argv[1], int(sys.argv[2])
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(box, sub), exist_ok=True)
    for i in range(1, count + 1):
        flags = "S" if i % 10 == 0 else ""
        name = "%d.M%dP1.fill:2,%s" % (1700000000 + i, i, flags)
        path = os.path.join(box, "cur", name)
        with open(path, "wb") as f:
            f.write(message(i, count))
        # The time it was received (Dovecot's arrival order).
        os.utime(path, (arrived(i), arrived(i)))


if __name__ == "__main__":
    main()
