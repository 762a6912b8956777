// Recipients from the directory: slapd (tools/fixtures/ldap_server) with a
// few people, an entry past the client's bound and 10,000 generated ones, the messages sent to Postfix
// delivering into Dovecot, and for the large search to Postfix's smtp-sink,
// which writes down every envelope. What arrived is compared with what
// ldapsearch finds in the directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

Result run(const std::string& command) { return run_command_line(command); }

const char* const people[] = {"ann", "bob", "robert", "carl", "dora", "eve", "fay", "gus", "ivy", "hans", "johann", "me"};
const std::string base = "-base:dc=test,dc=example";

size_t occurrences(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) ++n;
    return n;
}

// A header field of a delivered message, unfolded; "" when it has none.
std::string header(const std::string& message, const std::string& name)
{
    std::string head = message.substr(0, message.find("\n\n"));
    size_t at = head.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    std::string value;
    for (at += name.size() + 3; at < head.size(); ++at) {
        if (head[at] == '\n' && (at + 1 >= head.size() || (head[at + 1] != '\t' && head[at + 1] != ' '))) break;
        if (head[at] != '\n' && head[at] != '\r') value += head[at];
    }
    return value;
}

class Directory : public MailSuite<Directory> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(),
                      {"ann:pw", "bob:pw", "robert:pw", "carl:pw", "dora:pw", "eve:pw", "fay:pw", "gus:pw", "ivy:pw",
                       "hans:pw", "johann:pw", "me:pw"});
        // This suite says itself what is trusted: the system's store alone.
        ::unsetenv("SSL_CERT_FILE");
        if (!started || !fixtures::have_program("slapd")) return;
        ldap_dir = fixtures::temp_folder();
        ldap = closed_port();
        ldaps = closed_port();
        // The directory presents a certificate of the mail servers' authority.
        std::string cmd = "cp " + dir + "/ca.pem " + dir + "/cert.pem " + dir + "/key.pem " + ldap_dir + " && " +
                          fixtures::script("ldap_server") + " start " + ldap_dir + " " + ldap + " " + ldaps +
                          " 10000 >" + ldap_dir + "/fixture.log 2>&1";
        ldap_started = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (!ldap_dir.empty()) {
            std::system((fixtures::script("ldap_server") + " stop " + ldap_dir).c_str());
            std::system(("rm -rf " + ldap_dir).c_str());
            ldap_dir.clear();
        }
        MailSuite<Directory>::TearDownTestSuite();
    }
    void SetUp() override
    {
        MailSuite<Directory>::SetUp();
        REQUIRE_PROGRAM("slapd");
        ASSERT_TRUE(ldap_started) << fixtures::slurp(ldap_dir + "/fixture.log");
        empty_mailboxes();
    }
    static void empty_mailboxes()
    {
        std::string cmd = "true";
        for (const char* p : people) cmd += " && rm -f " + maildir(p) + "/new/* " + maildir(p) + "/cur/*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // tavrin sending to Postfix, asking the directory on LDAP_PORT.
    static std::string tavrin(const std::string& args, const std::string& directory_port = ldap)
    {
        return std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" + smtp + " -ldap:127.0.0.1:" + directory_port +
               " " + args + " -tmo:20";
    }

    // The addresses ldapsearch finds for the attribute, sorted: the values
    // that are one address each (the fixture's one value of two addresses
    // is none), under the attribute's name and under it with options
    // ("mail;lang-de: ...", which ldapsearch shows for "mail").
    static std::vector<std::string> directory_addresses(const std::string& filter, const std::string& under,
                                                        const std::string& attribute = "mail")
    {
        Result r = run("ldapsearch -x -LLL -o ldif-wrap=no -H ldap://127.0.0.1:" + ldap + " -b " + under + " '" +
                       filter + "' '" + attribute + "'");
        std::vector<std::string> found;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            size_t colon = line.find(": ");
            if (colon == std::string::npos || line.find(',') != std::string::npos) continue;
            std::string name = line.substr(0, colon);
            if (strncasecmp(name.c_str(), attribute.c_str(), attribute.size()) == 0 &&
                (name.size() == attribute.size() || name[attribute.size()] == ';'))
                found.push_back(line.substr(colon + 2));
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The addresses of the people who received a message (each exactly
    // one), after those of expected have arrived; sorted.
    static std::vector<std::string> receivers(const std::vector<std::string>& expected)
    {
        for (const std::string& address : expected) arrived(address.substr(0, address.find('@')), 1);
        LoopbackPeer::pause_ms(300);  // time for a stray copy
        std::vector<std::string> got;
        for (const char* p : people) {
            size_t n = message_files(p).size();
            for (size_t i = 0; i < n; ++i) got.push_back(std::string(p) + "@test.example");
        }
        std::sort(got.begin(), got.end());
        return got;
    }
    static std::string only_message(const std::string& user)
    {
        std::vector<std::string> files = message_files(user);
        return files.size() == 1 ? fixtures::slurp(files[0]) : "";
    }

    static std::string ldap_dir, ldap, ldaps;
    static bool ldap_started;
};

std::string Directory::ldap_dir, Directory::ldap, Directory::ldaps;
bool Directory::ldap_started = false;

}  // namespace

// Everyone the filter finds gets the message once: two values of one entry
// are two recipients (also when one is under an option, "mail;lang-de"), an
// entry without mail none, a value that is not one address is skipped with
// a note. Nine recipients pass Postfix's limit of five a transaction: one
// send, batched as any send is.
TEST_F(Directory, EveryAddressFoundReceivesTheMessageOnce)
{
    std::vector<std::string> expected = directory_addresses("(objectClass=inetOrgPerson)", "ou=people,dc=test,dc=example");
    ASSERT_EQ(expected.size(), 9u);
    Result r = run(tavrin("-v:1 -from:me@test.example -s:all -msg:hello '-search:(objectClass=inetOrgPerson)' "
                          "-base:ou=people,dc=test,dc=example"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LDAP: 9 addresses found\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(occurrences(r.out, "Sent "), 1u) << r.out;
    EXPECT_NE(r.err.find("LDAP: a value of 'uid=ivy,ou=people,dc=test,dc=example' skipped: not one plain address\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(receivers(expected), expected);
    std::string to = header(only_message("robert"), "To");
    for (const std::string& address : expected) EXPECT_NE(to.find(address), std::string::npos) << to;
}

// The values under an option of the attribute ("mail;lang-de") are
// recipients as its own are, as ldapsearch finds them for the attribute
// (RFC 4511 4.5.1.8): whatever the case of its name, and an option asked
// for gives that option's values alone.
TEST_F(Directory, ValuesUnderAnAttributeOptionAreRecipients)
{
    const struct {
        const char* attribute;
        std::vector<std::string> receivers;
    } cases[] = {
        {"mail", {"hans@test.example", "johann@test.example"}},
        {"MAIL", {"hans@test.example", "johann@test.example"}},
        {"mail;lang-de", {"johann@test.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        empty_mailboxes();
        EXPECT_EQ(directory_addresses("(uid=hans)", "dc=test,dc=example", c.attribute), c.receivers);
        Result r = run(tavrin("-from:me@test.example -s:intl -msg:x '-search:(uid=hans)' '-attrib:" +
                              std::string(c.attribute) + "' " + base));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(receivers(c.receivers), c.receivers);
    }
}

// An entry past the bound on one answer (a mail value of 5 MiB) between
// two small ones, in clear text and under TLS: it is skipped with a note
// that names it, the session goes on and the other two get the message.
TEST_F(Directory, AnEntryPastTheBoundIsSkippedAndTheOthersUsed)
{
    for (const std::string& tls : {std::string(), "-tls -tlsverify -cafile:" + dir + "/ca.pem"}) {
        SCOPED_TRACE(tls);
        empty_mailboxes();
        Result r = run(tavrin(tls + " -from:me@test.example -s:big -msg:x '-search:(departmentNumber=big)' " + base));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("LDAP: the entry 'uid=huge,ou=big,dc=test,dc=example' skipped: "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" bytes, more than 4194304\r\n"), std::string::npos) << r.err;
        std::vector<std::string> expected = {"dora@test.example", "gus@test.example"};
        EXPECT_EQ(receivers(expected), expected);
    }
}

// To, Cc or Bcc: the addresses join the field given on the command line,
// and with Bcc no recipient sees them. A bind with a name works as the
// anonymous one does.
TEST_F(Directory, AddressesGoToToCcOrBcc)
{
    const std::vector<std::string> sales = {"ann@test.example", "bob@test.example", "robert@test.example"};
    struct Case {
        std::string args;
        const char* field;  // the header that lists the directory's addresses, or nullptr
    } cases[] = {
        {"-to:me@test.example", "To"},
        {"-to:me@test.example -ldapcc -binddn:cn=reader,dc=test,dc=example -bindpwd:reader", "Cc"},
        {"-to:me@test.example -ldapbcc", nullptr},
    };
    for (const Case& c : cases) {
        empty_mailboxes();
        Result r = run(tavrin("-from:me@test.example -s:sales -msg:x '-search:(departmentNumber=sales)' " + base + " " +
                              c.args));
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        std::vector<std::string> expected = sales;
        expected.push_back("me@test.example");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(receivers(expected), expected) << c.args;
        std::string message = only_message("ann");
        for (const char* field : {"To", "Cc"}) {
            std::string value = header(message, field);
            bool listed = c.field && std::string(c.field) == field;
            EXPECT_EQ(value.find("bob@test.example") != std::string::npos, listed) << c.args << " " << field << value;
        }
        EXPECT_NE(header(message, "To").find("me@test.example"), std::string::npos);
        EXPECT_EQ(message.find("\nBcc:"), std::string::npos) << message;
    }
}

// In a description file the directory's addresses go to the descriptions
// that name no recipients of their own; the others keep theirs.
TEST_F(Directory, DescriptionsWithoutRecipientsGetTheDirectorysAddresses)
{
    std::ofstream(work + "/messages.txt") << "From: me@test.example\nSubject: board\nContents:\nTo the board.\n"
                                             "Message:\nFrom: me@test.example\nTo: me@test.example\nSubject: own\n"
                                             "Contents:\nTo me.\n";
    Result r = run(tavrin("-import -file:" + work + "/messages.txt '-search:(departmentNumber=board)' " + base));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = directory_addresses("(departmentNumber=board)", "dc=test,dc=example");
    expected.push_back("me@test.example");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(receivers(expected), expected);
    EXPECT_EQ(mail_suite::subject_line(only_message("dora")), "Subject: board");
    EXPECT_EQ(mail_suite::subject_line(only_message("me")), "Subject: own");
}

// A failed bind or search, or one that finds nobody, ends the run before
// any connection to the mail server, with the directory's reason.
TEST_F(Directory, FailuresSendNothing)
{
    struct Case {
        std::string args, reason;
    } cases[] = {
        {"'-search:(departmentNumber=sales)' -binddn:cn=reader,dc=test,dc=example -bindpwd:wrong " + base,
         "LDAP: bind as 'cn=reader,dc=test,dc=example' failed: Invalid credentials (49)\r\n"},
        {"'-search:(departmentNumber=nobody)' " + base,
         "LDAP: no addresses found for '(departmentNumber=nobody)' under 'dc=test,dc=example' (attribute mail): "
         "nothing sent\r\n"},
        {"'-search:(departmentNumber=odd)' " + base, "LDAP: no addresses found for '(departmentNumber=odd)'"},
        {"'-search:(departmentNumber=sales)' -attrib:telephoneNumber " + base, "(attribute telephoneNumber)"},
        {"'-search:(departmentNumber=sales)' -base:dc=elsewhere,dc=example",
         "LDAP: search for '(departmentNumber=sales)' under 'dc=elsewhere,dc=example' failed: No such object (32)"},
        {"'-search:(departmentNumber=sales' " + base, "failed: Bad search filter (-7)"},
    };
    for (const Case& c : cases) {
        Result r = run(tavrin("-v:1 -to:me@test.example -from:me@test.example -s:x -msg:x " + c.args));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out.find("Connected to"), std::string::npos) << c.args << r.out;
    }
    std::string closed = closed_port();
    Result down = run(tavrin("-to:me@test.example -from:me@test.example -s:x -msg:x '-search:(uid=ann)' " + base, closed));
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("LDAP: could not connect to ldap://127.0.0.1:" + closed + ": Can't contact LDAP server"),
              std::string::npos)
        << down.err;
}

// StartTLS ("-tls") and TLS from the start ("-ssl") with the test
// authority, checked; without it a certificate of an unknown issuer is
// refused with "-tlsverify" and warned about without.
TEST_F(Directory, StartTlsAndImplicitTlsFollowTheTrustRules)
{
    const std::string sales = "-from:me@test.example -s:tls -msg:x '-search:(departmentNumber=sales)' " + base;
    const std::string ca = " -cafile:" + dir + "/ca.pem";
    Result starttls = run(tavrin("-tls -tlsverify" + ca + " " + sales));
    EXPECT_EQ(starttls.status, 0) << starttls.err;
    // TLS from the start by the keyword SSL, which leaves "-port:" alone.
    std::ofstream(work + "/ssl.txt") << "SSL\n";
    const std::string ssl = "TAVRIN_CONFIG=" + work + "/ssl.txt ";
    Result implicit = run(ssl + tavrin("-port:" + smtps + " -tlsverify" + ca + " " + sales, ldaps));
    EXPECT_EQ(implicit.status, 0) << implicit.err;
    std::vector<std::string> expected = {"ann@test.example", "ann@test.example", "bob@test.example",
                                         "bob@test.example", "robert@test.example", "robert@test.example"};
    for (const char* user : {"ann", "bob", "robert"}) arrived(user, 2);
    EXPECT_EQ(receivers({}), expected);
    for (const std::string& file : message_files("ann"))
        EXPECT_NE(fixtures::slurp(file).find("with ESMTPS"), std::string::npos);

    const std::string untrusted = "SSL ERROR: certificate for '127.0.0.1' not trusted: unable to get local issuer "
                                  "certificate\r\n";
    for (const std::string& args : {tavrin("-tls -tlsverify " + sales),
                                    ssl + tavrin("-tlsverify -port:" + smtps + " " + sales, ldaps)}) {
        Result refused = run(args);
        EXPECT_EQ(refused.status, 1) << args;
        EXPECT_EQ(refused.err, untrusted) << args;
    }
    empty_mailboxes();
    Result warned = run(tavrin("-tls " + sales));
    EXPECT_EQ(warned.status, 0) << warned.err;
    // Once for the directory, once for Postfix.
    EXPECT_EQ(occurrences(warned.err, "SSL WARNING: certificate for '127.0.0.1' not trusted"), 2u) << warned.err;
    EXPECT_EQ(arrived("bob", 1).size(), 1u);
}

// 10,000 people found, sent as one message in transactions of at most
// 3,000 recipients (the "-limit:" batching of every send) to smtp-sink,
// which writes down each envelope: every address once, in bounded memory.
TEST_F(Directory, TenThousandAddressesGoInOneBatchedSend)
{
    REQUIRE_PROGRAM("smtp-sink");
    std::string port = closed_port();
    fixtures::FixtureServer sink("smtp_sink", "smtp-sink.pid", port, port);
    ASSERT_TRUE(sink.started());
    std::string peak = work + "/peak";
    Result r = run("/usr/bin/time -f %M -o " + peak + " " + std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" +
                   port + " -ldap:127.0.0.1:" + ldap + " -tmo:20 -v:1 -limit:3000 -ldapbcc -to:me@test.example "
                   "-from:me@test.example -s:many -msg:x '-search:(mail=*)' -base:ou=many,dc=test,dc=example");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LDAP: 10000 addresses found\r\n"), std::string::npos);

    std::vector<std::string> expected = directory_addresses("(mail=*)", "ou=many,dc=test,dc=example");
    ASSERT_EQ(expected.size(), 10000u);
    expected.push_back("me@test.example");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got;
    size_t transactions = 0;
    DIR* d = opendir((sink.dir() + "/dump").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ++transactions;
        std::ifstream in(sink.dir() + "/dump/" + e->d_name);
        size_t in_this = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("X-Rcpt-Args: <", 0) != 0) continue;
            got.push_back(line.substr(14, line.find('>') - 14));
            ++in_this;
        }
        EXPECT_LE(in_this, 3000u);
    }
    closedir(d);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(transactions, 4u);
    EXPECT_TRUE(got == expected) << got.size() << " recipients";
    long peak_kib = std::atol(fixtures::slurp(peak).c_str());
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, 32 * 1024) << "peak resident KiB";
}
