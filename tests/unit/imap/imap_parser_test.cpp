// The IMAP response parser on byte-fed tables: each stream is fed whole, a
// byte at a time and cut in two at every offset, and must read the same.
#include <gtest/gtest.h>

#include <string>

#include "imap/imap_limits.h"
#include "imap/imap_parser.h"
#include "imap_test_support.h"

namespace {

using imap_test::every_split;
using imap_test::transcript;

// Bytes that hold a NUL.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    // N counts the NUL that ends the string literal, so N - 1 keeps every byte, embedded NULs
    // included, which a plain const char* constructor would cut at the first NUL; bytes("a\0b")
    // has N = 4 and gives a 3-byte string.
    return std::string(text, N - 1);
}

// One table entry. name only labels a failure, and expected must match the transcript exactly for
// every way the input is split.
struct Row {
    const char* name;
    std::string input;
    std::string expected;  // the transcript (see imap_test_support.h)
};

// Each row is parsed once for each list of cut offsets every_split gives for its input length.
// ASSERT_EQ returns from this function on the first mismatch, so one bad row stops the rest of its
// table.
void check_rows(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
        for (const std::vector<size_t>& cuts : every_split(row.input.size())) {
            std::string got = transcript(row.input, cuts);
            // A list of k cuts feeds k + 1 pieces; the offset is printed only for a single cut,
            // where it pins down the one split that failed.
            ASSERT_EQ(got, row.expected) << row.name << ", fed in " << cuts.size() + 1 << " pieces"
                                         << (cuts.size() == 1 ? ", cut at " + std::to_string(cuts[0]) : "");
        }
}

TEST(ImapParserGrammar, ValuesOfEveryKind)
{
    // The expected transcripts show a '#' in front of values read as numbers: 3, 4294967295 and
    // 007 (shown as #7) get one, while -3, 4294967296 and 12345678901 stay as they were written.
    // Sections show as S"raw text"[contents], with @n for an origin, literals as {n}"bytes", and a
    // clean end of input as "end".
    check_rows({
        {"numbers and what only looks like one",
         "* 3 EXISTS\r\n* -3 EXISTS\r\n* 4294967295 EXISTS\r\n* 4294967296 EXISTS\r\n* 007 RECENT\r\n"
         "* 12345678901 EXPUNGE\r\n",
         "* #3 EXISTS\n* -3 EXISTS\n* #4294967295 EXISTS\n* 4294967296 EXISTS\n* #7 RECENT\n"
         "* 12345678901 EXPUNGE\nend"},
        {"NIL in any case against a quoted \"NIL\"", "* LIST (\\Noselect) nil \"NIL\"\r\n",
         "* LIST (\\Noselect) NIL \"NIL\"\nend"},
        {"quoted strings: escapes undone, empty, with parentheses and brackets",
         "* LIST () \"/\" \"a\\\"b\\\\c\" \"\" \"(x] [y\"\r\n",
         "* LIST () \"/\" \"a\"b\\c\" \"\" \"(x] [y\"\nend"},
        {"nested and empty lists, a value straight after a quoted string",
         "* X ((a (b)) () \"q\"(c)\"r\"d)\r\n", "* X ((a (b)) () \"q\" (c) \"r\" d)\nend"},
        {"atoms with flag, wildcard and URL bytes; brackets outside a FETCH item are atom bytes",
         "* LIST (\\HasNoChildren \\*) \"/\" [Gmail]/Sent%* imap://u@h/a]b\r\n",
         "* LIST (\\HasNoChildren \\*) \"/\" [Gmail]/Sent%* imap://u@h/a]b\nend"},
        {"a literal and the rest of its response on the next line",
         "* 1 FETCH (BODY[] {5}\r\nhello FLAGS (\\Seen))\r\n",
         "* #1 FETCH (S\"BODY[]\"[] {5}\"hello\" FLAGS (\\Seen))\nend"},
        {"{n+}, ~{n}, an empty literal, and one holding a CR LF, a NUL and a quote",
         bytes("* 2 FETCH (BODY[] {3+}\r\nabc BINARY[1] ~{4}\r\n\0\r\n\" X {0}\r\n)\r\n"),
         bytes("* #2 FETCH (S\"BODY[]\"[] {3}\"abc\" S\"BINARY[1]\"[#1] ~{4}\"\0\r\n\"\" X {0}\"\")\nend")},
        {"a literal at the top and two in a row", "* 1 X {2}\r\nab{1}\r\nc\r\n", "* #1 X {2}\"ab\" {1}\"c\"\nend"},
        {"~ starting an atom", "* LIST () \"/\" ~/Mail/x ~\r\n", "* LIST () \"/\" ~/Mail/x ~\nend"},
        {"sections with lists, origins and no contents",
         "* 1 FETCH (BODY[HEADER.FIELDS (FROM \"TO\")] {0}\r\n BODY[TEXT]<0> {0}\r\n body.peek[] X BINARY.SIZE[2] "
         "9)\r\n",
         "* #1 FETCH (S\"BODY[HEADER.FIELDS (FROM \"TO\")]\"[HEADER.FIELDS (FROM \"TO\")] {0}\"\" "
         "S\"BODY[TEXT]<0>\"@0[TEXT] {0}\"\" S\"body.peek[]\"[] X S\"BINARY.SIZE[2]\"[#2] #9)\nend"},
        {"a section at the line end and one followed straight by a value", "* 1 FETCH BODY[1]\r\n* 1 X BODY[1]x\r\n",
         "* #1 FETCH S\"BODY[1]\"[#1]\n* #1 X S\"BODY[1]\"[#1] x\nend"},
        {"blanks repeated, a bare LF ending a line", "* SEARCH  1   2 \n* SORT\n", "* SEARCH #1 #2\n* SORT\nend"},
        {"an untagged line with nothing after the blank", "* \r\n", "*\nend"},
    });
}

// In these transcripts '|' separates the status word and its response code from the status text. A
// code shows both its raw bracket text and its parsed contents, e.g. [UIDNEXT 4] becomes
// S"[UIDNEXT 4]"[UIDNEXT #4].
TEST(ImapParserGrammar, StatusTextAndResponseCodes)
{
    // Anything that cannot close as a code, such as an unclosed quote, list or a literal
    // announcement inside the brackets, leaves the whole bracket in the text after '|' instead of
    // raising an error. A status word counts only in first place, so "* 5 OK x" shows no '|'.
    check_rows({
        {"tagged and untagged status with codes",
         "* OK [UIDNEXT 4] Predicted next UID\r\na9 OK [READ-WRITE] Select completed.\r\n",
         "* OK S\"[UIDNEXT 4]\"[UIDNEXT #4] | Predicted next UID\n"
         "a9 OK S\"[READ-WRITE]\"[READ-WRITE] | Select completed.\nend"},
        {"a code holding a list and a URL",
         "* OK [PERMANENTFLAGS (\\Answered \\*)] Flags permitted.\r\n"
         "a1 NO [REFERRAL imap://r;AUTH=PLAIN@127.0.0.1:143/] Try this server instead.\r\n",
         "* OK S\"[PERMANENTFLAGS (\\Answered \\*)]\"[PERMANENTFLAGS (\\Answered \\*)] | Flags permitted.\n"
         "a1 NO S\"[REFERRAL imap://r;AUTH=PLAIN@127.0.0.1:143/]\"[REFERRAL imap://r;AUTH=PLAIN@127.0.0.1:143/] "
         "| Try this server instead.\nend"},
        {"the text keeps what would not parse as values",
         "a1 NO \"unbalanced ( text ] {5}\r\n* BYE Logging out\r\n* PREAUTH ok\r\n",
         "a1 NO | \"unbalanced ( text ] {5}\n* BYE | Logging out\n* PREAUTH | ok\nend"},
        {"status words in any case, without text, with a code and no text, a code and text without a blank",
         "* ok [uidnext 5] x\r\na2 OK\r\na3 bad [ALERT]\r\n* NO [ALERT]Read this\r\n",
         "* ok S\"[uidnext 5]\"[uidnext #5] | x\na2 OK | \na3 bad S\"[ALERT]\"[ALERT] | \n"
         "* NO S\"[ALERT]\"[ALERT] | Read this\nend"},
        {"brackets that do not close a code stay text",
         "* OK [ALERT unclosed\r\n* NO [X \"open quote] y\r\n* OK [X (a] y\r\n* OK [X {3}] y\r\n",
         "* OK | [ALERT unclosed\n* NO | [X \"open quote] y\n* OK | [X (a] y\n* OK | [X {3}] y\nend"},
        {"a status word only as the first value is one", "* 5 OK x\r\na1 FOO OK\r\n", "* #5 OK x\na1 FOO OK\nend"},
        {"continuations with text, without text, without a blank, with a code",
         "+ idling\r\n+\r\n+ \r\n+YGg=\r\n+ [ALERT] hi\r\n",
         "+ | idling\n+ | \n+ | \n+ | YGg=\n+ S\"[ALERT]\"[ALERT] | hi\nend"},
    });
}

TEST(ImapParserGrammar, LiteralsThatLie)
{
    // The announced size alone decides where a literal ends. In the larger case, the bytes after
    // its CR LF are "hello)\r\n" (8) plus "a1 OK done\r\n" (12), so the input ends 20 bytes into
    // the 22 announced. The last two rows are refused from the announcement itself: 2^64
    // overflows, and 2^64 - 1 passes the per-response literal bound before any byte of it is read.
    check_rows({
        // Smaller than what follows: the rest is read as the next values.
        {"smaller", "* 1 FETCH (BODY[] {3}\r\nhello)\r\n", "* #1 FETCH (S\"BODY[]\"[] {3}\"hel\" lo)\nend"},
        {"smaller, leaving a line end inside the list", "* 1 FETCH (BODY[] {3}\r\nhello\r\n)\r\n",
         "error: the line ended inside a list\n"},
        // Larger: it takes the lines after it, and the stream ends inside it.
        {"larger, then the end", "* 1 FETCH (BODY[] {22}\r\nhello)\r\na1 OK done\r\n",
         "truncated: the input ended inside a literal, 20 of 22 bytes read"},
        {"an announcement past 64 bits", "* 1 X {18446744073709551616}\r\n", "error: a literal size past 64 bits\n"},
        {"the largest size there is, then the end", "* 1 X {18446744073709551615}\r\nab",
         "error: a literal of 18446744073709551615 bytes passes the 16777216 bytes of literals kept in memory "
         "for one response (imap_limits::max_literal_bytes)\n"},
    });
}

TEST(ImapParserErrors, EveryRuleNamesWhatWasWrong)
{
    // An error ends the transcript with a newline and no "end". Input that stops partway through a
    // response instead gives a "truncated:" line with no newline, and empty input gives just
    // "end".
    check_rows({
        {"empty line", "\r\n", "error: an empty line where a response should start\n"},
        {"blank first", " * OK\r\n", "error: a response that starts with neither '*', '+' nor a tag\n"},
        {"star without blank", "*OK\r\n", "error: '*' not followed by a blank\n"},
        {"tag alone", "a1\r\n", "error: a tagged line without a status\n"},
        {"control byte in tag", "a\x01 OK\r\n", "error: a control byte in a tag\n"},
        {"CR alone", "* OK a\rb\r\n", "error: a CR not followed by LF\n"},
        {"line end in a list", "* 1 FETCH (UID 1\r\n", "error: the line ended inside a list\n"},
        {"close without open", "* 1 FETCH (UID 1))\r\n", "error: ')' without its '('\n"},
        {"close at the top", "* X )\r\n", "error: ')' without its '('\n"},
        {"unterminated quote", "* LIST () \"/\" \"abc\r\n", "error: the line ended inside a quoted string\n"},
        {"escape at the line end", "* LIST () \"/\" \"abc\\\r\n", "error: the line ended inside a quoted string\n"},
        {"NUL in a quoted string", bytes("* X \"a\0b\"\r\n"), "error: a NUL byte in a quoted string\n"},
        {"control byte in an atom", "* A\x01" "B\r\n", "error: a control byte in an atom\n"},
        {"control byte between values", "* A \x7f\r\n",
         "error: a control byte outside a quoted string or literal\n"},
        {"letters in a literal size", "* 1 X {5x}\r\n", "error: a malformed literal announcement\n"},
        {"empty literal size", "* 1 X {}\r\n", "error: a malformed literal announcement\n"},
        {"plus without digits", "* 1 X {+}\r\n", "error: a malformed literal announcement\n"},
        {"something after +", "* 1 X {5+x}\r\n", "error: a malformed literal announcement\n"},
        {"announcement not at the line end", "* 1 X {5} y\r\n",
         "error: a literal announcement not at the end of its line\n"},
        {"a list left open in a section", "* 1 FETCH (BODY[1 (A]\r\n", "error: ']' inside a list not closed\n"},
        {"the line ends in a section", "* 1 FETCH (BODY[1\r\n", "error: the line ended inside brackets\n"},
        {"')' closing a section", "* 1 FETCH (BODY[1)\r\n", "error: ')' without its '('\n"},
        {"a literal in a section", "* 1 FETCH (BODY[HEADER.FIELDS ({4}\r\nFROM)] x)\r\n",
         "error: a literal inside brackets\n"},
        {"an origin with a dot", "* 1 FETCH (BODY[]<1.5> x)\r\n", "error: a malformed partial origin <n>\n"},
        {"an origin past 32 bits", "* 1 FETCH (BODY[]<4294967296> x)\r\n",
         "error: a malformed partial origin <n>\n"},
        {"an empty origin", "* 1 FETCH (BODY[]<> x)\r\n", "error: a malformed partial origin <n>\n"},
        {"the stream ends before the line end", "* 1 EXISTS", "truncated: the input ended inside a response"},
        {"the stream ends after the CR", "* 1 EXISTS\r", "truncated: the input ended inside a response"},
        {"the stream ends in a tag", "a1", "truncated: the input ended inside a response"},
        {"a whole response, then the stream ends inside the next", "* 1 EXISTS\r\n* 2 FETCH (",
         "* #1 EXISTS\ntruncated: the input ended inside a response"},
        {"nothing at all", "", "end"},
    });
}

TEST(ImapParserErrors, AFailedParserStaysFailed)
{
    // Shows that the first error sticks. Later good bytes are not parsed, error() still reports
    // the first rule broken, and finish() fails.
    ImapParser parser;
    std::string bad = "* 1 FETCH (UID 1))\r\n* 2 EXISTS\r\n";
    parser.feed(bad.data(), bad.size());
    ImapResponse response;
    ASSERT_EQ(parser.next(response), ParseResult::error);
    std::string good = "* 3 EXISTS\r\n";
    parser.feed(good.data(), good.size());
    EXPECT_EQ(parser.next(response), ParseResult::error);
    EXPECT_EQ(parser.error(), "')' without its '('");
    EXPECT_FALSE(parser.finish());
}

TEST(ImapParserErrors, FinishBeforeEveryResponseWasTaken)
{
    // Only one of the two complete responses is taken before finish(). Leaving the second unread
    // counts as a failure with its own message, even though the input itself was well formed.
    ImapParser parser;
    std::string two = "* 1 EXISTS\r\n* 2 EXISTS\r\n";
    parser.feed(two.data(), two.size());
    ImapResponse response;
    ASSERT_EQ(parser.next(response), ParseResult::response);
    EXPECT_FALSE(parser.finish());
    EXPECT_EQ(parser.error(), "the input ended before next() took every response");
}

// Lists and sections open at once: the bound passes, one more does not. A
// response code too deep stays text, since the code is only read from it.
TEST(ImapParserLimits, Depth)
{
    using imap_limits::max_depth;
    // depth opening parentheses, one atom, then depth closing ones.
    auto nested = [](size_t depth) {
        return "* X " + std::string(depth, '(') + "a" + std::string(depth, ')') + "\r\n";
    };
    // Nesting exactly max_depth deep parses. Only both ends of the long transcript are compared.
    std::string deepest = transcript(nested(max_depth), {});
    EXPECT_EQ(deepest.substr(0, 8), "* X ((((");
    EXPECT_EQ(deepest.substr(deepest.size() - 5), ")\nend");
    EXPECT_EQ(transcript(nested(max_depth + 1), {}),
              "error: lists and brackets nested deeper than 300 (imap_limits::max_depth)\n");
    // A section counts as a level.
    std::string in_section =
        "* 1 FETCH (BODY[" + std::string(max_depth - 2, '(') + std::string(max_depth - 2, ')') + "] x)\r\n";
    // Counting "(" after FETCH, "[" and the max_depth - 2 parentheses inside gives exactly
    // max_depth levels.
    EXPECT_EQ(transcript(in_section, {}).substr(0, 17), "* #1 FETCH (S\"BOD");
    // "* 1 FETCH (BODY[" is 16 bytes, so "(" goes in right after "[". After that insert the inner
    // parentheses fill offsets 17 to 16 + 2 * (max_depth - 2), so ")" lands just before "]". That
    // pushes the nesting to max_depth + 1.
    in_section.insert(16, "(").insert(17 + 2 * (max_depth - 2), ")");
    EXPECT_EQ(transcript(in_section, {}), "error: lists and brackets nested deeper than 300 (imap_limits::max_depth)\n");
    std::string code = "* OK [X " + std::string(max_depth, '(') + std::string(max_depth, ')') + "] deep\r\n";
    // The transcript starts with "| " right after OK, so the too-deep code is kept as text and the
    // response still parses.
    EXPECT_EQ(transcript(code, {}).substr(0, 12), "* OK | [X ((");
}

TEST(ImapParserLimits, Values)
{
    using imap_limits::max_nodes;
    // "*" followed by n - 1 blank-separated atoms.
    auto values = [](size_t n) {
        std::string line = "*";
        for (size_t i = 1; i < n; ++i) line += " a";
        return line + "\r\n";
    };
    // The list of all arguments is not counted; every list and NIL is.
    EXPECT_EQ(transcript(values(max_nodes + 1), {}).substr(0, 6), "* a a ");
    EXPECT_EQ(transcript(values(max_nodes + 2), {}),
              "error: more than 262144 values in one response (imap_limits::max_nodes)\n");
    std::string lists = "* X";
    // "X", max_nodes - 1 empty lists and NIL make max_nodes + 1 values, one past the bound.
    for (size_t i = 1; i < max_nodes; ++i) lists += " ()";
    EXPECT_EQ(transcript(lists + " NIL\r\n", {}),
              "error: more than 262144 values in one response (imap_limits::max_nodes)\n");
}

TEST(ImapParserLimits, TextOutsideLiterals)
{
    using imap_limits::max_text_bytes;
    // Every byte counts, the line end too.
    std::string line = "* X " + std::string(max_text_bytes - 6, 'a') + "\r\n";
    std::string got = transcript(line, {});
    EXPECT_EQ(got.substr(got.size() - 5), "a\nend");
    // One more byte after "* X " puts the line one past the bound.
    line.insert(4, "a");
    EXPECT_EQ(transcript(line, {}),
              "error: a response of more than 1048576 bytes outside its literals (imap_limits::max_text_bytes)\n");
    // The same for the text after a status word, and over several lines.
    EXPECT_EQ(transcript("a1 NO " + std::string(max_text_bytes, ' ') + "\r\n", {}).substr(0, 28),
              "error: a response of more th");
    std::string lines = "* X";
    // Each " {1}\r\nx" adds 7 bytes, of which 6 count because the literal byte does not. With
    // max_text_bytes = 1048576 the loop runs 174763 times and adds 1048578 counted bytes, past the
    // bound before the final line end.
    for (size_t i = 0; i <= max_text_bytes / 6; ++i) lines += " {1}\r\nx";
    EXPECT_EQ(transcript(lines + "\r\n", {}).substr(0, 28), "error: a response of more th");
    // Literal bodies do not count.
    std::string big = "* 1 FETCH (BODY[] {" + std::to_string(max_text_bytes) + "}\r\n" +
                      std::string(max_text_bytes, 'b') + ")\r\n";
    EXPECT_EQ(transcript(big, {}).substr(0, 23), "* #1 FETCH (S\"BODY[]\"[]");
}

TEST(ImapParserLimits, LiteralsKeptInMemory)
{
    using imap_limits::max_literal_bytes;
    // A single literal of exactly max_literal_bytes is accepted.
    std::string at_bound = "* 1 X {" + std::to_string(max_literal_bytes) + "}\r\n" +
                           std::string(static_cast<size_t>(max_literal_bytes), 'x') + "\r\n";
    ImapParser parser;
    parser.feed(at_bound.data(), at_bound.size());
    ImapResponse response;
    ASSERT_EQ(parser.next(response), ParseResult::response);
    // Arguments are numbered from 0 after "*": 0 is "1", 1 is "X", 2 is the literal.
    EXPECT_EQ(response.arg(2).text().size(), max_literal_bytes);
    // The bound is for all the literals of one response together; the next
    // response starts again from nothing.
    std::string two = "* 1 X {" + std::to_string(max_literal_bytes - 1) + "}\r\n" +
                      std::string(static_cast<size_t>(max_literal_bytes - 1), 'x') + "{2}\r\nyy\r\n";
    EXPECT_EQ(transcript(two, {}), "error: a literal of 2 bytes passes the 16777216 bytes of literals kept in "
                                   "memory for one response (imap_limits::max_literal_bytes)\n");
    // One byte over in a single announcement is refused before any byte follows it.
    EXPECT_EQ(transcript("* 1 X {" + std::to_string(max_literal_bytes + 1) + "}\r\n", {}),
              "error: a literal of 16777217 bytes passes the 16777216 bytes of literals kept in memory for one "
              "response (imap_limits::max_literal_bytes)\n");
}

TEST(ImapParserGrammar, WalkingTheTree)
{
    ImapParser parser;
    // Top-level items are numbered from 0: 0 UID, 1 9, 2 FLAGS, 3 the flag list, 4 BODY[]<7>, 5
    // the literal "hi".
    std::string line = "* 4 FETCH (UID 9 FLAGS (\\Seen \\Answered) BODY[]<7> {2}\r\nhi)\r\n";
    parser.feed(line.data(), line.size());
    ImapResponse response;
    ASSERT_EQ(parser.next(response), ParseResult::response);
    EXPECT_EQ(response.kind(), ImapResponse::Kind::untagged);
    EXPECT_TRUE(response.tag().empty());
    EXPECT_TRUE(response.status().empty());
    EXPECT_FALSE(response.code());
    ImapArg items = response.arg(2);
    ASSERT_EQ(items.count(), 6u);
    // Children are numbered from 0 too, so [1] is the second flag and [2] is past the end.
    EXPECT_EQ(items[3].count(), 2u);
    EXPECT_EQ(items[3][1].text(), "\\Answered");
    EXPECT_FALSE(items[3][2]);
    EXPECT_FALSE(items[6]);
    // The last item has no following sibling.
    EXPECT_FALSE(items[5].next());
    EXPECT_EQ(items[4].section_name(), "BODY");
    EXPECT_EQ(items[4].origin(), 7u);
    // The empty brackets of BODY[] hold no values, so the section counts 0 even with an origin.
    EXPECT_EQ(items[4].count(), 0u);
    EXPECT_TRUE(items[1].equals("9"));
    // equals matches "UID" against "uid", so it ignores case. It compares only a value's own text,
    // so a list never equals its written form.
    EXPECT_TRUE(items[0].equals("uid"));
    EXPECT_FALSE(items[3].equals("(\\Seen \\Answered)"));
    // An absent value answers with nothing.
    ImapArg absent = response.arg(9);
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent.text(), "");
    EXPECT_EQ(absent.number(), 0u);
    EXPECT_FALSE(absent.first());
    size_t n = 0;
    // Only the three top-level values "4", FETCH and the list are visited; the values inside the
    // list are not.
    for (ImapArg value : response.args()) n += value ? 1 : 0;
    EXPECT_EQ(n, 3u);
}

}  // namespace
