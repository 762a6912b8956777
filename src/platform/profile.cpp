/*
 * Reads and rewrites key=value settings grouped under [section] headers in a text file. Both
 * functions load every line with its line ends stripped. They test a line as a header before
 * trying it as a key, and they match names with nocase_compare. Writing rebuilds the whole file
 * and ends every line with CR LF.
 */
#include "platform/profile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "base/nocase.h"

namespace {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // Empty or all-whitespace text gives the empty string, so a blank line is never taken as a key
    // or a header.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool section_line(const std::string& line, std::string& name)
{
    std::string t = trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    // Text after the first ']' is ignored, and "[]" gives an empty name.
    name = trim(t.substr(1, close - 1));
    return true;
}

bool key_line(const std::string& line, std::string& key, std::string& value)
{
    // Splits at the first '=', so "a=b=c" gives key a and value b=c.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !key.empty();
}

std::vector<std::string> read_lines(const char* path)
{
    std::vector<std::string> lines;
    LineReader reader(path, 65536);
    std::string line;
    while (reader.next(line)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

string read_profile_string(const char* section, const char* key, const char* fallback, const char* path)
{
    bool in_section = false;
    std::string name, k, v;
    for (const std::string& line : read_lines(path)) {
        if (section_line(line, name)) {
            // Each header sets in_section again, so a repeated section is searched too, and the
            // first matching key wins.
            in_section = nocase_compare(name.c_str(), section) == 0;
        } else if (in_section && key_line(line, k, v) && nocase_compare(k.c_str(), key) == 0) {
            return string(v.c_str());
        }
    }
    return string(fallback);
}

bool write_profile_string(const char* section, const char* key, const char* value, const char* path)
{
    std::vector<std::string> lines = read_lines(path);
    std::string name, k, v;
    // section_at is -1 when no matching header was seen, the first one's index otherwise, and -2
    // once the key was replaced; last_in_section is the last non-blank line of a matching section.
    long section_at = -1, last_in_section = -1;
    bool in_section = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (section_line(lines[i], name)) {
            in_section = nocase_compare(name.c_str(), section) == 0;
            if (in_section && section_at < 0) section_at = last_in_section = static_cast<long>(i);
            continue;
        }
        if (!in_section) continue;
        if (!trim(lines[i]).empty()) last_in_section = static_cast<long>(i);
        if (key_line(lines[i], k, v) && nocase_compare(k.c_str(), key) == 0) {
            lines[i] = std::string(k) + "=" + value;
            section_at = -2;  // replaced
            break;
        }
    }
    if (section_at == -1) {
        lines.push_back(std::string("[") + section + "]");
        lines.push_back(std::string(key) + "=" + value);
    } else if (section_at >= 0) {
        // For "[a]", "x=1", "", "[b]": section_at is 0 and last_in_section is 1, so the key goes
        // in at 2, before the blank line.
        lines.insert(lines.begin() + last_in_section + 1, std::string(key) + "=" + value);
    }
    // The file is truncated before any line is written, and success is judged by fclose alone.
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    for (const std::string& line : lines) std::fprintf(f, "%s\r\n", line.c_str());
    return std::fclose(f) == 0;
}
