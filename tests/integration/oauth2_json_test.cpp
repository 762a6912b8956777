// OAuth 2.0 token logins, passwords from a command or a private file, and
// the JSON record of a run, against Postfix and Dovecot: Dovecot checks
// tokens with its oauth2 passdb against the fixture's introspection
// endpoint (tools/fixtures/token_server), and Postfix asks Dovecot.
// The JSON documents are read back with Python's json module
// (tests/support/json_fields.py).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

const char* const good_token = "ya29.good-token-for-u";
const char* const hidden_password = "Kx93-never-on-a-command-line";

class OAuth2 : public MailSuite<OAuth2> {
protected:
    static void SetUpTestSuite()
    {
        std::string port = closed_port();
        ::setenv("MAIL_OAUTH2_PORT", port.c_str(), 1);
        start_servers(closed_port(), closed_port(), {"u:secret", "p:Kx93-never-on-a-command-line"});
        ::unsetenv("MAIL_OAUTH2_PORT");
        if (started) std::ofstream(dir + "/oauth2-tokens", std::ios::app) << good_token << " u\n";
    }

    // tavrin in the work folder; from another loopback source address when
    // source is given (Dovecot slows later logins from an address that
    // failed one).
    Result tavrin(const std::string& args, const std::string& source = "") const
    {
        std::string shim = source.empty() ? std::string()
                                          : "TAVRIN_SOURCE_ADDRESS=" + source + " LD_PRELOAD=" + TAVRIN_SOURCE_SHIM + " ";
        return run_command_line("cd " + work + " && " + shim + TAVRIN_BINARY + " -tmo:20 -host:127.0.0.1 " + args);
    }

    // What the servers logged since mark (the sizes of the two logs).
    static std::pair<size_t, size_t> log_mark()
    {
        return {fixtures::slurp(dir + "/dovecot.log").size(), fixtures::slurp(dir + "/postfix/maillog").size()};
    }
    static std::string logged_since(std::pair<size_t, size_t> mark)
    {
        std::string dovecot = fixtures::slurp(dir + "/dovecot.log"), postfix = fixtures::slurp(dir + "/postfix/maillog");
        return dovecot.substr(std::min(mark.first, dovecot.size())) + postfix.substr(std::min(mark.second, postfix.size()));
    }

    // The leaves of a JSON document as Python's json module read it
    // ("path" to its JSON value); "!invalid" holds the error when it is not
    // valid JSON.
    static std::map<std::string, std::string> json_fields(const std::string& file_or_text, bool is_text = false)
    {
        std::string helper = std::string("/usr/bin/python3 ") + TAVRIN_SOURCE_DIR + "/tests/support/json_fields.py ";
        Result r;
        if (is_text) {
            std::string path = fixtures::temp_folder() + "/doc.json";
            std::ofstream(path, std::ios::binary) << file_or_text;
            r = run_command_line(helper + "- < " + path);
            std::system(("rm -rf " + path.substr(0, path.rfind('/'))).c_str());
        } else {
            r = run_command_line(helper + file_or_text);
        }
        std::map<std::string, std::string> fields;
        if (r.status != 0) fields["!invalid"] = r.err;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return fields;
    }
    static std::string quoted(const std::string& s) { return "\"" + s + "\""; }
};

TEST_F(OAuth2, TokensLogInOverEveryProtocolAndARefusedOneShowsTheServersError)
{
    const std::string send = " -from:u@test.example -to:u@test.example -s:token -msg:hello";
    const struct {
        const char* name;
        std::string args;
        const char* logged;  // what the server logs for a login with the token
        const char* source;  // the address a refused token comes from
    } cases[] = {
        {"SMTP", "-port:" + smtp + send, "sasl_method=OAUTHBEARER", "127.0.0.5"},
        // This listener offers LOGIN and XOAUTH2 only.
        {"SMTP, XOAUTH2 only", "-port:" + smtp_login + send, "sasl_method=XOAUTH2", "127.0.0.6"},
        {"POP3", "-port:" + pop3, "method=OAUTHBEARER", "127.0.0.7"},
        {"IMAP", "-imap -port:" + imap, "method=OAUTHBEARER", "127.0.0.8"},
        {"IMAP upload", "-imap -port:" + imap + " -mbox:INBOX" + send, "method=OAUTHBEARER", "127.0.0.9"},
    };
    for (const auto& c : cases) {
        auto mark = log_mark();
        Result good = tavrin(c.args + " -user:u -oauth2 -pass:" + good_token);
        EXPECT_EQ(good.status, 0) << c.name << "\n" << good.err;
        // Postfix logs the accepted login when the message is queued.
        EXPECT_NE(logged_since(mark).find(c.logged), std::string::npos) << c.name << "\n" << logged_since(mark);

        mark = log_mark();
        Result bad = tavrin(c.args + " -user:u -oauth2 -pass:not-a-token", c.source);
        EXPECT_EQ(bad.status, 1) << c.name;
        // The error is the server's JSON challenge, decoded.
        EXPECT_NE(bad.err.find("The server refused the token: {\"status\":"), std::string::npos) << c.name << "\n"
                                                                                                 << bad.err;
        // Right below the server's refusal, with no empty line between.
        EXPECT_EQ(bad.err.find("\r\n\r\n"), std::string::npos) << c.name << "\n" << bad.err;
        // The token was never tried as a password.
        std::string logged = logged_since(mark);
        for (const char* password_login : {"method=PLAIN", "method=LOGIN", "sasl_method=PLAIN", "sasl_method=LOGIN"})
            EXPECT_EQ(logged.find(password_login), std::string::npos) << c.name << ": " << password_login;
    }
}

TEST_F(OAuth2, PasswordsAndTokensComeFromACommandOrAPrivateFile)
{
    seed({"plain"}, "p");
    std::ofstream(work + "/password") << hidden_password << "\nsecond line\n";
    std::ofstream(work + "/token") << good_token << "\n";
    chmod((work + "/password").c_str(), 0600);
    chmod((work + "/token").c_str(), 0600);

    // The command looks at the process list while tavrin waits for it:
    // no password there.
    Result r = tavrin("-port:" + pop3 + " -user:p '-passcmd:ps -eo args >ps.txt; cat password'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("There are 1 messages waiting"), std::string::npos) << r.out;
    std::string ps = fixtures::slurp(work + "/ps.txt");
    EXPECT_NE(ps.find("-passcmd:ps -eo args"), std::string::npos) << ps;
    EXPECT_EQ(ps.find(hidden_password), std::string::npos) << ps;

    const struct {
        const char* name;
        std::string args;
        int status;
        const char* said;  // on standard error
    } cases[] = {
        {"file, IMAP", "-imap -port:" + imap + " -user:p -passfile:password", 0, ""},
        {"token command, SMTP", "-port:" + smtp + " -user:u -oauth2 '-passcmd:cat token' -from:u@test.example -to:u@test.example -s:x -msg:y",
         0, ""},
        {"token file, IMAP", "-imap -port:" + imap + " -user:u -oauth2 -passfile:token", 0, ""},
        {"failing command", "-port:" + pop3 + " -user:p '-passcmd:exit 3'", 1,
         "No password: the password command failed (exit status 3)"},
        {"silent command", "-port:" + pop3 + " -user:p -passcmd:true", 1, "No password: the password command: nothing was read"},
        {"endless command", "-port:" + pop3 + " -user:p '-passcmd:sleep 60' -tmo:1", 1,
         "No password: the password command did not end within 1 seconds: stopped"},
        {"file others may read", "-port:" + pop3 + " -user:p -passfile:open", 1, "may be read or written by others (mode 0644): refused"},
        {"missing file", "-port:" + pop3 + " -user:p -passfile:missing", 1, "No password: the password file 'missing' cannot be opened"},
    };
    std::ofstream(work + "/open") << hidden_password << "\n";
    chmod((work + "/open").c_str(), 0644);
    for (const auto& c : cases) {
        auto mark = log_mark();
        Result got = tavrin(c.args);
        EXPECT_EQ(got.status, c.status) << c.name << "\n" << got.err;
        EXPECT_NE(got.err.find(c.said), std::string::npos) << c.name << "\n" << got.err;
        // Without a password the server is never asked.
        if (c.status != 0) {
            EXPECT_EQ(logged_since(mark).find("rip=127.0.0.1"), std::string::npos) << c.name;
        }
    }

    // The configuration file's keywords do the same, in a file the user
    // names; found only in the current folder, it runs no command.
    std::ofstream(work + "/tavrin.txt") << "OAUTH2\nPASSCMD cat token\n";
    Result configured = tavrin("-imap -port:" + imap + " -user:u -config:tavrin.txt");
    EXPECT_EQ(configured.status, 0) << configured.err;
    Result stray = tavrin("-imap -port:" + imap + " -user:u </dev/null");
    EXPECT_EQ(stray.status, 1);
    EXPECT_NE(stray.err.find("WARNING: PASSCMD in tavrin.txt of the current folder is not used"), std::string::npos)
        << stray.err;
}

TEST_F(OAuth2, JsonOfASendNamesEachRecipientsAnswer)
{
    const std::string args = "-port:" + smtp + " -user:u -pass:secret -from:u@test.example "
                             "-to:u@test.example,nobody@test.example -s:record -msg:hello";
    // "-ns" goes on past a refused recipient; without it the send stops
    // there, and nothing is sent.
    const struct {
        const char* extra;
        int status;
        const char* sent;
    } cases[] = {{" -ns", 0, "true"}, {"", 1, "false"}};
    for (const auto& c : cases) {
        Result r = tavrin(args + c.extra + " -json:" + work + "/send.json");
        EXPECT_EQ(r.status, c.status) << r.err;
        auto f = json_fields(work + "/send.json");
        EXPECT_EQ(f.count("!invalid"), 0u) << f["!invalid"];
        EXPECT_EQ(f["job"], quoted("send"));
        EXPECT_EQ(f["server.protocol"], quoted("SMTP"));
        EXPECT_EQ(f["server.host"], quoted("127.0.0.1"));
        EXPECT_EQ(f["server.port"], quoted(smtp));
        // A login takes the STARTTLS the server offers, without "-tls".
        EXPECT_EQ(f["server.tls_verified"], "true");
        EXPECT_EQ(f["user"], quoted("u"));
        EXPECT_EQ(f["messages.#"], "1");
        EXPECT_EQ(f["messages.0.recipients.#"], "2");
        EXPECT_EQ(f["messages.0.recipients.0.address"], quoted("u@test.example"));
        EXPECT_EQ(f["messages.0.recipients.0.accepted"], "true");
        EXPECT_EQ(f["messages.0.recipients.0.code"], "250");
        EXPECT_EQ(f["messages.0.recipients.1.address"], quoted("nobody@test.example"));
        EXPECT_EQ(f["messages.0.recipients.1.accepted"], "false");
        EXPECT_EQ(f["messages.0.recipients.1.code"], "550");
        EXPECT_NE(f["messages.0.recipients.1.reply"].find("550 5.1.1 <nobody@test.example>"), std::string::npos);
        EXPECT_EQ(f["messages.0.sent"], c.sent);
        EXPECT_EQ(f["exit_status"], std::to_string(c.status));
        if (c.status == 0) {
            EXPECT_EQ(f["messages.0.code"], "250");
            EXPECT_NE(f["messages.0.reply"].find("queued as"), std::string::npos);
            EXPECT_GT(std::atoi(f["messages.0.bytes"].c_str()), 100);
            EXPECT_EQ(f["failures.#"], "0");
        } else {
            EXPECT_EQ(f["messages.0.bytes"], "0");
            EXPECT_NE(f["failures.0"].find("Could not send"), std::string::npos) << f["failures.0"];
        }
    }
    // Over STARTTLS with the test authority the certificate is verified.
    Result tls = tavrin(args + " -ns -tls -cafile:" + dir + "/ca.pem -json:" + work + "/tls.json");
    EXPECT_EQ(tls.status, 0) << tls.err;
    auto f = json_fields(work + "/tls.json");
    EXPECT_EQ(f["server.tls"], quoted("starttls"));
    EXPECT_EQ(f["server.tls_verified"], "true");
}

TEST_F(OAuth2, JsonOfAReceiveNamesEachMessageItsFilesAndWhatBecameOfIt)
{
    seed({"plain", "mixed", "twin"});
    // A subject in bytes that are not UTF-8 still makes valid JSON.
    std::string latin1 = maildir("u") + "/new/1800000000.M1P1.latin1";
    std::ofstream(latin1, std::ios::binary) << "From: x@test.example\nSubject: caf\xe9 cr\xe8me\nDate: Fri, 04 Dec 2026 "
                                               "10:00:00 +0000\n\nbody\n";
    ASSERT_EQ(std::system(("chown 5000:5000 " + latin1).c_str()), 0);

    Result r = tavrin("-port:" + pop3 + " -user:u -pass:secret -extract:" + work + " -rm -json:-");
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output holds the document alone; the report went to
    // standard error.
    auto f = json_fields(r.out, true);
    ASSERT_EQ(f.count("!invalid"), 0u) << f["!invalid"] << "\n" << r.out;
    EXPECT_EQ(f["job"], quoted("receive"));
    EXPECT_EQ(f["server.protocol"], quoted("POP3"));
    EXPECT_EQ(f["server.port"], quoted(pop3));
    EXPECT_EQ(f["count.messages"], "4");
    EXPECT_EQ(f["messages.#"], "4");
    EXPECT_EQ(f["exit_status"], "0");
    EXPECT_EQ(f["failures.#"], "0");
    for (int i = 0; i < 4; ++i) {
        std::string m = "messages." + std::to_string(i) + ".";
        EXPECT_EQ(f[m + "number"], std::to_string(i + 1));
        EXPECT_GT(f[m + "uid"].size(), 2u) << m;  // Dovecot's UIDL, quoted
        EXPECT_GT(std::atoi(f[m + "size"].c_str()), 0) << m;
        EXPECT_EQ(f[m + "deleted"], "true") << m;
        EXPECT_EQ(f[m + "reason"], "null") << m;
    }
    EXPECT_EQ(f["messages.0.subject"], quoted("plain note"));
    EXPECT_EQ(f["messages.0.files.#"], "0");
    EXPECT_EQ(f["messages.1.files.#"], "2");
    for (int i = 0; i < 2; ++i) {
        std::string file = "messages.1.files." + std::to_string(i) + ".";
        std::string name = i == 0 ? "data.bin" : "notes.txt";
        EXPECT_EQ(f[file + "path"], quoted(work + "/" + name));
        EXPECT_EQ(f[file + "size"], std::to_string(fixtures::slurp(dir + "/seeds/expected/" + name).size()));
    }
    EXPECT_EQ(f["messages.2.files.1.path"], quoted(work + "/Copy1_same.txt"));
    EXPECT_EQ(f["messages.2.files.1.size"], "12");
    // The bytes that are not UTF-8 became U+FFFD.
    EXPECT_EQ(f["messages.3.subject"], quoted("caf\\ufffd cr\\ufffdme"));
    EXPECT_EQ(f["messages.3.date"], quoted("Fri, 04 Dec 2026 10:00:00 +0000"));
    EXPECT_NE(f["messages.3.from"].find("x@test.example"), std::string::npos);
    EXPECT_TRUE(remaining().empty());

    // A message the filter passes over stays, and the record says why.
    seed({"plain", "mixed"});
    Result kept = tavrin("-imap -port:" + imap + " -user:u -pass:secret -pat:*files* -rm -json:" + work + "/kept.json");
    ASSERT_EQ(kept.status, 0) << kept.err;
    auto k = json_fields(work + "/kept.json");
    EXPECT_EQ(k["server.protocol"], quoted("IMAP"));
    EXPECT_EQ(k["messages.#"], "2");
    EXPECT_EQ(k["messages.0.deleted"], "false");
    EXPECT_EQ(k["messages.0.reason"], quoted("the subject does not pass -pat: or -nopat:"));
    EXPECT_EQ(k["messages.1.deleted"], "true");
    EXPECT_NE(k["messages.1.uid"], "null");
}

// A part that cannot be written (the extract folder is a file) keeps the
// message on the server, by POP3 and IMAP, and the record says so: not
// stored, and of the files only the "-file:" output, which was written.
TEST_F(OAuth2, JsonOfAReceiveSaysWhatWasNotStored)
{
    std::ofstream(work + "/afile") << "not a folder\n";
    for (const std::string& reader : {"-port:" + pop3, "-imap -port:" + imap}) {
        SCOPED_TRACE(reader);
        seed({"mixed"});
        std::remove((work + "/out.txt").c_str());
        Result r = tavrin(reader + " -user:u -pass:secret -extract:afile -file:out.txt -rm -json:" + work + "/r.json");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Could not create attachment file: 'afile/data.bin'"), std::string::npos) << r.err;
        auto f = json_fields(work + "/r.json");
        EXPECT_EQ(f["messages.#"], "1");
        EXPECT_EQ(f["messages.0.stored"], "false");
        EXPECT_EQ(f["messages.0.deleted"], "false");
        EXPECT_EQ(f["messages.0.reason"], quoted("it was not stored in full"));
        EXPECT_EQ(f["messages.0.files.#"], "1");
        EXPECT_EQ(f["messages.0.files.0.path"], quoted("out.txt"));
        EXPECT_EQ(f["messages.0.files.0.size"], std::to_string(fixtures::slurp(work + "/out.txt").size()));
        EXPECT_EQ(f["exit_status"], "1");
        EXPECT_EQ(remaining(), seeds_but({1, 3, 4, 5}));
    }
}

TEST_F(OAuth2, JsonOfARefusedTokenCarriesTheServersError)
{
    Result r = tavrin("-imap -port:" + imap + " -user:u -oauth2 -pass:wrong -json:" + work + "/refused.json",
                      "127.0.0.10");
    EXPECT_EQ(r.status, 1);
    auto f = json_fields(work + "/refused.json");
    EXPECT_EQ(f["oauth2"], "true");
    EXPECT_EQ(f["login.refused"], "true");
    EXPECT_NE(f["login.server_error"].find("invalid_token"), std::string::npos) << f["login.server_error"];
    EXPECT_NE(f["failures.0"].find("login refused: "), std::string::npos) << f["failures.0"];
    EXPECT_NE(f["failures.1"].find("Could not log in as 'u'"), std::string::npos) << f["failures.1"];
    EXPECT_EQ(f["exit_status"], "1");
}

}  // namespace
