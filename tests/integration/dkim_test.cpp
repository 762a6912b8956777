// DKIM signatures verified where they arrive: messages sent and relayed
// through Postfix into Dovecot, read from the Maildir and checked by dkimpy
// with the public keys that dnsmasq publishes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/dkim_keys.h"
#include "../support/mail_suite.h"

namespace {

// Every test shares the servers, keys and DNS started once per suite in SetUpTestSuite. Its static
// fields hold that state until TearDownTestSuite.
class Dkim : public MailSuite<Dkim> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(), {"u:secret"});
        // If the mail servers did not start, no key, DNS or milter is made. dns_started stays
        // false and dns_dir stays empty.
        if (!started) return;
        // Two signing keys, RSA of 2048 bits and Ed25519. Their public records go under the
        // selectors rsa1 and ed1 of test.example.
        rsa = new_key("rsa.pem", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
        ed = new_key("ed.pem", "-algorithm ED25519");
        dns_dir = fixtures::temp_folder();
        dns_port = closed_port();
        std::string records = " 'txt=rsa1._domainkey.test.example=" + record(rsa, false) +
                              "' 'txt=ed1._domainkey.test.example=" + record(ed, true) + "'";
        std::string start = fixtures::script("dns_server") + " " + dns_dir + " 127.0.0.2 " + dns_port + records;
        // Only the script's exit status decides dns_started, and SetUp fails every test when it is
        // false.
        dns_started = std::system(start.c_str()) == 0;
        // The milter starts only if DNS is up, since it looks up the same keys, and only if
        // opendkim is installed.
        if (dns_started && fixtures::have_program("opendkim")) start_milter();
    }
    // OpenDKIM verifying what Postfix takes on its SMTP port.
    static void start_milter()
    {
        // The milter listens on a port of its own and is pointed at the same DNS server and
        // domain.
        std::string port = closed_port();
        std::string start = fixtures::script("dkim_milter") + " " + dns_dir + " " + port + " 127.0.0.2 " +
                            dns_port + " test.example";
        // On failure milter_started stays false, and the milter test shows opendkim.log.
        if (std::system(start.c_str()) != 0) return;
        std::string postfix = dir + "/postfix";
        // postconf -e edits the main configuration in place, and the reload makes Postfix read it.
        // With milter_default_action=accept, mail is still delivered when the milter cannot be
        // reached.
        milter_started =
            std::system(("postconf -c " + postfix + " -e smtpd_milters=inet:127.0.0.1:" + port +
                         " milter_default_action=accept && postfix -c " + postfix + " reload >/dev/null 2>&1")
                            .c_str()) == 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the reload reaches the SMTP service
    }
    static void TearDownTestSuite()
    {
        // An empty dns_dir means setup stopped before DNS, so there is nothing of it to stop or
        // remove.
        if (!dns_dir.empty()) {
            // The milter and dnsmasq are each stopped through the pid file they wrote into
            // dns_dir. Then the folder is deleted.
            fixtures::stop_pid(fixtures::read_pid(dns_dir + "/opendkim.pid"));
            fixtures::stop_pid(fixtures::read_pid(dns_dir + "/dnsmasq.pid"));
            std::system(("rm -rf " + dns_dir).c_str());
        }
        MailSuite<Dkim>::TearDownTestSuite();
    }

    static std::string new_key(const std::string& name, const std::string& options)
    {
        return new_dkim_key(dir + "/" + name, options);
    }
    static std::string record(const std::string& file, bool ed25519) { return dkim_record(file, ed25519); }
    // Each -dkim option names domain, selector and private key file. The selectors match the TXT
    // names published above, so both signatures can be checked.
    static std::string signing() { return " -dkim:test.example:rsa1:" + rsa + " -dkim:test.example:ed1:" + ed; }
    static std::string tavrin(const std::string& args)
    {
        // Sends through the suite's SMTP port on the loopback, with a 20-second timeout.
        return std::string(TAVRIN_BINARY) + " " + args + " -host:127.0.0.1 -port:" + smtp + " -tmo:20";
    }
    static CommandResult verify(const std::string& message)
    {
        // dkimpy resolves the public keys through the test DNS server instead of the system's.
        return run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                "/tests/support/dkim_verify.py " + message + " --dns=127.0.0.2:" + dns_port);
    }
    // The one message delivered (new) or uploaded (cur) to u's inbox,
    // waiting up to ten seconds.
    static std::string delivered()
    {
        // Each round looks in new before cur, and dot entries are skipped.
        for (int i = 0; i < 100; ++i) {
            for (const char* sub : {"/new", "/cur"}) {
                std::string folder = dir + "/home/u/Maildir" + sub;
                DIR* d = opendir(folder.c_str());
                if (!d) continue;
                std::string found;
                // With several files the last one read wins. The mailbox is emptied before each
                // test so that only one is there.
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') found = folder + "/" + e->d_name;
                closedir(d);
                if (!found.empty()) return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    static void empty_mailbox()
    {
        // rm -f makes an already empty folder no error.
        std::system(("rm -f " + dir + "/home/u/Maildir/new/* " + dir + "/home/u/Maildir/cur/*").c_str());
    }
    // The message delivered to u (its file in message) and what dkimpy
    // says of it.
    static CommandResult verify_delivered(std::string& message)
    {
        message = delivered();
        // Status 1 with a reason, so a failed check says nothing arrived rather than that a
        // signature failed.
        if (message.empty()) return {1, "", "nothing was delivered"};
        return verify(message);
    }
    // dkimpy passed both of our signatures.
    static bool both_pass(const CommandResult& v)
    {
        // Both signatures must pass; one passing is not enough.
        return v.out.find("pass test.example rsa1 rsa-sha256") != std::string::npos &&
               v.out.find("pass test.example ed1 ed25519-sha256") != std::string::npos;
    }
    // The file with one byte of its body changed.
    static void change_body(const std::string& file, const std::string& word)
    {
        std::string text = fixtures::slurp(file);
        // The search starts at the first empty line, so a header that holds the same word is left
        // alone.
        size_t at = text.find(word, text.find("\n\n"));
        ASSERT_NE(at, std::string::npos) << text;
        // Flipping bit 0x20 changes a letter's case, so 's' (0x73) becomes 'S' (0x53). One byte
        // differs and the body hashes no longer match.
        text[at] ^= 0x20;
        // Binary mode writes the bytes back unchanged apart from the flipped one.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    void SetUp() override
    {
        MailSuite<Dkim>::SetUp();
        // A skipped or failed base setup needs nothing more here.
        if (IsSkipped() || HasFatalFailure()) return;
        REQUIRE_PROGRAM("dnsmasq");
        // If dnsmasq is installed but did not start, the test fails rather than being skipped.
        if (!dns_started) FAIL() << "dnsmasq did not start";
        // Each test starts with an empty mailbox, so delivered() finds only this test's message.
        empty_mailbox();
    }

    static inline std::string rsa, ed, dns_dir, dns_port;
    static inline bool dns_started = false, milter_started = false;
};

}  // namespace

TEST_F(Dkim, SentMessageArrivesWithBothSignaturesValid)
{
    // The attachment starts a line with a dot and ends one with blanks. Both must survive for the
    // body hashes to match.
    std::ofstream(dir + "/notes.txt") << ".first line starts with a dot\nblanks at the end   \n";
    CommandResult r = run_command_line(tavrin("-to:u@test.example -from:me@test.example '-s:Signed send' "
                                              "'-msg:.a dot\\nand  spaced   words  ' -a:" +
                                              dir + "/notes.txt" + signing()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string message;
    CommandResult v = verify_delivered(message);
    EXPECT_TRUE(both_pass(v)) << v.out << v.err;

    change_body(message, "spaced");
    v = verify(message);
    // After the change, neither signature may pass.
    EXPECT_NE(v.status, 0) << v.out;
    EXPECT_EQ(v.out.find("pass"), std::string::npos) << v.out;
}

// An upload goes as an IMAP literal, nothing dot-stuffed: signed all the same.
TEST_F(Dkim, UploadedMessageIsSignedToo)
{
    // The message goes over IMAP into INBOX, so it lands in u's Maildir and delivered() finds it
    // like a sent one.
    CommandResult r = run_command_line(std::string(TAVRIN_BINARY) + " -imap -host:127.0.0.1 -port:" + imap +
                                       " -user:u -pass:secret -mbox:INBOX -tmo:20 -from:me@test.example "
                                       "-to:u@test.example -s:Uploaded '-msg:.kept as it is\\n'" + signing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string message;
    CommandResult v = verify_delivered(message);
    EXPECT_TRUE(both_pass(v)) << v.out << v.err;
}

TEST_F(Dkim, RelayedMessageGetsOurSignatureOnTopOfItsOwn)
{
    std::string original = dir + "/signed.eml";
    // The old signature is for another domain, with made-up hash and signature values, and the
    // body starts with two dots.
    std::ofstream(original, std::ios::binary)
        << "DKIM-Signature: v=1; a=rsa-sha256; d=elsewhere.example; s=old; h=from; bh=x; b=y\r\n"
           "From: Joe <joe@test.example>\r\nTo: Suzie <suzie@elsewhere.example>\r\n"
           "Subject: Relayed\r\nMessage-ID: <r1@test.example>\r\n\r\n..Hi.\r\n\r\nWe lost the game.\r\n";
    CommandResult r = run_command_line(tavrin("-t -to:u@test.example -file:" + original + signing()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string message = delivered();
    ASSERT_FALSE(message.empty());
    std::string text = fixtures::slurp(message);
    // Our RSA signature is for test.example, with relaxed header and body canonicalization.
    size_t ours = text.find("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=test.example;");
    ASSERT_NE(ours, std::string::npos) << text;
    // Our signature must be added above the one the message brought.
    EXPECT_LT(ours, text.find("DKIM-Signature: v=1; a=rsa-sha256; d=elsewhere.example")) << text;
    // The old signature fails (it was never good); ours pass.
    EXPECT_TRUE(both_pass(verify(message)));
}

TEST_F(Dkim, OpenDkimMilterInPostfixPassesBothKeys)
{
    REQUIRE_PROGRAM("opendkim");
    // On failure the assertion shows opendkim.log.
    ASSERT_TRUE(milter_started) << fixtures::slurp(dns_dir + "/opendkim.log");
    CommandResult r = run_command_line(
        tavrin("-to:u@test.example -from:me@test.example '-s:Through the milter' '-msg:checked on arrival'" + signing()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string message = delivered();
    ASSERT_FALSE(message.empty());
    std::string text = fixtures::slurp(message);
    // Only the headers are searched: everything before the first empty line.
    std::string results = text.substr(0, text.find("\n\n"));
    EXPECT_NE(results.find("Authentication-Results: test.example;"), std::string::npos) << text;
    // Each signature must have its own dkim=pass result, naming domain, identity, algorithm and
    // selector.
    for (const char* pass : {"dkim=pass (2048-bit key; unprotected) header.d=test.example header.i=@test.example "
                             "header.a=rsa-sha256 header.s=rsa1",
                             "dkim=pass header.d=test.example header.i=@test.example header.a=ed25519-sha256 "
                             "header.s=ed1"})
        EXPECT_NE(results.find(pass), std::string::npos) << pass << "\n" << text;
}
