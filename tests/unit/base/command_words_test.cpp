// The words of a user's command line, read once, and the text that shows
// which words a program was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_words.h"

using Words = std::vector<std::string>;

TEST(CommandWords, AUsersTextIsSplitOnceWithoutExpansion)
{
    const struct {
        const char* text;
        Words words;
    } cases[] = {
        {"pgp", {"pgp"}},
        {"  gpg\t--batch   --quiet ", {"gpg", "--batch", "--quiet"}},
        {"'/opt/my tools/pgp' -x", {"/opt/my tools/pgp", "-x"}},
        {"\"a \\\"b\\\" \\\\ \\c\"", {"a \"b\" \\ \\c"}},
        {"a\\ b c\\'d", {"a b", "c'd"}},
        {"x''y \"\" ''", {"xy", "", ""}},
        // What a shell would act on is only text here.
        {"run $(touch X) `id` ;|&>out $HOME *", {"run", "$(touch", "X)", "`id`", ";|&>out", "$HOME", "*"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        Words words;
        std::string why;
        EXPECT_TRUE(split_command_words(c.text, words, why)) << c.text << ": " << why;
        EXPECT_EQ(words, c.words) << c.text;
    }
}

TEST(CommandWords, AnUnclosedQuoteOrTooManyWordsIsRefused)
{
    Words words;
    std::string why;
    EXPECT_FALSE(split_command_words("pgp \"-o x", words, why));
    EXPECT_EQ(why, "a double quote is not closed");
    EXPECT_FALSE(split_command_words("pgp 'x", words, why));
    EXPECT_EQ(why, "a single quote is not closed");
    std::string many;
    for (size_t i = 0; i <= max_command_words; ++i) many += "w ";
    EXPECT_FALSE(split_command_words(many.c_str(), words, why));
    EXPECT_TRUE(words.empty());
}

TEST(CommandWords, TheTextShowsEveryWordOnOneLineAndReadsBackAlike)
{
    const struct {
        Words words;
        const char* text;
    } cases[] = {
        {{"pgp", "+compatible", "/tmp/a/__PGP___.asc", "-o", "x.dat"}, "pgp +compatible /tmp/a/__PGP___.asc -o x.dat"},
        {{"-o", "$(touch X)", "it's", ""}, "-o '$(touch X)' 'it'\\''s' ''"},
        {{"a\nb\x01", "c'd\\"}, "$'a\\nb\\x01' 'c'\\''d\\'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_words_text(c.words), c.text);
        if (std::string(c.text).find("$'") != std::string::npos) continue;  // control bytes: shown, not read back
        Words back;
        std::string why;
        ASSERT_TRUE(split_command_words(c.text, back, why)) << why;
        EXPECT_EQ(back, c.words) << c.text;
    }
    EXPECT_EQ(not_an_option("-rf"), "./-rf");
    EXPECT_EQ(not_an_option("/x/-rf"), "/x/-rf");
    EXPECT_EQ(not_an_option("a-b"), "a-b");
}
