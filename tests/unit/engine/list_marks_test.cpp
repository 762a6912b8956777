// The list's keyed marks and what they decide: confirmation tokens, the
// return addresses of the copies of a post, and the failures counted
// against a member.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../support/file_text.h"
#include "../../support/temp_folder.h"
#include "base/text_stream.h"
#include "engine/listserv/bounce_mark.h"
#include "engine/listserv/bounce_score.h"
#include "engine/listserv/confirmation.h"
#include "engine/listserv/list_key.h"

namespace {

// TempFolder gives each test a fresh folder. SetUp then loads the key for list.txt with true,
// which lets load create a key when none exists; the later load with false on a missing key fails.
class ListKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        error_stream.clear();
        ASSERT_TRUE(key.load(list, true));
    }
    TempFolder folder{"tavrin-keys-"};
    // Members are initialized in declaration order, so dir and list must stay declared after
    // folder, whose path they read.
    const std::string dir = folder.path(), list = dir + "/list.txt";
    ListKey key;
};

// A fixed day number used as today in these tests. Tokens and return addresses carry it in
// decimal, and neighbouring days are made by adding or subtracting.
const long long day = 20436;

}  // namespace

TEST_F(ListKeys, TheKeyIsMadeOnceAndKeptPrivate)
{
    struct stat st;
    // list_key_path derives the key file's path from the list path. Mode 0600 leaves the key
    // readable and writable by its owner only.
    ASSERT_EQ(stat(list_key_path(list).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // mark returns as many characters as asked for, derived from the key and the given fields.
    std::string made = key.mark({"x"}, 64);
    EXPECT_EQ(made.size(), 64u);
    ListKey again;
    ASSERT_TRUE(again.load(list, true));
    // A second ListKey loading the same list gives the same mark, so the existing key is read
    // instead of a new one being made.
    EXPECT_EQ(again.mark({"x"}, 64), made) << "read back, not made anew";
    // The fields are kept apart: no two joinings give one text.
    EXPECT_NE(key.mark({"a", "bc"}, 64), key.mark({"ab", "c"}, 64));
    // matches accepts a leading part of the mark; 8 characters are rejected as too few, while 20
    // are enough.
    EXPECT_FALSE(key.matches(made.substr(0, 8), {"x"})) << "too few digits prove nothing";
    EXPECT_TRUE(key.matches(made.substr(0, 20), {"x"}));

    ListKey none;
    // With create false, loading a missing key fails, and a ListKey holding no key matches
    // nothing, not even a real mark.
    EXPECT_FALSE(none.load(dir + "/other.txt", false));
    EXPECT_FALSE(none.matches(made, {"x"}));
    // A key file that holds something other than a key makes load fail even with create true. It
    // logs "holds no key" and leaves the file as it was.
    std::ofstream(list_key_path(dir + "/bad.txt")) << "not a key\n";
    EXPECT_FALSE(none.load(dir + "/bad.txt", true));
    EXPECT_NE(error_stream.contents().find("holds no key"), std::string::npos);
    EXPECT_EQ(slurp(list_key_path(dir + "/bad.txt")), "not a key\n") << "a broken key file is never replaced";
}

TEST_F(ListKeys, AConfirmationHoldsOnlyForItsAddressActionAndDays)
{
    std::string token = confirmation_token(key, ListAction::subscribe, "Ann@Test.example", day);
    // The token is the day in decimal, a '-', then 32 characters; the address was given in mixed
    // case.
    ASSERT_EQ(token.size(), std::to_string(day).size() + 1 + 32) << token;
    // read_confirmation finds the action and token behind a "Re: " prefix.
    Confirmation c = read_confirmation("Re: confirm subscribe " + token);
    ASSERT_TRUE(c.found);
    // The 32 characters are reused under the previous day, giving a token whose digits were made
    // for another day.
    std::string digits = token.substr(token.find('-') + 1);
    Confirmation other_action = read_confirmation("confirm unsubscribe " + token);
    Confirmation other_day = read_confirmation("confirm subscribe " + std::to_string(day - 1) + "-" + digits);
    ListKey other_key;
    ASSERT_TRUE(other_key.load(dir + "/other.txt", true));

    // The rows use a limit of 3 days. Offsets from day - 1 through day + 2 are valid, while day +
    // 3 and day - 2 are expired. The wrong address, action, day or key gives refused.
    const struct {
        const char* name;
        const ListKey& key;
        const Confirmation& c;
        const char* address;
        long long today;
        ConfirmationCheck result;
    } cases[] = {
        {"the same day", key, c, "ann@test.example", day, ConfirmationCheck::valid},
        {"the last day, in capitals", key, c, "ANN@TEST.EXAMPLE", day + 2, ConfirmationCheck::valid},
        {"a day ahead of the clock", key, c, "ann@test.example", day - 1, ConfirmationCheck::valid},
        {"a day too late", key, c, "ann@test.example", day + 3, ConfirmationCheck::expired},
        {"far ahead of the clock", key, c, "ann@test.example", day - 2, ConfirmationCheck::expired},
        {"another mailbox", key, c, "eve@test.example", day, ConfirmationCheck::refused},
        {"another action", key, other_action, "ann@test.example", day, ConfirmationCheck::refused},
        {"another day", key, other_day, "ann@test.example", day, ConfirmationCheck::refused},
        {"another list's key", other_key, c, "ann@test.example", day, ConfirmationCheck::refused},
    };
    for (const auto& k : cases) EXPECT_EQ(check_confirmation(k.key, k.c, k.address, k.today, 3), k.result) << k.name;
    // With a limit of 1, the next day is already expired. With 0, the token still holds on its own
    // day.
    EXPECT_EQ(check_confirmation(key, c, "ann@test.example", day + 1, 1), ConfirmationCheck::expired);
    EXPECT_EQ(check_confirmation(key, c, "ann@test.example", day, 0), ConfirmationCheck::valid) << "0 days: today";
}

// Accepted only: any number of prefixes such as "Re:", "AW:" or "Fwd:", then "confirm subscribe"
// or "confirm unsubscribe" and a day, a '-' and 32 hex digits, in any case, with blanks only at
// the end. Refused: a missing or short token, anything appended to the token, another word for the
// action, an empty day, and a nine-digit day.
TEST(Confirmation, OnlyTheConfirmationSubjectIsOne)
{
    const std::string token = "20436-0123456789abcdef0123456789abcdef";
    const struct {
        std::string subject;
        bool found;
    } cases[] = {
        {"confirm subscribe " + token, true},
        {"Re: AW:  Confirm UNSUBSCRIBE 20436-0123456789ABCDEF0123456789ABCDEF ", true},
        {"Fwd: re: confirm subscribe " + token, true},
        {"Confirm our meeting", false},
        {"confirm subscribe", false},
        {"confirm subscribe 20436-0123456789abcdef", false},
        {"confirm subscribe " + token + "0", false},
        {"confirm subscribe " + token + " please", false},
        {"confirm remove " + token, false},
        {"confirm subscribe -0123456789abcdef0123456789abcdef", false},
        {"confirm subscribe 123456789-0123456789abcdef0123456789abcdef", false},
        {"Re: subscribe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_confirmation(c.subject).found, c.found) << c.subject;
    // A found confirmation also carries its action and the day as a number.
    Confirmation c = read_confirmation("re: confirm unsubscribe " + token);
    EXPECT_EQ(c.action, ListAction::unsubscribe);
    EXPECT_EQ(c.day, 20436);
}

TEST_F(ListKeys, AReturnAddressNamesItsPostAndOnlyItsMember)
{
    PostMark post{day, "3fa9c1"};
    // The return address is the list's local part, "+bounce-", the day, the post, then 20 mark
    // characters, at the list's domain; the member is given in capitals.
    std::string address = bounce_return_address(key, "list@test.example", post, "Bob@test.example");
    ASSERT_EQ(address.rfind("list+bounce-20436-3fa9c1-", 0), 0u) << address;
    ASSERT_EQ(address.size(), std::string("list+bounce-20436-3fa9c1-@test.example").size() + 20) << address;

    // read_return_address takes the parts apart only when the local part and domain belong to the
    // given list address.
    ReturnMark mark = read_return_address(address, "list@test.example");
    ASSERT_TRUE(mark.found);
    EXPECT_EQ(mark.post.day, day);
    EXPECT_EQ(mark.post.post, "3fa9c1");
    // marked_for checks the 20 characters against the key, the post and the member. The member's
    // case is ignored, and any other member fails.
    EXPECT_TRUE(marked_for(key, mark, "bob@TEST.example"));
    EXPECT_FALSE(marked_for(key, mark, "ann@test.example"));
    // The same digits under another day or post are no mark.
    std::string moved = address;
    moved.replace(moved.find("20436"), 5, "20437");
    EXPECT_FALSE(marked_for(key, read_return_address(moved, "list@test.example"), "bob@test.example"));
    moved = address;
    moved.replace(moved.find("3fa9c1"), 6, "3fa9c2");
    EXPECT_FALSE(marked_for(key, read_return_address(moved, "list@test.example"), "bob@test.example"));

    // The address is rebuilt with "LIST+BOUNCE" and a capitalized domain; it is still read, so the
    // prefix and domain are compared without case.
    EXPECT_TRUE(read_return_address("LIST+BOUNCE" + address.substr(11, address.find('@') - 11) + "@Test.Example",
                                    "list@test.example")
                    .found)
        << "case is lost on the way";
    // Not found: the plain list address, a mark with no day or post, another local part, another
    // domain, a mark only 4 characters long, and a post holding the non-hex 'z'.
    for (const std::string& other : std::vector<std::string>{
             "list@test.example", "list+bounce-00000000000000000000@test.example",
          "other" + address.substr(4), address.substr(0, address.find('@')) + "@evil.example",
          "list+bounce-20436-3fa9c1-0000@test.example", "list+bounce-20436-3fa9cz-00000000000000000000@test.example"})
        EXPECT_FALSE(read_return_address(other, "list@test.example").found) << other;
    // A ListKey with nothing loaded makes no return address and gives an empty string.
    EXPECT_EQ(bounce_return_address(ListKey(), "list@test.example", post, "bob@test.example"), "");
}

TEST(BounceScores, FailuresOfDifferentPostsInTheWindowCount)
{
    BounceScores s;
    const PostMark first{day, "aaaaaa"}, second{day + 1, "bbbbbb"}, third{day + 5, "cccccc"};
    // count records a failure and returns how many different posts of that member failed inside
    // the window ending today; the address is taken without case.
    EXPECT_EQ(s.count("Bob@test.example", first, day + 1, 14), 1u);
    EXPECT_EQ(s.count("bob@test.example", first, day + 2, 14), 1u) << "the same post counts once";
    EXPECT_EQ(s.count("ann@test.example", second, day + 2, 14), 1u) << "each member apart";
    EXPECT_EQ(s.count("bob@test.example", second, day + 2, 14), 2u);
    // The first post leaves the window on day + 14.
    EXPECT_EQ(s.count("bob@test.example", third, day + 14, 14), 2u);
    // One line for each member and post: the address in lower case, the post's day in decimal, and
    // the post. The first post's line is already gone.
    EXPECT_EQ(s.file_text(), "ann@test.example 20437 bbbbbb\nbob@test.example 20437 bbbbbb\n"
                             "bob@test.example 20441 cccccc\n");
    // A post out of the window counts nothing.
    EXPECT_EQ(s.count("ann@test.example", PostMark{day, "dddddd"}, day + 14, 14), 1u);
    // A post is in the window when today minus its day is from 0 up to window - 1: day + 13 is in,
    // day + 14 is out, and a post two days ahead of today is out.
    EXPECT_FALSE(BounceScores::in_window(PostMark{day, "x"}, day + 14, 14));
    EXPECT_TRUE(BounceScores::in_window(PostMark{day, "x"}, day + 13, 14));
    EXPECT_FALSE(BounceScores::in_window(PostMark{day + 2, "x"}, day, 14)) << "from the future";

    BounceScores read;
    // Lines that do not have the written shape are dropped on parsing: a line with missing fields,
    // a day containing a letter, and a post like "short". The text then matches the original.
    read.parse(s.file_text() + "broken line\nx@y 12x aaaaaa\nann@test.example 20437 short\n");
    EXPECT_EQ(read.file_text(), s.file_text());
    // forget removes every line of the member, matching without case, and returns false when there
    // is nothing to remove.
    EXPECT_TRUE(read.forget("BOB@test.example"));
    EXPECT_FALSE(read.forget("bob@test.example"));
    EXPECT_EQ(read.file_text(), "ann@test.example 20437 bbbbbb\n");
}

TEST_F(ListKeys, TheScoresFileIsBoundedAndReplacedWhole)
{
    std::string path = bounce_scores_path(list);
    BounceScores s;
    // A missing scores file reads as true with no failures.
    ASSERT_TRUE(s.read(path)) << "no file: no failures";
    // Counts max_failures + 10 failures for different members, all on the same day, so writing has
    // to drop some.
    for (size_t i = 0; i < BounceScores::max_failures + 10; ++i) {
        char post[8];
        // "%06zx" gives each i its own six-hex-digit post name.
        std::snprintf(post, sizeof post, "%06zx", i);
        s.count("m" + std::to_string(i) + "@test.example", PostMark{day, post}, day, 14);
    }
    ASSERT_TRUE(write_bounce_scores(s, path));
    BounceScores back;
    ASSERT_TRUE(back.read(path));
    std::string text = back.file_text();
    EXPECT_EQ(text, s.file_text());
    // m9 is among the first ten counted, which were dropped; m4105 was kept.
    EXPECT_EQ(text.find("m9@test.example "), std::string::npos) << "the oldest went first";
    EXPECT_NE(text.find("m4105@test.example "), std::string::npos);

    // A file grown past its bound is read up to it.
    std::string big;
    // Writes twice the bound directly, without going through write_bounce_scores.
    for (size_t i = 0; i < 2 * BounceScores::max_failures; ++i) big += "x" + std::to_string(i) + "@t.example 20436 aaaaaa\n";
    std::ofstream(path) << big;
    ASSERT_TRUE(back.read(path));
    // read keeps a leading part of the file in order, and at most half of it.
    EXPECT_EQ(back.file_text(), big.substr(0, back.file_text().size()));
    EXPECT_LE(back.file_text().size(), big.size() / 2);
}
