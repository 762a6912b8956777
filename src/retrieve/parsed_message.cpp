/*
 * Reads a ParsedMessage the parser has filled. The header fields fall back to fixed text such as
 * "[unknown]" when empty. Content-Type values are cut down to their bare type or charset.
 * Main-header lookups are made by lower-cased name. clear() returns every field to its empty
 * start.
 */
#include "retrieve/parsed_message.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The value itself (no copy: a value may be as long as a header line), or
// the text for none.
string or_default(const string& value, const char* otherwise) { return value.empty() ? string(otherwise) : value; }

// Keeps the type up to the first ';', CR or LF, at most 255 bytes. For example, "text/html;
// charset=utf-8" gives "text/html". An empty type counts as "text/plain".
string type_without_parameters(const string& type)
{
    if (type.empty()) return "text/plain";
    const char* t = type.c_str();
    size_t n = std::strcspn(t, ";\r\n");
    return string(t, n < 255 ? n : 255);
}

}  // namespace

string MessagePart::mime_type() const { return type_without_parameters(type); }

// Takes the first "charset=" (matched case-sensitively) and returns everything after it up to the
// end of the value, quotes or further parameters included.
string MessagePart::charset() const
{
    const char* found = std::strstr(type.c_str(), "charset=");
    return found ? string(found + 8) : string();
}

string ParsedMessage::subject_or_default() const { return or_default(subject, "[no subject]"); }

string ParsedMessage::to_or_unknown() const { return or_default(to, "[unknown]"); }

string ParsedMessage::date_or_unknown() const { return or_default(date, "[unknown]"); }

// From wins, and Reply-To stands in only when From is empty; reply_address is the same with the
// two swapped.
string ParsedMessage::sender() const { return from.empty() ? or_default(reply_to, "[unknown]") : from; }

string ParsedMessage::reply_address() const { return reply_to.empty() ? or_default(from, "[unknown]") : reply_to; }

// Index 0 of names is never used, because priority 0 (none) and any value outside 1..3 both give
// "".
const char* ParsedMessage::priority_text() const
{
    static const char* const names[] = {"", "High", "Low", "Normal"};
    return priority >= 1 && priority <= 3 ? names[priority] : "";
}

string ParsedMessage::mime_type() const { return type_without_parameters(content_type); }

// The map is keyed by lower-cased names, so "Subject" and "SUBJECT" both find "subject". A null
// name searches for the empty key.
string ParsedMessage::header(const char* name) const
{
    std::string key = name ? name : "";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    string value;
    headers.find(string(key.c_str()), value);
    return value;
}

// Resets every string field, flag, the header map, parts, counters and the text, whose bytes go
// back through free.
void ParsedMessage::clear()
{
    for (string* field : {&subject, &reply_to, &from, &to, &cc, &date, &message_id, &references, &notify_to,
                          &sensitivity, &return_path, &content_type, &charset, &content_location, &content_base,
                          &word_charset})
        field->clear();
    priority = 0;
    is_report = false;
    headers.clear();
    parts.clear();
    bytes_read = parts_total = 0;
    text_.reset();
    text_length_ = 0;
}
