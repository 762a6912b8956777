// The web mail's way in and its refusals, as a browser meets them over
// HTTP: lighttpd runs the program (tools/fixtures/web_mail) against Dovecot
// (tools/fixtures/mail_servers) and curl asks. The program's own address
// serves the login page and logging in through it lists the mailbox; a
// wrong password is a 401 with the form again, a mail server that cannot
// be reached a 502, and neither page shows the server's reply, its host,
// its port or an error number (the web server's log keeps them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../support/mail_suite.h"

namespace {

struct Reply {
    std::string status;  // "200", "401", ...
    std::string head, page;
};

class WebMailDoor : public MailSuite<WebMailDoor> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(), {"u:secret"});
        if (!started || !fixtures::have_program("lighttpd")) return;
        // Wrong passwords come from a loopback address of their own:
        // Dovecot then delays only that address's next logins.
        open = start_web(imap, pop3, "");
        wrong = start_web(imap, pop3, "SOURCE_ADDRESS=127.0.0.7 SOURCE_SHIM=" + std::string(TAVRIN_SOURCE_SHIM));
        down = start_web(closed_port(), closed_port(), "");
    }
    static void TearDownTestSuite()
    {
        for (Web* w : {&open, &wrong, &down}) {
            if (w->dir.empty()) continue;
            std::system((fixtures::script("web_mail") + " stop " + w->dir + " && rm -rf " + w->dir).c_str());
            *w = Web();
        }
        MailSuite<WebMailDoor>::TearDownTestSuite();
    }
    void SetUp() override
    {
        MailSuite<WebMailDoor>::SetUp();
        REQUIRE_PROGRAM("lighttpd");
        REQUIRE_PROGRAM("curl");
        for (const Web* w : {&open, &wrong, &down}) ASSERT_TRUE(w->started) << fixtures::slurp(w->dir + "/fixture.log");
    }

    struct Web {
        std::string dir, port, imap, pop3;  // the mail servers' ports it names
        bool started = false;
        std::string url() const { return "http://127.0.0.1:" + port + "/cgi-bin/tavrin.exe"; }
        std::string log() const
        {
            return fixtures::slurp(dir + "/log/error.log") + fixtures::slurp(dir + "/log/console.log");
        }
    };

    static Web start_web(const std::string& imap_port, const std::string& pop3_port, const std::string& env)
    {
        Web w;
        w.dir = fixtures::temp_folder();
        w.port = closed_port();
        w.imap = imap_port;
        w.pop3 = pop3_port;
        w.started = std::system((env + " " + fixtures::script("web_mail") + " start " + w.dir + " 127.0.0.1 " + w.port +
                                 " " + TAVRIN_BINARY + " " + imap_port + " " + pop3_port + " " + smtp + " >" + w.dir +
                                 "/fixture.log 2>&1")
                                    .c_str()) == 0;
        return w;
    }

    // One request with curl: its arguments (the URL among them).
    Reply ask(const std::string& args) const
    {
        CommandResult r = run_command_line("curl -s -i -b " + work + "/jar -c " + work + "/jar " + args);
        Reply reply;
        size_t blank = r.out.find("\r\n\r\n");
        reply.head = r.out.substr(0, blank);
        reply.page = blank == std::string::npos ? std::string() : r.out.substr(blank + 4);
        if (reply.head.size() > 12) reply.status = reply.head.substr(9, 3);
        return reply;
    }

    // The login form's action, as the page has it (HTML-escaped "&").
    static std::string form_action(const std::string& page)
    {
        size_t at = page.find("<form method=post action=\"");
        if (at == std::string::npos) return std::string();
        at += 26;
        std::string action = page.substr(at, page.find('"', at) - at);
        for (size_t amp; (amp = action.find("&amp;")) != std::string::npos;) action.replace(amp, 5, "&");
        return action;
    }

    static Web open, wrong, down;
};

WebMailDoor::Web WebMailDoor::open, WebMailDoor::wrong, WebMailDoor::down;

}  // namespace

TEST_F(WebMailDoor, TheProgramsOwnAddressServesTheLoginPageAndLoggingInThroughItListsTheMailbox)
{
    seed({"plain", "mixed"});
    for (const char* address : {"", "/"}) {
        Reply door = ask("'" + open.url() + address + "'");
        EXPECT_EQ(door.status, "200") << address << "\n" << door.head << door.page << open.log();
        EXPECT_NE(door.page.find("<label for=\"tavrin_user\">User name</label>"), std::string::npos) << door.page;
        EXPECT_NE(door.page.find("type=password id=\"tavrin_pass\" name=tavrin_pass"), std::string::npos)
            << door.page;
        // Bound to its server, the page names neither the host nor asks for it.
        EXPECT_EQ(door.page.find("127.0.0.1"), std::string::npos) << door.page;
        EXPECT_EQ(door.page.find("tavrin_host"), std::string::npos) << door.page;
        EXPECT_EQ(door.head.find("Set-Cookie"), std::string::npos) << door.head;
    }
    Reply door = ask("'" + open.url() + "'");
    std::string action = form_action(door.page);
    ASSERT_EQ(action.rfind("/cgi-bin/tavrin.exe/?-cgi:", 0), 0u) << door.page;

    Reply list = ask("--data 'tavrin_user=u&tavrin_pass=secret' 'http://127.0.0.1:" + open.port + action + "'");
    EXPECT_EQ(list.status, "200") << list.head << list.page << open.log();
    EXPECT_NE(list.head.find("Set-Cookie: tavrin_session="), std::string::npos) << list.head;
    EXPECT_NE(list.page.find("u@test.example"), std::string::npos) << list.page;
    EXPECT_NE(list.page.find("<select name=tavrin_mbox "), std::string::npos) << list.page;
    EXPECT_NE(list.page.find(mail_suite::subject_line(fixtures::slurp(dir + "/seeds/plain.eml")).substr(9)),
              std::string::npos)
        << list.page;
    // With the session's cookie the same address is the mailbox list.
    Reply again = ask("'" + open.url() + "'");
    EXPECT_EQ(again.status, "200") << again.head;
    EXPECT_NE(again.page.find("<select name=tavrin_mbox "), std::string::npos) << again.page;
    EXPECT_EQ(again.page.find("name=tavrin_pass"), std::string::npos) << again.page;
}

// A refusal tells the person what to do and nothing of the machinery.
TEST_F(WebMailDoor, AWrongPasswordIs401WithTheFormAndAnUnreachableServer502)
{
    const struct {
        const char* what;
        const Web& web;
        const char* tokens;
        const char* args;  // more curl arguments
        const char* status;
        const char* says;
        bool form;
        const char* logged;  // what the web server's log keeps
    } cases[] = {
        {"IMAP, wrong password", wrong, "&-imap&-post&-html&-br", "--data 'tavrin_user=u&tavrin_pass=wrong'", "401",
         "Wrong user name or password", true, "AUTHENTICATIONFAILED"},
        {"POP3, wrong password", wrong, "&-post&-html&-br", "--data 'tavrin_user=u&tavrin_pass=wrong'", "401",
         "Wrong user name or password", true, "-ERR"},
        {"Basic authorization, wrong password", wrong, "&-imap&-auth&-html&-br", "-u u:wrong", "401",
         "Wrong user name or password", false, "AUTHENTICATIONFAILED"},
        {"IMAP, no server", down, "&-imap&-post&-html&-br", "--data 'tavrin_user=u&tavrin_pass=secret'", "502",
         "The mail server cannot be reached", false, "connect("},
        {"POP3, no server", down, "&-post&-html&-br", "--data 'tavrin_user=u&tavrin_pass=secret'", "502",
         "The mail server cannot be reached", false, "connect("},
    };
    std::string again;  // the action of the form a wrong password brought back
    for (const auto& c : cases) {
        std::system(("rm -f " + work + "/jar").c_str());
        Reply r = ask(std::string(c.args) + " '" + c.web.url() + "/?-cgi" + c.tokens + "'");
        const std::string shown = std::string(c.what) + "\n" + r.head + "\n\n" + r.page;
        EXPECT_EQ(r.status, c.status) << shown << c.web.log();
        EXPECT_NE(r.page.find(c.says), std::string::npos) << shown;
        EXPECT_EQ(r.page.find("name=tavrin_pass") != std::string::npos, c.form) << shown;
        if (c.form) {
            EXPECT_NE(r.page.find("name=tavrin_user autocomplete=username required value=\"u\""), std::string::npos)
                << shown;
        }
        if (std::string(c.args) == "-u u:wrong") {
            EXPECT_NE(r.head.find("WWW-Authenticate: Basic"), std::string::npos) << shown;
        }
        EXPECT_EQ(r.head.find("Set-Cookie: tavrin_session="), std::string::npos) << shown;
        for (const std::string& hidden :
             {std::string("AUTHENTICATIONFAILED"), std::string("-ERR"), std::string("connect("),
              std::string("127.0.0.1"), c.web.imap, c.web.pop3, std::string("1006"), std::string("refused"),
              std::string("Could not")})
            EXPECT_EQ((r.head + r.page).find(hidden), std::string::npos) << hidden << "\n" << shown;
        EXPECT_NE(c.web.log().find(c.logged), std::string::npos) << c.what << "\n" << c.web.log();
        if (c.form && again.empty()) again = form_action(r.page);
    }
    // The form that came back logs in with the right password.
    ASSERT_EQ(again.rfind("/cgi-bin/tavrin.exe/?-cgi:", 0), 0u) << again;
    Reply list = ask("--data 'tavrin_user=u&tavrin_pass=secret' 'http://127.0.0.1:" + wrong.port + again + "'");
    EXPECT_EQ(list.status, "200") << list.head << list.page << wrong.log();
    EXPECT_NE(list.page.find("u@test.example"), std::string::npos) << list.page;
}
