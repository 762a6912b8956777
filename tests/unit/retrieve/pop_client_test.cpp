// The POP3 reader and the receive driver against scripted peers, for what a
// real server does not do on demand: refused CAPA, STLS and APOP, odd LIST
// answers, connections that drop in the middle of a message, and a hostile
// peer. Every command a peer gets is kept, so a test can say which DELE
// lines were sent and which were not.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "../../support/loopback_peer.h"
#include "../../support/tls_peer.h"
#include "base/text_stream.h"
#include "net/ssl_sock.h"
#include "retrieve/read_mail.h"

namespace {

// The longest a peer waits for the client; a client that misbehaves fails
// its test instead of hanging it.
constexpr int peer_bound_seconds = 20;

// Sets both the receive and the send time-out on s, so a recv or send that blocks longer than
// peer_bound_seconds returns -1 instead of waiting; read_command then returns false and
// send_endless stops. The results of setsockopt are not checked.
void bound_reads(int s)
{
    // The seconds and microseconds of the bound: 20 seconds, 0 microseconds.
    timeval tv{peer_bound_seconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One command line from the client, without its line end; false when the
// client closed (or the bound ran out).
bool read_command(int s, std::string& line)
{
    // Cleared first, so one string can be reused across calls without old text leaking into the
    // next command.
    line.clear();
    char c;
    // Reads a single byte at a time, so no byte after the '\n' is taken from the socket and the
    // next call starts exactly at the next command. The loop ends on 0 (the client closed) or -1
    // (the bound ran out).
    while (::recv(s, &c, 1, 0) == 1) {
        if (c == '\n') {
            // Only one '\r' right before the '\n' is dropped, so "STAT\r\n" gives "STAT", and a
            // bare "\n" line end is accepted too.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    // A last line without '\n' at close is not reported: the caller sees false and stops.
    return false;
}

// Sends pieces from next() until a send fails (the client has gone) or
// most bytes were sent: an endless answer for a reader that must stop.
void send_endless(int s, const std::function<std::string()>& next, size_t most = size_t(256) << 20)
{
    // sent counts the bytes the kernel took; the default limit is 256 << 20, that is 268435456
    // bytes, which keeps a client that never stops reading from tying up the peer forever.
    for (size_t sent = 0; sent < most;) {
        std::string piece = next();
        // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising SIGPIPE
        // and killing the test process.
        ssize_t n = ::send(s, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// A POP3 server on 127.0.0.1 that answers each command line with what
// answer(command) gives, then goes on, closes, or holds the connection
// (reads on without answering until the client closes).
class ScriptedPop {
public:
    // After an answer the peer keeps serving (go_on), returns from serve (close), or keeps reading
    // and recording commands without answering (hold).
    enum class Then { go_on, close, hold };
    // The text is sent as it stands, with its own line ends; an empty text sends nothing, so a
    // peer can drop a command without a reply.
    struct Answer {
        std::string text;
        Then then = Then::go_on;
    };
    using Answers = std::function<Answer(const std::string& command)>;

    // The LoopbackPeer runs serve on the accepted connection; the lambda keeps copies of answers
    // and greeting, so they outlive the constructor's arguments.
    explicit ScriptedPop(Answers answers, std::string greeting = "+OK ready\r\n")
        : peer_(new LoopbackPeer([this, answers, greeting](int s) { serve(s, answers, greeting); }))
    {
    }
    // The port as text, ready for open_connection and for the program's -port: argument.
    std::string port() const { return peer_->port(); }
    // What the peer got, once it has ended (the client has closed).
    const std::vector<std::string>& commands()
    {
        // Destroying the LoopbackPeer ends its thread, so commands_ is complete and no longer
        // being written when it is read. A second call finds peer_ already empty; reset does
        // nothing and the same list comes back.
        peer_.reset();
        return commands_;
    }

private:
    // The greeting goes out first, then each command is answered in turn until the client closes,
    // the bound runs out, or an answer says close.
    void serve(int s, const Answers& answers, const std::string& greeting)
    {
        bound_reads(s);
        LoopbackPeer::send_text(s, greeting);
        std::string line;
        while (read_command(s, line)) {
            // Recorded before it is answered, so even the command that makes the peer close or
            // hold shows up in commands().
            commands_.push_back(line);
            Answer a = answers(line);
            LoopbackPeer::send_text(s, a.text);
            // Returning ends serve, so nothing the client sends afterwards is recorded.
            if (a.then == Then::close) return;
            // Hold keeps recording what the client sends but never answers, until the client
            // closes or the 20-second bound runs out; this lets a client time out while the peer
            // still sees its commands.
            if (a.then == Then::hold) {
                while (read_command(s, line)) commands_.push_back(line);
                return;
            }
        }
    }

    // Written only by serve on the peer's thread, and read through commands() once that thread has
    // ended.
    std::vector<std::string> commands_;
    std::unique_ptr<LoopbackPeer> peer_;  // last: its thread ends before commands_ goes
};

using Answer = ScriptedPop::Answer;
using Then = ScriptedPop::Then;

// With position 0, rfind can only match at index 0, so this is a prefix test; an empty prefix
// always matches.
bool starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Builds a message with a fixed To and Date, the given From and Subject, a blank line, and then
// the body; every header line ends in CRLF.
std::string message(const std::string& subject, const std::string& body,
                    const std::string& from = "Ann <ann@test.example>")
{
    return "From: " + from + "\r\nTo: joe@test.example\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + body;
}

// The message as RETR sends it: leading dots doubled, the "." line after.
std::string transfer(const std::string& m)
{
    // Walks the text line by line, each line kept with its '\n'. A line that starts with '.' gets
    // one more, so ".starts with a dot\r\n" goes out as "..starts with a dot\r\n". The texts used
    // here end in CRLF, so the closing "." stands on a line of its own.
    std::string out;
    size_t at = 0;
    while (at < m.size()) {
        size_t end = m.find('\n', at);
        end = end == std::string::npos ? m.size() : end + 1;
        if (m[at] == '.') out += '.';
        out.append(m, at, end - at);
        at = end;
    }
    return out + ".\r\n";
}

// The header and the first k body lines, as TOP n k sends them.
std::string top_of(const std::string& m, int k)
{
    // The header ends at the first blank line, which is kept; with no blank line the whole text
    // counts as header.
    size_t end = m.find("\r\n\r\n");
    end = end == std::string::npos ? m.size() : end + 4;
    // Adds up to k body lines, stopping early at the end of the text. For first_text with k = 1
    // the result ends after "Line one of the first.\r\n", so "last line" is left out.
    for (int i = 0; i < k && end < m.size(); ++i) {
        size_t next = m.find("\r\n", end);
        end = next == std::string::npos ? m.size() : next + 2;
    }
    return m.substr(0, end);
}

// What a plain server with these messages answers. CAPA is not known to it.
Answer mailbox(const std::vector<std::string>& messages, const std::string& c)
{
    // The sum of all message sizes, as STAT reports it.
    size_t total = 0;
    for (const std::string& m : messages) total += m.size();
    int n = 0, k = 0;
    // "%*s" skips the command word; "RETR 2" gives n = 2, and "TOP 1 1" gives n = 1 and k = 1. A
    // bare "STAT" converts nothing, so numbered is false.
    bool numbered = std::sscanf(c.c_str(), "%*s %d %d", &n, &k) >= 1;
    // Message numbers run from 1 to the count; message n is stored at index n - 1.
    bool valid = numbered && n >= 1 && n <= static_cast<int>(messages.size());
    if (c == "STAT") return {"+OK " + std::to_string(messages.size()) + " " + std::to_string(total) + "\r\n"};
    if (c == "LIST") {
        std::string list = "+OK scan listing follows\r\n";
        for (size_t i = 0; i < messages.size(); ++i)
            list += std::to_string(i + 1) + " " + std::to_string(messages[i].size()) + "\r\n";
        return {list + ".\r\n"};
    }
    // Numbers outside the mailbox get "-ERR" the way a real server answers them, instead of
    // indexing out of range.
    if (starts(c, "RETR ")) return {valid ? "+OK\r\n" + transfer(messages[n - 1]) : "-ERR no such message\r\n"};
    if (starts(c, "TOP ")) return {valid ? "+OK\r\n" + transfer(top_of(messages[n - 1], k)) : "-ERR no such message\r\n"};
    if (starts(c, "DELE ")) return {valid ? "+OK deleted\r\n" : "-ERR no such message\r\n"};
    if (c == "QUIT") return {"+OK bye\r\n", Then::close};
    // A plain mailbox refuses CAPA; tests that need capabilities answer CAPA themselves before
    // falling back to mailbox.
    if (c == "CAPA") return {"-ERR unknown command\r\n"};
    // Everything else, including USER, PASS and APOP, gets "+OK", so logging in always succeeds
    // here.
    return {"+OK\r\n"};
}

// The messages are copied into the lambda, so the answers stay valid for as long as the peer runs.
ScriptedPop::Answers serving(std::vector<std::string> messages)
{
    return [messages](const std::string& c) { return mailbox(messages, c); };
}

size_t count_of(const std::vector<std::string>& v, const std::string& prefix)
{
    size_t n = 0;
    // The bool result adds 0 or 1.
    for (const std::string& s : v) n += starts(s, prefix.c_str());
    return n;
}

// Matches on "DELE" without a space, so a malformed DELE line would be listed as well.
std::vector<std::string> deletions(const std::vector<std::string>& commands)
{
    std::vector<std::string> out;
    for (const std::string& c : commands)
        if (starts(c, "DELE")) out.push_back(c);
    return out;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    // Used only in failure messages; every element is followed by " | ", the last one included.
    for (const std::string& s : v) out += s + " | ";
    return out;
}

// The lower-case MD5 hex of text, by OpenSSL (not by our own digests).
std::string md5_hex(const std::string& text)
{
    // EVP_MAX_MD_SIZE bytes is room enough for any digest; for MD5 the length comes back as 16,
    // which gives 32 hex characters. If EVP_Digest fails, length stays 0 and the result is empty.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Two hex digits and the terminating NUL that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A reader for a peer on 127.0.0.1, with a bound on every wait.
int open_reader(PopClient& c, const std::string& port, int starttls = 0)
{
    // A 10-second time-out on every wait, so a peer that stalls makes the test fail instead of
    // hang. The result is open_connection's: tests treat a value above 0 as connected and -1 as
    // refused.
    c.timeout = 10;
    c.use_starttls = starttls;
    return c.open_connection("127.0.0.1", port.c_str(), nullptr, 0);
}

// Runs the program through the shell with the credentials joe and secret and stdin taken from
// input (/dev/null by default, so a prompt reads nothing). args is appended unquoted, so callers
// quote anything the shell must keep as one word.
CommandResult tavrin(const std::string& port, const std::string& args, const std::string& input = "/dev/null")
{
    return run_command_line(std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" + port +
                            " -user:joe -pass:secret -tmo:10 " + args + " < " + input);
}

// Runs of the program keep their files in a folder of their own.
class PopRun : public testing::Test {
protected:
    // Creates a fresh folder for each test, so output files and extracted parts never collide
    // between tests.
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char t[] = "/tmp/tavrin-pop-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    // The template holds no spaces and mkdtemp only fills in the XXXXXX, so dir needs no quoting
    // for the shell.
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

// The body's second line starts with '.', so every test that uses it also checks that dots are
// doubled on the way out and removed on the way in.
const std::string first_text = message("first one", "Line one of the first.\r\n.starts with a dot\r\nlast line\r\n");
const std::string second_text = message("second one", "The second body.\r\n");
const std::string third_text = message("third one", "The third body.\r\n");

// A multipart message with a plain text part and one base64 part named data.bin;
// ExtractWithRmStoresThePartsBeforeDeleting compares the stored file with the bytes it expects.
std::string with_attachment()
{
    return "From: ann@test.example\r\nTo: joe@test.example\r\nSubject: with a part\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
           "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "AAECAwQF\r\n--b1--\r\n";
}

}  // namespace

// ---- CAPA and STLS ----

// "-tls" with a server that offers no STLS (its CAPA refused, or without
// STLS): the connection ends before the credentials, which never go out in
// clear text.
TEST(PopClient, CapaWithoutStlsSendsNoCredentials)
{
    // Two ways the server can fail to offer STLS. In the second, the list holds "X-STLS", which
    // the test expects not to count as STLS.
    struct Case {
        const char* name;
        std::string capa;  // the answer to CAPA
    } cases[] = {
        {"refused", "-ERR unknown command\r\n"},
        {"no STLS", "+OK capability list follows\r\nUSER\r\nTOP\r\nX-STLS\r\n.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear_report();
        ScriptedPop peer([&k](const std::string& c) {
            // Only CAPA is answered specially; every other command gets the plain mailbox's
            // answer.
            return c == "CAPA" ? Answer{k.capa} : mailbox({first_text}, c);
        });
        {
            // The client lives in its own scope, so it is destroyed and its connection closed
            // before peer.commands() waits for the peer to end.
            PopClient c;
            // With -tls asked for (starttls = 1) and no STLS offered, the open fails with -1,
            // stls_offered stays 0, and a later login attempt also fails.
            EXPECT_EQ(open_reader(c, peer.port(), 1), -1);
            EXPECT_EQ(c.stls_offered, 0);
            EXPECT_LT(c.login("joe", "secret"), 0);
            // Position 0 means the message opens the error stream; clear_report empties that
            // stream before each case, so the first case's text cannot satisfy the second.
            EXPECT_EQ(error_stream.contents().find("TLS was asked for but the server does not offer it\r\n"), 0u)
                << error_stream.contents();
        }
        // CAPA is the only command sent: no STLS, no USER or PASS, not even QUIT.
        EXPECT_EQ(peer.commands(), std::vector<std::string>{"CAPA"});
    }
}

TEST_F(PopRun, RefusedCapaWithTlsFailsWithoutCredentials)
{
    ScriptedPop peer(serving({first_text}));
    // The plain mailbox refuses CAPA, so the program run with -tls must exit with status 1 before
    // it sends any credentials.
    CommandResult r = tavrin(peer.port(), "-tls");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("TLS was asked for but the server does not offer it\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "USER joe"), 0u);
    EXPECT_EQ(count_of(peer.commands(), "PASS secret"), 0u);
}

// STLS offered: it is sent, TLS starts, the capabilities are asked again,
// and the credentials go only inside TLS.
TEST(PopClient, StlsStartsTlsBeforeTheCredentials)
{
    release_tls_context();
    std::vector<std::string> clear, inside;
    // The last lambda handles the part before TLS: it answers CAPA with a list that includes STLS,
    // acknowledges the next command, and returns whether that command was STLS. The first lambda
    // then serves the session inside TLS.
    TlsPeer peer(
        [&inside](TlsPeer::Session& s) {
            // Reads until read_line gives an empty line, which ends the session. find_last_not_of
            // strips the line end: "QUIT\r\n" gives index 3, so 4 characters are kept.
            for (std::string line = s.read_line(); !line.empty(); line = s.read_line()) {
                inside.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
                const std::string& c = inside.back();
                // Inside TLS the capabilities list only USER, so the client has no STLS to ask for
                // a second time.
                if (c == "CAPA") s.write("+OK\r\nUSER\r\n.\r\n");
                else if (c == "STAT") s.write("+OK 0 0\r\n");
                else if (c == "QUIT") return (void)s.write("+OK bye\r\n");
                else s.write("+OK\r\n");
            }
        },
        0, "+OK ready\r\n",
        [&clear](int s) {
            bound_reads(s);
            std::string line;
            if (!read_command(s, line)) return false;
            clear.push_back(line);
            // The list offers SASL PLAIN next to STLS; the client has to pick STLS.
            LoopbackPeer::send_text(s, "+OK\r\nSASL PLAIN\r\nSTLS\r\n.\r\n");
            if (!read_command(s, line)) return false;
            clear.push_back(line);
            LoopbackPeer::send_text(s, "+OK begin TLS\r\n");
            return line == "STLS";
        });
    {
        PopClient c;
        // A connection upgraded to TLS leaves c.ssl set.
        ASSERT_GT(open_reader(c, peer.port(), 1), 0) << error_stream.contents();
        EXPECT_NE(c.ssl, nullptr);
        EXPECT_GT(c.login("joe", "secret"), 0) << c.reply;
    }
    // join waits for the peer's thread, so clear and inside are complete before they are compared.
    peer.join();
    EXPECT_TRUE(peer.handshake_done());
    EXPECT_EQ(clear, (std::vector<std::string>{"CAPA", "STLS"}));
    // The credentials appear only in the lines read inside TLS, and CAPA is asked again there,
    // after the handshake.
    EXPECT_EQ(inside, (std::vector<std::string>{"CAPA", "USER joe", "PASS secret", "STAT", "QUIT"}));
    release_tls_context();
}

// A refused STLS, and one whose "+OK" comes with lines that would be read
// as if they had come through TLS: no connection, no credentials.
TEST_F(PopRun, StlsThatDoesNotStartTlsFailsTheConnection)
{
    // In the second case "+OK begin TLS" arrives in the same write as a further reply. Those bytes
    // come before any handshake, and the test expects the client to give up on the connection
    // instead of reading them as if they had come through TLS.
    for (const char* stls : {"-ERR not now\r\n", "+OK begin TLS\r\n+OK 1 100\r\n"}) {
        SCOPED_TRACE(stls);
        ScriptedPop peer([stls](const std::string& c) {
            if (c == "CAPA") return Answer{"+OK\r\nSTLS\r\n.\r\n"};
            if (c == "STLS") return Answer{stls};
            return mailbox({first_text}, c);
        });
        CommandResult r = tavrin(peer.port(), "-tls");
        EXPECT_EQ(r.status, 1);
        // The failure is reported with the host and port the program tried.
        EXPECT_NE(r.err.find("Could not connect to: 127.0.0.1:" + peer.port()), std::string::npos) << r.err;
        const std::vector<std::string>& got = peer.commands();
        EXPECT_EQ(count_of(got, "STLS"), 1u);
        EXPECT_EQ(count_of(got, "USER"), 0u);
        EXPECT_EQ(count_of(got, "PASS"), 0u);
    }
}

// ---- APOP ----

TEST(PopClient, ApopDigestAndItsFallbacks)
{
    const std::string stamp = "<1896.697170952@dbc.mil>";
    // The expected APOP line: the MD5 hex of the time stamp followed by the password.
    const std::string apop = "APOP joe " + md5_hex(stamp + "tanstaaf");
    // One '<', 254 's', "@h" and '>' leave 256 characters between the brackets; the next line
    // gives 255. The 255 case still gets APOP and the 256 case falls back to USER and PASS.
    const std::string long_stamp = "<" + std::string(254, 's') + "@h>";  // 256 between the brackets
    const std::string longest = "<" + std::string(253, 's') + "@h>";    // 255
    struct Case {
        const char* name;
        std::string greeting;
        bool apop_accepted;
        std::vector<std::string> expected;
    } cases[] = {
        {"accepted", "+OK POP3 server ready " + stamp + "\r\n", true, {apop, "STAT"}},
        {"refused, then USER and PASS", "+OK ready " + stamp + "\r\n", false,
         {apop, "USER joe", "PASS tanstaaf", "STAT"}},
        {"no time stamp", "+OK ready\r\n", true, {"USER joe", "PASS tanstaaf", "STAT"}},
        {"'<' without '>'", "+OK ready <1896.697170952@dbc.mil\r\n", true, {"USER joe", "PASS tanstaaf", "STAT"}},
        {"empty brackets", "+OK ready <>\r\n", true, {"USER joe", "PASS tanstaaf", "STAT"}},
        {"255 characters", "+OK " + longest + "\r\n", true, {"APOP joe " + md5_hex(longest + "tanstaaf"), "STAT"}},
        {"256 characters", "+OK " + long_stamp + "\r\n", true, {"USER joe", "PASS tanstaaf", "STAT"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Copied, so the lambda holds a plain bool by value.
        bool accepted = k.apop_accepted;
        ScriptedPop peer(
            [accepted](const std::string& c) {
                if (starts(c, "APOP")) return Answer{accepted ? "+OK maildrop locked\r\n" : "-ERR permission denied\r\n"};
                // STAT reports an empty mailbox, so login ends after STAT and sends no LIST.
                if (c == "STAT") return Answer{"+OK 0 0\r\n"};
                return mailbox({}, c);
            },
            k.greeting);
        {
            PopClient c;
            // Asks for APOP; it is used only when the greeting holds a usable time stamp.
            c.challenge_auth = 1;
            ASSERT_GT(open_reader(c, peer.port()), 0);
            EXPECT_GT(c.login("joe", "tanstaaf"), 0) << c.reply;
        }
        std::vector<std::string> got = peer.commands();
        ASSERT_FALSE(got.empty());
        // QUIT comes last, sent when the client is destroyed at the end of its scope; it is
        // removed so the remaining commands can be compared with the expected list.
        EXPECT_EQ(got.back(), "QUIT");
        got.pop_back();
        EXPECT_EQ(got, k.expected) << joined(got);
    }
}

TEST_F(PopRun, ApopThroughTheProgram)
{
    const std::string stamp = "<4711.1@pop.test.example>";
    // The greeting carries the time stamp the program must hash together with the -pass: value.
    ScriptedPop peer(serving({first_text}), "+OK hello " + stamp + "\r\n");
    CommandResult r = tavrin(peer.port(), "-apop");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string>& got = peer.commands();
    EXPECT_EQ(count_of(got, "APOP joe " + md5_hex(stamp + "secret")), 1u) << joined(got);
    // With APOP accepted, the password itself is never sent.
    EXPECT_EQ(count_of(got, "PASS"), 0u);
}

// ---- STAT and LIST ----

TEST(PopClient, ListSizesAsTheServerGaveThem)
{
    const std::string unlisted = message("not listed", "It is still read to its end.\r\n");
    ScriptedPop peer([&unlisted](const std::string& c) {
        // STAT says 3 messages and 1300 bytes; the LIST below does not agree with it line for
        // line.
        if (c == "STAT") return Answer{"+OK 3 1300\r\n"};
        // 2 is missing, 7 is out of range, 3 comes before 1.
        if (c == "LIST") return Answer{"+OK\r\n3 300\r\n1 100\r\n7 900\r\n.\r\n"};
        if (c == "RETR 2") return Answer{"+OK\r\n" + transfer(unlisted)};
        return mailbox({}, c);
    });
    {
        PopClient c;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        ASSERT_GT(c.login("joe", "pw"), 0);
        EXPECT_EQ(c.get_message_count(), 3);
        // 300 + 100 + 900 = 1300: the size listed for message 7, which is out of range, is added
        // as well.
        EXPECT_EQ(c.body_length, 1300u);  // the out-of-range size counts too
        EXPECT_EQ(c.message_size(1), 100);
        // A number missing from LIST has size 0, and so does one past the count (7).
        EXPECT_EQ(c.message_size(2), 0);
        EXPECT_EQ(c.message_size(3), 300);
        EXPECT_EQ(c.message_size(7), 0);
        // A size of 0 does not stop the retrieval: message 2 is asked for and read to its "."
        // line.
        ASSERT_EQ(c.retrieve(2), 1);
        EXPECT_EQ(c.last_message().subject_or_default(), "not listed");
        EXPECT_EQ(std::string(c.last_message().text()), "It is still read to its end.\r\n");
    }
    EXPECT_EQ(count_of(peer.commands(), "RETR 2"), 1u);
}

TEST_F(PopRun, SummaryCountsEveryListedSize)
{
    ScriptedPop peer([](const std::string& c) {
        if (c == "STAT") return Answer{"+OK 1 50\r\n"};
        if (c == "LIST") return Answer{"+OK\r\n1 50\r\n2 1200\r\n.\r\n"};
        return mailbox({first_text}, c);
    });
    CommandResult r = tavrin(peer.port(), "-br");
    EXPECT_EQ(r.status, 0) << r.err;
    // The message count comes from STAT (1), while the bytes are the sum of the LIST sizes: 50 +
    // 1200 = 1250, not STAT's 50.
    EXPECT_EQ(r.out.rfind("There are 1 messages waiting (1250 bytes)\r\n", 0), 0u) << r.out;
}

TEST(PopClient, EmptyMailboxSendsNoList)
{
    ScriptedPop peer(serving({}));
    {
        PopClient c;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        EXPECT_GT(c.login("joe", "pw"), 0);
        EXPECT_EQ(c.get_message_count(), 0);
        // With a count of 0, retrieving message 1 fails at once and sends nothing.
        EXPECT_EQ(c.retrieve(1), -1);
    }
    // Login sends STAT, but no LIST when the mailbox is empty.
    std::vector<std::string> expected = {"USER joe", "PASS pw", "STAT", "QUIT"};
    EXPECT_EQ(peer.commands(), expected);
}

TEST(PopClient, NumbersOutsideTheMailboxSendNothing)
{
    ScriptedPop peer(serving({first_text, second_text}));
    {
        PopClient c;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        ASSERT_GT(c.login("joe", "pw"), 0);
        // 0, -1, one past the count, and INT_MAX are all refused by the client itself; neither
        // RETR nor DELE goes out, and the connection stays open.
        for (int n : {0, -1, 3, 2147483647}) {
            EXPECT_EQ(c.retrieve(n), -1) << n;
            EXPECT_EQ(c.delete_message(n), -1) << n;
        }
        EXPECT_TRUE(c.connected());
    }
    // LIST is sent here because the count (2) is above 0.
    std::vector<std::string> expected = {"USER joe", "PASS pw", "STAT", "LIST", "QUIT"};
    EXPECT_EQ(peer.commands(), expected);
}

TEST(PopClient, TopModeAsksForTheHeaderAndOneLine)
{
    ScriptedPop peer(serving({first_text}));
    {
        PopClient c;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        ASSERT_GT(c.login("joe", "pw"), 0);
        // Mode 1 sends "TOP n 1" instead of RETR, so only the header and the first body line
        // arrive; "last line" is missing from the text.
        c.retrieve_mode = 1;
        ASSERT_EQ(c.retrieve(1), 1);
        EXPECT_EQ(c.last_message().subject_or_default(), "first one");
        EXPECT_EQ(std::string(c.last_message().text()).find("last line"), std::string::npos);
    }
    EXPECT_EQ(count_of(peer.commands(), "TOP 1 1"), 1u);
    EXPECT_EQ(count_of(peer.commands(), "RETR"), 0u);
}

TEST_F(PopRun, BriefSendsTop)
{
    ScriptedPop peer(serving({first_text, second_text}));
    CommandResult r = tavrin(peer.port(), "-br");
    EXPECT_EQ(r.status, 0) << r.err;
    // In brief mode each message gets one line, its number and subject, built from TOP's answer.
    EXPECT_NE(r.out.find("2. second one\r\n"), std::string::npos) << r.out;
    const std::vector<std::string>& got = peer.commands();
    EXPECT_EQ(count_of(got, "TOP 1 1"), 1u);
    EXPECT_EQ(count_of(got, "TOP 2 1"), 1u);
    EXPECT_EQ(count_of(got, "RETR"), 0u);
}

// ---- Retrieval that fails, and what is deleted ----

// The peer drops the connection half-way through message `drop`.
ScriptedPop::Answers dropping_at(std::vector<std::string> messages, int drop)
{
    // Only the message numbered drop is cut: "+OK" and the first half of its text are sent, with
    // no "." line, and then the peer closes. drop must lie between 1 and the number of messages.
    return [messages, drop](const std::string& c) {
        int n = 0;
        if ((starts(c, "RETR ") || starts(c, "TOP ")) && std::sscanf(c.c_str(), "%*s %d", &n) == 1 && n == drop) {
            const std::string& m = messages[static_cast<size_t>(n - 1)];
            return Answer{"+OK\r\n" + m.substr(0, m.size() / 2), Then::close};
        }
        return mailbox(messages, c);
    };
}

TEST_F(PopRun, ADropDuringTheFirstMessageDeletesNothing)
{
    // Three runs: no deletion at all, -rm with an output file, and -rm with a pattern. Each must
    // fail with status 1 and send no DELE.
    for (const char* extra : {"", " -rm -file:", " -rm -pat:*"}) {
        SCOPED_TRACE(extra);
        std::string args = extra;
        // The run with an output file gets a path inside the test's own folder.
        if (args == " -rm -file:") args += dir + "/out.txt";
        ScriptedPop peer(dropping_at({first_text, second_text}, 1));
        CommandResult r = tavrin(peer.port(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Could not retrieve message (1/1), error= "), std::string::npos) << r.err;
        EXPECT_TRUE(deletions(peer.commands()).empty()) << joined(peer.commands());
    }
}

// Message 1 is written out and deleted, message 2 is cut off partway, and message 3 is never
// reached.
TEST_F(PopRun, ADropDuringALaterMessageKeepsWhatWasHandled)
{
    std::string out = dir + "/out.txt";
    ScriptedPop peer(dropping_at({first_text, second_text, third_text}, 2));
    CommandResult r = tavrin(peer.port(), "-rm -file:" + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not retrieve message (2/2)"), std::string::npos) << r.err;
    // Only the message that was fully handled is deleted; the one that failed, and the one after
    // it, stay on the server.
    EXPECT_EQ(deletions(peer.commands()), std::vector<std::string>{"DELE 1"});
    std::string file = slurp(out);
    // The file holds message 1 with LF line ends, and its doubled dot is back to a single one.
    EXPECT_NE(file.find("Line one of the first.\n.starts with a dot\nlast line\n"), std::string::npos) << file;
    // Nothing of the cut-off second message reaches the file.
    EXPECT_EQ(file.find("second"), std::string::npos);
}

// A message without its "." line, from a peer that then says nothing: the
// read ends at the time-out as a failure.
TEST_F(PopRun, AMessageThatNeverEndsTimesOut)
{
    ScriptedPop peer([](const std::string& c) {
        if (starts(c, "RETR ") || starts(c, "TOP "))
            return Answer{"+OK\r\n" + message("endless", "no end line\r\n"), Then::hold};
        return mailbox({first_text}, c);
    });
    // -tmo:2 makes the program's wait about 2 seconds; "timeout 60" is there only to end a run
    // that hangs.
    CommandResult r = run_command_line("timeout 60 " + std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" +
                                       peer.port() + " -user:joe -pass:secret -tmo:2 -rm -file:" + dir +
                                       "/out.txt < /dev/null");
    EXPECT_EQ(r.status, 1) << r.err;  // 124 is the outer time-out: the read hung
    EXPECT_NE(r.err.find("Could not retrieve message (1/1)"), std::string::npos) << r.err;
    EXPECT_TRUE(deletions(peer.commands()).empty());
}

TEST_F(PopRun, RmWithAPatternDeletesTheMatchingMessages)
{
    // The pattern below is expected to select "Match me" and "match as well", whatever their case,
    // and neither "keep" message.
    ScriptedPop peer(serving({message("keep me", "a\r\n"), message("Match me", "b\r\n"), message("keep too", "c\r\n"),
                              message("match as well", "d\r\n")}));
    CommandResult r = tavrin(peer.port(), "-rm -pat:match*");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string>& got = peer.commands();
    EXPECT_EQ(deletions(got), (std::vector<std::string>{"DELE 2", "DELE 4"})) << joined(got);
    EXPECT_EQ(got.back(), "QUIT");
}

TEST_F(PopRun, RmAloneDeletesEveryMessage)
{
    ScriptedPop peer(serving({first_text, second_text, third_text}));
    // -rm without output, pattern or command deletes every message without retrieving any.
    CommandResult r = tavrin(peer.port(), "-rm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Deleted message # 1\r\nDeleted message # 2\r\nDeleted message # 3\r\n");
    const std::vector<std::string>& got = peer.commands();
    EXPECT_EQ(deletions(got), (std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3"}));
    EXPECT_EQ(count_of(got, "RETR"), 0u);
    EXPECT_EQ(got.back(), "QUIT");
}

// A connection that goes during the bulk deletion takes no more, and none
// of the deletions will be carried out: the run stops there and fails
// (with a count of 2147483647 it would otherwise report them for hours).
TEST_F(PopRun, BulkDeletionStopsWhenTheConnectionGoes)
{
    // The count is 5 or INT_MAX; LIST is empty, and the third DELE gets no reply and a closed
    // connection.
    for (const char* count : {"5", "2147483647"}) {
        SCOPED_TRACE(count);
        ScriptedPop peer([count](const std::string& c) {
            if (c == "STAT") return Answer{std::string("+OK ") + count + " 0\r\n"};
            if (c == "LIST") return Answer{"+OK\r\n.\r\n"};
            // An empty text with close drops the connection without answering DELE 3.
            if (starts(c, "DELE")) return c == "DELE 3" ? Answer{"", Then::close} : Answer{"+OK\r\n"};
            return mailbox({}, c);
        });
        std::string out = dir + "/out.txt";
        // The file limit and the time-out bound a run that would not stop.
        CommandResult r = run_command_line("(ulimit -f 1024; timeout 60 " + std::string(TAVRIN_BINARY) +
                                           " -host:127.0.0.1 -port:" + peer.port() +
                                           " -user:joe -pass:secret -tmo:10 -rm < /dev/null > " + out + ")");
        // The run must stop right after the failed deletion with status 1, no matter how large
        // STAT's count is.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Could not delete message, error= -1"), std::string::npos) << r.err;
        std::string shown = slurp(out);
        // Up to 100 characters are compared against 63 expected ones, so any fourth "Deleted" line
        // would make this check fail.
        EXPECT_EQ(shown.substr(0, 100), "Deleted message # 1\r\nDeleted message # 2\r\nDeleted message # 3\r\n");
        EXPECT_EQ(deletions(peer.commands()), (std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3"}));
    }
}

TEST_F(PopRun, AnOutputThatCannotBeWrittenDeletesNothing)
{
    // /dev/full fails every write and a path in a missing folder fails to open; in both cases the
    // output cannot be written, so nothing is deleted.
    struct Case {
        std::string file;
        const char* error;
    } cases[] = {
        {"/dev/full", "Could not write output file: '/dev/full'"},
        {dir + "/missing/out.txt", "Could not open output file: '"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        ScriptedPop peer(serving({first_text, second_text}));
        CommandResult r = tavrin(peer.port(), "-rm -file:" + k.file);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
        EXPECT_TRUE(deletions(peer.commands()).empty()) << joined(peer.commands());
    }
}

// The message with a part that cannot be stored stays; the one without a
// part is handled and deleted.
TEST_F(PopRun, AnExtractFolderThatCannotBeWrittenKeepsTheMessage)
{
    // Message 1 has a part named data.bin that cannot be stored; message 2 has no part.
    ScriptedPop peer(serving({with_attachment(), second_text}));
    CommandResult r = tavrin(peer.port(), "-rm -extract:" + dir + "/nonexistent/dir");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not create attachment file: '" + dir + "/nonexistent/dir/data.bin'"),
              std::string::npos)
        << r.err;
    // Only message 2 is deleted, yet the run still ends with status 1 because of message 1.
    EXPECT_EQ(deletions(peer.commands()), std::vector<std::string>{"DELE 2"}) << joined(peer.commands());
}

TEST_F(PopRun, ExtractWithRmStoresThePartsBeforeDeleting)
{
    ScriptedPop peer(serving({with_attachment()}));
    CommandResult r = tavrin(peer.port(), "-rm -extract:" + dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The base64 part is decoded and stored under its own name inside the extract folder before
    // message 1 is deleted.
    EXPECT_EQ(slurp(dir + "/data.bin"), std::string("\x00\x01\x02\x03\x04\x05", 6));
    EXPECT_EQ(deletions(peer.commands()), std::vector<std::string>{"DELE 1"});
}

TEST_F(PopRun, ExecDeletesOnlyAfterTheCommandSucceeded)
{
    {
        ScriptedPop peer(serving({first_text}));
        // "exit 3;" makes the command fail with status 3, which is reported, and the message stays
        // on the server.
        CommandResult r = tavrin(peer.port(), "-rm \"-exec:exit 3;\"");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Command failed: exit 3;, exit status 3"), std::string::npos) << r.err;
        EXPECT_TRUE(deletions(peer.commands()).empty());
    }
    std::string got = dir + "/piped.txt";
    ScriptedPop peer(serving({first_text, second_text}));
    CommandResult r = tavrin(peer.port(), "-rm \"-exec:cat >> " + got + "\"");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each message's body is piped to the command in turn; the bodies keep CRLF, and the dot is
    // single again.
    EXPECT_EQ(slurp(got), "Line one of the first.\r\n.starts with a dot\r\nlast line\r\nThe second body.\r\n");
    EXPECT_EQ(deletions(peer.commands()), (std::vector<std::string>{"DELE 1", "DELE 2"}));
}

// A message whose part the PGP program could not decrypt stays on the
// server; the one it decrypted is deleted. The part named to run a command
// through a shell runs none.
TEST_F(PopRun, RmKeepsWhatPgpCouldNotDecrypt)
{
    std::string program = dir + "/pgp.sh";
    // The script is run with the arguments "+compatible IN -o OUT", as its own comment says: $2 is
    // the input and $4 the output. It exits with 2 when the input holds "garbled" and otherwise
    // writes the input's second line.
    std::ofstream(program) << "#!/bin/sh\n# +compatible IN -o OUT: OUT gets the armour's second line, unless garbled\n"
                              "grep -q garbled \"$2\" && exit 2\nsed -n 2p \"$2\" > \"$4\"\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    // Builds a message with one attachment part, named name, holding an armoured block around a
    // single line.
    auto armoured = [](const std::string& name, const std::string& line) {
        return "From: ann@test.example\r\nTo: joe@test.example\r\nSubject: sealed\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
               "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n"
               "-----BEGIN PGP MESSAGE-----\r\n" + line + "\r\n-----END PGP MESSAGE-----\r\n--b1--\r\n";
    };
    // The first part's name contains shell command-substitution syntax and fails to decrypt; the
    // second part's name begins with "-rf", so it could be read as an option.
    ScriptedPop peer(serving({armoured("$(touch PWNED).asc", "garbled"), armoured("-rf.asc", "the plain text")}));
    CommandResult r = tavrin(peer.port(), "-rm -pgp:" + program + " -extract:" + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(deletions(peer.commands()), std::vector<std::string>{"DELE 2"}) << joined(peer.commands());
    // The ".asc" ending is dropped from the stored name, and the file holds the decrypted line
    // with CRLF.
    EXPECT_EQ(slurp(dir + "/-rf"), "the plain text\r\n");
    // Neither the extract folder nor the current folder gets a file created by the first name's
    // text.
    EXPECT_FALSE(std::ifstream(dir + "/PWNED").good());
    EXPECT_FALSE(std::ifstream("PWNED").good());
}

// ---- A hostile peer ----

TEST(PopHostile, EndlessCapaOrListIsRefused)
{
    {
        // Answers CAPA with "+OK" and then capability lines that never end in ".".
        LoopbackPeer peer([](int s) {
            bound_reads(s);
            LoopbackPeer::send_text(s, "+OK ready\r\n");
            std::string line;
            if (!read_command(s, line) || line != "CAPA") return;
            LoopbackPeer::send_text(s, "+OK\r\n");
            std::string lines;
            while (lines.size() < 4096) lines += "X-CAPABILITY\r\n";
            send_endless(s, [&lines] { return lines; });
        });
        PopClient c;
        // With no end to the list, the open must fail and leave the client disconnected.
        EXPECT_LT(open_reader(c, peer.port(), 1), 1);
        EXPECT_FALSE(c.connected());
    }
    LoopbackPeer peer([](int s) {
        bound_reads(s);
        LoopbackPeer::send_text(s, "+OK ready\r\n");
        std::string line;
        // Answers every command with "+OK" (STAT with a count of 2) until LIST arrives, then sends
        // a listing that never ends.
        while (read_command(s, line) && line != "LIST")
            LoopbackPeer::send_text(s, line == "STAT" ? "+OK 2 20\r\n" : "+OK\r\n");
        LoopbackPeer::send_text(s, "+OK\r\n");
        std::string lines;
        while (lines.size() < 4096) lines += "1 10\r\n2 10\r\n";
        send_endless(s, [&lines] { return lines; });
    });
    PopClient c;
    ASSERT_GT(open_reader(c, peer.port()), 0);
    // Login includes LIST when the count is above 0, so the endless listing makes the login fail
    // and drops the connection.
    EXPECT_LT(c.login("joe", "pw"), 1);
    EXPECT_FALSE(c.connected());
}

// Numbers that do not fit are no message numbers and no sizes: they never
// stand for another message, and the total never wraps.
TEST(PopHostile, ListNumbersThatDoNotFit)
{
    ScriptedPop peer([](const std::string& c) {
        if (c == "STAT") return Answer{"+OK 2 300\r\n"};
        if (c == "LIST")
            return Answer{"+OK\r\n1 100\r\n4294967297 7000\r\n2 200\r\n-4294967294 5\r\n1 -5\r\n"
                          "2 99999999999999999999999\r\nx 9\r\n3 9223372036854775807\r\n4 9223372036854775807\r\n.\r\n"};
        return mailbox({}, c);
    });
    PopClient c;
    ASSERT_GT(open_reader(c, peer.port()), 0);
    ASSERT_GT(c.login("joe", "pw"), 0);
    EXPECT_EQ(c.get_message_count(), 2);
    // The later lines "1 -5" and "2 99999…" do not replace the sizes listed first.
    EXPECT_EQ(c.message_size(1), 100);
    EXPECT_EQ(c.message_size(2), 200);
    // 100 + 200 + INT64 max + INT64 max would overflow; the test expects the total to stop at
    // INT64 max instead of wrapping.
    EXPECT_EQ(c.body_length, 9223372036854775807u);
}

TEST(PopHostile, StatCountsThatDoNotFit)
{
    // 4294967298 is 2^32 + 2; like -5 and a count too large for 64 bits, it must give a count of
    // 0, and then no LIST is sent.
    for (const char* stat : {"+OK 4294967298 10\r\n", "+OK -5 10\r\n", "+OK 99999999999999999999 1\r\n"}) {
        SCOPED_TRACE(stat);
        ScriptedPop peer([stat](const std::string& c) { return c == "STAT" ? Answer{stat} : mailbox({}, c); });
        {
            PopClient c;
            ASSERT_GT(open_reader(c, peer.port()), 0);
            // The login result is not checked; only the count that follows it matters here.
            c.login("joe", "pw");
            EXPECT_EQ(c.get_message_count(), 0);
        }
        EXPECT_EQ(count_of(peer.commands(), "LIST"), 0u);
    }
}

long resident_kib()
{
    long pages = 0, resident = 0;
    // statm holds the total and the resident size in pages; if it cannot be read, the result is 0.
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // Pages times the page size in KiB; with 4096-byte pages, 1000 resident pages give 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A count of 2147483647 costs only what LIST sends.
TEST(PopHostile, AHugeCountCostsOnlyTheListedLines)
{
    ScriptedPop peer([](const std::string& c) {
        if (c == "STAT") return Answer{"+OK 2147483647 0\r\n"};
        // The count is INT_MAX, but only three lines are listed; number 3 is unlisted and so has
        // size 0.
        if (c == "LIST") return Answer{"+OK\r\n1 10\r\n2 20\r\n2147483647 30\r\n.\r\n"};
        if (c == "RETR 2147483647") return Answer{"+OK\r\n" + transfer(second_text)};
        return mailbox({}, c);
    });
    long before = resident_kib();
    {
        PopClient c;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        ASSERT_GT(c.login("joe", "pw"), 0);
        // 64 * 1024 KiB is 64 MiB; login must not grow the process by that much, so no table as
        // large as the count is allowed.
        EXPECT_LT(resident_kib() - before, 64 * 1024);
        EXPECT_EQ(c.get_message_count(), 2147483647);
        EXPECT_EQ(c.message_size(2), 20);
        EXPECT_EQ(c.message_size(3), 0);
        EXPECT_EQ(c.message_size(2147483647), 30);
        EXPECT_EQ(c.retrieve(2147483647), 1);
        EXPECT_EQ(c.last_message().subject_or_default(), "second one");
    }
    EXPECT_EQ(count_of(peer.commands(), "RETR 2147483647"), 1u);
}

// A reply line longer than the reply buffer is read to its end and dropped
// (up to 1 MiB of it); the next reply is the next command's.
TEST(PopHostile, LongReplyLines)
{
    struct Case {
        size_t length;
        bool in_step;
    } cases[] = {{size_t(1) << 20, true}, {(size_t(1) << 20) + 4096, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.length);
        size_t length = k.length;
        ScriptedPop peer([length](const std::string& c) {
            // A "+OK" followed by length 'u' characters answers USER; PASS is then refused.
            if (starts(c, "USER")) return Answer{"+OK " + std::string(length, 'u') + "\r\n"};
            if (starts(c, "PASS")) return Answer{"-ERR wrong password\r\n"};
            return mailbox({}, c);
        });
        PopClient c;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        EXPECT_EQ(c.login("joe", "pw"), -1);
        if (k.in_step) {
            // The reply buffer holds PASS's answer, so the long line was read to its end before
            // PASS was sent.
            EXPECT_STREQ(c.reply, "-ERR wrong password\r\n");  // the PASS reply, not the rest of the USER reply
            EXPECT_TRUE(c.connected());
        } else {
            EXPECT_FALSE(c.connected());
        }
    }
}

TEST(PopHostile, NulBytesInRepliesAndInAMessage)
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL byte; without it the string would end at "before".
    std::string body = "before\0after\r\n"s;
    ScriptedPop peer(
        [&body](const std::string& c) {
            // NUL bytes sit after the count in STAT, in LIST's first line, and, further down,
            // inside the greeting and its time stamp; the count 1 and the size 99 must still be
            // read.
            if (c == "STAT") return Answer{"+OK 1\0 99\r\n"s};
            if (c == "LIST") return Answer{"+OK\0\r\n1\0 99\r\n.\r\n"s};
            if (c == "RETR 1") return Answer{"+OK\r\n" + transfer(message("nul", body))};
            return mailbox({}, c);
        },
        "+OK \0ready <1.2@\0host>\r\n"s);
    {
        PopClient c;
        c.challenge_auth = 1;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        ASSERT_GT(c.login("joe", "pw"), 0) << c.reply;
        EXPECT_EQ(c.get_message_count(), 1);
        EXPECT_EQ(c.message_size(1), 99);
        ASSERT_EQ(c.retrieve(1), 1);
        // text_length is used because the text holds a NUL; building the string from the pointer
        // alone would stop at it.
        EXPECT_EQ(std::string(c.last_message().text(), c.last_message().text_length()), body);
    }
    const std::vector<std::string>& got = peer.commands();
    ASSERT_FALSE(got.empty());
    // APOP is still sent despite the NUL inside the time stamp; only its prefix is checked, not
    // the digest.
    EXPECT_TRUE(starts(got[0], "APOP joe ")) << got[0];
}

// A message without an end: the parse stops where the memory a message may
// take is used up and fails, saying so, however much more the peer would
// send (the bound is lowered here from its 1 GiB).
TEST(PopHostile, AnEndlessMessageIsCutOffAsAFailure)
{
    LoopbackPeer peer([](int s) {
        bound_reads(s);
        LoopbackPeer::send_text(s, "+OK ready\r\n");
        std::string line;
        // Answers STAT and LIST for a single 100-byte message, and gives "+OK" to anything else
        // until RETR arrives.
        while (read_command(s, line) && !starts(line, "RETR")) {
            if (line == "STAT") LoopbackPeer::send_text(s, "+OK 1 100\r\n");
            else if (line == "LIST") LoopbackPeer::send_text(s, "+OK\r\n1 100\r\n.\r\n");
            else LoopbackPeer::send_text(s, "+OK\r\n");
        }
        // A header with an empty body, then 1002-byte lines of 'z' with no end, sent until the
        // client stops reading.
        LoopbackPeer::send_text(s, "+OK\r\n" + message("endless", ""));
        send_endless(s, [] { return std::string(1000, 'z') + "\r\n"; });
    });
    PopClient c;
    // Lowers the memory a message may take to 1 MiB, so the test reaches the limit after about 1
    // MiB of data instead of 1 GiB.
    c.most_kept = 1 << 20;
    ASSERT_GT(open_reader(c, peer.port()), 0);
    ASSERT_GT(c.login("joe", "pw"), 0);
    // 0 marks a message that was read but failed to parse; the connection is dropped and
    // parse_error says why.
    EXPECT_EQ(c.retrieve(1), 0);
    EXPECT_FALSE(c.connected());
    EXPECT_STREQ(c.parse_error.c_str(), "the message needs more than the 1 MiB of memory a message may take (parts "
                                        "with a name are stored as they come with -extract:)");
}

// A value too long for the command buffer, or one with a line end in it, is
// never sent: not cut, and never as a command of its own.
TEST(PopHostile, CredentialsThatCannotBeSent)
{
    // 20000 characters is too long for the command buffer, the test expects.
    const std::string huge(20000, 'k');
    const std::string stamp = "<9.9@host>";
    struct Case {
        const char* name;
        int apop;
        std::string user, password;
        std::vector<std::string> expected;
    } cases[] = {
        {"long user", 0, huge, "pw", {}},
        {"long password", 0, "joe", huge, {"USER joe"}},
        {"long user with APOP", 1, huge, "pw", {}},
        {"line end in the user", 0, "joe\r\nDELE 1", "pw", {}},
        {"line end in the password", 0, "joe", "pw\r\nDELE 1", {"USER joe"}},
        {"line end in the user with APOP", 1, "joe\nDELE 1", "pw", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPop peer(serving({first_text}), "+OK ready " + stamp + "\r\n");
        {
            PopClient c;
            c.challenge_auth = k.apop;
            ASSERT_GT(open_reader(c, peer.port()), 0);
            EXPECT_LT(c.login(k.user.c_str(), k.password.c_str()), 1);
            // A value that is refused leaves the connection open, so the client still sends QUIT.
            EXPECT_TRUE(c.connected());
        }
        std::vector<std::string> got = peer.commands();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "QUIT");
        got.pop_back();
        EXPECT_EQ(got, k.expected) << joined(got);
    }
    // A long password with APOP is not sent at all: its digest is.
    ScriptedPop peer(serving({}), "+OK ready " + stamp + "\r\n");
    {
        PopClient c;
        c.challenge_auth = 1;
        ASSERT_GT(open_reader(c, peer.port()), 0);
        // The 20000-character password is hashed together with the stamp, and the 32-hex-digit
        // digest fits, so login succeeds.
        EXPECT_GT(c.login("joe", huge.c_str()), 0);
    }
    EXPECT_EQ(peer.commands().front(), "APOP joe " + md5_hex(stamp + huge));
}

TEST_F(PopRun, CredentialsThatCannotBeSentFailTheLogin)
{
    {
        ScriptedPop peer(serving({first_text}));
        // printf inside $(...) adds CR LF and "DELE 1" to the user name, and the double quotes
        // keep it one argument; it must fail the login and never produce a DELE.
        CommandResult r = tavrin(peer.port(), "-rm \"-user:joe$(printf '\\r\\nDELE 1')\"");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Could not log in as 'joe"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a value in the command holds a line end"), std::string::npos) << r.err;
        EXPECT_TRUE(deletions(peer.commands()).empty()) << joined(peer.commands());
    }
    {
        ScriptedPop peer(serving({first_text}));
        // A 20000-character -pass: value is refused before PASS is sent.
        CommandResult r = tavrin(peer.port(), "-pass:" + std::string(20000, 'p'));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("command longer than the buffer"), std::string::npos) << r.err;
        EXPECT_EQ(count_of(peer.commands(), "PASS"), 0u);
    }
    // Typed at the prompt: too long for the password buffer, so refused.
    std::string typed = dir + "/typed.txt";
    {
        // Without -pass:, the program reads the password from stdin; this file feeds it 20000
        // characters and a newline.
        FILE* f = std::fopen(typed.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs((std::string(20000, 'p') + "\n").c_str(), f);
        std::fclose(f);
    }
    ScriptedPop peer(serving({first_text}));
    CommandResult r = run_command_line(std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" + peer.port() +
                                       " -user:joe -tmo:10 < " + typed);
    EXPECT_EQ(r.status, 1);
    // The typed password is too long for its buffer, so PASS is never sent.
    EXPECT_EQ(count_of(peer.commands(), "PASS"), 0u) << joined(peer.commands());
}
