// The SMTP transport against a scripted peer, for the replies a real server
// does not give on demand, and for the exact bytes sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "../../support/command.h"
#include "../../support/loopback_peer.h"
#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "engine/run/engine_main.h"
#include "send/smtp_client.h"

namespace {

// A small SMTP server that plays a script: reply(command) gives the reply
// for each command line ("" closes the connection); DATA is collected.
class ScriptedSmtp {
public:
    using Replies = std::function<std::string(const std::string& command, int transaction)>;

    explicit ScriptedSmtp(Replies replies, std::string greeting = "220 peer.test.example ESMTP\r\n",
                          bool hold_envelope = false)
        : hold_envelope_(hold_envelope), peer_([this, replies, greeting](int s) { serve(s, replies, greeting); })
    {
    }
    std::string port() const { return peer_.port(); }
    // The command lines heard and the data of each message. Both wait for
    // the conversation to end, so the peer's thread has stopped writing
    // them and what came after the client went away is in them too.
    const std::vector<std::string>& commands()
    {
        peer_.finish();
        return commands_;
    }
    const std::vector<std::string>& messages()
    {
        peer_.finish();
        return messages_;
    }

private:
    static bool read_line(int s, std::string& line)
    {
        line.clear();
        char c;
        while (::recv(s, &c, 1, 0) == 1) {
            line.push_back(c);
            if (c == '\n') return true;
        }
        return false;
    }

    void serve(int s, const Replies& replies, const std::string& greeting)
    {
        LoopbackPeer::send_text(s, greeting);
        std::string line, held;
        int transaction = 0;
        while (read_line(s, line)) {
            std::string command = line.substr(0, line.find_last_not_of("\r\n") + 1);
            commands_.push_back(command);
            if (command.rfind("MAIL FROM", 0) == 0) ++transaction;
            std::string answer = replies(command, transaction);
            if (answer.empty()) return;
            // Holding the envelope's replies until another command comes
            // answers only a client that sent them all without waiting.
            bool envelope = command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0;
            if (hold_envelope_ && envelope) {
                held += answer;
                continue;
            }
            LoopbackPeer::send_text(s, held + answer);
            held.clear();
            if (command == "DATA" && answer[0] == '3') {
                std::string data;
                while (read_line(s, line) && line != ".\r\n") data += line;
                messages_.push_back(data);
                std::string after = replies(".", transaction);
                if (after.empty()) return;
                LoopbackPeer::send_text(s, after);
            }
            if (command == "QUIT") return;
        }
    }

    bool hold_envelope_;
    std::vector<std::string> commands_;
    std::vector<std::string> messages_;
    LoopbackPeer peer_;
};

// The usual answers of a server that takes everything.
std::string accept_all(const std::string& c, int)
{
    if (c.rfind("EHLO", 0) == 0) return "250-peer.test.example\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";
    if (c.rfind("HELO", 0) == 0) return "250 peer.test.example\r\n";
    if (c == "DATA") return "354 go ahead\r\n";
    if (c == "QUIT") return "221 bye\r\n";
    return "250 ok\r\n";
}

using Result = CommandResult;

Result tavrin(const std::string& args)
{
    return run_command_line(std::string(TAVRIN_BINARY) + " " + args + " -tmo:10 < /dev/null");
}

std::string send_args(const std::string& port, const std::string& extra)
{
    return "-host:127.0.0.1 -port:" + port + " -from:me@test.example -s:hi " + extra;
}

size_t count_of(const std::vector<std::string>& v, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& s : v) n += s.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

TEST(SmtpPeer, RefusedEhloFallsBackToHeloAndLoginSaysWhy)
{
    ScriptedSmtp peer([](const std::string& c, int t) {
        return c.rfind("EHLO", 0) == 0 ? "502 not here\r\n" : accept_all(c, t);
    });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x -user:joe -pass:pw"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "the server at 127.0.0.1:" + peer.port() + " did not take EHLO, so it offers no login (AUTH)\r\n"
                     "Login failed: ESMTP not enabled\r\n\r\n");
    EXPECT_EQ(count_of(peer.commands(), "HELO "), 1u);
    EXPECT_EQ(count_of(peer.commands(), "AUTH"), 0u);
}

TEST(SmtpPeer, A452EndsTheTransactionAndTheRestGoInTheNext)
{
    int rcpts = 0;
    ScriptedSmtp peer([&rcpts](const std::string& c, int t) {
        if (c.rfind("RCPT", 0) == 0 && t == 1 && ++rcpts == 3) return std::string("452 4.5.3 Too many recipients\r\n");
        return accept_all(c, t);
    });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example,b@test.example,c@test.example,d@test.example -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = {"MAIL FROM:<me@test.example>", "RCPT TO:<a@test.example>",
                                         "RCPT TO:<b@test.example>",    "RCPT TO:<c@test.example>",
                                         "DATA",                        "RSET",
                                         "MAIL FROM:<me@test.example>", "RCPT TO:<c@test.example>",
                                         "RCPT TO:<d@test.example>",    "DATA",
                                         "QUIT"};
    std::vector<std::string> got(peer.commands().begin() + 1, peer.commands().end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(peer.messages().size(), 2u);
}

// A server that offers PIPELINING and answers MAIL and RCPT only once the
// command after them (DATA) has come: a client that waited for a reply
// would wait for ever. Each case: the recipients, the replies to RCPTs and
// DATA of the first transaction, and what must come of it.
TEST(SmtpPeer, PipelinedEnvelopeRepliesAreTakenAsTheyWouldBeOneByOne)
{
    struct Case {
        const char* name;
        std::string extra;
        std::function<std::string(const std::string&)> first;  // "" for the usual reply
        int status;
        std::vector<std::string> commands;  // after EHLO
        size_t messages;
        std::string said;  // in the error output
    } cases[] = {
        {"a 452 puts its recipient off to the next transaction; a later one still goes in this",
         "-to:a@t.example,b@t.example,c@t.example",
         [](const std::string& c) { return c == "RCPT TO:<b@t.example>" ? "452 4.5.3 Too many recipients\r\n" : ""; },
         0,
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<b@t.example>", "RCPT TO:<c@t.example>",
          "DATA", "RSET", "MAIL FROM:<me@test.example>", "RCPT TO:<b@t.example>", "DATA", "QUIT"},
         2, ""},
        {"a refusal ends the send: DATA was accepted, so the connection ends without a message",
         "-to:a@t.example,b@t.example",
         [](const std::string& c) { return c == "RCPT TO:<a@t.example>" ? "550 5.1.1 no such user\r\n" : ""; },
         1,
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<b@t.example>", "DATA"},
         0, "Status: 550 5.1.1 no such user"},
        {"every recipient refused: the server refuses DATA, the recipient's refusal is reported",
         "-ns -to:a@t.example,b@t.example",
         [](const std::string& c) {
             if (c.rfind("RCPT", 0) == 0) return "550 5.1.1 no such user\r\n";
             return c == "DATA" ? "554 5.5.1 No valid recipients\r\n" : "";
         },
         1,
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<b@t.example>", "DATA"},
         0, "Status: 550 5.1.1 no such user"},
        {"DATA refused after the recipients were taken", "-to:a@t.example,b@t.example",
         [](const std::string& c) { return c == "DATA" ? "451 4.3.0 try later\r\n" : ""; },
         1,
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<b@t.example>", "DATA"},
         0, "Status: 451 4.3.0 try later"},
        {"a refused sender", "-to:a@t.example",
         [](const std::string& c) { return c.rfind("MAIL", 0) == 0 ? "553 5.7.1 not you\r\n" : ""; },
         1,
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "DATA"},
         0, "Status: 553 5.7.1 not you"},
    };
    for (const Case& c : cases) {
        auto replies = [&c](const std::string& command, int transaction) {
            if (command.rfind("EHLO", 0) == 0) return std::string("250-peer.test.example\r\n250 PIPELINING\r\n");
            std::string special = transaction == 1 ? c.first(command) : "";
            return special.empty() ? accept_all(command, transaction) : special;
        };
        ScriptedSmtp peer(replies, "220 peer.test.example ESMTP\r\n", true);
        Result r = tavrin(send_args(peer.port(), c.extra + " -msg:x"));
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        std::vector<std::string> got(peer.commands().begin() + 1, peer.commands().end());
        EXPECT_EQ(got, c.commands) << c.name;
        size_t whole = 0;
        for (const std::string& m : peer.messages()) whole += m.find("Subject: hi") != std::string::npos;
        EXPECT_EQ(whole, c.messages) << c.name;
        if (!c.said.empty()) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << "\n" << r.err;
        }
    }
}

// More recipients than one pipelined write carries: the envelope goes in
// several writes, each recipient offered once, and one message.
TEST(SmtpPeer, APipelinedEnvelopeOfManyRecipientsGoesInSeveralWrites)
{
    ScriptedSmtp peer([](const std::string& c, int t) {
        return c.rfind("EHLO", 0) == 0 ? std::string("250-peer.test.example\r\n250 PIPELINING\r\n") : accept_all(c, t);
    });
    std::string to;
    for (int i = 0; i < 250; ++i) to += (i ? "," : "") + std::string("r") + std::to_string(i) + "@t.example";
    Result r = tavrin(send_args(peer.port(), "-to:" + to + " -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "MAIL FROM"), 1u);
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:"), 250u);
    for (int i : {0, 98, 99, 197, 249})
        EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<r" + std::to_string(i) + "@"), 1u) << i;
    EXPECT_EQ(peer.messages().size(), 1u);
}

// The same envelope one command at a time and pipelined. Where they part:
// one by one, the limit counts the recipients taken and a refusal stops the
// offers at once; pipelined, the limit counts the offers, all written
// before a reply is read.
TEST(SmtpPeer, OneByOneAndPipelinedTransactionsPlaceTheSameRecipients)
{
    struct Case {
        const char* name;
        std::string extra;
        std::vector<std::string> one_by_one;  // the commands after EHLO
        std::vector<std::string> pipelined;
        int status;
        size_t messages;
    } cases[] = {
        {"-limit:2 -ns: a refused recipient does not count against the limit one by one",
         "-limit:2 -ns -to:a@t.example,b@t.example,c@t.example,d@t.example -msg:x",
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<b@t.example>", "RCPT TO:<c@t.example>",
          "DATA", "RSET", "MAIL FROM:<me@test.example>", "RCPT TO:<d@t.example>", "DATA", "QUIT"},
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<b@t.example>", "DATA", "RSET",
          "MAIL FROM:<me@test.example>", "RCPT TO:<c@t.example>", "RCPT TO:<d@t.example>", "DATA", "QUIT"},
         0, 2},
        {"-ns: a command that cannot go is passed over like a refusal",
         "-ns \"-to:a@t.example,<x@t.example$(printf '\\nDATA')>,c@t.example\" -msg:x",
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<c@t.example>", "DATA", "QUIT"},
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<c@t.example>", "DATA", "QUIT"},
         0, 1},
        {"a command that cannot go ends the send; pipelined, what went is read and the connection ends",
         "\"-to:a@t.example,<x@t.example$(printf '\\nDATA')>,c@t.example\" -msg:x",
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>"},
         {"MAIL FROM:<me@test.example>", "RCPT TO:<a@t.example>", "RCPT TO:<c@t.example>", "DATA"},
         1, 0},
    };
    for (const Case& c : cases) {
        for (bool pipelining : {false, true}) {
            ScriptedSmtp peer([pipelining](const std::string& command, int t) {
                if (command == "RCPT TO:<b@t.example>") return std::string("550 5.1.1 no such user\r\n");
                if (pipelining && command.rfind("EHLO", 0) == 0)
                    return std::string("250-peer.test.example\r\n250 PIPELINING\r\n");
                return accept_all(command, t);
            });
            Result r = tavrin(send_args(peer.port(), c.extra));
            std::string mode = pipelining ? ", pipelined" : ", one by one";
            EXPECT_EQ(r.status, c.status) << c.name << mode << "\n" << r.err;
            std::vector<std::string> got(peer.commands().begin() + 1, peer.commands().end());
            EXPECT_EQ(got, pipelining ? c.pipelined : c.one_by_one) << c.name << mode;
            size_t whole = 0;  // a connection ended after DATA leaves an empty one
            for (const std::string& m : peer.messages()) whole += m.find("Subject: hi") != std::string::npos;
            EXPECT_EQ(whole, c.messages) << c.name << mode;
        }
    }
}

TEST(SmtpPeer, RecipientLimitSplitsIntoTransactions)
{
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "-limit:2 -to:a@x.example,b@x.example,c@x.example -cc:d@x.example "
                                             "-bcc:e@x.example -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "MAIL FROM"), 3u);
    EXPECT_EQ(count_of(peer.commands(), "RSET"), 2u);
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<e@x.example>"), 1u);
    ASSERT_EQ(peer.messages().size(), 3u);
    EXPECT_EQ(peer.messages()[0].find("Bcc"), std::string::npos);
    EXPECT_NE(peer.messages()[0].find("Precedence: bulk\r\n"), std::string::npos);
    // One message in three transactions: one Message-ID.
    auto id_of = [](const std::string& m) {
        size_t at = m.find("\r\nMessage-ID: <");
        return at == std::string::npos ? std::string("none") : m.substr(at, m.find("\r\n", at + 2) - at);
    };
    EXPECT_NE(id_of(peer.messages()[0]), "none");
    EXPECT_EQ(id_of(peer.messages()[1]), id_of(peer.messages()[0]));
    EXPECT_EQ(id_of(peer.messages()[2]), id_of(peer.messages()[0]));
    // Copies ("-cnt:") are messages of their own: ids of their own.
    ScriptedSmtp copies(accept_all);
    Result c = tavrin(send_args(copies.port(), "-limit:1 -cnt:2 -to:a@x.example,b@x.example -msg:x"));
    EXPECT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(copies.messages().size(), 4u);
    EXPECT_EQ(id_of(copies.messages()[1]), id_of(copies.messages()[0]));
    EXPECT_NE(id_of(copies.messages()[2]), id_of(copies.messages()[0]));
    EXPECT_EQ(id_of(copies.messages()[3]), id_of(copies.messages()[2]));
}

TEST(SmtpPeer, TlsWithoutStarttlsSendsInTheClearAnd8BitMime)
{
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "-tls -8 -to:a@test.example -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "STARTTLS"), 0u);
    EXPECT_EQ(count_of(peer.commands(), "MAIL FROM:<me@test.example> BODY=8BITMIME"), 1u);
    EXPECT_NE(r.err.find("SSL WARNING: TLS was asked for but the server does not offer it"), std::string::npos) << r.err;
}

// With credentials the same server gets none of them: the run ends before
// AUTH, and nothing of the password crosses the wire.
TEST(SmtpPeer, TlsWithoutStarttlsSendsNoCredentials)
{
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "-tls -to:a@test.example -msg:x -user:joe -pass:pw0rd"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("TLS was asked for but the server does not offer it\r\n"), std::string::npos) << r.err;
    for (const std::string& c : peer.commands()) {
        EXPECT_EQ(c.rfind("AUTH", 0), std::string::npos) << c;
        EXPECT_EQ(c.find("pw0rd"), std::string::npos) << c;
    }
    EXPECT_EQ(count_of(peer.commands(), "MAIL FROM"), 0u);
}

// A refusal of several lines is read whole: its last line does not answer
// the next command.
TEST(SmtpPeer, ARefusalOfSeveralLinesIsReadWhole)
{
    ScriptedSmtp peer([](const std::string& c, int t) {
        return c.rfind("RCPT TO:<b@", 0) == 0 ? "550-no such user\r\n550-really\r\n550 none\r\n" : accept_all(c, t);
    });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example,b@test.example,c@test.example -msg:x -ns"));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(peer.messages().size(), 1u);
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<c@test.example>"), 1u);
}

TEST(SmtpPeer, ServerClosingDuringDataIsAFailure)
{
    ScriptedSmtp peer([](const std::string& c, int t) { return c == "." ? std::string() : accept_all(c, t); });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not send: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r\nStatus: "), std::string::npos);
}

TEST(SmtpPeer, FirewallBannerBeforeTheGreeting)
{
    ScriptedSmtp peer(accept_all, "Welcome to the gateway\r\nplease wait\r\n220 peer ready\r\n");
    Result r = tavrin(send_args(peer.port(), "\"-firewall:open sesame\" -to:a@test.example -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(peer.commands().empty());
    EXPECT_EQ(peer.commands()[0].rfind("open sesameEHLO ", 0), 0u);  // sent as it is, no line end of its own
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(SmtpPeer, EveryLeadingDotIsDoubledAfterData)
{
    std::string dir = "/tmp/tavrin-dots-test";
    std::system(("mkdir -p " + dir + " && printf '.one\\n..two\\nthree\\n' > " + dir + "/dots.txt").c_str());
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "-qp:0 -to:a@test.example -file:" + dir + "/dots.txt -a:" + dir +
                                                 "/dots.txt"));
    std::system(("rm -rf " + dir).c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(peer.messages().size(), 1u);
    const std::string& m = peer.messages()[0];
    // The text part of the multipart body, dot-stuffed, with CR LF lines.
    EXPECT_NE(m.find("Content-Transfer-Encoding: 7bit\r\n\r\n..one\r\n...two\r\nthree\r\n"), std::string::npos) << m;
    // The attachment is text: sent as text, dot-stuffed too.
    EXPECT_NE(m.find("filename=\"dots.txt\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n..one\r\n...two\r\n"),
              std::string::npos);
    // No line of the data is a lone "." or starts with a single '.'.
    size_t at = 0;
    while ((at = m.find("\n.", at)) != std::string::npos) {
        EXPECT_EQ(m[at + 2], '.') << m.substr(at, 20);
        ++at;
    }
}

TEST(SmtpPeer, UuencodedLinesEndWithCrLf)
{
    std::string dir = "/tmp/tavrin-uu-smtp-test";
    std::system(("mkdir -p " + dir + " && head -c 200 /dev/zero > " + dir + "/zeros.bin").c_str());
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x -uue -a:" + dir + "/zeros.bin"));
    std::system(("rm -rf " + dir).c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(peer.messages().size(), 1u);
    const std::string& m = peer.messages()[0];
    size_t begin = m.find("begin 644 zeros.bin");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(m.substr(begin, 21), "begin 644 zeros.bin\r\n");
    EXPECT_NE(m.find("`\r\nend\r\n", begin), std::string::npos);
}

TEST(SmtpPeer, ProbeSendsNoData)
{
    ScriptedSmtp peer(accept_all);
    // A domain of digits and dots is the mail host itself: no DNS query.
    Result r = tavrin("-port:" + peer.port() + " -probe:a@127.0.0.1");
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<a@127.0.0.1>"), 1u);
    EXPECT_EQ(count_of(peer.commands(), "DATA"), 0u);
}

TEST(SmtpPeer, RefusedRecipientEndsTheSendUnlessToldToGoOn)
{
    auto refuse_b = [](const std::string& c, int t) {
        return c == "RCPT TO:<b@test.example>" ? std::string("550 5.1.1 no such user\r\n") : accept_all(c, t);
    };
    {
        ScriptedSmtp peer(refuse_b);
        Result r = tavrin(send_args(peer.port(), "-to:b@test.example,c@test.example -msg:x"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Status: 550 5.1.1 no such user"), std::string::npos) << r.err;
        EXPECT_TRUE(peer.messages().empty());
    }
    ScriptedSmtp peer(refuse_b);
    Result r = tavrin(send_args(peer.port(), "-ns -to:b@test.example,c@test.example -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peer.messages().size(), 1u);
}

namespace {

std::string write_temp(const std::string& name, const std::string& text)
{
    std::string path = "/tmp/tavrin-msgfile-" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
}

}  // namespace

TEST(MessageFile, ImportSendsEachDescriptionAndChecksThem)
{
    std::string file = write_temp("import.txt",
                                  "From: me@test.example\nTo: a@test.example\nSubject: first\nImportance: low\n"
                                  "Contents:\nbody one\nMessage:\n"
                                  "From: me@test.example\nTo: b@test.example, c@test.example\nSubject: second\n"
                                  "Contents:\nbody two\nMessage:\n"
                                  "From: me@test.example\nTo: d@test.example\nSubject: no body\n");
    ScriptedSmtp peer(accept_all);
    Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -import -file:" + file);
    EXPECT_EQ(r.status, 1) << r.err;  // one description failed its checks: the run did not do all it was asked
    EXPECT_NE(r.out.find("GOT [21]: 'From: me@test.example'\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Missing message body, line: 16\r\n");  // the last line of the file ended it
    ASSERT_EQ(peer.messages().size(), 2u);
    EXPECT_NE(peer.messages()[0].find("Subject: first\r\n"), std::string::npos);
    EXPECT_NE(peer.messages()[0].find("X-Priority: 4 (Low)\r\n"), std::string::npos);
    EXPECT_NE(peer.messages()[1].find("body two"), std::string::npos);
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<c@test.example>"), 1u);
    std::remove(file.c_str());
}

TEST(MessageFile, CommandLineRecipientsOverrideTheDescriptions)
{
    std::string file = write_temp("override.txt",
                                  "From: me@test.example\nTo: a@test.example\nCc: c@test.example\nContents:\nx\n");
    ScriptedSmtp peer(accept_all);
    Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -import -to:z@test.example -file:" + file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<z@test.example>"), 1u);
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<a@test.example>"), 0u);
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<c@test.example>"), 0u);
    std::remove(file.c_str());
}

TEST(MessageFile, RelayTakesTheEnvelopeFromTheHeader)
{
    std::string message = "From: me@test.example\nTo: a@test.example,\n\tb@test.example\nCc: c@test.example\n"
                          "Subject: relayed\n\n.starts with a dot\nbody\n.\nafter the end\n";
    std::string file = write_temp("relay.txt", message);
    {
        ScriptedSmtp peer(accept_all);
        Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -t -file:" + file);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("GOT2: 'To: a@test.example,\tb@test.example'"), std::string::npos) << r.out;
        for (const char* rcpt : {"RCPT TO:<a@test.example>", "RCPT TO:<b@test.example>", "RCPT TO:<c@test.example>"})
            EXPECT_EQ(count_of(peer.commands(), rcpt), 1u) << rcpt;
        ASSERT_EQ(peer.messages().size(), 1u);
        // Sent as it is (no headers of ours), whole and dot-stuffed: a "." line
        // of the input is text, not the end.
        const std::string& m = peer.messages()[0];
        EXPECT_EQ(m.rfind("From: me@test.example\r\nTo: a@test.example,\r\n\tb@test.example\r\n", 0), 0u) << m;
        EXPECT_NE(m.find("\r\n\r\n..starts with a dot\r\nbody\r\n..\r\nafter the end\r\n"), std::string::npos) << m;
    }
    ScriptedSmtp peer(accept_all);
    Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -relay:127.0.0.1 -file:" + file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<c@test.example>"), 0u);  // "-relay" leaves Cc out
    std::remove(file.c_str());
}

TEST(SmtpPeer, ProgressFileHoldsAPercentage)
{
    std::string meter = "/tmp/tavrin-meter-" + std::to_string(getpid());
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "-meter:" + meter + " -to:a@test.example -msg:x"));
    ASSERT_EQ(r.status, 0) << r.err;
    FILE* f = fopen(meter.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = "";
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    std::remove(meter.c_str());
    // The last word is the whole message: exactly 100.
    EXPECT_EQ(std::string(text, n), "100\r\n");
}

// Hostile replies: a reply that never ends and a line longer than the reply
// buffer are bounded, and a bare CR in relayed text never reaches the wire.
TEST(SmtpPeer, AReplyOfEndlessLinesIsRefused)
{
    std::string endless;
    for (int i = 0; i < 200000; ++i) endless += "250-more\r\n";
    ScriptedSmtp peer([&endless](const std::string& c, int t) {
        return c.rfind("EHLO", 0) == 0 ? endless + "250 done\r\n" : accept_all(c, t);
    });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("reply longer than 1000 lines"), std::string::npos) << r.err;
    EXPECT_TRUE(peer.messages().empty());
}

TEST(SmtpPeer, TheRestOfAnOverlongReplyLineIsNotTheNextReply)
{
    ScriptedSmtp peer(accept_all, "220 " + std::string(5000, 'x') + "\r\n");
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "HELO"), 0u);  // the EHLO reply was read as the EHLO reply
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(SmtpPeer, RelayedBareCarriageReturnsBecomeLineEnds)
{
    std::string file = "/tmp/tavrin-bare-cr-" + std::to_string(getpid());
    {
        FILE* f = fopen(file.c_str(), "wb");
        const char text[] = "From: me@test.example\nTo: a@test.example\nSubject: cr\n\nbefore\r.\rafter\rend\n";
        fwrite(text, 1, sizeof text - 1, f);
        fclose(f);
    }
    ScriptedSmtp peer(accept_all);
    Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -t -file:" + file);
    std::remove(file.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(peer.messages().size(), 1u);
    const std::string& m = peer.messages()[0];
    EXPECT_NE(m.find("\r\n\r\nbefore\r\n..\r\nafter\r\nend\r\n"), std::string::npos) << m;
    for (size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '\r') {
            EXPECT_EQ(m[i + 1], '\n') << "bare CR at " << i;
        }
        if (m[i] == '\n') {
            EXPECT_EQ(m[i - 1], '\r') << "bare LF at " << i;
        }
    }
}

// The EHLO name a script sets is used by every later call of the loaded
// library, not only by the first one.
TEST(SmtpPeer, TheScriptsGreetingNameHoldsForEachCall)
{
    for (const char* name : {"first.test.example", "second.test.example"}) {
        process_state().kextra_greeting = name;
        ScriptedSmtp peer(accept_all);
        std::string port = "-port:" + peer.port();
        const char* argv[] = {"tavrin", "-host:127.0.0.1", port.c_str(), "-from:me@test.example",
                              "-to:a@test.example", "-s:hi", "-msg:x", "-q"};
        EXPECT_EQ(engine_main(8, argv), 0) << error_stream.contents();
        EXPECT_EQ(count_of(peer.commands(), std::string("EHLO ") + name), 1u) << name;
    }
    process_state().kextra_greeting.clear();
}

// A failure of our own in the middle of DATA (an attachment that cannot be
// read) ends the connection: no later command may land in the message.
TEST(SmtpPeer, AFailureInsideDataEndsTheConnection)
{
    std::string file = write_temp("inside-data.txt",
                                  "From: me@test.example\nTo: a@test.example\nFile Item: /proc/self/mem\n"
                                  "Contents:\nfirst\nMessage:\n"
                                  "From: me@test.example\nTo: b@test.example\nContents:\nsecond\n");
    ScriptedSmtp peer(accept_all);
    Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -import -file:" + file);
    std::remove(file.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Status: cannot read /proc/self/mem"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "DATA"), 1u);
    EXPECT_EQ(count_of(peer.commands(), "RSET"), 0u);
    // What the peer got after DATA is part of the first message only.
    ASSERT_EQ(peer.messages().size(), 1u);
    EXPECT_EQ(peer.messages()[0].find("RSET"), std::string::npos);
    EXPECT_EQ(peer.messages()[0].find("QUIT"), std::string::npos);
    EXPECT_EQ(peer.messages()[0].find("second"), std::string::npos);
}

// A peer that takes DATA and then reads no more: the send is bounded by the
// time-out instead of waiting for ever.
TEST(SmtpPeer, APeerThatStopsReadingTimesTheSendOut)
{
    std::string file = write_temp("large-body.txt", std::string(30 << 20, 'x') + "\n");
    std::atomic<bool> done{false};
    LoopbackPeer peer([&done](int s) {
        LoopbackPeer::send_text(s, "220 peer\r\n");
        std::string pending;
        char c;
        while (::recv(s, &c, 1, 0) == 1) {
            pending += c;
            if (c != '\n') continue;
            bool data = pending.rfind("DATA", 0) == 0;
            LoopbackPeer::send_text(s, data ? "354 go\r\n" : "250 ok\r\n");
            pending.clear();
            if (data) break;
        }
        for (int i = 0; i < 600 && !done; ++i) LoopbackPeer::pause_ms(50);  // reads nothing more, for 30 s
    });
    Result r = run_command_line("timeout 25 " + std::string(TAVRIN_BINARY) + " " +
                                send_args(peer.port(), "-to:a@test.example -tmo:2 -file:" + file) + " < /dev/null");
    done = true;
    std::remove(file.c_str());
    EXPECT_EQ(r.status, 1) << r.err;  // 124 is the outer time-out: the send hung
    EXPECT_NE(r.err.find("Could not send: "), std::string::npos) << r.err;
}

TEST(SmtpPeer, ALineEndInAnAddressNeverStartsACommand)
{
    ScriptedSmtp peer(accept_all);
    Result r = tavrin(send_args(peer.port(), "\"-to:<x@test.example$(printf '\\nDATA')>\" -msg:x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a value in the command holds a line end"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "DATA"), 0u);
    EXPECT_TRUE(peer.messages().empty());
}

// Half a reply, cut by the peer going quiet, is no reply.
TEST(SmtpPeer, AReplyWithoutItsLineEndIsAFailure)
{
    ScriptedSmtp peer([](const std::string& c, int t) { return c == "." ? std::string("2") : accept_all(c, t); });
    Result r = run_command_line(std::string(TAVRIN_BINARY) + " " + send_args(peer.port(), "-to:a@test.example -msg:x") +
                                " -tmo:2 < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Sent "), std::string::npos) << r.out;
}

// After a refusal no credentials follow: they would be a command line.
TEST(SmtpPeer, CredentialsGoOnlyToAServerThatAskedForThem)
{
    ScriptedSmtp peer([](const std::string& c, int t) {
        if (c.rfind("EHLO", 0) == 0) return std::string("250-peer\r\n250 AUTH PLAIN CRAM-MD5\r\n");
        if (c.rfind("AUTH", 0) == 0) return std::string("535 5.7.8 no\r\n");
        return accept_all(c, t);
    });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x -user:u -pass:p -crammd5"));
    EXPECT_EQ(r.status, 1);
    for (const std::string& c : peer.commands()) {
        EXPECT_NE(c, "AHUAcA==");  // NUL u NUL p
        EXPECT_EQ(c.find("dSA"), std::string::npos) << c;  // "u " and a digest
    }
    EXPECT_EQ(count_of(peer.commands(), "AUTH PLAIN"), 1u);
}

// A proxy that refuses the tunnel and then speaks for the server itself
// gets no mail.
TEST(SmtpPeer, ATunnelTheProxyRefusedIsNotUsed)
{
    std::vector<std::string> heard;
    LoopbackPeer proxy([&heard](int s) {
        std::string line;
        char c;
        while (::recv(s, &c, 1, 0) == 1) {
            line += c;
            if (c != '\n') continue;
            heard.push_back(line);
            if (line == "\r\n") break;
            line.clear();
        }
        LoopbackPeer::send_text(s, "HTTP/1.0 403 Forbidden\r\n\r\n220 not the server\r\n");
        line.clear();
        while (::recv(s, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n') {
                heard.push_back(line);
                LoopbackPeer::send_text(s, "250 ok\r\n");
                line.clear();
            }
        }
    });
    Result r = tavrin("-host:mail.test.example -tunnel:127.0.0.1:" + proxy.port() +
                      " -from:me@test.example -to:a@test.example -s:hi -msg:x");
    proxy.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Status: HTTP/1.0 403 Forbidden"), std::string::npos) << r.err;
    for (const std::string& l : heard) EXPECT_NE(l.rfind("EHLO", 0), 0u) << l;
}

// Relay from standard input: bytes as they are (a NUL too), headers folded
// with a blank joined, and the Bcc line that gave a recipient not shown.
TEST(SmtpPeer, RelayFromStandardInputKeepsEveryByteAndHidesBcc)
{
    using namespace std::string_literals;
    std::string input = "From: me@test.example\nTo: a@test.example,\n b@test.example\n"s +
                        "Bcc: hidden@test.example\nSubject: nul\0here\n\nline\0one\n.\nend\n"s;
    std::string file = write_temp("relay-stdin.txt", input);
    ScriptedSmtp peer(accept_all);
    Result r = run_command_line(std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" + peer.port() +
                                " -t -tmo:10 < " + file);
    std::remove(file.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* rcpt : {"RCPT TO:<a@test.example>", "RCPT TO:<b@test.example>", "RCPT TO:<hidden@test.example>"})
        EXPECT_EQ(count_of(peer.commands(), rcpt), 1u) << rcpt;
    ASSERT_EQ(peer.messages().size(), 1u);
    const std::string& m = peer.messages()[0];
    EXPECT_EQ(m.find("Bcc:"), std::string::npos) << m;
    EXPECT_NE(m.find("Subject: nul\0here\r\n"s), std::string::npos) << m;
    EXPECT_NE(m.find("line\0one\r\n..\r\nend\r\n"s), std::string::npos) << m;
}

// International addresses: with a server that offers SMTPUTF8 they travel
// as UTF-8 (envelope and header); with one that does not, a domain goes as
// its A-labels and a local part that is not ASCII is refused before the
// envelope.
TEST(SmtpPeer, InternationalAddressesByWhatTheServerOffers)
{
    auto offering = [](bool utf8) {
        return [utf8](const std::string& c, int t) -> std::string {
            if (c.rfind("EHLO", 0) == 0)
                return utf8 ? "250-peer.test.example\r\n250-DSN\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n"
                            : "250-peer.test.example\r\n250-DSN\r\n250 8BITMIME\r\n";
            return accept_all(c, t);
        };
    };
    struct Case {
        const char* what;
        bool server_utf8;
        std::string args;
        std::vector<std::string> commands;  // the envelope, in order
        std::vector<std::string> lines;     // header lines the message holds
        std::string refusal;                // empty: sent
    } cases[] = {
        {"an international domain to a server without SMTPUTF8", false,
         "'-from:\"J\xc3\xbcrgen\" <me@b\xc3\xbc" "cher.example>' -to:you@b\xc3\xbc" "cher.example -s:Gr\xc3\xbc\xc3\x9f" "e",
         {"MAIL FROM:<me@xn--bcher-kva.example>", "RCPT TO:<you@xn--bcher-kva.example>", "DATA"},
         {"To: you@xn--bcher-kva.example\r\n", "From: =?utf-8?Q?J=C3=BCrgen?= <me@xn--bcher-kva.example>\r\n",
          "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"},
         ""},
        {"UTF-8 addresses to a server with SMTPUTF8", true,
         "'-from:\"J\xc3\xbcrgen\" <j\xc3\xbcrgen@b\xc3\xbc" "cher.example>' -to:you@test.example -s:Gr\xc3\xbc\xc3\x9f" "e",
         {"MAIL FROM:<j\xc3\xbcrgen@b\xc3\xbc" "cher.example> SMTPUTF8", "RCPT TO:<you@test.example>", "DATA"},
         {"From: \"J\xc3\xbcrgen\" <j\xc3\xbcrgen@b\xc3\xbc" "cher.example>\r\n", "Subject: Gr\xc3\xbc\xc3\x9f" "e\r\n"},
         ""},
        {"a UTF-8 recipient with a delivery notification: its ORCPT in the utf-8 form", true,
         "-dsn -from:me@test.example -to:j\xc3\xbcrgen+x@test.example -s:x",
         {"MAIL FROM:<me@test.example> SMTPUTF8",
          "RCPT TO:<j\xc3\xbcrgen+x@test.example> NOTIFY=DELAY,SUCCESS,FAILURE ORCPT=utf-8;j\xc3\xbcrgen\\x{2B}x@test.example",
          "DATA"},
         {"To: j\xc3\xbcrgen+x@test.example\r\n"},
         ""},
        {"ASCII addresses to a server with SMTPUTF8: as always", true,
         "-from:me@test.example -to:you@test.example -s:Gr\xc3\xbc\xc3\x9f" "e",
         {"MAIL FROM:<me@test.example>", "RCPT TO:<you@test.example>", "DATA"},
         {"Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"},
         ""},
        {"a UTF-8 local part to a server without SMTPUTF8", false,
         "-from:me@test.example -to:j\xc3\xbcrgen@test.example -s:x", {}, {},
         "Status: the address j\xc3\xbcrgen@test.example has a non-ASCII local part, and the server does not offer "
         "SMTPUTF8: not sent\r\n"},
        {"a UTF-8 local part in Reply-To only", false,
         "-from:me@test.example -replyto:j\xc3\xbcrgen@test.example -to:you@test.example -s:x", {}, {},
         "non-ASCII local part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSmtp peer(offering(c.server_utf8));
        Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " " + c.args + " -msg:x");
        std::vector<std::string> envelope;
        for (const std::string& command : peer.commands())
            if (command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0 || command == "DATA")
                envelope.push_back(command);
        EXPECT_EQ(envelope, c.commands);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(peer.messages().size(), 1u);
        const std::string& m = peer.messages()[0];
        for (const std::string& l : c.lines) EXPECT_NE(m.find(l), std::string::npos) << l << m;
    }
}

TEST(SmtpPeer, EtrnNamesAnInternationalDomainByItsALabels)
{
    ScriptedSmtp peer([](const std::string& c, int t) -> std::string {
        if (c.rfind("EHLO", 0) == 0) return "250-peer.test.example\r\n250 ETRN\r\n";
        return accept_all(c, t);
    });
    Result r = tavrin("-host:127.0.0.1 -port:" + peer.port() + " -etrn:b\xc3\xbc" "cher.example -from:me@test.example");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(peer.commands(), "ETRN xn--bcher-kva.example"), 1u);
}

// An address over 1,023 bytes is refused with its reason, never cut into
// another address: nothing of the envelope goes out. One of 1,023 bytes is
// still taken whole.
TEST(SmtpPeer, AnAddressTooLongIsRefusedNotCut)
{
    // 1,024 bytes whose first 1,023 would be an address of their own.
    std::string cut = "victim@test.example" + std::string(1004, 'x');
    std::string too_long = cut + "y";
    std::string longest = std::string(1023 - 13, 'a') + "@test.example";
    const struct {
        const char* what;
        std::string args;
        bool sent;
    } cases[] = {
        {"a bare recipient", "-to:" + too_long, false},
        {"a recipient in brackets", "'-to:Someone <" + too_long + ">'", false},
        {"a copy among others", "-to:a@test.example -cc:" + too_long + ",b@test.example", false},
        {"the sender", "-to:a@test.example -from:" + too_long, false},
        // (as a blind copy: no header line can hold it)
        {"1,023 bytes", "-to:a@test.example -bcc:" + longest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSmtp peer(accept_all);
        Result r = tavrin(send_args(peer.port(), c.args + " -msg:x"));
        if (c.sent) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count_of(peer.commands(), "RCPT TO:<" + longest + ">"), 1u);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Status: address too long: victim@test.exampl"), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 400u) << "shortened for display";
        EXPECT_EQ(count_of(peer.commands(), "MAIL"), 0u);
        EXPECT_EQ(count_of(peer.commands(), "RCPT"), 0u);
        EXPECT_TRUE(peer.messages().empty());
    }
}

// A server's reply reaches the report only with its controls shown as '?':
// in the "-v:2" trace and in the "Status: " line of the failure.
TEST(SmtpPeer, TheControlsOfAReplyNeverReachTheTerminal)
{
    ScriptedSmtp peer([](const std::string& c, int t) -> std::string {
        if (c.rfind("RCPT", 0) == 0) return "550 no\x1b]0;title\x07 \xc2\x9b" "2J \x9b" "2J\rX\r\n";
        return accept_all(c, t);
    });
    Result r = tavrin(send_args(peer.port(), "-to:a@test.example -msg:x -v:2"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Status: 550 no?]0;title? ?2J ?2J?X\r\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("550 no?]0;title? ?2J ?2J\r\n"), std::string::npos) << r.out;
    for (const std::string* shown : {&r.out, &r.err})
        for (char c : {'\x1b', '\x07', '\x9b'}) EXPECT_EQ(shown->find(c), std::string::npos) << *shown;

    // A refused login is said in words first, the server's line with it.
    ScriptedSmtp refusing([](const std::string& c, int t) -> std::string {
        if (c.rfind("AUTH", 0) == 0) return "535 no\x1b[2J \xc2\x9b" "1m\r\n";
        return accept_all(c, t);
    });
    Result login = tavrin(send_args(refusing.port(), "-to:a@test.example -msg:x -user:u -pass:p"));
    EXPECT_EQ(login.status, 1);
    EXPECT_NE(login.err.find("login refused: 535 no?[2J ?1m\r\n"), std::string::npos) << login.err;
    for (char c : {'\x1b', '\x9b'}) EXPECT_EQ(login.err.find(c), std::string::npos) << login.err;
}

namespace {

// A server that announces SIZE with the text given after the keyword.
ScriptedSmtp::Replies announcing_size(const std::string& limit)
{
    return [limit](const std::string& c, int t) {
        if (c.rfind("EHLO", 0) == 0) return "250-peer.test.example\r\n250-SIZE" + limit + "\r\n250 8BITMIME\r\n";
        return accept_all(c, t);
    };
}

std::string text_file(const std::string& name, const std::string& content)
{
    std::string path = "/tmp/tavrin-size-" + std::to_string(getpid()) + "-" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
}

}  // namespace

// SIZE (RFC 1870): the size measured before the envelope goes with MAIL
// FROM and is what DATA then brings (dots doubled, base64 parts counted
// from their files); a message over the limit the server announced is
// refused before MAIL FROM, with both sizes.
TEST(SmtpPeer, SizeGoesWithMailFromAndAMessageOverTheLimitIsNotSent)
{
    std::string body = text_file("body", ".leading dot\nbare LF\n.\n" + std::string(3000, 'b'));
    std::string part = text_file("part.bin", std::string(10000, '\x01'));
    const struct {
        const char* what;
        std::string limit;
        bool sent;
    } cases[] = {
        {"a limit above the message", " 100000", true},
        {"SIZE without a limit", "", true},
        {"a limit of 0 (none)", " 0", true},
        {"a limit below the message", " 9000", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedSmtp peer(announcing_size(k.limit));
        Result r = tavrin(send_args(peer.port(), "-to:a@test.example -file:" + body + " -a:" + part));
        if (!k.sent) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(count_of(peer.commands(), "MAIL FROM"), 0u);
            EXPECT_NE(r.err.find("more than the 9000 bytes the server takes (SIZE): not sent"), std::string::npos)
                << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(peer.messages().size(), 1u);
        EXPECT_EQ(count_of(peer.commands(), "MAIL FROM:<me@test.example> SIZE=" +
                                              std::to_string(peer.messages()[0].size())),
                  1u);
    }
    std::remove(body.c_str());
    std::remove(part.c_str());
}

namespace {

// An SMTP client that takes its server for one elsewhere (not on a loopback
// address), as a real remote server is.
class FarSmtp : public SmtpClient {
public:
    bool far = true;
    bool peer_is_loopback() const override { return !far && SmtpClient::peer_is_loopback(); }
};

}  // namespace

// A server that offers no STARTTLS gets credentials in clear text only when
// it is on this machine or "-plainauth" says so; otherwise the login ends
// before AUTH, with the reason and what to add.
TEST(SmtpPeer, CredentialsInClearTextOnlyToThisMachineOrWithPlainauth)
{
    const struct {
        bool far, plain_auth, sent;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.far ? "elsewhere" : "loopback") + (k.plain_auth ? ", -plainauth" : ""));
        ScriptedSmtp peer(accept_all);
        FarSmtp t;
        t.far = k.far;
        t.plain_auth = k.plain_auth;
        t.login_follows = 1;
        t.timeout = 10;
        ASSERT_GT(t.open_connection("127.0.0.1", peer.port().c_str(), nullptr, 0), 0);
        int r = t.login("joe", "pw0rd");
        t.disconnect();
        EXPECT_EQ(r > 0, k.sent);
        EXPECT_EQ(count_of(peer.commands(), "AUTH") > 0, k.sent);
        if (!k.sent) {
            EXPECT_NE(t.failure_words.find("does not offer TLS (STARTTLS), so the password would go in clear text: "
                                           "it was not sent. Use -ssl if the server has a TLS port, or add -plainauth"),
                      std::string::npos)
                << t.failure_words;
        }
    }
}
