// Reading FETCH items, response codes, numbered and SEARCH answers from
// parsed responses, with numbers refused rather than wrapped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_items.h"
#include "imap/imap_parser.h"
#include "imap_test_support.h"

namespace {

// Feeds the whole text in one call and expects exactly one complete response. On failure the
// parser's error() is appended to the message. EXPECT, not ASSERT, lets the caller go on with
// whatever response holds. The tests read the returned response after this parser is destroyed, so
// the response must stand on its own.
ImapResponse parsed(const std::string& text)
{
    ImapParser parser;
    parser.feed(text.data(), text.size());
    ImapResponse response;
    EXPECT_EQ(parser.next(response), ParseResult::response) << text << parser.error();
    return response;
}

TEST(ImapParserItems, FetchItemsByName)
{
    // The FETCH list ends with a bare UID that has no value. The earlier UID 12 must still be the
    // one found. The literal {2} carries just "\r\n".
    ImapResponse r = parsed(
        "* 2 FETCH (UID 12 RFC822.SIZE 96 FLAGS (\\Seen $Junk) BODY[TEXT]<0> {4}\r\nThir "
        "BODY[HEADER.FIELDS (FROM SUBJECT)] {2}\r\n\r\n BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1) "
        "BINARY.SIZE[2] 9 UID)\r\n");
    // Set from the message number before "FETCH"; here 2.
    uint32_t message = 0;
    ImapArg items = fetch_items(r, message);
    ASSERT_TRUE(items);
    EXPECT_EQ(message, 2u);
    EXPECT_EQ(fetch_item(items, "UID").number(), 12u);
    // Item names match regardless of case.
    EXPECT_EQ(fetch_item(items, "rfc822.size").number(), 96u);
    EXPECT_EQ(imap_test::dump(fetch_item(items, "FLAGS")), "(\\Seen $Junk)");
    // A section matches with or without its origin, in any case; its
    // contents as the server wrote them.
    EXPECT_EQ(fetch_item(items, "BODY[TEXT]").text(), "Thir");
    // Asking with the origin <0> finds the same item as asking without it.
    EXPECT_EQ(fetch_item(items, "body[text]<0>").text(), "Thir");
    // The section text must match as written, so the reordered field list below finds nothing.
    EXPECT_EQ(fetch_item(items, "BODY[HEADER.FIELDS (FROM SUBJECT)]").text(), "\r\n");
    EXPECT_FALSE(fetch_item(items, "BODY[HEADER.FIELDS (SUBJECT FROM)]"));
    // BODYSTRUCTURE is a list: "text" "plain" NIL NIL NIL "7bit" 4 1 gives 8 elements.
    EXPECT_EQ(fetch_item(items, "BODYSTRUCTURE").count(), 8u);
    EXPECT_EQ(fetch_item(items, "BINARY.SIZE[2]").number(), 9u);
    // Values are not names: "96" and "Thir" name nothing.
    EXPECT_FALSE(fetch_item(items, "96"));
    EXPECT_FALSE(fetch_item(items, "ENVELOPE"));
    // BODY[] is a different section from BODY[TEXT], so it is not found.
    EXPECT_FALSE(fetch_item(items, "BODY[]"));
    // A default ImapArg tests false and yields no item.
    EXPECT_FALSE(fetch_item(ImapArg(), "UID"));
    // A number is not a list of items, so a lookup inside it fails.
    EXPECT_FALSE(fetch_item(fetch_item(items, "UID"), "UID"));

    // Message number 0 is refused, as are items not in parentheses, a negative number and a tagged
    // line.
    EXPECT_FALSE(fetch_items(parsed("* 0 FETCH (UID 1)\r\n"), message));
    EXPECT_FALSE(fetch_items(parsed("* 1 FETCH UID 1\r\n"), message));
    EXPECT_FALSE(fetch_items(parsed("* -1 FETCH (UID 1)\r\n"), message));
    EXPECT_FALSE(fetch_items(parsed("a1 1 FETCH (UID 1)\r\n"), message));
}

TEST(ImapParserItems, NumbersAreBoundedNotWrapped)
{
    // Argument 0 is X; arguments 1 to 8 run from 0 through NIL.
    ImapResponse r = parsed("* X 0 1 4294967295 4294967296 -3 12a \"5\" NIL\r\n");
    auto in = [&](size_t i, uint32_t low, uint32_t high) {
        // Preset to 77 so the text shows whether a refused value left out untouched.
        uint32_t out = 77;
        bool ok = bounded_number(r.arg(i), low, high, out);
        return ok ? std::to_string(out) : "refused:" + std::to_string(out);
    };
    EXPECT_EQ(in(1, 0, UINT32_MAX), "0");
    // 0 lies below the lower bound 1, so it is refused.
    EXPECT_EQ(in(1, 1, UINT32_MAX), "refused:77");
    EXPECT_EQ(in(2, 1, 1), "1");
    EXPECT_EQ(in(3, 1, UINT32_MAX), "4294967295");
    // 4294967295 exceeds INT32_MAX, so the upper bound refuses it.
    EXPECT_EQ(in(3, 1, INT32_MAX), "refused:77");
    // One past UINT32_MAX, a negative, 12a, the quoted "5" and NIL are all refused.
    for (size_t i = 4; i <= 8; ++i) EXPECT_EQ(in(i, 0, UINT32_MAX), "refused:77") << i;

    uint32_t n = 0;
    // The keyword matches regardless of case, and a count of 0 is accepted.
    EXPECT_TRUE(numbered_response(parsed("* 3 EXISTS\r\n"), "exists", n));
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(numbered_response(parsed("* 0 EXISTS\r\n"), "EXISTS", n));
    EXPECT_EQ(n, 0u);
    // Set to 9 so the final check proves that none of the refused lines wrote to n.
    n = 9;
    EXPECT_FALSE(numbered_response(parsed("* -3 EXISTS\r\n"), "EXISTS", n));
    EXPECT_FALSE(numbered_response(parsed("* 4294967296 EXISTS\r\n"), "EXISTS", n));
    EXPECT_FALSE(numbered_response(parsed("* 3 EXPUNGE\r\n"), "EXISTS", n));
    // A quoted "EXISTS" is a string, not the keyword.
    EXPECT_FALSE(numbered_response(parsed("* 3 \"EXISTS\"\r\n"), "EXISTS", n));
    EXPECT_FALSE(numbered_response(parsed("a1 3 EXISTS\r\n"), "EXISTS", n));
    EXPECT_EQ(n, 9u);
}

TEST(ImapParserItems, ResponseCodes)
{
    uint32_t n = 0;
    ImapResponse next = parsed("* OK [UIDNEXT 4] Predicted next UID\r\n");
    EXPECT_TRUE(code_number(next, "UIDNEXT", 1, UINT32_MAX, n));
    EXPECT_EQ(n, 4u);
    // A different code name is not matched.
    EXPECT_FALSE(code_number(next, "UIDVALIDITY", 1, UINT32_MAX, n));
    EXPECT_TRUE(code_number(parsed("* OK [UIDVALIDITY 1797146838] UIDs valid\r\n"), "uidvalidity", 1, UINT32_MAX, n));
    EXPECT_EQ(n, 1797146838u);
    // n stays 5 through all four refusals: 0 below the bound, a negative, an overflow and a
    // missing number.
    n = 5;
    EXPECT_FALSE(code_number(parsed("* OK [UIDNEXT 0] x\r\n"), "UIDNEXT", 1, UINT32_MAX, n));
    EXPECT_FALSE(code_number(parsed("* OK [UIDNEXT -1] x\r\n"), "UIDNEXT", 1, UINT32_MAX, n));
    EXPECT_FALSE(code_number(parsed("* OK [UIDNEXT 4294967296] x\r\n"), "UIDNEXT", 1, UINT32_MAX, n));
    EXPECT_FALSE(code_number(parsed("* OK [UIDNEXT] x\r\n"), "UIDNEXT", 1, UINT32_MAX, n));
    EXPECT_EQ(n, 5u);

    ImapResponse referral = parsed("a1 NO [REFERRAL imap://r;AUTH=PLAIN@127.0.0.1:143/] Try this server instead.\r\n");
    EXPECT_EQ(referral.status(), "NO");
    // Element 0 of the code is its name, so [1] is the URL. text() keeps only the words after the
    // code.
    EXPECT_EQ(response_code(referral, "REFERRAL")[1].text(), "imap://r;AUTH=PLAIN@127.0.0.1:143/");
    EXPECT_EQ(referral.text(), "Try this server instead.");

    ImapResponse greeting = parsed("* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] ready.\r\n");
    std::vector<std::string> words;
    for (ImapArg word : response_code(greeting, "CAPABILITY")) words.emplace_back(word.text());
    // Iterating a code yields its name first, then each word.
    EXPECT_EQ(words, (std::vector<std::string>{"CAPABILITY", "IMAP4rev1", "IDLE", "AUTH=PLAIN"}));

    // A continuation carrying a code is searched as well; the code's own text keeps its brackets.
    EXPECT_EQ(response_code(parsed("+ [ALERT] hi\r\n"), "ALERT").text(), "[ALERT]");
    // Not a code: brackets that do not close, a bracket later in the text,
    // a response that is no status.
    EXPECT_FALSE(response_code(parsed("* OK [UIDNEXT 4 Predicted\r\n"), "UIDNEXT"));
    EXPECT_FALSE(response_code(parsed("* OK Predicted [UIDNEXT 4]\r\n"), "UIDNEXT"));
    EXPECT_FALSE(response_code(parsed("* X [UIDNEXT 4]\r\n"), "UIDNEXT"));
    // A quoted first word is not a code name.
    EXPECT_FALSE(response_code(parsed("* OK [\"UIDNEXT\" 4] x\r\n"), "UIDNEXT"));
}

TEST(ImapParserItems, SearchResults)
{
    struct Case {
        const char* line;
        const char* keyword;
        // Largest number of results accepted: 3 results with max 2 are refused, while exactly 2
        // pass.
        size_t max;
        bool ok;
        std::vector<uint32_t> results;
    };
    const Case cases[] = {
        {"* SEARCH 2 84 882\r\n", "SEARCH", 10, true, {2, 84, 882}},
        {"* SEARCH\r\n", "SEARCH", 10, true, {}},
        {"* SORT 3 1 4294967295\r\n", "SORT", 10, true, {3, 1, 4294967295u}},
        {"* SEARCH 2 84 (MODSEQ 917162500)\r\n", "SEARCH", 10, true, {2, 84}},
        {"* SEARCH 0\r\n", "SEARCH", 10, false, {}},
        {"* SEARCH 1 4294967296\r\n", "SEARCH", 10, false, {}},
        {"* SEARCH 1 -3\r\n", "SEARCH", 10, false, {}},
        {"* SEARCH 1 NIL\r\n", "SEARCH", 10, false, {}},
        {"* SEARCH 1 (MODSEQ 5) 2\r\n", "SEARCH", 10, false, {}},
        {"* SEARCH 1 2 3\r\n", "SEARCH", 2, false, {}},
        {"* SEARCH 1 2\r\n", "SEARCH", 2, true, {1, 2}},
        {"* SORT 1 2\r\n", "SEARCH", 10, false, {}},
        {"a1 SEARCH 1 2\r\n", "SEARCH", 10, false, {}},
    };
    for (const Case& c : cases) {
        // Preset to {99}. Both the empty success and every refusal must end with out empty, so out
        // is replaced, never appended to.
        std::vector<uint32_t> out = {99};
        EXPECT_EQ(search_results(parsed(c.line), c.keyword, c.max, out), c.ok) << c.line;
        EXPECT_EQ(out, c.results) << c.line;
    }
}

}  // namespace
