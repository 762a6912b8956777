// The help tables the manual page is made from stay in step with the
// readers' tables: every option and keyword has one line, and no line
// speaks of an option or keyword that is gone.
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

void expect_sound_line(const HelpRow& row)
{
    EXPECT_NE(*row.meaning, 0) << row.name;
    EXPECT_EQ(std::strpbrk(row.meaning, "\r\n"), nullptr) << row.name;
    EXPECT_EQ(std::strpbrk(row.argument, "\r\n"), nullptr) << row.name;
}

}  // namespace

TEST(OptionHelp, EveryOptionHasOneLineAndItsArgument)
{
    std::set<std::string> names;
    for (size_t i = 0; i < early_option_count; ++i) names.insert(early_options[i].name);
    for (size_t i = 0; i < prepass_option_count; ++i) names.insert(prepass_options[i].name);
    for (size_t i = 0; i < option_row_count; ++i) names.insert(option_rows[i].name);

    for (const std::string& name : names) {
        const HelpRow* help = find_help(option_help, option_help_count, name.c_str());
        ASSERT_NE(help, nullptr) << name << " has no meaning in option_help";
        expect_sound_line(*help);
        // An option that ends in ':' takes the rest of the argument; the others take nothing.
        EXPECT_EQ(*help->argument != 0, takes_value(help->name)) << name;
    }
    std::set<std::string> helped;
    for (size_t i = 0; i < option_help_count; ++i) {
        EXPECT_TRUE(names.count(option_help[i].name)) << option_help[i].name << " is no option";
        EXPECT_TRUE(helped.insert(option_help[i].name).second) << option_help[i].name << " twice";
    }
}

TEST(OptionHelp, EveryKeywordHasOneLineAndItsValue)
{
    std::set<std::string> keywords;
    for (size_t i = 0; i < config_row_count; ++i) {
        const ConfigRow& row = config_rows[i];
        keywords.insert(row.keyword);
        const HelpRow* help = find_help(keyword_help, keyword_help_count, row.keyword);
        ASSERT_NE(help, nullptr) << row.keyword << " has no meaning in keyword_help";
        expect_sound_line(*help);
        EXPECT_EQ(*help->argument != 0, row.value != ConfigValue::none) << row.keyword;
    }
    std::set<std::string> helped;
    for (size_t i = 0; i < keyword_help_count; ++i) {
        EXPECT_TRUE(keywords.count(keyword_help[i].name)) << keyword_help[i].name << " is no keyword";
        EXPECT_TRUE(helped.insert(keyword_help[i].name).second) << keyword_help[i].name << " twice";
    }
}
