// Sending against Postfix delivering into Dovecot, read back from the
// Maildirs with Python's email package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

// Runs one whole shell line, so tests can put environment settings and shell quoting into it, and
// returns its exit status with stdout and stderr as separate strings.
Result run(const std::string& command) { return run_command_line(command); }

// The servers are started once for the whole suite and shared by all its tests, so tests that
// count delivered messages first empty the mailboxes they read.
class Postfix : public MailSuite<Postfix> {
protected:
    static void SetUpTestSuite()
    {
        // Accounts are given as user:password pairs: u and v for delivery and Bcc, r1 to r7 for
        // the recipient-splitting test, and one UTF-8 name for the SMTPUTF8 test.
        start_servers(closed_port(), closed_port(),
                      {"u:secret", "v:other", "r1:pw", "r2:pw", "r3:pw", "r4:pw", "r5:pw", "r6:pw", "r7:pw",
                       "j\xc3\xbcrgen:pw"});
    }

    // Builds the command line but does not run it, so a caller can still put environment settings
    // in front, as the SSL case does with TAVRIN_CONFIG.
    static std::string tavrin(const std::string& args) { return std::string(TAVRIN_BINARY) + " " + args + " -tmo:20"; }
    // Plain SMTP is the default port; other tests pass smtps or smtp_login.
    static std::string to_server(const std::string& port = smtp) { return "-host:127.0.0.1 -port:" + port; }

    // The messages delivered to user, waiting up to ten seconds for count.
    static std::vector<std::string> mailbox(const std::string& user, size_t count)
    {
        std::vector<std::string> files;
        // Polls up to 100 times with a 100 ms pause, so about ten seconds in all. If count is
        // never reached, it returns what it found, and the caller's size check reports the
        // shortfall.
        for (int i = 0; i < 100; ++i) {
            // The list is rebuilt on every pass, so a file already seen is not counted twice.
            files.clear();
            std::string new_dir = dir + "/home/" + user + "/Maildir/new";
            // A Maildir that does not exist yet counts as empty, and the loop waits for delivery
            // to create it.
            if (DIR* d = opendir(new_dir.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') files.push_back(new_dir + "/" + e->d_name);
                closedir(d);
            }
            if (files.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return files;
    }
    static void empty_mailbox(const std::string& user)
    {
        // mailbox reads only new/, so clearing it is enough to make the next count start from
        // zero.
        std::system(("rm -f " + dir + "/home/" + user + "/Maildir/new/*").c_str());
    }
    static std::string tree(const std::string& message, const std::string& out_dir)
    {
        // The helper writes each decoded part as part-N into out_dir and prints the MIME tree.
        // Tests search that text and compare the part files.
        return run("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/mime_tree.py " + message +
                   " " + out_dir)
            .out;
    }
};


}  // namespace

TEST_F(Postfix, PlainSendIsDeliveredAndAClosedPortIsReported)
{
    empty_mailbox("u");
    // Without -v only the result line reaches stdout, so it must begin with "Sent ".
    Result r = run(tavrin("-to:u@test.example -from:me@test.example -s:hi -msg:hello " + to_server()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Sent ", 0), 0u) << r.out;
    std::vector<std::string> got = mailbox("u", 1);
    ASSERT_EQ(got.size(), 1u);
    // out_dir is dir, which is why part-1 is read from dir on the next line.
    std::string t = tree(got[0], dir);
    EXPECT_NE(t.find("Subject: hi\n"), std::string::npos) << t;
    EXPECT_EQ(fixtures::slurp(dir + "/part-1"), "hello\n");

    // The second run goes to a port where nothing listens. The line scripts read must end in CRLF.
    std::string port = closed_port();
    Result closed = run(tavrin("-to:u@test.example -from:me@test.example -s:hi -msg:hello -host:127.0.0.1 -port:" + port));
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("Could not connect to server: 127.0.0.1:" + port + ", error= -10061\r\n"),
              std::string::npos)
        << closed.err;
}

TEST_F(Postfix, ComposedPartsArriveIntactAndBccIsNotWritten)
{
    empty_mailbox("u");
    empty_mailbox("v");
    std::string work = fixtures::temp_folder();
    // The second line starts with a dot, which the SMTP DATA phase must dot-stuff and the server
    // must unstuff.
    std::ofstream(work + "/page.html") << "<p>Hello&nbsp;<b>there</b></p>\n.a line with a dot\n";
    // 300000 random bytes make the base64 round trip a byte-for-byte comparison.
    std::system(("head -c 300000 /dev/urandom > " + work + "/data.bin").c_str());
    Result r = run(tavrin("-to:u@test.example -bcc:v@test.example -from:me@test.example -s:Parts -file:" + work +
                          "/page.html -html -alt -qp:0 -a:" + work + "/data.bin " + to_server()));
    ASSERT_EQ(r.status, 0) << r.err;
    // The same checks apply to the To recipient and the Bcc recipient: each gets one copy, and
    // neither copy carries a Bcc header line.
    for (const char* user : {"u", "v"}) {
        std::vector<std::string> got = mailbox(user, 1);
        ASSERT_EQ(got.size(), 1u) << user;
        std::string raw = fixtures::slurp(got[0]);
        EXPECT_EQ(raw.find("\nBcc:"), std::string::npos);
        // Each pass overwrites the part files in work, so part-2 and part-3 always belong to the
        // current user's copy.
        std::string t = tree(got[0], work);
        EXPECT_NE(t.find("application/octet-stream name=data.bin cte=base64 part-3"), std::string::npos) << t;
        EXPECT_EQ(fixtures::slurp(work + "/part-3"), fixtures::slurp(work + "/data.bin"));
        // The dot-stuffed line arrives with one dot, as it was written.
        EXPECT_NE(fixtures::slurp(work + "/part-2").find("\n.a line with a dot"), std::string::npos);
    }
    std::system(("rm -rf " + work).c_str());
}

TEST_F(Postfix, StarttlsAndImplicitTls)
{
    empty_mailbox("u");
    Result tls = run(tavrin("-tls -to:u@test.example -from:me@test.example -s:tls -msg:x " + to_server()));
    ASSERT_EQ(tls.status, 0) << tls.err;
    // "-ssl" also moves the SMTP port to 465; the keyword SSL leaves "-port:" alone.
    std::ofstream(dir + "/ssl.txt") << "SSL\n";
    // TAVRIN_CONFIG names a file holding the SSL keyword, which gives implicit TLS on the smtps
    // port while keeping the -port given.
    Result ssl = run("TAVRIN_CONFIG=" + dir + "/ssl.txt " +
                     tavrin("-to:u@test.example -from:me@test.example -s:ssl -msg:x " + to_server(smtps)));
    ASSERT_EQ(ssl.status, 0) << ssl.err;
    std::vector<std::string> got = mailbox("u", 2);
    ASSERT_EQ(got.size(), 2u);
    // Postfix writes "with ESMTPS" into its Received line only for sessions under TLS, so this
    // checks both deliveries were encrypted.
    for (const std::string& file : got)
        EXPECT_NE(fixtures::slurp(file).find("with ESMTPS"), std::string::npos) << fixtures::slurp(file);
}

TEST_F(Postfix, EachAuthenticationMethodAndARefusedPassword)
{
    struct Case { std::string args, mechanism; } cases[] = {
        {"-user:u -pass:secret " + to_server(), "AUTH PLAIN"},
        {"-user:u -pass:secret -crammd5 " + to_server(), "AUTH CRAM-MD5"},
        {"-user:u -pass:secret " + to_server(smtp_login), "AUTH LOGIN"},
    };
    for (const auto& c : cases) {
        // Relaying to another domain needs the login.
        Result r = run(tavrin("-v:2 -to:someone@elsewhere.example -from:u@test.example -s:auth -msg:x " + c.args));
        EXPECT_EQ(r.status, 0) << c.mechanism << r.out << r.err;
        EXPECT_NE(r.out.find(c.mechanism), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("235 2.7.0 Authentication successful"), std::string::npos);
    }
    // The recipient is local, but -user still makes tavrin log in, and the refusal ends the run
    // with status 1.
    Result refused = run(tavrin("-user:u -pass:wrong -to:u@test.example -from:u@test.example -s:x -msg:x " +
                                to_server()));
    EXPECT_EQ(refused.status, 1);
    // The cause in words first, then the line scripts read.
    EXPECT_EQ(refused.err.rfind("login refused: 535 ", 0), 0u) << refused.err;
    // The leading CRLF proves this script-read line comes after the first line, not in its place.
    EXPECT_NE(refused.err.find("\r\nLogin failed: 5"), std::string::npos) << refused.err;
}

TEST_F(Postfix, DsnAndEightBitParametersAreAccepted)
{
    empty_mailbox("u");
    Result dsn = run(tavrin("-v:2 -dsn -to:u@test.example -from:me@test.example -s:dsn -msg:x " + to_server()));
    ASSERT_EQ(dsn.status, 0) << dsn.err;
    // The 250 right after the RCPT line shows Postfix took both the NOTIFY and the ORCPT
    // parameters.
    EXPECT_NE(dsn.out.find("RCPT TO:<u@test.example> NOTIFY=DELAY,SUCCESS,FAILURE ORCPT=rfc822;u@test.example\r\n"
                           "250 2.1.5 Ok"),
              std::string::npos)
        << dsn.out;
    // The byte \xe9 makes the body 8-bit, which should bring BODY=8BITMIME onto MAIL FROM.
    Result eight = run(tavrin("-v:2 -8 -to:u@test.example -from:me@test.example -s:8bit -msg:caf\xe9 " + to_server()));
    ASSERT_EQ(eight.status, 0) << eight.err;
    EXPECT_NE(eight.out.find("MAIL FROM:<me@test.example> BODY=8BITMIME SIZE="), std::string::npos) << eight.out;
    EXPECT_NE(eight.out.find("Content-Transfer-Encoding: 8bit"), std::string::npos);
}

// After STARTTLS no EHLO follows the login, so the capabilities of the
// encrypted EHLO still hold for the envelope.
TEST_F(Postfix, DsnAndEightBitAfterLoginOnAnEncryptedConnection)
{
    Result r = run(tavrin("-v:2 -tls -user:u -pass:secret -dsn -8 -to:someone@elsewhere.example -from:u@test.example "
                          "-s:both -msg:caf\xe9 " + to_server()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("235 2.7.0 Authentication successful"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MAIL FROM:<u@test.example> BODY=8BITMIME SIZE="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RCPT TO:<someone@elsewhere.example> NOTIFY=DELAY,SUCCESS,FAILURE"), std::string::npos);
}

TEST_F(Postfix, SevenRecipientsSplitByLimitsIntoTransactions)
{
    // All seven recipients go in one comma-separated -to argument.
    std::string seven = "-to:r1@test.example,r2@test.example,r3@test.example,r4@test.example,r5@test.example,"
                        "r6@test.example,r7@test.example";
    struct Case { std::string extra; size_t transactions; } cases[] = {
        {"-limit:3", 3},  // our own limit
        {"", 2},          // the server's: 452 for the sixth recipient
    };
    for (const auto& c : cases) {
        // Each case delivers one copy to every recipient, so all seven mailboxes are cleared
        // first.
        for (int i = 1; i <= 7; ++i) empty_mailbox("r" + std::to_string(i));
        Result r = run(tavrin("-v:2 " + c.extra + " " + seven + " -from:me@test.example -s:many -msg:x " + to_server()));
        ASSERT_EQ(r.status, 0) << r.err;
        // Postfix offers PIPELINING: each envelope went in one write.
        EXPECT_NE(r.out.find("250-PIPELINING"), std::string::npos) << r.out;
        size_t mails = 0;
        // Each match moves at one past itself, so every MAIL FROM is counted once. With -limit:3
        // the seven recipients split 3, 3 and 1, giving three transactions. With the server's 452
        // at the sixth, they split 5 and 2.
        for (size_t at = 0; (at = r.out.find("MAIL FROM:", at)) != std::string::npos; ++at) ++mails;
        EXPECT_EQ(mails, c.transactions) << c.extra;
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(mailbox("r" + std::to_string(i), 1).size(), 1u) << i;
    }
}

TEST_F(Postfix, EtrnAndContinuingPastAnUnknownUser)
{
    Result etrn = run(tavrin("-v:2 -etrn:test.example -from:me@test.example " + to_server()));
    EXPECT_EQ(etrn.status, 0) << etrn.err;
    EXPECT_NE(etrn.out.find("ETRN test.example\r\n250"), std::string::npos) << etrn.out;

    empty_mailbox("u");
    // nobody is unknown, so its 550 stops the run with status 1.
    Result stops = run(tavrin("-to:nobody@test.example,u@test.example -from:me@test.example -s:x -msg:x " + to_server()));
    EXPECT_EQ(stops.status, 1);
    EXPECT_NE(stops.err.find("Status: 550"), std::string::npos) << stops.err;
    Result goes_on = run(tavrin("-ns -to:nobody@test.example,u@test.example -from:me@test.example -s:x -msg:x " +
                                to_server()));
    EXPECT_EQ(goes_on.status, 0) << goes_on.err;
    // A count of exactly one here also shows the stopped run delivered nothing to u.
    EXPECT_EQ(mailbox("u", 1).size(), 1u);
}

TEST_F(Postfix, ExchangersFromDnsmasqInPreferenceOrder)
{
    // The test is skipped when dnsmasq is not installed.
    REQUIRE_PROGRAM("dnsmasq");
    // The exchangers are named by their addresses: the system's own resolver
    // knows nothing of test.example.
    struct Case { std::string records, first; } cases[] = {
        {"127.0.0.1:10:127.0.0.1 127.0.0.9:20:127.0.0.9", "127.0.0.1"},  // the first one takes it
        {"127.0.0.9:10:127.0.0.9 127.0.0.1:20:127.0.0.1", "127.0.0.9"},  // the first refuses: the second
    };
    for (const auto& c : cases) {
        empty_mailbox("u");
        std::string dns_dir = fixtures::temp_folder();
        ASSERT_EQ(std::system((fixtures::script("dns_server") + " " + dns_dir + " 127.0.0.2 53 " + c.records).c_str()), 0);
        // -host names the DNS server to query for -mx. -port is the SMTP port used at the
        // exchanger found.
        Result r = run(tavrin("-v -mx -host:127.0.0.2 -port:" + smtp +
                              " -to:u@test.example -from:me@test.example -s:mx -msg:x"));
        // dnsmasq is stopped and its folder removed before any check, so a failed EXPECT still
        // leaves nothing running.
        fixtures::stop_pid(fixtures::read_pid(dns_dir + "/dnsmasq.pid"));
        std::system(("rm -rf " + dns_dir).c_str());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mailbox("u", 1).size(), 1u);
        // The line names whichever record has preference 10, which is the one tried first.
        EXPECT_NE(r.out.find("[127.0.0.2] MX/A server (10) = '" + c.first + "'"), std::string::npos) << r.out;
    }
}

TEST_F(Postfix, ScriptFunctionsThroughTheLibrary)
{
    empty_mailbox("u");
    std::string work = fixtures::temp_folder();
    std::ofstream(work + "/body.txt") << "a file body\n";
    std::string zebhost = std::string(TAVRIN_ZEBHOST) + " " + TAVRIN_LIBRARY;
    // Each script call is its own shell-quoted argument, and they run in order: kinit, then kdest,
    // then the two sends, then kstatusinfo.
    Result r = run(zebhost + " 'kinit(\"127.0.0.1\",\"me@test.example\",\"\",\"\",\"" + smtp +
                   "\")' 'kdest(\"u@test.example\",\"\",\"\")' 'ksendtext(\"Text\",\"Hello there\",\"\",\"\")' "
                   "'ksendfile(\"File\",\"" + work + "/body.txt\",\"\",\"h\")' 'kstatusinfo()'");
    std::system(("rm -rf " + work).c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    // The four calls before kstatusinfo each print 1, and then the status line begins with "Sent
    // ".
    EXPECT_EQ(r.out.rfind("1\n1\n1\n1\nSent ", 0), 0u) << r.out;
    // ksendtext and ksendfile each deliver one message.
    EXPECT_EQ(mailbox("u", 2).size(), 2u);
}

// A UTF-8 sender and recipient: Postfix announces SMTPUTF8, the envelope
// and the header go as UTF-8, and Dovecot stores the message as it was
// sent (its line ends as LF), after the lines the servers add on top.
TEST_F(Postfix, Utf8AddressesTravelWithSmtputf8AndArriveByteForByte)
{
    const std::string user = "j\xc3\xbcrgen";
    empty_mailbox(user);
    // The string literals are split after \xbc and \x9f because the following c or e is a hex
    // digit and would otherwise extend the escape. The single quotes keep spaces and quotes inside
    // one argument, and the backslash keeps "X-Test: 1" as one word.
    Result r = run(tavrin("-v:2 -8 -msgid '-from:\"J\xc3\xbcrgen M\xc3\xbcller\" <j\xc3\xbcrgen@b\xc3\xbc" "cher.example>' "
                          "-to:j\xc3\xbcrgen@test.example '-s:Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln' "
                          "'-msg:Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e' -hdr:X-Test:\\ 1 "
                          "'-date:Sun, 13 Dec 2026 08:00:00 +0000' " + to_server()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("MAIL FROM:<j\xc3\xbcrgen@b\xc3\xbc" "cher.example> BODY=8BITMIME SMTPUTF8 SIZE="),
              std::string::npos)
        << r.out;
    // The Message-ID is ours, on the sender's domain as A-labels.
    size_t id = r.out.find("Message-ID: <");
    ASSERT_NE(id, std::string::npos) << r.out;
    std::string id_line = r.out.substr(id, r.out.find("\r\n", id) - id);
    // 23 is the length of "@xn--bcher-kva.example>", so this compares the Message-ID's tail with
    // the domain in A-label form.
    EXPECT_EQ(id_line.substr(id_line.size() - 23), "@xn--bcher-kva.example>") << id_line;
    std::vector<std::string> got = mailbox(user, 1);
    // On failure, Postfix's log is printed to show why nothing arrived.
    ASSERT_EQ(got.size(), 1u) << fixtures::slurp(dir + "/postfix/maillog");
    std::string stored = fixtures::slurp(got[0]);
    const std::string sent = "To: j\xc3\xbcrgen@test.example\n"
                             "From: \"J\xc3\xbcrgen M\xc3\xbcller\" <j\xc3\xbcrgen@b\xc3\xbc" "cher.example>\n"
                             "Subject: Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n"
                             "MIME-Version: 1.0\n" +
                             id_line + "\n"
                             "X-Test: 1\n"
                             "Date: Sun, 13 Dec 2026 08:00:00 +0000\n"
                             "Content-Type: text/plain; charset=utf-8\n"
                             "Content-Transfer-Encoding: 8bit\n"
                             "\n"
                             "Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e\n";
    // Matching from "\nTo: " skips the lines the servers add on top, so the rest must equal what
    // was sent, with LF line ends.
    size_t at = stored.find("\nTo: ");
    ASSERT_NE(at, std::string::npos) << stored;
    EXPECT_EQ(stored.substr(at + 1), sent);
}

// The exchangers of an international domain: dnsmasq knows the domain only
// by its A-labels, so the lookup must ask for those; the message then goes
// to the exchanger found (relayed, after a login, as the domain is not
// Postfix's own).
TEST_F(Postfix, ExchangersOfAnInternationalDomain)
{
    REQUIRE_PROGRAM("dnsmasq");
    std::string dns_dir = fixtures::temp_folder();
    ASSERT_EQ(std::system(("DNS_DOMAIN=xn--bcher-kva.example " + fixtures::script("dns_server") + " " + dns_dir +
                           " 127.0.0.28 53 127.0.0.1:10:127.0.0.1")
                              .c_str()),
              0);
    // The domain is not Postfix's own, so the relay needs -user and -pass.
    Result r = run(tavrin("-v -mx -host:127.0.0.28 -port:" + smtp +
                          " -user:u -pass:secret -to:someone@b\xc3\xbc" "cher.example -from:u@test.example -s:mx -msg:x"));
    fixtures::stop_pid(fixtures::read_pid(dns_dir + "/dnsmasq.pid"));
    std::system(("rm -rf " + dns_dir).c_str());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The query line shows the lookup asked for the A-label name.
    EXPECT_NE(r.out.find("Query for (15) 'xn--bcher-kva.example'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[127.0.0.28] MX/A server (10) = '127.0.0.1'"), std::string::npos) << r.out;
}
