/*
 * Scans the configuration file for lines whose first ten characters are PROXY_HOST or PROXY_PORT,
 * case ignored. The text after the first word is unquoted and stored, and a line with no text
 * stores an empty value. A later line overrides an earlier one.
 */
#include "engine/run/proxy_settings.h"

#include <cstdio>
#include <string>

#include "base/line_reader.h"
#include "base/nocase.h"
#include "base/text_utils.h"
#include "engine/options/option_state.h"

void read_proxy_settings(OptionState& o)
{
    LineReader reader(call_state().config_file.c_str(), 1022);
    std::string line;
    char value[1024];
    while (reader.next(line)) {
        string* target = nullptr;
        if (nocase_compare_n(line.c_str(), "PROXY_HOST", 10) == 0) target = &o.proxy_host;
        else if (nocase_compare_n(line.c_str(), "PROXY_PORT", 10) == 0) target = &o.proxy_port;
        if (!target) continue;
        value[0] = 0;
        std::sscanf(line.c_str(), "%*s %1023[^\r\n]", value);
        *target = unquote(value, '"');
    }
}
