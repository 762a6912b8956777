// The list of a large mailbox as a browser gets it over HTTP: lighttpd runs
// the program (tools/fixtures/web_mail) against Dovecot holding 2,000
// messages (tests/support/fill_mailbox.py), and curl asks. A page holds 50
// rows, newest first; the paging links reach the last page; the sort links
// and the search box (a word of a body, a word in UTF-8) ask the server;
// unread rows are bold; a subject opens its message by UID.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

constexpr int filled = 2000;

class WebMailList : public MailSuite<WebMailList> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(), {"u:secret", "p:secret"});
        if (!started || !fixtures::have_program("lighttpd")) return;
        filled_ok = fill("u", filled) && fill("p", 120);
        web_started = start_web(web, port, "") &&
                      // From 127.0.0.29 the server offers IMAP4rev1 alone: no
                      // SORT, LIST-STATUS or STATUS=SIZE.
                      start_web(plain_web, plain_port,
                                "SOURCE_ADDRESS=127.0.0.29 SOURCE_SHIM=" + std::string(TAVRIN_SOURCE_SHIM));
    }
    static bool start_web(std::string& folder, std::string& at, const std::string& env)
    {
        folder = fixtures::temp_folder();
        at = closed_port();
        return std::system((env + " " + fixtures::script("web_mail") + " start " + folder + " 127.0.0.1 " + at + " " +
                            TAVRIN_BINARY + " " + imap + " " + pop3 + " " + smtp + " >" + folder +
                            "/fixture.log 2>&1")
                               .c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        for (std::string* folder : {&web, &plain_web}) {
            if (!folder->empty())
                std::system((fixtures::script("web_mail") + " stop " + *folder + " && rm -rf " + *folder).c_str());
            folder->clear();
        }
        MailSuite<WebMailList>::TearDownTestSuite();
    }
    void SetUp() override
    {
        MailSuite<WebMailList>::SetUp();
        REQUIRE_PROGRAM("lighttpd");
        REQUIRE_PROGRAM("curl");
        ASSERT_TRUE(filled_ok);
        ASSERT_TRUE(web_started) << fixtures::slurp(web + "/fixture.log") << fixtures::slurp(plain_web + "/fixture.log");
        // Logged in through the program's own address: the cookie jar
        // holds the session.
        std::string door = ask("'" + site() + "/cgi-bin/tavrin.exe'");
        std::string action = attribute_after(door, "<form method=post action=\"");
        ASSERT_FALSE(action.empty()) << door;
        list = ask("--data 'tavrin_user=u&tavrin_pass=secret' '" + site() + action + "'");
    }

    static bool fill(const std::string& user, int count)
    {
        std::string box = maildir(user);
        return std::system(("rm -rf " + box + "/cur " + box + "/new && /usr/bin/python3 " +
                            std::string(TAVRIN_SOURCE_DIR) + "/tests/support/fill_mailbox.py " + box + " " +
                            std::to_string(count) + " && chown -R 5000:5000 " + box)
                               .c_str()) == 0;
    }
    static std::string site() { return "http://127.0.0.1:" + port; }
    std::string log() const { return fixtures::slurp(web + "/log/error.log"); }

    // The page of one request with curl (the session's cookie goes along).
    std::string ask(const std::string& args) const
    {
        CommandResult r = run_command_line("curl -s -b " + work + "/jar -c " + work + "/jar " + args);
        return r.out;
    }

    // The value of the attribute whose text begins right after marker,
    // "&amp;" undone.
    static std::string attribute_after(const std::string& page, const std::string& marker)
    {
        size_t at = page.find(marker);
        if (at == std::string::npos) return std::string();
        at += marker.size();
        std::string value = page.substr(at, page.find('"', at) - at);
        for (size_t amp; (amp = value.find("&amp;")) != std::string::npos;) value.replace(amp, 5, "&");
        return value;
    }
    // The link whose text is text.
    static std::string link_to(const std::string& page, const std::string& text)
    {
        size_t end = page.find(">" + text + "</a>");
        if (end == std::string::npos) return std::string();
        size_t start = page.rfind("href=\"", end);
        return attribute_after(page.substr(start, end + 1 - start), "href=\"");
    }
    std::string follow(const std::string& page, const std::string& text) const
    {
        std::string href = link_to(page, text);
        EXPECT_FALSE(href.empty()) << text << "\n" << page;
        return href.empty() ? std::string() : ask("'" + site() + href + "'");
    }
    // The rows of the list, top to bottom.
    static std::vector<std::string> rows(const std::string& page)
    {
        std::vector<std::string> found;
        for (size_t at = 0; (at = page.find("<td class=subject>", at)) != std::string::npos; ++at) {
            size_t start = page.rfind("<tr", at), end = page.find("</tr>", at);
            found.push_back(page.substr(start, end - start));
        }
        return found;
    }
    // Posts the search box's form with text.
    std::string search(const std::string& page, const std::string& text) const
    {
        std::string action = attribute_after(page, "<form class=search method=post action=\"");
        std::string token = attribute_after(page, "name=tavrin_token value=\"");
        EXPECT_FALSE(action.empty()) << page;
        return ask("--data 'tavrin_token=" + token + "&tavrin_search=" + text + "' '" + site() + action + "'");
    }

    std::string list;  // the first page, after the login
    static std::string web, port, plain_web, plain_port;
    static bool web_started, filled_ok;
};

std::string WebMailList::web, WebMailList::port, WebMailList::plain_web, WebMailList::plain_port;
bool WebMailList::web_started = false, WebMailList::filled_ok = false;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(WebMailList, APageHoldsFiftyRowsNewestFirstAndThePagingLinksReachTheLast)
{
    EXPECT_LT(list.size(), 150u * 1024) << list.size();
    std::vector<std::string> first = rows(list);
    ASSERT_EQ(first.size(), 50u) << list << log();
    EXPECT_TRUE(has(first[0], "message 2000<")) << first[0];
    EXPECT_TRUE(has(first[49], "message 1951<")) << first[49];
    EXPECT_TRUE(has(list, "Messages 1\xE2\x80\x93" "50 of 2,000")) << list;
    EXPECT_TRUE(has(list, "Page 1 of 40")) << list;
    // The folder bar: each folder with its unread messages, the selected
    // one's count and size (every tenth message was read).
    size_t bytes = 0;
    for (const std::string& file : message_files()) bytes += fixtures::slurp(file).size();
    EXPECT_TRUE(has(list, ">INBOX (1800 unread)")) << list;
    EXPECT_TRUE(has(list, " 2000 messages waiting (" + std::to_string(bytes) + " bytes)")) << list;
    // Every row is a check box of the one form, named by its UID.
    EXPECT_TRUE(has(first[0], "<input type=checkbox name=tavrin_uid value=\"2000\"")) << first[0];
    EXPECT_TRUE(has(list, "<button type=submit name=tavrin_action value=delete>")) << list;
    EXPECT_TRUE(has(list, "<button type=submit name=tavrin_action value=move>")) << list;
    // Message 2000 was read and carries a file; 1999 is unread and has none.
    EXPECT_FALSE(has(first[0], "<b>")) << first[0];
    EXPECT_TRUE(has(first[0], "aria-label=\"Attachment\"")) << first[0];
    EXPECT_TRUE(has(first[1], "<b>Person p")) << first[1];
    EXPECT_TRUE(has(first[1], "<b>Topic ")) << first[1];
    EXPECT_FALSE(has(first[1], "aria-label=\"Attachment\"")) << first[1];

    std::string next = follow(list, "Next");
    std::vector<std::string> second = rows(next);
    ASSERT_EQ(second.size(), 50u) << next;
    EXPECT_TRUE(has(second[0], "message 1950<")) << second[0];
    EXPECT_TRUE(has(next, "Messages 51\xE2\x80\x93" "100 of 2,000")) << next;

    std::string last = follow(next, "Last");
    std::vector<std::string> end = rows(last);
    ASSERT_EQ(end.size(), 50u) << last;
    EXPECT_TRUE(has(end[0], "message 50<")) << end[0];
    EXPECT_TRUE(has(end[49], "message 1<")) << end[49];
    EXPECT_TRUE(has(last, "Page 40 of 40")) << last;
    EXPECT_TRUE(has(follow(last, "Previous"), "message 100<"));
}

TEST_F(WebMailList, SortingBySubjectOrSenderGivesTheServersFirstRow)
{
    const struct {
        const char* link;
        const char* first;
    } cases[] = {{"Subject A\xE2\x80\x93Z", ">Topic 0000, message 571<"},
                 {"From A\xE2\x80\x93Z", ">Person p0000<"},
                 {"Oldest first", "message 1<"}};
    for (const auto& c : cases) {
        std::string page = follow(list, c.link);
        std::vector<std::string> r = rows(page);
        ASSERT_EQ(r.size(), 50u) << c.link << "\n" << page << log();
        EXPECT_TRUE(has(r[0], c.first)) << c.link << "\n" << r[0];
        // The paging keeps the sort.
        EXPECT_TRUE(has(link_to(page, "Next"), "&-sort:")) << c.link;
    }
}

TEST_F(WebMailList, TheSearchBoxFindsAWordOfABodyAndAWordInUtf8AndPagingKeepsIt)
{
    const struct {
        const char* text;  // as a form sends it
        const char* found;
    } cases[] = {{"zebracorn", "message 777<"}, {"K%C3%A4sekuchen", "message 888<"}};
    for (const auto& c : cases) {
        std::string page = search(list, c.text);
        std::vector<std::string> r = rows(page);
        ASSERT_EQ(r.size(), 1u) << c.text << "\n" << page << log();
        EXPECT_TRUE(has(r[0], c.found)) << r[0];
        EXPECT_TRUE(has(page, "Messages 1\xE2\x80\x93" "1 of 1")) << page;
        // The folder bar still counts the whole folder.
        EXPECT_TRUE(has(page, " 2000 messages waiting")) << page;
        EXPECT_TRUE(has(link_to(page, "Oldest first"), "&-search:TEXT")) << page;
    }
    std::string none = search(list, "nowhere-to-be-found");
    EXPECT_TRUE(rows(none).empty()) << none;
    EXPECT_TRUE(has(none, "No message matches")) << none;
}

TEST_F(WebMailList, ASubjectOpensItsMessageByUidAndItsFormsNameItSo)
{
    std::string found = search(list, "zebracorn");
    ASSERT_EQ(rows(found).size(), 1u) << found;
    std::string href = attribute_after(rows(found)[0], "href=\"");
    EXPECT_TRUE(has(href, "&-uid:777&")) << href;
    std::string shown = ask("'" + site() + href + "'");
    EXPECT_TRUE(has(shown, "A zebracorn was seen.")) << shown << log();
    EXPECT_TRUE(has(shown, "&amp;-uid:777&amp;-reply")) << shown;
    EXPECT_FALSE(has(shown, "-msg:1&amp;")) << shown;
}

// POP3 has no sort or search: the list is the newest by number, a page at a
// time, each row opening its message by number.
TEST_F(WebMailList, OverPop3ThePagesGoByNumberNewestFirst)
{
    std::system(("rm -f " + work + "/jar").c_str());
    std::string page = ask("--data 'tavrin_user=u&tavrin_pass=secret' '" + site() +
                           "/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.1&-config&-post&-page:2&-html&-br'");
    std::vector<std::string> r = rows(page);
    ASSERT_EQ(r.size(), 50u) << page << log();
    EXPECT_TRUE(has(r[0], "message 1950<")) << r[0];
    EXPECT_TRUE(has(r[49], "message 1901<")) << r[49];
    EXPECT_TRUE(has(r[0], "&amp;-msg:1950&amp;")) << r[0];
    EXPECT_TRUE(has(page, "Page 2 of 40")) << page;
    EXPECT_FALSE(has(page, "tavrin_search")) << page;
    EXPECT_FALSE(has(page, "name=tavrin_uid")) << page;
}

// A server of the plain protocol: the pages go by number, newest first, each
// folder's counts come from a STATUS of its own and the mailbox's size from
// the sizes of its messages.
TEST_F(WebMailList, WithoutSortThePagesGoByNumberNewestFirst)
{
    std::system(("rm -f " + work + "/jar").c_str());
    std::string plain = "http://127.0.0.1:" + plain_port;
    std::string door = ask("'" + plain + "/cgi-bin/tavrin.exe'");
    std::string page = ask("--data 'tavrin_user=p&tavrin_pass=secret' '" + plain +
                           attribute_after(door, "<form method=post action=\"") + "'");
    std::vector<std::string> r = rows(page);
    ASSERT_EQ(r.size(), 50u) << page << log();
    EXPECT_TRUE(has(r[0], "message 120<")) << r[0];
    EXPECT_TRUE(has(r[49], "message 71<")) << r[49];
    EXPECT_TRUE(has(r[0], "&amp;-uid:120&amp;")) << r[0];
    size_t bytes = 0;
    for (const std::string& file : message_files("p")) bytes += fixtures::slurp(file).size();
    EXPECT_TRUE(has(page, ">INBOX (108 unread)")) << page;
    EXPECT_TRUE(has(page, " 120 messages waiting (" + std::to_string(bytes) + " bytes)")) << page;
    // A sort the server cannot make leaves the newest first.
    std::string by_subject = ask("'" + plain + link_to(page, "Subject A\xE2\x80\x93Z") + "'");
    ASSERT_FALSE(rows(by_subject).empty()) << by_subject;
    EXPECT_TRUE(has(rows(by_subject)[0], "message 120<")) << rows(by_subject)[0];
    std::string last = ask("'" + plain + link_to(page, "Last") + "'");
    r = rows(last);
    ASSERT_EQ(r.size(), 20u) << last;
    EXPECT_TRUE(has(r[0], "message 20<")) << r[0];
    EXPECT_TRUE(has(r[19], "message 1<")) << r[19];
    EXPECT_TRUE(has(last, "Messages 101\xE2\x80\x93" "120 of 120")) << last;
}
