/*
 * Reads the subscriber file into a vector of entries, each holding its text and a kind, changes
 * those entries in place for subscribe and unsubscribe, and writes them back. read loads the whole
 * file, and parse cuts it at LF, dropping one CR before each LF. add_line classifies each line and
 * gives a subscriber line naming several addresses one entry per address. Lookups go through
 * entry_address and same_address, so they match whole addresses without case. file_text joins the
 * entries with CR LF, and write_list_file hands that text to replace_file.
 */
#include "engine/listserv/list_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs from both ends, so "  a@x \t" gives "a@x"; an all-blank text gives
// an empty string.
std::string trimmed(const std::string& text)
{
    size_t start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// C0 controls and DEL; recipient_list leaves out any address holding one.
bool has_control(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// "#address": the rest is one entry whose address has an '@' and no blank.
bool is_unsubscribed_line(const std::string& line)
{
    // "#", "# x" and "##x" all stay comments; only '#' directly followed by a non-blank, non-'#'
    // character can begin an unsubscribed entry.
    if (line.size() < 2 || line[0] != '#' || blank(line[1]) || line[1] == '#') return false;
    std::string rest = line.substr(1);
    // A line naming two addresses, such as "#a@x, b@x", stays a comment rather than being split.
    if (split_entries(rest).size() != 1) return false;
    std::string address = entry_address(rest);
    return address.find('@') != std::string::npos && address.find_first_of(" \t") == std::string::npos;
}

// What a line of the file is read as.
SubscriberList::Kind kind_of_line(const std::string& line)
{
    using Kind = SubscriberList::Kind;
    // Empty lines, lines that begin with '\\' or CR, and all-blank lines are kept as they are.
    if (line.empty() || line[0] == '\\' || line[0] == '\r' || trimmed(line).empty()) return Kind::other;
    if (line[0] == '#') return is_unsubscribed_line(line) ? Kind::unsubscribed : Kind::other;
    // Every other line is a subscriber, including one with leading blanks.
    return Kind::subscriber;
}

}  // namespace

bool same_address(const std::string& a, const std::string& b)
{
    // An empty a never matches, not even an empty b. The sizes are checked first, so the n-byte
    // compare covers both strings whole. An address holding a NUL byte never matches.
    return !a.empty() && a.size() == b.size() && nocase_compare_n(a.data(), b.data(), a.size()) == 0 &&
           a.find('\0') == std::string::npos;
}

// Always returns at least one part: an empty line gives one empty part, and a trailing comma gives
// an empty last part. Example: "\"Doe, J\" <j@x>, k@x" gives two parts.
std::vector<std::string> split_entries(const std::string& line)
{
    std::vector<std::string> parts;
    bool quoted = false, bracketed = false;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // A backslash inside quotes skips the next character, so an escaped quote does not end
            // the quoted part.
            if (c == '\\' && i + 1 < line.size()) ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == '<' && depth == 0) {
            bracketed = true;
        } else if (c == '>') {
            bracketed = false;
        } else if (c == ',' && depth == 0 && !bracketed) {
            parts.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(line.substr(start));
    return parts;
}

// "Ann <ann@x>" gives "ann@x", and "ann@x (Ann)" also gives "ann@x". An unclosed '<' takes the
// rest of the entry.
std::string entry_address(const std::string& entry)
{
    size_t open = entry.find('<');
    if (open != std::string::npos) {
        size_t close = entry.find('>', open + 1);
        return trimmed(entry.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    }
    size_t paren = entry.find('(');
    return trimmed(paren == std::string::npos ? entry : entry.substr(0, paren));
}

bool SubscriberList::read(const char* path)
{
    // Cleared first, so every failure leaves the list empty; a null or empty path, or a missing
    // file, is an empty list and returns true.
    entries_.clear();
    if (!path || !*path || !file_exists(path)) return true;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::string text;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    // ferror tells a read error apart from the end of the file.
    bool whole = !std::ferror(f);
    std::fclose(f);
    if (!whole) return false;
    parse(text.data(), text.size());
    return true;
}

void SubscriberList::parse(const char* text, size_t length)
{
    entries_.clear();
    size_t at = 0;
    // A last line without LF is still taken. Text ending in LF adds no empty line, because at then
    // equals length. Example: "a\r\nb" gives "a" and "b", and empty text gives no entries.
    while (at < length) {
        const char* lf = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
        size_t end = lf ? static_cast<size_t>(lf - text) : length;
        std::string line(text + at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        add_line(std::move(line));
        at = end + 1;
    }
}

void SubscriberList::add_line(std::string line)
{
    Kind kind = kind_of_line(line);
    std::vector<std::string> parts;
    if (kind == Kind::subscriber) parts = split_entries(line);
    // Only subscriber lines are split; a single entry keeps its text as written, blanks included.
    if (parts.size() <= 1) {
        entries_.push_back({std::move(line), kind});
        return;
    }
    // Each entry becomes a line of its own when the list is written, and
    // is taken now for what it will be read as then.
    for (const std::string& part : parts) {
        std::string entry = trimmed(part);
        // Empty parts, as from ",,", are dropped, and each part is classified again: "a@x, #b@x"
        // gives a subscriber entry and an unsubscribed one.
        if (!entry.empty()) entries_.push_back({entry, kind_of_line(entry)});
    }
}

bool SubscriberList::is_subscriber(const std::string& address) const
{
    for (const Entry& e : entries_)
        if (e.kind == Kind::subscriber && same_address(entry_address(e.text), address)) return true;
    return false;
}

bool SubscriberList::subscribe(const std::string& address)
{
    // An empty address or a current subscriber leaves the list unchanged.
    if (address.empty() || is_subscriber(address)) return false;
    for (Entry& e : entries_) {
        // The first "#address" entry comes back in its place, losing only the '#'.
        if (e.kind == Kind::unsubscribed && same_address(entry_address(e.text.substr(1)), address)) {
            e.text.erase(0, 1);
            e.kind = Kind::subscriber;
            return true;
        }
    }
    // An address never seen before is appended as given.
    entries_.push_back({address, Kind::subscriber});
    return true;
}

bool SubscriberList::unsubscribe(const std::string& address)
{
    bool changed = false;
    for (Entry& e : entries_) {
        // Every matching subscriber entry is marked, duplicates included.
        if (e.kind != Kind::subscriber || !same_address(entry_address(e.text), address)) continue;
        // Without leading blanks: "# x" would read back as a comment.
        e.text = "#" + trimmed(e.text);
        e.kind = Kind::unsubscribed;
        changed = true;
    }
    return changed;
}

std::vector<std::string> SubscriberList::recipient_list(const std::string& except) const
{
    std::vector<std::string> addresses;
    // The addresses come in file order; duplicate entries appear twice.
    for (const Entry& e : entries_) {
        if (e.kind != Kind::subscriber) continue;
        std::string address = entry_address(e.text);
        if (address.empty() || same_address(address, except) || has_control(address)) continue;
        addresses.push_back(address);
    }
    return addresses;
}

std::string SubscriberList::recipients(const std::string& except) const
{
    std::string joined;
    for (const std::string& address : recipient_list(except)) {
        // Joined with ',' and no blank.
        if (!joined.empty()) joined.push_back(',');
        joined += address;
    }
    return joined;
}

size_t address_count(const std::string& text)
{
    size_t count = 0;
    // Each non-empty piece counts one. Each ':' or ';' outside quotes and <...> adds one,
    // including one inside a (comment).
    for (const std::string& part : split_entries(text)) {
        std::string piece = trimmed(part);
        if (piece.empty()) continue;
        ++count;
        // "name:" outside quotes and <...> begins a group.
        bool quoted = false, bracketed = false;
        for (char c : piece) {
            if (c == '"') quoted = !quoted;
            else if (!quoted && c == '<') bracketed = true;
            else if (!quoted && c == '>') bracketed = false;
            else if (!quoted && !bracketed && (c == ':' || c == ';')) ++count;
        }
    }
    return count;
}

std::string SubscriberList::file_text() const
{
    std::string text;
    for (const Entry& e : entries_) {
        text += e.text;
        // CR LF even when the file used LF, and a split line comes back as one line per address.
        text += "\r\n";
    }
    return text;
}

bool write_list_file(const SubscriberList& list, const char* path)
{
    std::string text = list.file_text(), reason;
    if (replace_file(path, text.data(), text.size(), reason)) return true;
    // On failure the reason goes to the error stream, and the caller keeps its list.
    error_stream << "Could not write list file: '" << path << "': " << reason.c_str() << "\r\n";
    return false;
}
