/*
 * Reads the configuration file line by line. Each line picks the keyword row whose name is its
 * longest case-insensitive prefix, takes the rest of the line as the value and runs the row's
 * setter. Every line, matched or not, is then offered to the label reader unless it starts with
 * one of the exception prefixes.
 */
#include "engine/options/config_reader.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/line_reader.h"
#include "base/nocase.h"
#include "base/text_utils.h"
#include "engine/core/labels.h"
#include "engine/options/config_keywords.h"
#include "engine/options/config_location.h"
#include "engine/options/option_state.h"

namespace {

constexpr size_t max_line = 4094;

bool begins_with(const char* line, const char* keyword)
{
    return nocase_compare_n(line, keyword, std::strlen(keyword)) == 0;
}

// The longest prefix wins: with rows "AB" and "ABC", the line "ABC x" takes "ABC". The result is
// null when no row prefixes the line.
const ConfigRow* longest_keyword(const char* line)
{
    const ConfigRow* best = nullptr;
    size_t best_length = 0;
    for (size_t i = 0; i < config_row_count; ++i) {
        size_t n = std::strlen(config_rows[i].keyword);
        if (n > best_length && begins_with(line, config_rows[i].keyword)) {
            best = &config_rows[i];
            best_length = n;
        }
    }
    return best;
}

bool starts_program(const ConfigRow& row)
{
    for (size_t i = 0; i < config_program_keyword_count; ++i)
        if (std::strcmp(row.keyword, config_program_keywords[i]) == 0) return true;
    return false;
}

bool offered_to_labels(const char* line)
{
    for (size_t i = 0; i < config_label_exception_count; ++i)
        if (begins_with(line, config_label_exceptions[i])) return false;
    return true;
}

}  // namespace

void apply_config_line(const OptionTarget& target, const char* line)
{
    const ConfigRow* row = longest_keyword(line);
    // A program keyword from a file found in the current folder is dropped here, but the line
    // still goes to the label reader below.
    if (row && starts_program(*row) && !config_may_start_program(call_state(), row->keyword)) row = nullptr;
    if (row) {
        // The value is the text after the first blank-separated word, cut at CR or LF and at 255
        // or 1023 characters; a row whose value kind is none gets an empty one.
        char value[1024] = "";
        if (row->value == ConfigValue::w255) std::sscanf(line, "%*s %255[^\r\n]", value);
        else if (row->value == ConfigValue::w1023) std::sscanf(line, "%*s %1023[^\r\n]", value);
        string text = unquote(value, '"', row->escape);
        row->apply(make_option_arg(target, text, value));
    }
    if (offered_to_labels(line)) read_label(line);
}

void read_config(const OptionTarget& target)
{
    // With the flag off, no file is opened at all.
    if (!target.process.use_config) return;
    LineReader reader(call_state().config_file.c_str(), max_line);
    std::string line;
    while (reader.next(line)) apply_config_line(target, line.c_str());
}
