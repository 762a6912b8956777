#!/usr/bin/env python3
"""The web mail's list page of a large IMAP mailbox, served through the CGI:
Dovecot (the mail_servers fixture) holds MESSAGES messages written into the
Maildir by tests/support/fill_mailbox.py, lighttpd (tools/fixtures/web_mail)
runs tavrin as its CGI program, and a client logs in once and then asks for
pages of the list, each RUNS times: the first page, a page in the middle,
the last page, the first page sorted by subject, and a search of the
bodies for one word. Every answer is timed from the request to its last
byte; each must be a list page (rows and the paging line). Then the
program is run as the CGI program directly (the same configuration, the
first page) and its own CPU time taken: what tavrin costs apart from the
web and mail servers, which share the machine.

Prints the median and the slowest time and the size of each page, the
median CPU time of the program, and exits 1 when a median is 0.5 s or more
or a page is 150 KB or more.

Runs as root (the servers drop to their own users). Starts the servers in a
fresh folder under /tmp on free loopback ports and stops them by pid.

Usage: bench/webmail_list_page.py [path/to/tavrin] [messages]   (defaults: build/apps/tavrin/tavrin, 2000)"""
import http.client
import os
import resource
import subprocess
import sys
import tempfile
import time

from statistics import median

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_bench import HOST, MAIL_UID, free_ports, mail_servers, require_root_and  # noqa: E402

tavrin = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/apps/tavrin/tavrin")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
runs = 9
goal_seconds = 0.5
goal_bytes = 150 * 1024
here = os.path.dirname(os.path.abspath(__file__))
web_fixture = os.path.join(here, "..", "tools", "fixtures", "web_mail")
fill = os.path.join(here, "..", "tests", "support", "fill_mailbox.py")

require_root_and("webmail_list_page", ("dovecot", "postfix", "lighttpd"))


class Browser:
    """One client with the session's cookie."""

    def __init__(self, port):
        self.port = port
        self.cookie = ""

    def ask(self, target, body=None):
        """(seconds, status, page) of one request."""
        connection = http.client.HTTPConnection(HOST, self.port, timeout=60)
        headers = {"Cookie": self.cookie} if self.cookie else {}
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        start = time.perf_counter()
        connection.request("POST" if body is not None else "GET", target, body=body, headers=headers)
        response = connection.getresponse()
        page = response.read()
        seconds = time.perf_counter() - start
        for name, value in response.getheaders():
            if name.lower() == "set-cookie" and value.startswith("tavrin_session="):
                self.cookie = value.split(";")[0]
        connection.close()
        return seconds, response.status, page.decode("utf-8", "replace")


def attribute_after(page, marker):
    at = page.find(marker)
    if at < 0:
        raise SystemExit(f"webmail_list_page: no {marker!r} in the page:\n{page[:2000]}")
    at += len(marker)
    return page[at:page.index('"', at)].replace("&amp;", "&")


def link_to(page, text):
    end = page.find(">" + text + "</a>")
    if end < 0:
        raise SystemExit(f"webmail_list_page: no link {text!r} in the page")
    start = page.rfind('href="', 0, end) + 6
    return page[start:page.index('"', start)].replace("&amp;", "&")


def rows(page):
    return page.count("<td class=subject>")


def main():
    with mail_servers("webmail_list_page", ["u:secret"]) as servers:
        box = servers.maildir("u")
        subprocess.run(["rm", "-rf", os.path.join(box, "cur"), os.path.join(box, "new")], check=True)
        subprocess.run(["/usr/bin/python3", fill, box, str(count)], check=True)
        subprocess.run(["chown", "-R", f"{MAIL_UID}:{MAIL_UID}", box], check=True)
        web = os.path.join(servers.folder, "web")
        os.mkdir(web)
        port = free_ports(1)[0]
        env = dict(os.environ, SSL_CERT_FILE=servers.ca)
        with open(os.path.join(servers.output, "web.log"), "wb") as log:
            started = subprocess.run([web_fixture, "start", web, HOST, str(port), tavrin,
                                      str(servers.port["imap"]), str(servers.port["pop3"]),
                                      str(servers.port["smtp"])], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            if started.returncode != 0:
                raise SystemExit("webmail_list_page: lighttpd did not start")
            failed = measure(Browser(port))
            own_cpu(web, servers.output)
            sys.exit(1 if failed else 0)
        finally:
            subprocess.run([web_fixture, "stop", web])


def measure(browser):
    _, _, door = browser.ask("/cgi-bin/tavrin.exe")
    action = attribute_after(door, '<form method=post action="')
    _, status, first = browser.ask(action, "tavrin_user=u&tavrin_pass=secret")
    if status != 200 or rows(first) == 0:
        raise SystemExit(f"webmail_list_page: the login gave {status} and no list:\n{first[:2000]}")
    pages = count // 50 if count >= 50 else 1
    middle = link_to(first, "Next").replace("&-page:2&", f"&-page:{max(1, pages // 2)}&")
    search_action = attribute_after(first, '<form class=search method=post action="')
    token = attribute_after(first, 'name=tavrin_token value="')
    asks = [("first page", "/cgi-bin/tavrin.exe", None),
            ("middle page", middle, None),
            ("last page", link_to(first, "Last"), None),
            ("sorted by subject", link_to(first, "Subject A\u2013Z"), None),
            ("search of the bodies", search_action, "tavrin_token=" + token + "&tavrin_search=zebracorn")]
    failed = False
    print(f"web-mail list of {count:,} messages through lighttpd and the CGI; median of {runs} runs each")
    for name, target, body in asks:
        times, size, shown = [], 0, 0
        for _ in range(runs):
            seconds, status, page = browser.ask(target, body)
            if status != 200 or "class=pages" not in page:
                raise SystemExit(f"webmail_list_page: {name} gave {status}:\n{page[:2000]}")
            times.append(seconds)
            size, shown = max(size, len(page.encode("utf-8"))), rows(page)
        m = median(times)
        met = m < goal_seconds and size < goal_bytes
        failed = failed or not met
        print(f"  {name:22} {m * 1000:7.1f} ms median, {max(times) * 1000:7.1f} ms slowest, "
              f"{size / 1024:6.1f} KB, {shown} rows  {'met' if met else 'NOT MET'}")
    return failed


def own_cpu(web, output):
    """The program's CPU time (user and system) for the first page, run as
    the web server runs it (with a base folder of its own), the login
    posted."""
    body = b"tavrin_user=u&tavrin_pass=secret"
    env = dict(os.environ, GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="POST", CONTENT_LENGTH=str(len(body)),
               QUERY_STRING="-cgi:-host:127.0.0.1&-config&-imap&-post&-html&-br", SERVER_NAME=HOST,
               SERVER_PORT="80", TAVRIN_CONFIG=os.path.join(web, "tavrin.txt"), TAVRIN_PATH=tempfile.mkdtemp(dir=output))
    times = []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        page = subprocess.run([tavrin], input=body, env=env, capture_output=True).stdout
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if rows(page.decode("utf-8", "replace")) == 0:
            raise SystemExit(f"webmail_list_page: the program run alone gave no list:\n{page[:2000]!r}")
        times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    print(f"  tavrin's own CPU time   {median(times) * 1000:7.1f} ms median for the first page")


if __name__ == "__main__":
    main()
