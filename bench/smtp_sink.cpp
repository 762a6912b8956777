// A fast SMTP sink for throughput benchmarks: it accepts every command, and
// in DATA reads large blocks, only looking for the end-of-data line.
// Replies are gathered while more commands are already in hand and sent
// when the sink would wait for the client (as a server that offers
// PIPELINING answers), so a reply batch is one round trip.
// Usage: smtp_sink PORT [-nopipelining] [-delay:MS] [-tally:FILE]
//   -nopipelining  EHLO does not offer PIPELINING
//   -delay:MS      each batch of replies waits MS milliseconds first: a
//                  network's round trip, on loopback
//   -tally:FILE    after each connection FILE holds what was accepted so far:
//                  "messages N recipients N signed N" (signed: the data
//                  begins with a DKIM-Signature line)
// Serves connections one after another until killed.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool offer_pipelining = true;
long delay_ms = 0;
const char* tally_path = nullptr;

struct Tally {
    long messages = 0, recipients = 0, signed_ = 0;
    void write() const
    {
        if (!tally_path) return;
        if (FILE* f = std::fopen(tally_path, "w")) {
            std::fprintf(f, "messages %ld recipients %ld signed %ld\n", messages, recipients, signed_);
            std::fclose(f);
        }
    }
} tally;

// Replies waiting to go, and whether more commands are already in hand.
struct Replies {
    int s;
    std::string out;
    void add(const char* text) { out += text; }
    void send_now()
    {
        if (out.empty()) return;
        if (delay_ms > 0) {
            timespec t{delay_ms / 1000, (delay_ms % 1000) * 1000000L};
            nanosleep(&t, nullptr);
        }
        send(s, out.data(), out.size(), MSG_NOSIGNAL);
        out.clear();
    }
};

bool line_in_hand(const std::string& pending) { return pending.find('\n') != std::string::npos; }

// Reads a command line; false when the peer is gone. Replies gathered so
// far go out before the sink waits for more.
bool read_command(int s, std::string& pending, std::string& line, Replies& replies)
{
    char buf[4096];
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            return true;
        }
        replies.send_now();
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// Skips message data up to "\r\n.\r\n"; what follows stays in pending.
// is_signed tells whether the data begins with a DKIM-Signature line.
bool skip_data(int s, std::string& pending, bool& is_signed)
{
    static char block[1 << 20];
    static const std::string signature = "\r\nDKIM-Signature:";
    std::string tail = "\r\n" + pending;  // the data begins at a line start
    pending.clear();
    bool looked = false;
    for (;;) {
        if (!looked && tail.size() >= signature.size()) {
            looked = true;
            is_signed = tail.compare(0, signature.size(), signature) == 0;
        }
        size_t end = tail.find("\r\n.\r\n");
        if (end != std::string::npos) {
            pending = tail.substr(end + 5);
            return true;
        }
        if (looked) tail.erase(0, tail.size() > 4 ? tail.size() - 4 : 0);
        ssize_t n = recv(s, block, sizeof block, 0);
        if (n <= 0) return false;
        tail.append(block, static_cast<size_t>(n));
    }
}

void serve(int s)
{
    Replies replies{s, ""};
    replies.add("220 sink ESMTP\r\n");
    std::string pending, line;
    while (read_command(s, pending, line, replies)) {
        if (line.compare(0, 4, "EHLO") == 0) {
            replies.add(offer_pipelining ? "250-sink\r\n250-8BITMIME\r\n250 PIPELINING\r\n" : "250-sink\r\n250 8BITMIME\r\n");
        } else if (line.compare(0, 4, "DATA") == 0) {
            replies.add("354 go on\r\n");
            replies.send_now();
            bool is_signed = false;
            if (!skip_data(s, pending, is_signed)) return;
            ++tally.messages;
            tally.signed_ += is_signed;
            replies.add("250 ok\r\n");
        } else if (line.compare(0, 4, "QUIT") == 0) {
            replies.add("221 bye\r\n");
            replies.send_now();
            return;
        } else {
            if (line.compare(0, 4, "RCPT") == 0) ++tally.recipients;
            replies.add("250 ok\r\n");
        }
        if (!line_in_hand(pending)) replies.send_now();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-nopipelining") == 0) offer_pipelining = false;
        else if (std::strncmp(argv[i], "-delay:", 7) == 0) delay_ms = std::atol(argv[i] + 7);
        else if (std::strncmp(argv[i], "-tally:", 7) == 0) tally_path = argv[i] + 7;
        else return 2;
    }
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 8) != 0) return 1;
    for (;;) {
        int s = accept(l, nullptr, nullptr);
        if (s < 0) continue;
        serve(s);
        close(s);
        tally.write();
    }
}
