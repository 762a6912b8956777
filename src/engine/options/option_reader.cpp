/*
 * Turns each command-line element into a call of the first option row that both applies to the
 * current state and matches it. make_option_arg, which the configuration reader shares, packs the
 * value, the raw text and its number together with the state the setter writes.
 */
#include "engine/options/option_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/text_utils.h"
#include "engine/options/option_state.h"
#include "engine/options/option_table.h"

OptionArg make_option_arg(const OptionTarget& target, const string& value, const char* raw)
{
    char* end = nullptr;
    // "12abc" gives 12 with number_given true; "abc" gives 0 with it false, so number_if_any
    // setters leave their field.
    long number = std::strtol(raw, &end, 10);
    // Every numeric option is an int: a larger number means the largest,
    // never what is left after the high bits are cut ("-msglen:4294967298").
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    return OptionArg{value, raw, number, end != raw, target.o, target.run, target.process};
}

namespace {

// Groups are checked against the state as earlier elements left it, so "-sort:" only counts after
// "-imap".
bool row_applies(const OptionState& o, const OptionRow& row)
{
    switch (row.group) {
    case OptionGroup::imap_only: return o.imap != 0;
    case OptionGroup::pgp_only: return o.pgp != 0;
    case OptionGroup::plain_attach: return o.vpim == 0;
    case OptionGroup::vpim_attach: return o.vpim != 0;
    default: return true;
    }
}

// The rest of the argument when it matches the row's name, else null.
const char* match_row(const OptionRow& row, const char* arg)
{
    size_t n = std::strlen(row.name);
    // For a whole-name row, the rest is the empty text at the name's end.
    if (n > 0 && row.name[n - 1] == ':') return std::strncmp(arg, row.name, n) == 0 ? arg + n : nullptr;
    return std::strcmp(arg, row.name) == 0 ? arg + n : nullptr;
}

void apply_row(const OptionTarget& target, const OptionRow& row, const char* raw)
{
    string value = row.kind == ValueKind::verbatim ? string(raw)
                   : row.kind == ValueKind::escape ? unquote(raw, '"', true)
                                                   : unquote(raw, '"');
    row.apply(make_option_arg(target, value, raw));
}

}  // namespace

void read_options(const OptionTarget& target, int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        // Only the first row that applies and matches runs; the two "-a:" rows are told apart by
        // vpim.
        for (size_t r = 0; r < option_row_count; ++r) {
            const OptionRow& row = option_rows[r];
            if (!row_applies(target.o, row)) continue;
            if (const char* rest = match_row(row, arg)) {
                apply_row(target, row, rest);
                break;
            }
        }
    }
}
