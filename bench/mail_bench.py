"""Shared by the benchmarks that fetch a mailbox from Dovecot (the
mail_servers fixture): the servers in a fresh folder on free loopback ports,
mailboxes of generated messages seeded straight into the Maildirs, and timed
runs of tavrin that must store one attachment for every message.

Every client of these benchmarks talks to the servers over TLS: each takes
the STARTTLS (STLS) that Dovecot offers before it logs in and trusts the
fixture's test authority (ca.pem in the fixture's folder): tavrin through
SSL_CERT_FILE, the scripts' own probes of the server through Python's ssl
module (MailServers.wrap). So every side pays for the same encryption and
checks the same certificate.

A message is multipart/mixed, about 50 KiB: a few KiB of text and a base64
attachment of random bytes named data-NNNNN.bin."""
import base64
import contextlib
import email
import email.policy
import email.utils
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile

from statistics import median

from process_bench import alternate, run

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "fixtures", "mail_servers")
MAIL_UID = 5000  # the fixture's owner of the mailboxes
# The order of the fixture's ports after its folder.
PORT_NAMES = ("smtp", "smtps", "smtplogin", "lmtp", "auth", "imap", "pop3", "imaps", "pop3s")
TEXT_LINE = "The quick brown fox jumps over the lazy dog, message {0}, line {1:02}.\n"
ATTACHMENT_BYTES = 34 * 1024
HOST = "127.0.0.1"  # where the fixture listens, and the name its certificate is checked against


def require_root_and(name, tools):
    """Ends the script unless it runs as root and every tool is on PATH."""
    if os.geteuid() != 0:
        raise SystemExit(f"{name}: run as root (the mail servers drop to their own users)")
    for tool in tools:
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is not installed (tools/setup installs it)")


def free_ports(n):
    """n distinct loopback ports that nothing listens on (just freed)."""
    held = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        held.append(s)
    ports = [s.getsockname()[1] for s in held]
    for s in held:
        s.close()
    return ports


def message(i, attachment):
    """One multipart/mixed message with LF line ends, as bytes."""
    boundary = f"=_bench_{i:05}"
    text = "".join(TEXT_LINE.format(i, n) for n in range(44))
    name = f"data-{i:05}.bin"
    head = (f"From: Sender {i} <sender{i}@test.example>\n"
            "To: Bench User <u@test.example>\n"
            f"Subject: bench message {i}\n"
            f"Date: {email.utils.formatdate(1700000000 + i * 60)}\n"
            f"Message-ID: <bench-{i:05}@test.example>\n"
            "MIME-Version: 1.0\n"
            f'Content-Type: multipart/mixed; boundary="{boundary}"\n'
            "\n"
            "This is a multi-part message in MIME format.\n"
            f"\n--{boundary}\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "Content-Transfer-Encoding: 7bit\n"
            "\n"
            f"{text}"
            f"\n--{boundary}\n"
            f'Content-Type: application/octet-stream; name="{name}"\n'
            "Content-Transfer-Encoding: base64\n"
            f'Content-Disposition: attachment; filename="{name}"\n'
            "\n")
    return head.encode() + base64.encodebytes(attachment) + f"\n--{boundary}--\n".encode()


def seed(maildir, n):
    """Writes n messages into maildir/new (through tmp, as a delivery does),
    owned by the mail uid; names in the order of the messages. Checks the
    first with Python's email package. Gives the bytes written."""
    total = 0
    for i in range(n):
        attachment = os.urandom(ATTACHMENT_BYTES)
        data = message(i, attachment)
        if i == 0:
            parsed = email.message_from_bytes(data, policy=email.policy.default)
            parts = list(parsed.iter_attachments())
            if len(parts) != 1 or parts[0].get_content() != attachment:
                raise SystemExit("the seeded message does not parse back")
        name = f"{1000000000 + i}.M{i}P{os.getpid()}.bench"
        staged = os.path.join(maildir, "tmp", name)
        with open(staged, "wb") as f:
            f.write(data)
        os.chown(staged, MAIL_UID, MAIL_UID)
        os.rename(staged, os.path.join(maildir, "new", name))
        total += len(data)
    return total


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)


def stored_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


class MailServers:
    """What mail_servers() gives: the fixture's folder, its ports by name
    (PORT_NAMES), and an empty output folder in memory where there is one."""

    def __init__(self, folder, ports, output):
        self.folder = folder
        self.port = dict(zip(PORT_NAMES, ports))
        self.output = output
        self.ca = os.path.join(folder, "ca.pem")  # the test authority that signed the servers' certificate

    def maildir(self, user):
        return os.path.join(self.folder, "home", user, "Maildir")

    def tls_context(self):
        """A client context that trusts the test authority alone and checks
        the server's name."""
        return ssl.create_default_context(cafile=self.ca)

    def wrap(self, sock):
        """sock, after the server has agreed to STARTTLS (STLS), as a TLS
        socket; the handshake is done and the certificate checked."""
        return self.tls_context().wrap_socket(sock, server_hostname=HOST)


@contextlib.contextmanager
def mail_servers(name, users):
    """Starts the fixture with the users ("user:password") in a fresh folder
    under /tmp (short: Dovecot's socket paths) and stops it by pid when the
    block ends, removing every folder it made."""
    work = tempfile.mkdtemp(prefix="tv", dir="/tmp")
    os.chmod(work, 0o755)
    servers = os.path.join(work, "srv")
    os.mkdir(servers, 0o755)
    # In memory: mbox and Maildir writers sync after every message, which on
    # a disk here costs from 0.05 to 3 ms and would time the disk.
    output = tempfile.mkdtemp(prefix="tv", dir="/dev/shm" if os.path.isdir("/dev/shm") else work)
    started = False
    try:
        ports = free_ports(len(PORT_NAMES))
        log = os.path.join(work, "fixture.log")
        started = True
        with open(log, "wb") as f:
            status = subprocess.run([FIXTURE, "start", servers] + [str(p) for p in ports] + list(users),
                                    stdout=f, stderr=subprocess.STDOUT).returncode
        if status != 0:
            with open(log) as f:
                sys.stderr.write(f.read())
            raise SystemExit(f"{name}: the mail servers did not start")
        yield MailServers(servers, ports, output)
    finally:
        if started:
            subprocess.run([FIXTURE, "stop", servers])
        shutil.rmtree(output, ignore_errors=True)
        shutil.rmtree(work)


def run_peer(argv):
    """One run of a peer tool with no input: (seconds, peak KiB); a failed
    run ends the benchmark, naming the tool and its exit status."""
    try:
        return run(argv, "/dev/null")
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"{argv[0]} failed (exit {e.returncode})")


def best_and_peak(results):
    """The fastest time and the largest peak of (seconds, KiB) runs."""
    return min(r[0] for r in results), max(r[1] for r in results)


def timed_tavrin(tavrin, mode, port, user, password, n, output, ca, times):
    """Best time and largest peak of the runs of tavrin (mode: options such
    as ["-imap"]), each into an empty output file and folder, trusting the
    authority ca (SSL_CERT_FILE); None and what went wrong when a run fails,
    says anything on standard error (such as a warning that the server's
    certificate is not trusted) or does not store one attachment for each
    of the n messages."""
    out = os.path.join(output, f"tavrin-{user}.txt")
    extracted = os.path.join(output, f"tavrin-{user}-extract")
    said_path = os.path.join(output, f"tavrin-{user}.err")
    argv = [tavrin] + list(mode) + ["-host:" + HOST, f"-port:{port}", f"-user:{user}", f"-pass:{password}",
                                    "-file:" + out, "-extract:" + extracted, "-q", "-tmo:60"]
    results = []
    for _ in range(times):
        fresh(extracted)
        if os.path.exists(out):
            os.remove(out)
        try:
            results.append(run(argv, "/dev/null", stderr_path=said_path, env={"SSL_CERT_FILE": ca}))
            failure = ""
        except subprocess.CalledProcessError as e:
            failure = f"exit {e.returncode}"
        with open(said_path, errors="replace") as f:
            said = " | ".join(line.strip() for line in f if line.strip())
        if failure or said:
            return None, (failure or "it said") + (f": {said}" if said else "")
        got = stored_files(extracted)
        if got != n:
            return None, f"{got} attachments stored for {n} messages"
    return best_and_peak(results), ""


def judge_alternating(tavrin, mode, port, password, counts, servers, pairs, peer, peer_once, goal_ratio,
                       goal_peak_kib, ceiling=None):
    """Times tavrin on the mailbox of u (of the MailServers servers) against
    the peer tool, one run of
    each in turn (tavrin, peer, tavrin, peer ...) for pairs pairs (peer_once
    gives (seconds, peak KiB) of one peer run), then tavrin once on the
    mailbox of s (counts: their sizes, the second a tenth of the first).
    Prints both rates (from the median times), the median of the pair
    ratios and each pair's, the peaks and the goals: at least goal_ratio
    times the peer's rate, peak under goal_peak_kib on both mailboxes.

    With ceiling (what it names, a function giving the seconds of one of
    its runs, the share), that run follows each peer run too, and tavrin's
    rate must be at least that share of its rate: the median of each
    round's ratio, so that the machine's slower and faster spells weigh on
    both alike. Gives True when a run failed or a goal does not hold."""
    count, small_count = counts
    ceiling_times = []

    def ours_once():
        result, why = timed_tavrin(tavrin, mode, port, "u", password, count, servers.output, servers.ca, 1)
        if result is None:
            raise SystemExit(f"tavrin: FAILED, {why} (mailbox of {count})")
        return result

    def theirs_once():
        result = peer_once()
        if ceiling:
            ceiling_times.append(ceiling[1]())
        return result

    got = alternate(pairs, ours_once, theirs_once)
    print(f"{peer + ':':8}{count / got['theirs']:7.0f} msg/s {got['theirs_peak']:7d} KiB peak (median of {pairs})")
    print(f"tavrin: {count / got['ours']:7.0f} msg/s {got['ours_peak']:7d} KiB peak | ratio {got['ratio']:.2f} "
          f"(median of the pairs: " + " ".join(f"{r:.2f}" for r in got["ratios"]) + ")")
    small, why = timed_tavrin(tavrin, mode, port, "s", password, small_count, servers.output, servers.ca, 1)
    if small is None:
        print(f"tavrin: FAILED, {why} (mailbox of {small_count})")
        return True
    print(f"tavrin peak: {got['ours_peak']} KiB for {count} messages, {small[1]} KiB for {small_count} "
          f"(grows by {got['ours_peak'] - small[1]} KiB)")
    fast = got["ratio"] >= goal_ratio
    lean = max(got["ours_peak"], small[1]) < goal_peak_kib
    near = True
    said = ""
    if ceiling:
        what, _, share = ceiling
        shares = [c / o for c, o in zip(ceiling_times, got["ours_times"])]
        of_ceiling = median(shares)
        print(f"{what}: {count / median(ceiling_times):7.0f} msg/s (median of {pairs}, one after each {peer} run; "
              f"fastest {count / min(ceiling_times):.0f}) | tavrin's share {of_ceiling:.2f} "
              f"(median of the rounds: " + " ".join(f"{r:.2f}" for r in shares) + ")")
        # What the peer's rate makes of goal_ratio: above 1, no client can
        # reach it, the server not delivering that fast.
        peer_share = median([c / t for c, t in zip(ceiling_times, got["theirs_times"])])
        print(f"{peer} reaches {peer_share:.2f} of it (median of the rounds): {goal_ratio:g}x {peer} is "
              f"{goal_ratio * peer_share:.2f} of what the server delivers")
        near = of_ceiling >= share
        said = f"; at least {share:g} of {what} ({of_ceiling:.2f}): {'yes' if near else 'NO'}"
    print(f"goals: at least {goal_ratio:g}x {peer}'s messages per second: {'yes' if fast else 'NO'}; "
          f"peak under {goal_peak_kib} KiB: {'yes' if lean else 'NO'}{said}")
    return not (fast and lean and near)
