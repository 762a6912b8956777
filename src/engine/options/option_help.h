// One line of help for every option and configuration keyword: what the
// manual page says about each. A unit test keeps these tables in step with
// the readers' own tables.
#pragma once

#include <cstddef>

struct HelpRow {
    const char* name;      // as the reader's table spells it
    const char* argument;  // what its value is ("address"); "" when it takes none
    const char* meaning;   // one line
};

extern const HelpRow option_help[];
extern const size_t option_help_count;
extern const HelpRow keyword_help[];
extern const size_t keyword_help_count;

// The row with that name, or null.
const HelpRow* find_help(const HelpRow* rows, size_t count, const char* name);
