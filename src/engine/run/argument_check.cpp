#include "engine/run/argument_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/options/early_options.h"
#include "engine/options/option_table.h"
#include "engine/run/prepass_options.h"
#include "xml/xml_commands.h"

namespace {

// Words taken without a row of their own: the help and version requests, and
// "-config", which only switches the configuration file on.
const char* const help_words[] = {"-h", "--help"};
const char* const version_word = "--version";
const char* const plain_words[] = {"-config", "-h", "--help", "--version"};

constexpr size_t longest_compared = 64;  // longer names are cut for the distance
constexpr size_t longest_shown = 200;    // and longer arguments for the message

// A name that ends in ':' takes every argument that begins with it.
bool matches(const char* name, const char* arg)
{
    size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == ':') return std::strncmp(arg, name, n) == 0;
    return std::strcmp(arg, name) == 0;
}

template <typename Visit>
void each_name(Visit visit)
{
    for (const CommandLineWord& word : command_line_words()) visit(word.name);
}

bool is_option(const char* arg, bool xml_mode)
{
    bool found = false;
    each_name([&](const char* name) { found = found || matches(name, arg); });
    return found || (xml_mode && is_xml_command(arg));
}

// Optimal string alignment distance: inserts, deletes, changes and swaps of
// two neighbours each count one.
size_t distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            size_t best = std::min(std::min(d[i - 1][j] + 1, d[i][j - 1] + 1), change);
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, d[i - 2][j - 2] + 1);
            d[i][j] = best;
        }
    return d[a.size()][b.size()];
}

// The part of the argument that names its option: up to and with its first
// ':' ("-too:" of "-too:joe@example.org").
std::string name_part(const char* arg)
{
    const char* colon = std::strchr(arg, ':');
    size_t n = colon ? static_cast<size_t>(colon - arg) + 1 : std::strlen(arg);
    return std::string(arg, n < longest_compared ? n : longest_compared);
}

// How many characters the two have alike at their start: a slip comes
// later rather than sooner ("-tsl" is nearer "-tls" than "-ssl").
size_t common_start(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

std::vector<CommandLineWord> command_line_words()
{
    std::vector<CommandLineWord> words;
    for (size_t i = 0; i < early_option_count; ++i)
        words.push_back({early_options[i].name, early_options[i].help.argument});
    for (size_t i = 0; i < prepass_option_count; ++i)
        words.push_back({prepass_options[i].name, prepass_options[i].help.argument});
    for (size_t i = 0; i < option_row_count; ++i) words.push_back({option_rows[i].name, option_rows[i].help.argument});
    for (const char* word : plain_words) words.push_back({word, ""});
    return words;
}

std::string nearest_option(const char* arg)
{
    std::string typed = name_part(arg);
    // One slip in a short name, two in a longer one.
    size_t allowed = typed.size() <= 5 ? 1 : 2;
    std::string best;
    size_t best_distance = allowed + 1, best_start = 0;
    each_name([&](const char* name) {
        std::string candidate(name);
        if (candidate == typed) return;
        size_t d = distance(typed, candidate), start = common_start(typed, candidate);
        if (d < best_distance || (d == best_distance && start > best_start)) {
            best = candidate;
            best_distance = d;
            best_start = start;
        }
    });
    return best_distance <= allowed ? best : std::string();
}

ArgumentsAsk check_arguments(int argc, const char* const* argv, std::string& message)
{
    message.clear();
    if (argc < 2 || (argv[1] && std::strncmp(argv[1], "-cgi", 4) == 0)) return ArgumentsAsk::run;
    bool xml_mode = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        for (const char* word : help_words)
            if (std::strcmp(arg, word) == 0) return ArgumentsAsk::help;
        if (std::strcmp(arg, version_word) == 0) return ArgumentsAsk::version;
        xml_mode = xml_mode || std::strcmp(arg, "-xml") == 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        if (is_option(arg, xml_mode)) continue;
        std::string shown(arg, std::min(std::strlen(arg), longest_shown));
        if (shown.size() < std::strlen(arg)) shown += "...";
        message = "unknown option '" + shown + "'";
        std::string near = nearest_option(arg);
        if (!near.empty()) message += " (did you mean '" + near + "'?)";
        return ArgumentsAsk::unknown;
    }
    return ArgumentsAsk::run;
}
