// What a post of the list looks like: the DMARC record's words, the From of
// a post sent from the list, the list's header lines, the mail it does not
// post, and the one-click unsubscribe token.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "engine/listserv/automatic_mail.h"
#include "engine/listserv/list_key.h"
#include "engine/listserv/dmarc_policy.h"
#include "engine/listserv/list_headers.h"
#include "engine/listserv/post_sender.h"
#include "engine/listserv/unsubscribe_link.h"

// dmarc_tag returns a tag's value in lower case and trimmed, but only when the record starts with
// v=DMARC1. Fields are split on ';', and blanks around names and values are ignored. A missing
// tag, or a record that is not DMARC1, gives "".
TEST(DmarcRecord, TagsOfARecordAndNothingOfAnythingElse)
{
    const struct {
        const char* record;
        const char* p;
        const char* sp;
    } cases[] = {
        {"v=DMARC1; p=reject", "reject", ""},
        {"v=DMARC1;p=Quarantine;sp=none", "quarantine", "none"},
        {" v=DMARC1 ; rua=mailto:a@b.example ; p = none ", "none", ""},
        {"v=DMARC1", "", ""},
        {"p=reject; v=DMARC1", "", ""},  // v must come first
        {"v=DMARC2; p=reject", "", ""},
        {"v=spf1 -all", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dmarc_tag(c.record, "p"), c.p) << c.record;
        EXPECT_EQ(dmarc_tag(c.record, "sp"), c.sp) << c.record;
    }
    // reject and quarantine both count as strict; none and an empty value count as none.
    EXPECT_EQ(policy_of("reject"), DmarcPolicy::strict);
    EXPECT_EQ(policy_of("quarantine"), DmarcPolicy::strict);
    EXPECT_EQ(policy_of("none"), DmarcPolicy::none);
    EXPECT_EQ(policy_of(""), DmarcPolicy::none);
}

TEST(DmarcRecord, OrganizationalDomainIsTheLastTwoLabels)
{
    // The last two labels are kept and a trailing dot is dropped; a single label and an empty name
    // come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"mail.strict.example", "strict.example"}, {"a.b.c.example.org.", "example.org"},
        {"example.org", "example.org"},            {"localhost", "localhost"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(organizational_domain(c.first), c.second) << c.first;
}

TEST(PostSender, FromTheListKeepsThePostersNameQuoted)
{
    // The display name is used, or the parenthesized comment, or the bare address when there is
    // neither. " via list" is added and the whole is quoted, with quotes inside the name escaped
    // by backslashes. A name already quoted loses its own quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"Ann <ann@x.example>", "\"Ann via list\" <list@test.example>"},
        {"\"Ann B.\" <ann@x.example>", "\"Ann B. via list\" <list@test.example>"},
        {"ann@x.example", "\"ann@x.example via list\" <list@test.example>"},
        {"ann@x.example (Ann)", "\"Ann via list\" <list@test.example>"},
        {"Ann \"the\" Bee <a@x.example>", "\"Ann \\\"the\\\" Bee via list\" <list@test.example>"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_list_from(c.first, "list@test.example"), c.second) << c.first;
}

// With "-dmarc:always" or "never" no name server is asked.
TEST(PostSender, TheSettingSaysWhereThePosterGoes)
{
    OptionState o;
    o.ns_host = "127.0.0.1";
    bool unanswered = true;
    // Mode 2 keeps the poster's From, and post_sender clears unanswered.
    o.dmarc_mode = 2;
    PostSender kept = post_sender(o, 5, "Ann <ann@x.example>", "ann@x.example", "list@t.example", "list@t.example",
                                  unanswered);
    EXPECT_FALSE(kept.via_list);
    EXPECT_FALSE(unanswered);
    EXPECT_EQ(kept.from, "Ann <ann@x.example>");
    EXPECT_EQ(kept.reply_to, "list@t.example");

    // Mode 1 rewrites From to the via-list form, with Reply-To pointing at the poster's From and
    // no Cc.
    o.dmarc_mode = 1;
    PostSender via = post_sender(o, 5, "Ann <ann@x.example>", "ann@x.example", "list@t.example", "boss@t.example",
                                 unanswered);
    EXPECT_TRUE(via.via_list);
    EXPECT_EQ(via.from, "\"Ann via list\" <list@t.example>");
    EXPECT_EQ(via.reply_to, "Ann <ann@x.example>");
    EXPECT_EQ(via.cc, "");

    o.dmarc_cc = 1;
    PostSender cc = post_sender(o, 5, "Ann <ann@x.example>", "ann@x.example", "list@t.example", "boss@t.example",
                                unanswered);
    EXPECT_EQ(cc.reply_to, "boss@t.example");
    EXPECT_EQ(cc.cc, "!ann@x.example");  // in the header only
}

TEST(ListHeaders, EveryCopyCarriesTheListsLines)
{
    // With no id set, the list address becomes the id, with '@' turned into '.' and angle brackets
    // added. A bare domain is bracketed, and a value that already has brackets is kept as given.
    EXPECT_EQ(list_id_value("", "list@test.example"), "<list.test.example>");
    EXPECT_EQ(list_id_value("friends.example.org", "list@test.example"), "<friends.example.org>");
    EXPECT_EQ(list_id_value("Friends <friends.example.org>", "x@y"), "Friends <friends.example.org>");

    // Six lines in a fixed order, each ending "\r\n".
    EXPECT_EQ(list_header_lines("<list.test.example>", "list@test.example", ""),
              "List-Id: <list.test.example>\r\n"
              "List-Post: <mailto:list@test.example>\r\n"
              "List-Help: <mailto:list@test.example?subject=help>\r\n"
              "List-Unsubscribe: <mailto:list@test.example?subject=unsubscribe>\r\n"
              "Precedence: list\r\n"
              "X-Loop: list@test.example\r\n");
    std::string with_link = list_header_lines("<l.t>", "l@t", "https://w.example/cgi?-cgiunsub&t=1");
    // List-Unsubscribe is folded: the mailto link, a comma, a line end, and a continuation line
    // starting with a blank that holds the web link. The one-click line follows.
    EXPECT_NE(with_link.find("List-Unsubscribe: <mailto:l@t?subject=unsubscribe>,\r\n"
                             " <https://w.example/cgi?-cgiunsub&t=1>\r\n"
                             "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"),
              std::string::npos)
        << with_link;
    // A link no header line can hold is left out, and so is the one-click line.
    std::string too_long = list_header_lines("<l.t>", "l@t", "https://w.example/" + std::string(1000, 'a'));
    EXPECT_EQ(too_long, list_header_lines("<l.t>", "l@t", ""));
}

namespace {

// Header names are lower-case with their values. report is the parsed message's report flag, and
// to_bounce tells whether the mail came to a bounce address.
struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* subject;
    bool report, to_bounce;
    const char* reason;  // empty: posted
};

// The list address, list id and sender are the same for every case. An empty reason means
// automatic_reason would let the mail be posted.
std::string reason_for(const Case& c)
{
    ParsedMessage m;
    for (const auto& h : c.headers) m.headers.insert(string(h.first), string(h.second));
    m.is_report = c.report;
    AutomaticCheck check;
    check.list_address = "list@test.example";
    check.list_id = "<list.test.example>";
    check.subject = c.subject;
    check.sender = "Ann <ann@test.example>";
    check.to_bounce_address = c.to_bounce;
    return automatic_reason(m, check);
}

}  // namespace

TEST(AutomaticMail, LoopsAutomaticRepliesAndStrayReportsAreNotPosted)
{
    // Our own List-Id or X-Loop (the latter matched without case), or Auto-Submitted with any
    // value but "no", blocks a post. Weak signs need a pair: Precedence bulk or junk together with
    // X-Autoreply, or with an away subject. A delivery report not sent to a return address is
    // refused, whether marked as a report or known by its subject.
    const Case cases[] = {
        {"a person's post", {}, "Hello", false, false, ""},
        {"our List-Id", {{"list-id", "The list <list.test.example>"}}, "Re: x", false, false,
         "it carries this list's List-Id"},
        {"another list's List-Id", {{"list-id", "<other.test.example>"}, {"precedence", "list"}}, "x", false, false,
         ""},
        {"our X-Loop", {{"x-loop", "LIST@test.example"}}, "x", false, false, "its X-Loop names this list"},
        {"another X-Loop", {{"x-loop", "other@test.example"}}, "x", false, false, ""},
        {"auto-replied", {{"auto-submitted", "auto-replied"}}, "Re: x", false, false, "Auto-Submitted: auto-replied"},
        {"auto-generated with a comment", {{"auto-submitted", "auto-generated (vacation)"}}, "x", false, false,
         "Auto-Submitted: auto-generated"},
        {"Auto-Submitted: no", {{"auto-submitted", " No"}}, "x", false, false, ""},
        {"vacation: precedence and X-Autoreply", {{"precedence", "bulk"}, {"x-autoreply", "yes"}}, "Away", false,
         false, "an automatic reply"},
        {"vacation: precedence and subject", {{"precedence", "junk"}}, "Out of Office: x", false, false,
         "an automatic reply"},
        {"one weak sign: X-Autoreply", {{"x-autoreply", "yes"}}, "x", false, false, ""},
        {"one weak sign: Precedence", {{"precedence", "bulk"}}, "x", false, false, ""},
        {"one weak sign: subject", {}, "Auto: away", false, false, ""},
        {"a report to the list address", {}, "Delivery Status Notification", true, false,
         "a delivery report not sent to a post's return address"},
        {"a report by its sender's words", {}, "Returned mail: x", false, false,
         "a delivery report not sent to a post's return address"},
    };
    for (const Case& c : cases) EXPECT_EQ(reason_for(c), c.reason) << c.what;

    // The local part must be the list's own followed by "+bounce-", and the domain the list's,
    // both matched without case.
    EXPECT_TRUE(is_bounce_address("list+bounce-0123@TEST.example", "list@test.example"));
    EXPECT_FALSE(is_bounce_address("list@test.example", "list@test.example"));
    EXPECT_FALSE(is_bounce_address("list+bounce-0123@evil.example", "list@test.example"));
    EXPECT_FALSE(is_bounce_address("other+bounce-0123@test.example", "list@test.example"));
}

TEST(UnsubscribeLink, OnlyTheRightTokenRemovesExactlyItsMember)
{
    char t[] = "/tmp/tavrin-oneclick-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string dir = t, list = dir + "/list.txt";
    std::ofstream(list, std::ios::binary) << "ann@test.example\r\nBob <bob@test.example>\r\n#carl@test.example\r\n";
    // Before any key file exists, even a 64-character token is refused.
    EXPECT_EQ(unsubscribe_by_token(list, "ann@test.example", std::string(64, '0')), OneClickResult::refused)
        << "no key yet";
    ListKey key;
    ASSERT_TRUE(key.load(list, true));
    // The 64-character token depends on the key, the list path and the address without case, so
    // another list path gives another token.
    std::string ann = unsubscribe_token(key, list, "ann@test.example");
    ASSERT_EQ(ann.size(), 64u);
    EXPECT_EQ(ann, unsubscribe_token(key, list, "ANN@test.example")) << "an address has no case";
    EXPECT_NE(ann, unsubscribe_token(key, dir + "/other.txt", "ann@test.example")) << "nor for another list";

    // The link is the base URL followed by "?-cgiunsub" and the list path, member and token
    // written as given; an empty base gives no link.
    std::string link = unsubscribe_link("https://w.example/cgi-bin/tavrin", key, list, "ann@test.example");
    EXPECT_EQ(link, "https://w.example/cgi-bin/tavrin?-cgiunsub&list=" + list +
                        "&member=ann@test.example&token=" + ann);
    EXPECT_EQ(unsubscribe_link("", key, list, "ann@test.example"), "");

    std::string before = slurp(list);
    std::string wrong = ann;
    // Flips the first character, so the token is wrong in exactly one place.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    for (const std::string& token : {wrong, ann.substr(0, 63), std::string()})
        EXPECT_EQ(unsubscribe_by_token(list, "ann@test.example", token), OneClickResult::refused) << token;
    // A real token used for another member is refused, and none of the refusals changed a byte of
    // the list.
    EXPECT_EQ(unsubscribe_by_token(list, "bob@test.example", ann), OneClickResult::refused) << "ann's token is ann's";
    EXPECT_EQ(slurp(list), before);

    EXPECT_EQ(unsubscribe_by_token(list, "ann@test.example", ann), OneClickResult::removed);
    // Only ann's line takes its '#' form; Bob's display name and the line order stay.
    EXPECT_EQ(slurp(list), "#ann@test.example\r\nBob <bob@test.example>\r\n#carl@test.example\r\n");
    // The token is still accepted, but ann is no longer a member; carl, unsubscribed from the
    // start, gives the same answer.
    EXPECT_EQ(unsubscribe_by_token(list, "ann@test.example", ann), OneClickResult::not_member) << "twice";
    std::string carl = unsubscribe_token(key, list, "carl@test.example");
    EXPECT_EQ(unsubscribe_by_token(list, "carl@test.example", carl), OneClickResult::not_member);
    // Removed here because this test has no fixture to clean up after it.
    std::system(("rm -rf " + dir).c_str());
}

// The web mail's program answering one-click requests as a web server runs
// it: what it refuses before the list is looked at, and RFC 8058's other
// body (a multipart form).
TEST(OneClickPage, RequestsAnsweredByThePrograms)
{
    char t[] = "/tmp/tavrin-oneclick-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string dir = t, list = dir + "/list.txt";
    std::ofstream(list, std::ios::binary) << "ann@test.example\r\nbob@test.example\r\n";
    ListKey key;
    ASSERT_TRUE(key.load(list, true));
    // Reusing the query of a real link means each case changes only the part it tests.
    std::string url = unsubscribe_link("https://w.example/t", key, list, "bob@test.example");
    std::string query = url.substr(url.find('?') + 1);
    const std::string multipart = "--B\r\nContent-Disposition: form-data; name=\"List-Unsubscribe\"\r\n\r\n"
                                  "One-Click\r\n--B--\r\n";
    // Each row gives a method, query, content type and body, with the start of the expected Status
    // line. A method other than POST gets 405. A missing token, a relative list path or an empty
    // body gets 400. The multipart form carrying List-Unsubscribe=One-Click gets 200.
    const struct {
        const char* what;
        std::string method, query, type, body, status;
    } cases[] = {
        {"another method", "PUT", query, "", "", "405 "},
        {"no token", "POST", query.substr(0, query.find("&token=")), "", "List-Unsubscribe=One-Click", "400 "},
        {"a relative list path", "POST", "-cgiunsub&list=list.txt&member=bob@test.example&token=00", "",
         "List-Unsubscribe=One-Click", "400 "},
        {"no body", "POST", query, "", "", "400 "},
        {"a multipart form", "POST", query, "multipart/form-data; boundary=B", multipart, "200 "},
    };
    for (const auto& c : cases) {
        std::ofstream(dir + "/body", std::ios::binary) << c.body;
        // The program is run as a web server would run it: request fields in environment
        // variables, the body on standard input, and CONTENT_LENGTH set to the body's size.
        CommandResult r = run_command_line("GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=" + c.method +
                                           " CONTENT_TYPE='" + c.type + "' CONTENT_LENGTH=" +
                                           std::to_string(c.body.size()) + " QUERY_STRING='" + c.query + "' " +
                                           TAVRIN_BINARY + " < " + dir + "/body");
        EXPECT_EQ(r.out.rfind("Status: " + c.status, 0), 0u) << c.what << "\n" << r.out;
        // Every request refused with a non-200 status leaves the list as it was; bob is removed
        // only by the multipart case, checked after the loop.
        if (c.status != "200 ") {
            EXPECT_EQ(slurp(list), "ann@test.example\r\nbob@test.example\r\n") << c.what;
        }
    }
    EXPECT_EQ(slurp(list), "ann@test.example\r\n#bob@test.example\r\n");

    // A line end in the request stays inside the one log line it makes.
    std::ofstream(dir + "/body", std::ios::binary) << "List-Unsubscribe=One-Click";
    // Here the query is passed as the program's argument, with a member holding an escaped CR and
    // LF.
    CommandResult r = run_command_line("GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST CONTENT_LENGTH=26 " +
                                       std::string(TAVRIN_BINARY) + " '-cgiunsub&list=" + list +
                                       "&member=a%0d%0aX-Forged:%201&token=" + std::string(64, '0') + "' < " +
                                       dir + "/body");
    // The decoded CR and LF show up as two blanks, so "X-Forged" never starts a line of its own in
    // the error output.
    EXPECT_NE(r.err.find("one-click/refused: a  X-Forged: 1 ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nX-Forged"), std::string::npos) << r.err;
    std::system(("rm -rf " + dir).c_str());
}
