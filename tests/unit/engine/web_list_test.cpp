/*
 * Unit tests of how the web mail settles its list from a request. Each test builds a ListRequest,
 * which points the run state at clients of its own, picks SMTP and POP3, clears options and the
 * report, reads one query as web options, ends the head and settles the list. The tests then check
 * the page, sort, search, UID and move that result, the search box's TEXT key, and the window of
 * message numbers a page shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_stream.h"
#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_list.h"
#include "engine/webmail/web_options.h"

namespace {

// The web-mail reader over a request, then the list settled as the form
// reader settles it.
class ListRequest {
public:
    // The steps run in the reader's order: options are read before end_web_head and
    // settle_web_list, so every test sees the list already settled.
    explicit ListRequest(const char* query) : clients_("")
    {
        RunState& rs = run_state();
        rs.clients = &clients_;
        select_transport(rs, TransportKind::smtp);
        select_reader(rs, ReaderKind::pop3);
        reset_run_options();
        clear_report();
        call_state().base_path = "/srv/mail";
        call_state().config_file = "/nonexistent/tavrin.txt";
        // An argument vector like a command line's, with the program name first and the query
        // second, which is why the count passed is 2.
        const char* args[] = {"tavrin", query};
        OptionTarget target{options(), rs, process_state()};
        read_web_options(target, 2, args);
        end_web_head();
        settle_web_list(options());
    }
    // The pointer to clients_ is cleared before the member is destroyed, so the run state never
    // keeps the address of a dead object, and the options are reset for the next request.
    ~ListRequest()
    {
        run_state().clients = nullptr;
        reset_run_options();
    }
    OptionState& o() { return options(); }

private:
    // Owned by the request; the run state points at it only while the request lives.
    ClientObjects clients_;
};

}  // namespace

// Each case gives a query and the page, sort and search it must yield: "-page:0" falls back to
// page 1, and "-sort:old" asks for ARRIVAL.
TEST(WebList, TheListsTokensAskTheServerForTheirSortAndSearch)
{
    const struct {
        const char* query;
        int page;
        const char* sort;  // what the server is asked
        const char* search;
    } cases[] = {
        {"-cgi:-host:h&-imap&-html&-br", 1, "REVERSE ARRIVAL", ""},
        {"-cgi:-host:h&-imap&-page:3&-sort:from&-html&-br", 3, "FROM", ""},
        {"-cgi:-host:h&-imap&-sort:subject&-page:0&-html&-br", 1, "SUBJECT", ""},
        // Criteria of the server's own stay as they were given.
        {"-cgi:-host:h&-imap&-sort:REVERSE%20SIZE&-html&-br", 1, "REVERSE SIZE", ""},
        {"-cgi:-host:h&-imap&-search:TEXT%20%22a%20b%22&-sort:old&-html&-br", 1, "ARRIVAL", "TEXT \"a b\""},
    };
    for (const auto& c : cases) {
        ListRequest r(c.query);
        EXPECT_EQ(r.o().web_list, 1) << c.query;
        EXPECT_EQ(r.o().web_page, c.page) << c.query;
        EXPECT_STREQ(r.o().sort.c_str(), c.sort) << c.query;
        EXPECT_STREQ(r.o().search.c_str(), c.search) << c.query;
        // Every token of each query must be recognised, or the report names it.
        EXPECT_EQ(report_stream.contents().find("NOT MATCHED"), std::string::npos) << report_stream.contents();
    }
}

// A UID request shows one message rather than a list, so the sort is cleared and the message is
// number 1 of the results.
TEST(WebList, AMessageNamedByItsUidIsTheOneResultOfItsSearch)
{
    ListRequest r("-cgi:-host:h&-imap&-uid:777&-sort:from&-reply&-html&-extract");
    EXPECT_EQ(r.o().web_list, 0);
    EXPECT_EQ(r.o().web_uid, 777u);
    EXPECT_STREQ(r.o().search.c_str(), "UID 777");
    EXPECT_STREQ(r.o().sort.c_str(), "");
    EXPECT_EQ(r.o().msg_number, 1);
    EXPECT_EQ(r.o().first, 1);
}

// Only a message's own form moves: a page's form that names no message
// never moves the whole mailbox.
TEST(WebList, AMoveThatNamesNoMessageIsDropped)
{
    {
        // A page's post with no "-msg:" drops a move set by hand before the list is settled again.
        ListRequest r("-cgi:-host:h&-imap&-post&-html&-br");
        r.o().move = "Archive";
        settle_web_list(r.o());
        EXPECT_STREQ(r.o().move.c_str(), "");
        EXPECT_EQ(r.o().web_list, 1);
    }
    // Naming message 4 keeps the move, and the request is then no list.
    ListRequest r("-cgi:-host:h&-imap&-post&-msg:4&-br&-rm&-html");
    r.o().move = "Archive";
    settle_web_list(r.o());
    EXPECT_STREQ(r.o().move.c_str(), "Archive");
    EXPECT_EQ(r.o().web_list, 0);
}

TEST(WebList, TheSearchBoxsTextBecomesAQuotedTextKeyAndBack)
{
    const struct {
        std::string text, key;
    } cases[] = {
        {"zebracorn", "TEXT \"zebracorn\""},
        {"K\xC3\xA4sekuchen", "TEXT \"K\xC3\xA4sekuchen\""},
        {"say \"hi\" \\ bye", "TEXT \"say \\\"hi\\\" \\\\ bye\""},
        // No line end reaches the command.
        {"a\r\nA1 DELETE INBOX", "TEXT \"aA1 DELETE INBOX\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_search_key(c.text), c.key);
        std::string back;
        ASSERT_TRUE(search_text_of(c.key, back));
        // Text with a line end is not compared on the way back, because the line ends are dropped
        // from the key.
        if (c.text.find('\r') == std::string::npos) {
            EXPECT_EQ(back, c.text);
        }
    }
    // Cut at 64 characters' bytes, never inside a character.
    std::string long_text(63, 'a');
    // 63 'a' and two two-byte characters: 64 characters keep the first 'ä' (65 bytes), and the
    // second is dropped.
    long_text += "\xC3\xA4\xC3\xA4";
    EXPECT_EQ(text_search_key(long_text), "TEXT \"" + std::string(63, 'a') + "\xC3\xA4\"");
    std::string other;
    // A key that is no TEXT key gives no text back.
    EXPECT_FALSE(search_text_of("UID 5", other));
}

TEST(WebList, TheWindowIsThePagesShareOfTheRunNewestFirst)
{
    const struct {
        int count, page;
        bool sorted;
        int first, last;
    } cases[] = {
        {2000, 1, true, 1, 50},      {2000, 2, true, 51, 100},    {2000, 40, true, 1951, 2000},
        {2000, 99, true, 1951, 2000},  // past the last page: the last
        {2000, 1, false, 1951, 2000},  // by number: the newest are the highest
        {2000, 40, false, 1, 50},    {120, 3, false, 1, 20},      {0, 1, true, 1, 0},
        {0, 1, false, 1, 0},
    };
    for (const auto& c : cases) {
        ListRequest r("-cgi:-host:h&-imap&-html&-br");
        r.o().web_page = c.page;
        PageSettings page{r.o(), false};
        WebList list(page);
        // Both bounds start away from any expected value, so window must set each of them.
        int first = 1, last = INT32_MAX;
        list.window(c.count, c.sorted, first, last);
        EXPECT_EQ(first, c.first) << c.count << " page " << c.page << (c.sorted ? " sorted" : "");
        EXPECT_EQ(last, c.last) << c.count << " page " << c.page << (c.sorted ? " sorted" : "");
    }
}
