#!/usr/bin/python3
"""Golden outputs: what tavrin prints and writes for a table of option sets,
compared byte for byte with the files under tests/golden/.

Usage:
    golden_outputs_test.py path/to/tavrin            check every case
    golden_outputs_test.py --update path/to/tavrin   (re)write the goldens
    golden_outputs_test.py [--update] path/to/tavrin NAME...   only these cases

Two families of runs; the only sockets are to the script's own small HTTP
server on 127.0.0.1 (documents for "-url:" and URL, named "{HTTP}" in the
arguments and fixtures) and to port 1 of 127.0.0.1, where nothing answers:
  - the composer writing message files: "-mf -host:out.eml" with a fixed
    "-date:" over bodies, attachments, HTML, charsets, priorities, receipt
    headers, address and extra headers, a description file ("-import"), a
    relayed message ("-t"), one file per message ("-train"), and the
    attachment options and keywords ("-a:", "-i:", "-dir:", "-rdir:",
    "-url:", A, URL) with the options they read;
  - the receive driver reading message files: "-mail -host:FILE" over the
    messages in tests/golden/messages/ (our own, and three copied from
    Python's email test data, so no outside path is read) with the report
    flags ("-v:1", "-br", "-full", "-raw", "-html", "-header:", "-sep:"),
    "-exec:", extraction into a folder (also one that is missing, one that
    holds a name already, with and without "-unique"), "-file:", "-rm", and
    the subject and sender filters. ("-bs" is for IMAP only; a message
    folder as host reports the folder's own size, which differs between
    file systems, so neither is here.)

Each case runs in a fresh folder of its own (the current folder of the run)
holding the same small fixtures, written by the script (FIXTURES), and a
copy of tests/golden/messages/ as messages/. Its golden file
tests/golden/NAME.txt holds the command line, the exit status, standard
output, standard error, and every file or folder the run created, changed or
removed there, each in a section of its own. Bytes are written reversibly so
the goldens stay plain text: a backslash as "\\\\", CR as "\\r", any other
control byte and every byte that is not UTF-8 as "\\xNN"; LF and tab as they
are. A section that does not end with LF is followed by a line "\\ no line
end".

The environment is fixed (nothing is inherited but the sanitizers' options):
TZ=UTC (Date headers of the local time), LC_ALL=C.UTF-8 (the charset that
8-bit text is labelled with comes from LC_CTYPE), HOME, XDG_CONFIG_HOME,
TMPDIR and TAVRIN_PATH inside the case's folder, TAVRIN_CONFIG naming a file
that does not exist, no TAVRIN_TRACE, standard input empty unless the case
gives one.

What varies from run to run or build to build is normalised, and nothing
else:
  - the case's folder (a fresh temporary path)              -> TMP
  - ctime stamps in the report ("Sent ... Sun Dec 13 10:29:55 2026",
    the time of the run)                                    -> CTIME
  - "X-Mailer: TAVRIN (Mmm dd yyyy hh:mm:ss)", the build's
    compile time                                            -> X-Mailer: TAVRIN (BUILD)
  - MIME boundaries "NEXT_PART_n_time_clock_random"         -> B1, B2, ... in order
    of first appearance in the case (stdout, stderr, then the files
    by name)
  - Message-ID stamps "<time.random@" (24 base32 letters)    -> <STAMP@
  - the time in the names of "-port:" message files
    ("1797157818-001.eml")                                  -> STAMP-001.eml
  - the HTTP server's address ("http://127.0.0.1:port")     -> {HTTP}
    and its port where it stands alone ("port = 'n'")       -> 'PORT'
Date headers are not normalised: every composing case gives "-date:" or
relays a message that has a Date of its own.
"""
import difflib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(os.path.dirname(HERE), "golden")
MESSAGES = os.path.join(GOLDEN, "messages")

DATE = "-date:Mon, 1 Jan 2024 00:00:00 +0000"
SEND = ["-mf", "-host:out.eml", "-from:me@example.com", "-to:you@example.com", DATE]
MAIL = ["-mail"]

# The fixtures of every case's folder: path -> bytes (None: an empty folder).
FIXTURES = {
    "notes.txt": b"Notes, line one\nline two with trailing blanks   \n=3D is no escape\n",
    "data.bin": bytes(range(256)) + b"\r\n.\r\n" + bytes(range(255, -1, -1)),
    "Gr\u00f6\u00dfe der Dinge.txt": "Umlaute: \u00e4\u00f6\u00fc\n".encode(),
    "body.txt": b"Body from a file.\n.A line that begins with a dot\n\nFrom here on\n",
    "page.html": b"<html><body><p>Hello <b>you</b></p></body></html>\n",
    "alt.txt": b"The plain alternative, from a file.\n",
    "long.txt": b"x" * 1200 + b"\nshort line\n",
    "desc.txt": (b"From: me@example.com\nTo: you@example.com\nSubject: First described\n"
                 b"Importance: High\nDate: Tue, 2 Jan 2024 10:00:00 +0000\nContents:\nLine one\n"
                 b"File Item: notes.txt\nMessage:\nFrom: me@example.com\nTo: other@example.com\n"
                 b"Subject: Second described\nOrganization: Described Org\nContents:\nSecond body\n"
                 b"Message:\nFrom: me@example.com\nSubject: no recipient\nContents:\nrefused\n"),
    "relay.eml": (b"From: me@example.com\r\nTo: you@example.com\r\nBcc: hidden@example.com\r\n"
                  b"Subject: relayed\r\n\tand folded\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n\r\n"
                  b"Relayed body.\r\n.\r\nafter a dot line\r\n"),
    "docs/a.txt": b"document a\n",
    "docs/b.txt": b"document b\n",
    "outbox": None,
    "parts": None,
    "full/data.bin": b"here before the run\n",
    "mail.txt": b"kept first line\n",
    "docs/deep/c.txt": b"document c, a folder down\n",
    "attach.cfg": (b"A notes.txt\nURLMAX 10\nURL {HTTP}/long.txt|cfg-long.txt\n"
                   b"URLMAX 1000\nURL {HTTP}/doc.txt|cfg-doc.txt\n"),
    "voice.cfg": b"VPIM\nA data.bin|greeting\n",
}

# The documents of the HTTP server: path -> (status, content type, body).
# A POST is answered with its own content type and body.
DOCUMENTS = {
    "/doc.txt": (200, "text/plain", b"A document fetched by URL.\n"),
    "/long.txt": (200, "text/plain", b"0123456789" * 4 + b"\n"),
    "/missing.txt": (404, "text/html", b"<p>not here</p>\n"),
}

# (name, arguments, standard input)
CASES = [
    # The composer, "-mf": bodies.
    ("send_plain", SEND + ["-s:Hello", "-msg:Hi there"], b""),
    ("send_msg_escapes", SEND + ["-s:Escapes", "-msg:line one\\nline two\\ttabbed"], b""),
    ("send_body_file", SEND + ["-s:From a file", "-file:body.txt"], b""),
    ("send_body_stdin", SEND + ["-s:From stdin"], b"Body from standard input.\n.\nlast line\n"),
    ("send_long_line_8bit", SEND + ["-s:Long", "-8", "-file:long.txt"], b""),
    ("send_mime_type", SEND + ["-s:Typed", "-mime:text/xml", "-file:page.html"], b""),
    # Attachments.
    ("send_attachments", SEND + ["-s:Two files", "-msg:see attached", "-a:notes.txt", "-a:data.bin"], b""),
    ("send_attach_nonascii_name", SEND + ["-s:Name", "-msg:x", "-a:Gr\u00f6\u00dfe der Dinge.txt"], b""),
    ("send_attach_missing", SEND + ["-s:Missing", "-msg:x", "-a:missing.txt", "-a:notes.txt"], b""),
    ("send_attach_uue", SEND + ["-s:UUE", "-msg:x", "-uue", "-a:data.bin"], b""),
    ("send_inline", SEND + ["-s:Inline", "-msg:before", "-inline", "-a:notes.txt"], b""),
    ("send_dir_pattern", SEND + ["-s:Folder", "-msg:x", "-dir:docs/b*"], b""),
    ("send_train", ["-mf", "-host:outbox", "-port:eml", "-from:me@example.com", "-to:you@example.com", DATE,
                    "-s:One each", "-msg:x", "-train", "-dir:docs/a*"], b""),
    ("send_train_tree", ["-mf", "-host:outbox", "-port:eml", "-from:me@example.com", "-to:you@example.com", DATE,
                         "-s:One each", "-msg:x", "-a:notes.txt", "-train", "-rdir:docs/c*", "-a:data.bin"], b""),
    ("send_dir_tree_verbose", SEND + ["-s:Tree", "-msg:x", "-dir:docs/a*", "-v:1", "-rdir:docs/c*"], b""),
    ("send_voice_include", SEND + ["-s:Voice", "-msg:x", "-i:page.html|logo", "-vpim", "-a:data.bin|greeting",
                                   "-i:notes.txt"], b""),
    # Attachments keep the order they were asked for in, whatever kind.
    ("send_attach_order", SEND + ["-s:Order", "-msg:x", "-a:data.bin", "-url:{HTTP}/doc.txt", "-dir:docs/b*",
                                  "-i:notes.txt|inl", "-rdir:docs/c*", "-a:notes.txt"], b""),
    # An option after an attachment changes nothing about it; the transport
    # of its time keeps it ("-mf" after "-a:" leaves it out of the file).
    ("send_attach_later_options", ["-a:data.bin", "-mf", "-host:out.eml", "-from:me@example.com",
                                   "-to:you@example.com", DATE, "-s:Later", "-msg:x", "-urlmax:10",
                                   "-url:{HTTP}/long.txt|first.txt", "-urlmax:100", "-url:{HTTP}/long.txt|second.txt",
                                   "-a:notes.txt", "-vpim", "-i:page.html|logo"], b""),
    ("send_url_failures", SEND + ["-s:URLs", "-msg:x", "-v:1", "-url:{HTTP}/missing.txt|gone.txt",
                                  "-url:http://127.0.0.1:1/doc.txt", "-url:ftp://127.0.0.1/doc.txt",
                                  "-url:{HTTP}/doc.txt", "-a:notes.txt"], b""),
    ("send_url_post", SEND + ["-s:Posted", "-msg:x", "-mime:text/csv", "-post:notes.txt",
                              "-url:{HTTP}/echo|echo.txt", "-mime:text/plain", "-msg:the body"], b""),
    # A failing run prints what it printed before, fetches included.
    ("send_attach_bad_option", ["-mf", "-host:out.eml", "-to:you@example.com", DATE, "-a:missing.txt",
                                "-nosuchoption", "-a:", "-url:{HTTP}/doc.txt|fetched.txt", "-a:notes.txt"], b""),
    ("send_attach_config", SEND + ["-config:attach.cfg", "-s:Configured", "-msg:x", "-a:data.bin",
                                   "-url:{HTTP}/long.txt|opt-long.txt"], b""),
    ("send_attach_config_vpim", SEND + ["-config:voice.cfg", "-s:Configured voice", "-msg:x", "-a:notes.txt|memo"],
     b""),
    # HTML and charsets.
    ("send_html", SEND + ["-s:HTML", "-html", "-file:page.html"], b""),
    ("send_html_alt", SEND + ["-s:Alternative", "-html", "-alt", "-msg:<p>Hi <b>there</b></p>", "-a:notes.txt"],
     b""),
    ("send_html_alt_file", SEND + ["-s:Alternative file", "-html", "-alt:alt.txt", "-file:page.html"], b""),
    ("send_8bit_utf8", SEND + ["-s:Eight", "-8", "-msg:Gr\u00fc\u00dfe aus K\u00f6ln"], b""),
    ("send_charset", SEND + ["-s:Charset", "-charset:iso-8859-15", "-msg:Gr\u00fc\u00dfe"], b""),
    ("send_nonascii_header", ["-mf", "-host:out.eml", "-from:J\u00f6rg M\u00fcller, Sales <me@example.com>",
                              "-to:you@example.com", DATE,
                              "-s:Gr\u00fc\u00dfe aus K\u00f6ln \u2013 ein sehr langer Betreff, der in mehr als "
                              "ein kodiertes Wort geteilt werden muss", "-msg:Hallo"], b""),
    # Priority, receipts, notifications.
    ("send_high", SEND + ["-s:Urgent", "-msg:x", "-high"], b""),
    ("send_low", SEND + ["-s:Later", "-msg:x", "-low"], b""),
    ("send_receipt", SEND + ["-s:Receipt", "-msg:x", "-receipt"], b""),
    ("send_notify", SEND + ["-s:Notify", "-msg:x", "-notify"], b""),
    ("send_dsn", SEND + ["-s:DSN", "-msg:x", "-dsn"], b""),
    ("send_mdn", SEND + ["-s:MDN", "-msg:x", "-mdn"], b""),
    # Address and extra headers.
    ("send_headers", SEND + ["-s:Headers", "-msg:x", "-cc:cc1@example.com", "-cc:cc2@example.com",
                             "-bcc:hidden@example.com", "-replyto:answers@example.com", "-org:Example Org",
                             "-hdr:X-Tracking: 42", "-sens:Private", "-msgid"], b""),
    # Described and relayed messages.
    ("send_import", ["-mf", "-host:out.eml", DATE, "-import", "-file:desc.txt"], b""),
    ("send_relay_t", ["-mf", "-host:out.eml", "-t", "-file:relay.eml"], b""),
    # The receive driver, "-mail": the default report.
    ("mail_plain", MAIL + ["-host:messages/plain.eml"], b""),
    ("mail_multi", MAIL + ["-host:messages/multi.eml"], b""),
    ("mail_latin1", MAIL + ["-host:messages/latin1.eml"], b""),
    ("mail_python_10", MAIL + ["-host:messages/python_msg_10.eml"], b""),
    ("mail_python_22", MAIL + ["-host:messages/python_msg_22.eml"], b""),
    ("mail_python_44", MAIL + ["-host:messages/python_msg_44.eml"], b""),
    ("mail_missing_file", MAIL + ["-host:messages/absent.eml"], b""),
    ("mail_rm", MAIL + ["-host:messages/plain.eml", "-rm"], b""),
    # Report flags.
    ("mail_verbose", MAIL + ["-host:messages/multi.eml", "-v:1"], b""),
    ("mail_brief", MAIL + ["-host:messages/plain.eml", "-br"], b""),
    ("mail_full", MAIL + ["-host:messages/plain.eml", "-full"], b""),
    ("mail_raw", MAIL + ["-host:messages/multi.eml", "-raw"], b""),
    ("mail_html", MAIL + ["-host:messages/plain.eml", "-html"], b""),
    ("mail_header_sep", MAIL + ["-host:messages/plain.eml", "-header:== before ==\\n", "-sep:-- between --\\n"],
     b""),
    ("mail_exec", MAIL + ["-host:messages/plain.eml", "-exec:cat"], b""),
    # Extraction.
    ("mail_extract_multi", MAIL + ["-host:messages/multi.eml", "-extract:parts"], b""),
    ("mail_extract_latin1", MAIL + ["-host:messages/latin1.eml", "-extract:parts"], b""),
    ("mail_extract_python_22", MAIL + ["-host:messages/python_msg_22.eml", "-extract:parts"], b""),
    ("mail_extract_python_44", MAIL + ["-host:messages/python_msg_44.eml", "-extract:parts"], b""),
    ("mail_extract_here", MAIL + ["-host:messages/python_msg_44.eml", "-extract"], b""),
    ("mail_extract_taken", MAIL + ["-host:messages/multi.eml", "-extract:full"], b""),
    ("mail_extract_taken_unique", MAIL + ["-host:messages/multi.eml", "-extract:full", "-unique"], b""),
    ("mail_extract_no_folder", MAIL + ["-host:messages/multi.eml", "-extract:nowhere"], b""),
    ("mail_file", MAIL + ["-host:messages/plain.eml", "-file:mail.txt"], b""),
    ("mail_file_extract", MAIL + ["-host:messages/multi.eml", "-extract:parts", "-unique", "-file:mail.txt"], b""),
    # Filters.
    ("mail_pat_match", MAIL + ["-host:messages/plain.eml", "-pat:*K\u00f6ln*"], b""),
    ("mail_pat_miss", MAIL + ["-host:messages/plain.eml", "-pat:*Paris*"], b""),
    ("mail_nopat", MAIL + ["-host:messages/plain.eml", "-nopat:*K\u00f6ln*"], b""),
    ("mail_spat_match", MAIL + ["-host:messages/plain.eml", "-spat:*@example.org*"], b""),
    # A star does not look back once a later character failed: no match.
    ("mail_spat_no_backtrack", MAIL + ["-host:messages/plain.eml", "-spat:*anna@*"], b""),
    ("mail_nospat", MAIL + ["-host:messages/plain.eml", "-nospat:*anna@*"], b""),
]

NORMALISE = [
    (re.compile(rb"\b(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                rb"[ \d]\d \d\d:\d\d:\d\d \d{4}\b"), b"CTIME"),
    (re.compile(rb"X-Mailer: TAVRIN \([A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d\)"), b"X-Mailer: TAVRIN (BUILD)"),
    (re.compile(rb"<\d+\.[a-z2-7]{24}@"), b"<STAMP@"),
]
BOUNDARY = re.compile(rb"NEXT_PART_\d+_\d+_\d+_\d+")
STAMPED_NAME = re.compile(rb"(^|/)\d{9,}-(\d+)")


class DocumentHandler(http.server.BaseHTTPRequestHandler):
    server_version = "golden"
    sys_version = ""

    def date_time_string(self, timestamp=None):
        return "Mon, 01 Jan 2024 00:00:00 GMT"

    def log_message(self, *args):
        pass

    def answer(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer(*DOCUMENTS.get(self.path, (404, "text/plain", b"no such document\n")))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(200, self.headers.get("Content-Type", "none"), body)


class DocumentServer:
    """The HTTP server of the "-url:" cases, on a free port of 127.0.0.1."""

    def __enter__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DocumentHandler)
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class Normaliser:
    def __init__(self, folder, port):
        self.folder = os.fsencode(folder)
        self.port = port
        self.boundaries = {}

    def __call__(self, data):
        data = data.replace(self.folder, b"TMP")
        data = data.replace(b"http://127.0.0.1:%d" % self.port, b"{HTTP}")
        data = data.replace(b"127.0.0.1:%d" % self.port, b"127.0.0.1:PORT")
        data = data.replace(b"'%d'" % self.port, b"'PORT'")
        for pattern, replacement in NORMALISE:
            data = pattern.sub(replacement, data)
        return BOUNDARY.sub(self.boundary, data)

    def boundary(self, match):
        return self.boundaries.setdefault(match.group(0), b"B%d" % (len(self.boundaries) + 1))


def escaped(data):
    """The bytes as text, reversibly: see the module's docstring."""
    out = []
    for ch in data.decode("utf-8", "surrogateescape"):
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\r":
            out.append("\\r")
        elif ch in "\n\t":
            out.append(ch)
        elif code < 0x20 or 0x7F <= code < 0xA0:
            out.append("\\x%02x" % code if code < 0x80 else "\\u%04x" % code)
        else:
            out.append(ch)
    return "".join(out)


def section(title, data):
    end = "\n\\ no line end\n" if data and not data.endswith(b"\n") else ""
    return "== %s (%d bytes)\n%s%s" % (title, len(data), escaped(data), end)


def make_fixtures(folder, base_url):
    for rel, data in FIXTURES.items():
        path = os.path.join(folder, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.replace(b"{HTTP}", base_url.encode()))
    shutil.copytree(MESSAGES, os.path.join(folder, "messages"))
    for rel in ("home/.config", "tmp"):
        os.makedirs(os.path.join(folder, rel))


def snapshot(folder):
    """Relative path (bytes) -> file bytes, or None for a folder."""
    found = {}
    root = os.fsencode(folder)
    for top, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(top, name), root)] = None
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def environment(folder):
    env = {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
    env.update({
        "PATH": "/usr/bin:/bin",
        "TZ": "UTC",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "HOME": os.path.join(folder, "home"),
        "XDG_CONFIG_HOME": os.path.join(folder, "home", ".config"),
        "TMPDIR": os.path.join(folder, "tmp"),
        "TAVRIN_PATH": os.path.join(folder, "tmp"),
        "TAVRIN_CONFIG": os.path.join(folder, "no-config.txt"),
    })
    return env


def run_case(tavrin, scratch, documents, name, args, stdin):
    folder = os.path.join(scratch, name)
    os.mkdir(folder)
    make_fixtures(folder, documents.url)
    before = snapshot(folder)
    run = subprocess.run([tavrin] + [a.replace("{HTTP}", documents.url) for a in args], cwd=folder,
                         env=environment(folder), input=stdin, capture_output=True, timeout=60)
    after = snapshot(folder)
    norm = Normaliser(folder, documents.port)
    text = ["== args\n%s\n" % "\n".join(escaped(a.encode()).replace("\n", "\\n") for a in args),
            "== exit %d\n" % run.returncode,
            section("stdout", norm(run.stdout)),
            section("stderr", norm(run.stderr))]
    changed = []
    for rel in set(before) | set(after):
        if before.get(rel, 0) == after.get(rel, 0):
            continue
        shown = STAMPED_NAME.sub(rb"\1STAMP-\2", norm(rel))
        changed.append((shown, rel))
    for shown, rel in sorted(changed):
        label = escaped(shown)
        if rel not in after:
            text.append("== removed %s\n" % label)
        elif after[rel] is None:
            text.append("== folder %s\n" % label)
        else:
            text.append(section("file " + label, norm(after[rel])))
    return "".join(text)


def main():
    argv = sys.argv[1:]
    update = "--update" in argv
    argv = [a for a in argv if a != "--update"]
    if not argv:
        sys.exit(__doc__)
    tavrin, only = os.path.abspath(argv[0]), set(argv[1:])
    names = [c[0] for c in CASES]
    assert len(names) == len(set(names)), "case names repeat"
    unknown = only - set(names)
    if unknown:
        sys.exit("no such case: " + ", ".join(sorted(unknown)))
    failures, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="tavrin-golden-") as scratch, DocumentServer() as documents:
        for name, args, stdin in CASES:
            if only and name not in only:
                continue
            ran += 1
            got = run_case(tavrin, scratch, documents, name, args, stdin)
            path = os.path.join(GOLDEN, name + ".txt")
            if update:
                with open(path, "w", encoding="utf-8", newline="\n") as f:
                    f.write(got)
                continue
            try:
                with open(path, encoding="utf-8", newline="\n") as f:
                    want = f.read()
            except FileNotFoundError:
                failures.append("%s: no golden file %s (run with --update)" % (name, path))
                continue
            if got != want:
                diff = difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                            "golden/" + name + ".txt", "this run")
                failures.append("%s differs:\n%s" % (name, "".join(list(diff)[:200])))
    mismatched = len(failures)
    for f in sorted(f for f in os.listdir(GOLDEN) if f.endswith(".txt") and f[:-4] not in names):
        if update and not only:
            os.remove(os.path.join(GOLDEN, f))
        elif not update:
            failures.append("golden file of no case: " + f)
    for failure in failures:
        print("FAIL", failure)
    if update:
        print("%d goldens written" % ran)
    else:
        print("%d of %d cases match" % (ran - mismatched, ran))
    sys.exit(1 if failures else 0)

if __name__ == "__main__":
    main()
