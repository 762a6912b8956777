// Against Postfix and Dovecot: credentials go only over TLS (STARTTLS is
// taken whenever the server offers it, "-tls" or not), a message larger
// than the server takes is refused before its envelope, and every failure
// names its cause in words first, on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

class SafeLogins : public MailSuite<SafeLogins> {
protected:
    static void SetUpTestSuite() { start_servers(closed_port(), closed_port(), {"u:secret"}); }

    // tavrin in the work folder, from the loopback source address given
    // when there is one (Dovecot slows later logins from an address that
    // failed one).
    Result tavrin(const std::string& args, const std::string& source = "") const
    {
        std::string shim = source.empty() ? std::string()
                                          : "TAVRIN_SOURCE_ADDRESS=" + source + " LD_PRELOAD=" + TAVRIN_SOURCE_SHIM + " ";
        return run_command_line("cd " + work + " && " + shim + TAVRIN_BINARY + " -tmo:20 " + args + " </dev/null");
    }

    // What the two servers logged since mark (the logs' sizes then).
    static std::pair<size_t, size_t> log_mark()
    {
        return {fixtures::slurp(dir + "/dovecot.log").size(), fixtures::slurp(dir + "/postfix/maillog").size()};
    }
    static std::string dovecot_since(std::pair<size_t, size_t> mark)
    {
        std::string log = fixtures::slurp(dir + "/dovecot.log");
        return log.substr(std::min(mark.first, log.size()));
    }
    static std::string postfix_since(std::pair<size_t, size_t> mark)
    {
        // Postfix writes its log through postlogd: wait for the session's end.
        std::string log;
        for (int i = 0; i < 50; ++i) {
            log = fixtures::slurp(dir + "/postfix/maillog");
            log = log.substr(std::min(mark.second, log.size()));
            if (log.find("disconnect from") != std::string::npos) break;
            LoopbackPeer::pause_ms(100);
        }
        return log;
    }

    static std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }
};

// Where in text the first of the words appears (npos when none does).
size_t first_of(const std::string& text, std::initializer_list<const char*> words)
{
    size_t first = std::string::npos;
    for (const char* w : words) first = std::min(first, text.find(w));
    return first;
}

}  // namespace

// Every login, with "-tls" and without: the conversation takes STARTTLS
// (STLS) before any AUTH, USER, PASS or LOGIN, and the servers log the
// login as one made over TLS.
TEST_F(SafeLogins, NoCredentialBeforeStarttlsWithOrWithoutTls)
{
    const struct {
        const char* what;
        std::string args;
        bool smtp;
    } logins[] = {
        {"SMTP", "-host:127.0.0.1 -port:" + smtp +
                     " -user:u -pass:secret -from:u@test.example -to:someone@elsewhere.example -s:x -msg:x", true},
        {"POP3", "-host:127.0.0.1 -port:" + pop3 + " -user:u -pass:secret -br", false},
        {"IMAP", "-imap -host:127.0.0.1 -port:" + imap + " -user:u -pass:secret -br", false},
        {"IMAP upload", "-imap -host:127.0.0.1 -port:" + imap +
                            " -user:u -pass:secret -from:u@test.example -to:u@test.example -s:up -msg:x", false},
    };
    for (const auto& l : logins) {
        for (const char* tls : {"-tls", ""}) {
            SCOPED_TRACE(std::string(l.what) + (*tls ? " with -tls" : " without -tls"));
            auto mark = log_mark();
            Result r = tavrin(std::string("-v:2 ") + tls + " " + l.args);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err.find("SSL"), std::string::npos) << r.err;
            // What tavrin said, in order: STARTTLS first.
            size_t starttls = first_of(r.out, {"STARTTLS\r\n", "STLS\r\n"});
            size_t credential = first_of(r.out, {"AUTH ", "USER ", "PASS ", " LOGIN ", "AUTHENTICATE "});
            ASSERT_NE(starttls, std::string::npos) << r.out;
            ASSERT_NE(credential, std::string::npos) << r.out;
            EXPECT_LT(starttls, credential) << r.out;
            // What the server saw.
            if (l.smtp) {
                std::string log = postfix_since(mark);
                size_t secured = log.find("TLS connection established from");
                size_t login = log.find("sasl_username=u");
                ASSERT_NE(login, std::string::npos) << log;
                EXPECT_LT(secured, login) << log;
                EXPECT_NE(log.find("starttls=1"), std::string::npos) << log;
            } else {
                std::string log;
                for (int i = 0; i < 50 && log.find("Login: user=<u>") == std::string::npos; ++i) {
                    if (i) LoopbackPeer::pause_ms(100);
                    log = dovecot_since(mark);
                }
                size_t login = log.find("Login: user=<u>");
                ASSERT_NE(login, std::string::npos) << log;
                std::string line = log.substr(login, log.find('\n', login) - login);
                EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
            }
        }
    }
}

// Postfix takes at most 10240000 bytes (its message_size_limit, announced
// as SIZE): a 50 MB message is refused before MAIL FROM, with both sizes,
// and nothing of it reaches the server.
TEST_F(SafeLogins, AMessageOverTheServersSizeIsRefusedBeforeMailFrom)
{
    ASSERT_EQ(std::system(("head -c 52428800 /dev/zero > " + work + "/big.bin").c_str()), 0);
    auto mark = log_mark();
    Result r = tavrin("-v:2 -host:127.0.0.1 -port:" + smtp +
                      " -from:me@test.example -to:u@test.example -s:big -msg:x -a:big.bin");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("250-SIZE 10240000"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MAIL FROM"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DATA"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Status: the message is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bytes, more than the 10240000 bytes the server takes (SIZE): not sent"), std::string::npos)
        << r.err;
    EXPECT_EQ(postfix_since(mark).find("from=<me@test.example>"), std::string::npos);

    // Under the limit it goes, with its size on MAIL FROM.
    ASSERT_EQ(std::system(("head -c 1000000 /dev/zero > " + work + "/small.bin").c_str()), 0);
    Result ok = tavrin("-v:2 -host:127.0.0.1 -port:" + smtp +
                       " -from:me@test.example -to:u@test.example -s:small -msg:x -a:small.bin");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("MAIL FROM:<me@test.example> SIZE=13"), std::string::npos) << ok.out;
}

// The common failures, each on standard error with its cause in words on
// the first line, the lines scripts read after it, exit status 1, and
// nothing of them on standard output.
TEST_F(SafeLogins, ErrorsNameTheirCauseInWordsFirst)
{
    const std::string closed = closed_port();
    const std::string send = " -from:u@test.example -to:u@test.example -s:x -msg:x";
    const struct {
        const char* what;
        std::string args, source, first, later;
    } cases[] = {
        {"SMTP to a closed port", "-host:127.0.0.1 -port:" + closed + send, "",
         "Could not connect to 127.0.0.1:" + closed + ": connection refused",
         "Could not connect to server: 127.0.0.1:" + closed + ", error= -10061"},
        {"POP3 to a closed port", "-host:127.0.0.1 -port:" + closed + " -user:u -pass:secret", "",
         "Could not connect to 127.0.0.1:" + closed + ": connection refused",
         "Could not connect to: 127.0.0.1:" + closed + ", error= -10061"},
        {"an unknown host", "-host:no..such..host -port:25" + send, "",
         "Could not connect to no..such..host:25: host not found", "Could not connect to server: no..such..host:25"},
        {"IMAP on the SMTP port", "-imap -host:127.0.0.1 -port:" + smtp + " -user:u -pass:secret", "",
         "the server at 127.0.0.1:" + smtp + " does not speak IMAP (it said: 220 mail.test.example ESMTP",
         "Could not connect to: 127.0.0.1:" + smtp + ", error= "},
        {"an IMAP upload to the SMTP port", "-imap -host:127.0.0.1 -port:" + smtp + " -user:u -pass:secret" + send, "",
         "the server at 127.0.0.1:" + smtp + " does not speak IMAP (it said: 220 mail.test.example ESMTP",
         "Could not connect to server: 127.0.0.1:" + smtp + ", error= -1"},
        {"POP3 on the IMAP port", "-host:127.0.0.1 -port:" + imap + " -user:u -pass:secret", "",
         "the server at 127.0.0.1:" + imap + " does not speak POP3 (it said: * OK ",
         "Could not connect to: 127.0.0.1:" + imap + ", error= 0"},
        {"SMTP on the POP3 port", "-host:127.0.0.1 -port:" + pop3 + send, "",
         "the server at 127.0.0.1:" + pop3 + " does not speak SMTP (it said: +OK ",
         "Could not connect to server: 127.0.0.1:" + pop3 + ", error= 0"},
        {"a wrong SMTP password", "-host:127.0.0.1 -port:" + smtp + " -user:u -pass:wrong" + send, "",
         "login refused: 535 5.7.8 Error: authentication failed", "Login failed: 535 5.7.8"},
        {"a wrong POP3 password", "-host:127.0.0.1 -port:" + pop3 + " -user:u -pass:wrong", "127.0.0.6",
         "login refused: -ERR [AUTH] Authentication failed.", "Could not log in as 'u' to: 127.0.0.1:" + pop3},
        {"a wrong IMAP password", "-imap -host:127.0.0.1 -port:" + imap + " -user:u -pass:wrong", "127.0.0.7",
         "login refused: ", "Could not log in as 'u' to: 127.0.0.1:" + imap},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Result r = tavrin(k.args, k.source);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(first_line(r.err).rfind(k.first, 0), 0u) << r.err;
        size_t later = r.err.find(k.later);
        EXPECT_NE(later, std::string::npos) << r.err;
        EXPECT_GT(later, 0u) << r.err;
        EXPECT_EQ(r.out.find(k.first), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Sequence error"), std::string::npos) << r.out;
    }
}
