// The plain-text alternative of an HTML body: tags become line breaks,
// list marks, link targets and upper case; entities are decoded; white space
// is collapsed outside <pre>.
#include "send/html_to_text.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/charset_convert.h"
#include "base/nocase.h"

namespace {

// Bounds how far tag_, name_ and value_ grow; bytes past it are dropped, so one endless tag or
// attribute value cannot keep growing a string.
constexpr size_t work_limit = 64 * 1024;  // tag, attribute name and value
// A reference counts only if its ';' comes within this many bytes, '&' and ';' included; a longer
// run of letters leaves the '&' as plain text.
constexpr size_t reference_limit = 32;    // "&name;" or "&#digits;", at most

struct EntityRow {
    const char* entity;
    const char* text;
};

// Named references are looked up here. A name that is not listed decodes to an empty string, so
// "&foo;" leaves the output altogether.
const EntityRow entities[] = {
    {"&amp;", "&"}, {"&#39;", "'"}, {"&lt;", "<"},     {"&gt;", ">"},
    {"&quot;", "\""}, {"&nbsp;", " "}, {"&copy;", "(C)"}, {"&reg;", "(R)"},
};

// One case per effect in perform(); several tags can share one, e.g. <p>, </p>, <div> and </div>
// all give paragraph.
enum class TagAction {
    line_break, paragraph, pre_off, link_start, link_end, image, row, list_item, rule, heading, heading_end,
    bold, bold_end, skip_on, skip_off, pre_on, body,
};

struct TagRow {
    const char* prefix;
    TagAction action;
};

// Tried in this order; the first prefix the tag text begins with acts.
const TagRow tag_rows[] = {
    {"<br ", TagAction::line_break},  {"<p ", TagAction::paragraph},     {"</pre", TagAction::pre_off},
    {"</p", TagAction::paragraph},    {"<div", TagAction::paragraph},    {"</div", TagAction::paragraph},
    {"<a ", TagAction::link_start},   {"</a", TagAction::link_end},      {"<img ", TagAction::image},
    {"<tr ", TagAction::row},         {"<li ", TagAction::list_item},    {"<hr", TagAction::rule},
    {"<h#", TagAction::heading},      {"</h", TagAction::heading_end},   {"<b ", TagAction::bold},
    {"</b", TagAction::bold_end},     {"<title ", TagAction::skip_on},   {"</title", TagAction::skip_off},
    {"<meta ", TagAction::skip_on},   {"</meta", TagAction::skip_off},   {"<script ", TagAction::skip_on},
    {"</script", TagAction::skip_off}, {"<pre ", TagAction::pre_on},     {"<body ", TagAction::body},
};

// Tag letters are lowered before comparing, so prefixes are written in lower case; a '#' in the
// prefix takes any digit, so "<h#" matches "<H2 ". Because act() appends a blank to every tag,
// "<br " matches "<br>" as well as "<br class=x>".
bool tag_matches(const std::string& tag, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (tag.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (prefix[i] == '#') {
            if (!std::isdigit(static_cast<unsigned char>(tag[i]))) return false;
        } else if (std::tolower(static_cast<unsigned char>(tag[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// run() reads the input byte by byte and passes each one to reference decoding, to tag_char()
// inside a tag, or to text_char() outside one. A closed tag picks its action from tag_rows, and
// that action sets modes (upper, skip, pre) that shape the text that follows.
class Converter {
public:
    Converter(const char* html, size_t length, const char* charset) : in_(html), length_(length), charset_(charset)
    {
        out_.reserve(length + 64);
    }

    // CR bytes are dropped everywhere, even inside <pre>, so line ends come only from LFs kept in
    // pre text and from the CR LF pairs that perform() writes. References are checked before tag
    // state, so one inside a tag goes to decode_reference and never to tag_char.
    std::string run()
    {
        for (pos_ = 0; pos_ < length_; ++pos_) {
            char c = in_[pos_];
            if (c == '\r') continue;
            size_t reference = c == '&' ? reference_length() : 0;
            if (reference) {
                decode_reference(reference);
                continue;
            }
            if (in_tag_) tag_char(c);
            else if (c == '<') open_tag();
            else text_char(c);
        }
        return out_;
    }

private:
    // A character reference: '&', a name or '#' and digits, ';'. Any
    // other '&' is text.
    size_t reference_length() const
    {
        size_t end = pos_ + 1;
        while (end < length_ && end - pos_ < reference_limit &&
               (std::isalnum(static_cast<unsigned char>(in_[end])) || (end == pos_ + 1 && in_[end] == '#')))
            ++end;
        bool named = end > pos_ + 1 && in_[pos_ + 1] != '#';
        bool numbered = end > pos_ + 2 && in_[pos_ + 1] == '#';
        // Example: "&amp;" stops at the ';' four bytes on and gives 5. "&#;" has no digits and
        // "&amp" has no ';', so both give 0 and their '&' stays as text.
        return (named || numbered) && end < length_ && in_[end] == ';' ? end - pos_ + 1 : 0;
    }

    // The text of the reference at pos_ (n bytes).
    std::string reference_text(size_t n) const
    {
        std::string entity(in_ + pos_, n);
        if (entity[1] == '#') return numbered_text(entity);
        for (const EntityRow& e : entities)
            if (nocase_compare(entity.c_str(), e.entity) == 0) return e.text;
        return std::string();
    }

    std::string numbered_text(const std::string& entity) const
    {
        bool hex = entity[2] == 'x' || entity[2] == 'X';
        // The digits without "&#" or "&#x" and without the ';': "&#x41;" gives "41", read as 0x41,
        // which is "A". More than 8 digits, or a stray character, keeps the reference as it was
        // written.
        const std::string digits = entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            return entity;
        unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
        // Zero, values beyond Unicode and surrogates stay as written. Past ASCII, a code point is
        // decoded only where the charset can carry it: as UTF-8 bytes for a UTF-8 charset, or as
        // one byte below 0x100 for Latin-1. Otherwise the reference text stands.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return entity;
        if (code < 0x80) return std::string(1, static_cast<char>(code));
        if (nocase_compare(charset_, "utf-8") == 0 || nocase_compare(charset_, "utf8") == 0) {
            std::string text;
            append_utf8(text, static_cast<uint32_t>(code));
            return text;
        }
        if (code < 0x100 && (nocase_compare(charset_, "iso-8859-1") == 0 || nocase_compare(charset_, "latin1") == 0))
            return std::string(1, static_cast<char>(code));
        return entity;
    }

    // A reference in text is written (in every mode), one in a quoted
    // attribute value is part of the value; elsewhere in a tag it is
    // dropped.
    void decode_reference(size_t n)
    {
        std::string text = reference_text(n);
        // Leaves pos_ on the ';' so that run()'s ++pos_ resumes right after the reference.
        pos_ += n - 1;
        if (!in_tag_) write(text.c_str());
        else if (quote_ && value_.size() + text.size() <= work_limit) value_ += text;
    }

    // One character of text, upper-cased in upper-case mode.
    void put(char c) { out_.push_back(upper_ ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c); }

    void write(const char* text)
    {
        for (const char* p = text; *p; ++p) put(*p);
    }

    // Every tag starts with empty attributes, so anything a later tag needs from them (the href of
    // <a>) must be copied out in perform() before the next '<'.
    void open_tag()
    {
        in_tag_ = true;
        tag_ = "<";
        attributes_.clear();
        quote_ = 0;
        naming_ = false;
    }

    // Text in <pre> goes out as it is: no collapsing, no upper case, no skipping. Elsewhere each
    // run of white space becomes one blank, or none right after a break (block_start_).
    void text_char(char c)
    {
        if (pre_) {
            out_.push_back(c);
            return;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!block_start_) out_.push_back(' ');
            while (pos_ + 1 < length_ && std::isspace(static_cast<unsigned char>(in_[pos_ + 1]))) ++pos_;
            block_start_ = false;
            return;
        }
        if (skip_) return;
        put(c);
        block_start_ = false;
    }

    void tag_char(char c)
    {
        // Inside quotes every byte up to the matching quote is value, '>' included. The closing
        // quote stores the value under the lower-cased last name, so HREF and href end up as one
        // key.
        if (quote_) {
            if (c == quote_) {
                quote_ = 0;
                std::string key = name_;
                for (char& k : key) k = static_cast<char>(std::tolower(static_cast<unsigned char>(k)));
                attributes_[key] = value_;
            } else if (value_.size() < work_limit) {
                value_.push_back(c);
            }
            return;
        }
        if (c == '\'' || c == '"') {
            quote_ = c;
            value_.clear();
            naming_ = false;
            return;
        }
        // The appended blank lets a prefix that ends in a blank match the tag with or without
        // attributes: "<p>" becomes "<p " and matches, while "<pre>" does not match "<p ".
        if (c == '>') {
            in_tag_ = false;
            tag_.push_back(' ');
            act();
            return;
        }
        // A blank starts an attribute name. Its bytes go to name_ up to the '=' and never into
        // tag_, so tag_ keeps only the element name and its blanks.
        if (c == ' ') {
            naming_ = true;
            name_.clear();
        } else if (naming_) {
            if (c == '=') naming_ = false;
            else if (name_.size() < work_limit) name_.push_back(c);
            return;
        }
        if (tag_.size() < work_limit) tag_.push_back(c);
    }

    // Only the first matching row acts, so "</pre" must come before "</p", which it also begins
    // with. A tag that matches no row has no effect.
    void act()
    {
        for (const TagRow& row : tag_rows) {
            if (!tag_matches(tag_, row.prefix)) continue;
            perform(row.action);
            return;
        }
    }

    void perform(TagAction action)
    {
        switch (action) {
        case TagAction::line_break: out_ += "\r\n"; block_start_ = true; break;
        case TagAction::paragraph: out_ += "\r\n\r\n"; block_start_ = true; break;
        case TagAction::pre_off: pre_ = false; block_start_ = true; break;
        // Copied here because attributes_ is cleared at the next tag. </a> then writes the target
        // in parentheses right after the link text: <a href="t">site</a> gives "site(t)".
        case TagAction::link_start: link_ = attributes_["href"]; break;
        case TagAction::link_end: out_ += "(" + link_ + ")"; link_.clear(); break;
        case TagAction::image: {
            const std::string& alt = attributes_["alt"];
            out_ += "IMAGE " + alt + (alt.empty() ? "" : " ") + attributes_["src"];
            break;
        }
        case TagAction::row: out_ += "\r\n\r\n"; break;
        case TagAction::list_item: out_ += "\r\n  * "; break;
        case TagAction::rule: out_ += "\r\n" + std::string(72, '-') + "\r\n"; block_start_ = true; break;
        case TagAction::heading: out_ += "\r\n"; upper_ = true; break;
        case TagAction::heading_end: out_ += "\r\n\r\n"; upper_ = false; block_start_ = true; break;
        case TagAction::bold: upper_ = true; break;
        case TagAction::bold_end: upper_ = false; break;
        case TagAction::skip_on: skip_ = true; break;
        case TagAction::skip_off: skip_ = false; break;
        case TagAction::pre_on: pre_ = true; break;
        // Drops everything written before the body tag, such as text from the head.
        case TagAction::body: out_.clear(); block_start_ = true; break;
        }
    }

    const char* in_;
    size_t length_;
    const char* charset_;
    size_t pos_ = 0;
    std::string out_;
    // block_start_ means a break was just written, so leading white space is dropped; quote_ holds
    // the opening quote of the current attribute value, and 0 outside one.
    bool in_tag_ = false, skip_ = false, upper_ = false, pre_ = false, block_start_ = false, naming_ = false;
    char quote_ = 0;
    std::string tag_, name_, value_, link_;
    std::map<std::string, std::string> attributes_;
};

}  // namespace

// A null html gives an empty result; a null charset counts as us-ascii.
string html_to_text(const char* html, size_t length, const char* charset)
{
    if (!html) return string();
    std::string text = Converter(html, length, charset ? charset : "us-ascii").run();
    return string(text.data(), text.size());
}
