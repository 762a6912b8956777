// The manual page is made from the help each reader row carries: the first
// row of every option and keyword has one line, with an argument exactly
// when it takes a value.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/options/config_keywords.h"
#include "engine/options/early_options.h"
#include "engine/options/option_help.h"
#include "engine/options/option_table.h"
#include "engine/run/prepass_options.h"

namespace {

bool takes_value(const char* option)
{
    size_t n = std::strlen(option);
    return n > 0 && option[n - 1] == ':';
}

// The help of the first row of a name (seen keeps the names met).
void expect_sound_help(std::set<std::string>& seen, const char* name, const Help& help, bool takes)
{
    if (!seen.insert(name).second) return;
    ASSERT_NE(help.meaning, nullptr) << name << " has no help";
    ASSERT_NE(help.argument, nullptr) << name;
    EXPECT_NE(*help.meaning, 0) << name;
    EXPECT_EQ(std::strpbrk(help.meaning, "\r\n"), nullptr) << name;
    EXPECT_EQ(std::strpbrk(help.argument, "\r\n"), nullptr) << name;
    EXPECT_EQ(*help.argument != 0, takes) << name;
}

}  // namespace

TEST(OptionHelp, EveryOptionHasOneLineAndItsArgument)
{
    // Each table on its own: an option read early and again later (-search:)
    // says in each place what it does there.
    std::set<std::string> early, prepass, main;
    for (size_t i = 0; i < early_option_count; ++i)
        expect_sound_help(early, early_options[i].name, early_options[i].help, takes_value(early_options[i].name));
    for (size_t i = 0; i < prepass_option_count; ++i)
        expect_sound_help(prepass, prepass_options[i].name, prepass_options[i].help,
                          takes_value(prepass_options[i].name));
    for (size_t i = 0; i < option_row_count; ++i)
        expect_sound_help(main, option_rows[i].name, option_rows[i].help, takes_value(option_rows[i].name));
}

TEST(OptionHelp, EveryKeywordHasOneLineAndItsValue)
{
    std::set<std::string> seen;
    for (size_t i = 0; i < config_row_count; ++i) {
        const ConfigRow& row = config_rows[i];
        expect_sound_help(seen, row.keyword, row.help, row.value != ConfigValue::none);
    }
}
