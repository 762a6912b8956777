// What a change made through the web mail answers, over HTTP as a browser
// meets it: lighttpd runs the program (tools/fixtures/web_mail) against
// Dovecot (tools/fixtures/mail_servers) and curl posts the forms by hand,
// as the list's form and a message's buttons send them (tavrin_uid for
// each message, tavrin_action, tavrin_move). Every change is answered
// "303 See Other" to the list it came from, and the list then says once
// what happened; the Maildir folders show what the server did. Moves use
// MOVE where Dovecot offers it, and copy, \Deleted and UID EXPUNGE where a
// second Dovecot is told not to offer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

struct Reply {
    std::string status;  // "200", "303", ...
    std::string head, page;

    // A header's value ("" when the head has none).
    std::string header(const std::string& name) const
    {
        size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::string();
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

const char notice_start[] = "<p class=notice role=status>";

// The notice a page shows ("" for none).
std::string notice_of(const std::string& page)
{
    size_t at = page.find(notice_start);
    if (at == std::string::npos) return std::string();
    at += sizeof notice_start - 1;
    return page.substr(at, page.find("</p>", at) - at);
}

template <typename Suite>
class ChangeSuite : public MailSuite<Suite> {
protected:
    using Base = MailSuite<Suite>;

    // capabilities: what Dovecot announces after the login ("" its own).
    static void start(const std::string& capabilities)
    {
        if (!capabilities.empty()) ::setenv("MAIL_IMAP_CAPABILITY", capabilities.c_str(), 1);
        Base::start_servers(closed_port(), closed_port(), {"u:secret"});
        ::unsetenv("MAIL_IMAP_CAPABILITY");
        if (!Base::started || !fixtures::have_program("lighttpd")) return;
        web = fixtures::temp_folder();
        port = closed_port();
        web_started = std::system((fixtures::script("web_mail") + " start " + web + " 127.0.0.1 " + port + " " +
                                   TAVRIN_BINARY + " " + Base::imap + " " + Base::pop3 + " " + Base::smtp + " >" + web +
                                   "/fixture.log 2>&1")
                                      .c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (!web.empty()) std::system((fixtures::script("web_mail") + " stop " + web + " && rm -rf " + web).c_str());
        web.clear();
        Base::TearDownTestSuite();
    }
    void SetUp() override
    {
        Base::SetUp();
        REQUIRE_PROGRAM("lighttpd");
        REQUIRE_PROGRAM("curl");
        ASSERT_TRUE(web_started) << fixtures::slurp(web + "/fixture.log");
    }

    static std::string site() { return "http://127.0.0.1:" + port; }
    static std::string log() { return fixtures::slurp(web + "/log/error.log"); }
    // The list's own query, as its form posts to it.
    static std::string list_query(const std::string& tokens = "")
    {
        return "/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.1&-imap&-mbox:INBOX&-post" + tokens + "&-html&-br";
    }

    // One request with curl, the session's cookie kept in the test's jar;
    // never follows a redirect.
    Reply ask(const std::string& args) const
    {
        CommandResult r = run_command_line("curl -s -i -b " + this->work + "/jar -c " + this->work + "/jar " + args);
        Reply reply;
        size_t blank = r.out.find("\r\n\r\n");
        reply.head = "\r\n" + r.out.substr(0, blank);
        reply.page = blank == std::string::npos ? std::string() : r.out.substr(blank + 4);
        if (reply.head.size() > 14) reply.status = reply.head.substr(11, 3);
        return reply;
    }
    Reply get(const std::string& path) const { return ask("'" + site() + path + "'"); }
    Reply post(const std::string& path, const std::string& body) const
    {
        return ask("--data '" + body + "' '" + site() + path + "'");
    }

    // Logs in through the list's form; the session's form token.
    std::string log_in() const
    {
        Reply list = post(list_query(), "tavrin_user=u&tavrin_pass=secret");
        EXPECT_EQ(list.status, "200") << list.head << list.page << log();
        return token_of(list.page);
    }
    static std::string token_of(const std::string& page)
    {
        const std::string field = "name=tavrin_token value=\"";
        size_t at = page.find(field);
        if (at == std::string::npos) return std::string();
        at += field.size();
        return page.substr(at, page.find('"', at) - at);
    }

    // A Maildir++ folder of u's, made empty.
    void make_folder(const std::string& name) const
    {
        std::string box = Base::maildir("u", name);
        ASSERT_EQ(std::system(("rm -rf " + box + " && mkdir -p " + box + "/cur " + box + "/new " + box +
                               "/tmp && chown -R 5000:5000 " + box)
                                  .c_str()),
                  0);
    }

    // The UIDs Dovecot gave the messages of u's INBOX, by their subject
    // lines (read from its dovecot-uidlist once a login listed them).
    static std::map<std::string, std::string> uids()
    {
        std::map<std::string, std::string> by_subject;
        std::istringstream list(fixtures::slurp(Base::maildir("u") + "/dovecot-uidlist"));
        std::string line;
        std::getline(list, line);  // the header line
        while (std::getline(list, line)) {
            size_t colon = line.find(" :");
            if (colon == std::string::npos) continue;
            std::string uid = line.substr(0, line.find(' ')), name = line.substr(colon + 2);
            for (const std::string& file : Base::message_files())
                if (file.find("/" + name) != std::string::npos)
                    by_subject[mail_suite::subject_line(fixtures::slurp(file))] = uid;
        }
        return by_subject;
    }
    static std::string subject_of(const char* seed)
    {
        return mail_suite::subject_line(fixtures::slurp(Base::dir + "/seeds/" + seed + ".eml"));
    }
    // The subjects of the INBOX marked deleted (Maildir flag T).
    static std::vector<std::string> marked_deleted()
    {
        std::vector<std::string> marked;
        for (const std::string& file : Base::message_files()) {
            size_t at = file.rfind(":2,");
            if (at != std::string::npos && file.find('T', at) != std::string::npos)
                marked.push_back(mail_suite::subject_line(fixtures::slurp(file)));
        }
        return marked;
    }

    // Moves the plain and utf8 seeds out of three by one post of the list's
    // form, follows the redirect, and reloads the list.
    void move_two_of_three(const std::string& folder, const std::string& says)
    {
        this->seed({"plain", "mixed", "utf8"});
        make_folder(folder);
        std::string token = log_in();
        ASSERT_EQ(token.size(), 64u);
        std::map<std::string, std::string> uid = uids();
        ASSERT_EQ(uid.size(), 3u) << fixtures::slurp(Base::maildir("u") + "/dovecot-uidlist");
        const std::string tokens = "&-page:2&-sort:FROM&-search:a%20b";
        Reply moved = post(list_query(tokens), "tavrin_token=" + token + "&tavrin_uid=" + uid[subject_of("plain")] +
                                                   "&tavrin_uid=" + uid[subject_of("utf8")] +
                                                   "&tavrin_action=move&tavrin_move=" + folder);
        EXPECT_EQ(moved.status, "303") << moved.head << moved.page << log();
        std::string location = moved.header("Location");
        EXPECT_EQ(location.rfind("/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.1&", 0), 0u) << moved.head;
        EXPECT_NE(location.find("&-imap&-mbox:INBOX" + tokens + "&-html&-br"), std::string::npos) << moved.head;
        for (const char* credential : {"secret", "-user", "-pass", "tavrin_", "-post"})
            EXPECT_EQ(location.find(credential), std::string::npos) << credential << " in " << location;

        std::vector<std::string> two{subject_of("plain"), subject_of("utf8")};
        std::sort(two.begin(), two.end());
        EXPECT_EQ(Base::remaining("u", folder), two);
        EXPECT_EQ(Base::remaining("u"), std::vector<std::string>{subject_of("mixed")});
        EXPECT_EQ(marked_deleted(), std::vector<std::string>{});

        Reply list = get(location.substr(0, location.find("&-page")) + "&-html&-br");
        EXPECT_EQ(list.status, "200") << list.head;
        EXPECT_EQ(notice_of(list.page), says) << list.page.substr(0, 3000);
        EXPECT_EQ(list.page.find(subject_of("plain").substr(9)), std::string::npos);
        EXPECT_NE(list.page.find(subject_of("mixed").substr(9)), std::string::npos);
        // Said once; the reload moves nothing more.
        Reply again = get(location.substr(0, location.find("&-page")) + "&-html&-br");
        EXPECT_EQ(notice_of(again.page), "") << again.page.substr(0, 3000);
        EXPECT_EQ(Base::remaining("u", folder), two);
        EXPECT_EQ(Base::remaining("u"), std::vector<std::string>{subject_of("mixed")});
    }

    static std::string web, port;
    static bool web_started;
};

template <typename Suite>
std::string ChangeSuite<Suite>::web;
template <typename Suite>
std::string ChangeSuite<Suite>::port;
template <typename Suite>
bool ChangeSuite<Suite>::web_started = false;

class WebMailChange : public ChangeSuite<WebMailChange> {
protected:
    static void SetUpTestSuite() { start(""); }
};

// Dovecot without MOVE (and with UIDPLUS): a move is a copy, \Deleted and
// UID EXPUNGE of just the moved messages.
class WebMailChangeWithoutMove : public ChangeSuite<WebMailChangeWithoutMove> {
protected:
    static void SetUpTestSuite()
    {
        start("IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY UIDPLUS ACL");
    }
};

}  // namespace

TEST_F(WebMailChange, TheListsFormMovesExactlyTheSelectedMessagesAndSaysSoOnce)
{
    move_two_of_three("Archive", "2 messages moved to Archive");
}

TEST_F(WebMailChangeWithoutMove, ACopyDeleteAndUidExpungeMovesThemAllTheSame)
{
    move_two_of_three("Archive", "2 messages moved to Archive");
}

// Each change through a form: refused without the form's token; then
// answered by the redirect to the list, which says what happened.
TEST_F(WebMailChange, EveryChangeRedirectsToTheListWithALineSayingWhatHappened)
{
    seed({"plain", "mixed"});
    std::string token = log_in();
    std::map<std::string, std::string> uid = uids();
    const std::string plain = uid[subject_of("plain")];

    Reply forged = post(list_query(), "tavrin_uid=" + plain + "&tavrin_action=delete");
    EXPECT_EQ(forged.status, "403") << forged.head << forged.page;
    EXPECT_EQ(marked_deleted(), std::vector<std::string>{});

    const struct {
        const char* what;
        std::string tokens, body;
        const char* says;
    } steps[] = {
        {"create", "", "tavrin_create=Projects", "Folder Projects created"},
        {"delete", "", "tavrin_uid=" + plain + "&tavrin_action=delete", "1 message deleted"},
        {"undelete", "", "tavrin_uid=" + plain + "&tavrin_action=undelete", "1 message undeleted"},
        {"delete again", "", "tavrin_uid=" + plain + "&tavrin_action=delete", "1 message deleted"},
        {"purge", "&-purge", "", "1 message purged"},
        {"nothing selected", "", "tavrin_action=delete", "No message was selected"},
        {"gone meanwhile", "", "tavrin_uid=" + plain + "&tavrin_action=delete",
         "The selected messages are no longer in this mailbox"},
        // Failures say what did not happen, and nothing of the server's reply.
        {"create twice", "", "tavrin_create=Projects", "Folder Projects could not be created"},
        {"move to no folder", "", "tavrin_uid=" + uid[subject_of("mixed")] + "&tavrin_action=move&tavrin_move=Nowhere",
         "The message could not be moved to Nowhere"},
        {"move without a target", "", "tavrin_uid=" + uid[subject_of("mixed")] + "&tavrin_action=move",
         "Choose a folder to move the messages to"},
    };
    for (const auto& step : steps) {
        Reply r = post(list_query(step.tokens), "tavrin_token=" + token + (step.body.empty() ? "" : "&") + step.body);
        EXPECT_EQ(r.status, "303") << step.what << "\n" << r.head << r.page << log();
        Reply list = get(r.header("Location"));
        EXPECT_EQ(list.status, "200") << step.what << "\n" << list.head;
        EXPECT_EQ(notice_of(list.page), step.says) << step.what;
        // The list again, with its folder bar.
        EXPECT_NE(list.page.find("<select name=tavrin_mbox "), std::string::npos) << step.what;
        const std::string what = step.what;
        if (what == "create") {
            EXPECT_NE(list.page.find(">Projects\r\n"), std::string::npos) << list.page.substr(0, 3000);
        } else if (what == "delete") {
            EXPECT_EQ(marked_deleted(), std::vector<std::string>{subject_of("plain")});
        } else if (what == "undelete") {
            EXPECT_EQ(marked_deleted(), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(remaining(), std::vector<std::string>{subject_of("mixed")});
    EXPECT_EQ(std::system(("test -d " + maildir("u", "Projects")).c_str()), 0);
}

// Basic authorization keeps a session of its own (without the password):
// the notice goes with it, and the way back keeps "-auth".
TEST_F(WebMailChange, UnderBasicAuthorizationTheLineGoesWithItsSession)
{
    seed({"plain", "mixed"});
    const std::string list = "/cgi-bin/tavrin.exe/?-cgi&-imap&-auth&-html&-br";
    Reply first = ask("-u u:secret '" + site() + list + "'");
    ASSERT_EQ(first.status, "200") << first.head << first.page << log();
    std::string token = token_of(first.page);
    ASSERT_EQ(token.size(), 64u) << first.page;
    Reply r = ask("-u u:secret --data 'tavrin_token=" + token + "&tavrin_uid=" + uids()[subject_of("plain")] +
                  "&tavrin_action=delete' '" + site() + "/cgi-bin/tavrin.exe/?-cgi&-imap&-auth&-post&-html&-br'");
    EXPECT_EQ(r.status, "303") << r.head << r.page << log();
    std::string location = r.header("Location");
    EXPECT_NE(location.find("&-auth"), std::string::npos) << location;
    Reply next = ask("-u u:secret '" + site() + location + "'");
    EXPECT_EQ(notice_of(next.page), "1 message deleted") << next.page.substr(0, 3000);
    EXPECT_EQ(marked_deleted(), std::vector<std::string>{subject_of("plain")});
}
