#include "engine/webmail/message_html.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/charset_convert.h"

namespace {

enum class Kind {
    kept,          // written with its allowed attributes, closed by its end tag or at the end
    kept_empty,    // an element without content (br, img): written, never closed
    text_dropped,  // goes with its text, up to its own end tag
    tree_dropped,  // goes with everything inside it, up to its matching end tag
    rest_as_text,  // everything after it is text
    // Any element not in the table loses its tag and keeps its text: form,
    // input, meta, base, link, embed, frame, html, head, body and the rest.
};

struct Element {
    const char* name;
    Kind kind;
};

const Element elements[] = {
    {"a", Kind::kept},
    {"abbr", Kind::kept},
    {"acronym", Kind::kept},
    {"address", Kind::kept},
    {"b", Kind::kept},
    {"bdi", Kind::kept},
    {"bdo", Kind::kept},
    {"big", Kind::kept},
    {"blockquote", Kind::kept},
    {"br", Kind::kept_empty},
    {"caption", Kind::kept},
    {"center", Kind::kept},
    {"cite", Kind::kept},
    {"code", Kind::kept},
    {"col", Kind::kept_empty},
    {"colgroup", Kind::kept},
    {"dd", Kind::kept},
    {"del", Kind::kept},
    {"dfn", Kind::kept},
    {"div", Kind::kept},
    {"dl", Kind::kept},
    {"dt", Kind::kept},
    {"em", Kind::kept},
    {"font", Kind::kept},
    {"h1", Kind::kept},
    {"h2", Kind::kept},
    {"h3", Kind::kept},
    {"h4", Kind::kept},
    {"h5", Kind::kept},
    {"h6", Kind::kept},
    {"hr", Kind::kept_empty},
    {"i", Kind::kept},
    {"img", Kind::kept_empty},
    {"ins", Kind::kept},
    {"kbd", Kind::kept},
    {"li", Kind::kept},
    {"mark", Kind::kept},
    {"ol", Kind::kept},
    {"p", Kind::kept},
    {"pre", Kind::kept},
    {"q", Kind::kept},
    {"s", Kind::kept},
    {"samp", Kind::kept},
    {"small", Kind::kept},
    {"span", Kind::kept},
    {"strike", Kind::kept},
    {"strong", Kind::kept},
    {"sub", Kind::kept},
    {"sup", Kind::kept},
    {"table", Kind::kept},
    {"tbody", Kind::kept},
    {"td", Kind::kept},
    {"tfoot", Kind::kept},
    {"th", Kind::kept},
    {"thead", Kind::kept},
    {"tr", Kind::kept},
    {"tt", Kind::kept},
    {"u", Kind::kept},
    {"ul", Kind::kept},
    {"var", Kind::kept},
    {"wbr", Kind::kept_empty},
    {"script", Kind::text_dropped},
    {"style", Kind::text_dropped},
    {"textarea", Kind::text_dropped},
    {"title", Kind::text_dropped},
    {"xmp", Kind::text_dropped},
    {"iframe", Kind::text_dropped},
    {"noembed", Kind::text_dropped},
    {"noframes", Kind::text_dropped},
    {"noscript", Kind::text_dropped},
    {"svg", Kind::tree_dropped},
    {"math", Kind::tree_dropped},
    {"object", Kind::tree_dropped},
    {"applet", Kind::tree_dropped},
    {"select", Kind::tree_dropped},
    {"button", Kind::tree_dropped},
    {"template", Kind::tree_dropped},
    {"frameset", Kind::tree_dropped},
    {"plaintext", Kind::rest_as_text},
};

// Attributes kept on any kept element, as the message wrote them. A link's
// href and an image's src are judged on their own.
const char* const plain_attributes[] = {
    "align", "alt",     "bgcolor", "border", "cellpadding", "cellspacing", "clear", "color", "cols",
    "colspan", "dir",   "face",    "height", "hspace",      "lang",        "noshade", "nowrap", "rowspan",
    "scope", "size",    "span",    "start",  "summary",     "title",       "type",  "valign", "vspace",
    "width",
};

const char* const link_schemes[] = {"http://", "https://", "mailto:"};

// Character references an attribute value may hold besides the numeric
// ones: those that spell what a URL's scheme is judged by, and the common
// ones. Any other stays as written (an ampersand and letters), which never
// makes a scheme.
const struct {
    const char* name;  // after the '&'
    const char* text;
} named_references[] = {
    {"amp;", "&"},     {"lt;", "<"},      {"gt;", ">"},       {"quot;", "\""},   {"apos;", "'"},
    {"nbsp;", "\xc2\xa0"}, {"colon;", ":"}, {"Tab;", "\t"},   {"NewLine;", "\n"}, {"sol;", "/"},
    {"period;", "."},  {"commat;", "@"},  {"quest;", "?"},    {"equals;", "="},  {"num;", "#"},
    {"percnt;", "%"},  {"amp", "&"},      {"lt", "<"},        {"gt", ">"},       {"quot", "\""},
    {"nbsp", "\xc2\xa0"},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool begins_nocase(const std::string& text, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

const Element* find_element(const std::string& name)
{
    if (name.empty()) return nullptr;
    for (const Element& e : elements)
        if (e.name[0] == name[0] && name == e.name) return &e;
    return nullptr;
}

bool is_kept_attribute(const std::string& name)
{
    if (name == "href" || name == "src") return true;
    for (const char* a : plain_attributes)
        if (name == a) return true;
    return false;
}

// A numeric character reference at text[at] ("&#" digits or "&#x" hex
// digits, the ';' optional): its character appended, the index past it;
// at itself when there is none.
size_t numeric_reference(const std::string& text, size_t at, std::string& out)
{
    size_t i = at + 2;
    bool hex = i < text.size() && (text[i] | 0x20) == 'x';
    if (hex) ++i;
    size_t digits = i;
    unsigned long code = 0;
    for (; i < text.size() && (hex ? is_hex_digit(text[i]) : is_digit(text[i])); ++i) {
        unsigned long d = static_cast<unsigned long>(hex_value(text[i]));
        if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + d;
    }
    if (i == digits) return at;
    if (i < text.size() && text[i] == ';') ++i;
    bool valid = code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    append_utf8(out, valid ? static_cast<uint32_t>(code) : 0xFFFD);
    return i;
}

// An attribute value with its character references decoded, as a browser
// reads it.
std::string decoded_value(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == '#') {
            size_t next = numeric_reference(value, i, out);
            if (next != i) {
                i = next;
                continue;
            }
        }
        bool found = false;
        for (const auto& r : named_references) {
            size_t n = std::strlen(r.name);
            if (value.compare(i + 1, n, r.name) == 0) {
                out += r.text;
                i += 1 + n;
                found = true;
                break;
            }
        }
        if (!found) out += value[i++];
    }
    return out;
}

// A URL as a browser takes it: tabs and line ends anywhere removed, blanks
// and controls at both ends.
std::string cleaned_url(const std::string& decoded)
{
    std::string url;
    url.reserve(decoded.size());
    for (char c : decoded)
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    size_t begin = 0, end = url.size();
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
    return url.substr(begin, end - begin);
}

bool is_link(const std::string& url)
{
    for (const char* scheme : link_schemes)
        if (begins_nocase(url, scheme)) return true;
    return false;
}

// "cid:" + the Content-ID, %XX decoded; empty for any other URL.
std::string content_id_of(const std::string& url)
{
    if (!begins_nocase(url, "cid:")) return std::string();
    std::string id;
    for (size_t i = 4; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2])) {
            id += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
            i += 2;
        } else {
            id += url[i];
        }
    }
    return id;
}

// Text for an element's content or a double-quoted attribute value.
void put_escaped(std::string& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\0': break;
        default: out += text[i];
        }
    }
}

void put_escaped(std::string& out, const std::string& text) { put_escaped(out, text.data(), text.size()); }

struct Attribute {
    std::string name, value;
};

// A tag as read: its name in lower case, whether it ended with "/>", and the
// first of each attribute that may be kept.
struct Tag {
    std::string name;
    bool self_closing = false;
    std::vector<Attribute> attributes;

    const std::string* value_of(const char* attribute) const
    {
        for (const Attribute& a : attributes)
            if (a.name == attribute) return &a.value;
        return nullptr;
    }
};

class Cleaner {
public:
    Cleaner(const char* data, size_t length, const PartImageUrl& part_image)
        : at_(data), end_(data + length), part_image_(part_image)
    {
        out_.reserve(length + length / 8 + 16);
    }

    std::string run()
    {
        while (at_ < end_) {
            if (*at_ == '<') markup();
            else if (*at_ == '&') reference_in_text();
            else text_byte();
        }
        while (depth_ > 0) close_top();
        return std::move(out_);
    }

private:
    void text_byte()
    {
        char c = *at_++;
        if (skipping_ > 0 || c == '\0') return;
        if (c == '>') out_ += "&gt;";
        else out_ += c;
    }

    // A character reference in text stays as it is (the browser decodes it
    // to a character, never to markup); a bare ampersand is escaped.
    void reference_in_text()
    {
        const char* p = at_ + 1;
        const char* limit = end_ - at_ > 40 ? at_ + 40 : end_;
        const char* body = p;
        if (p < limit && *p == '#') {
            body = ++p;
            bool hex = p < limit && (*p | 0x20) == 'x';
            if (hex) body = ++p;
            while (p < limit && (hex ? is_hex_digit(*p) : is_digit(*p))) ++p;
        } else {
            while (p < limit && (is_letter(*p) || is_digit(*p))) ++p;
        }
        bool whole = p > body && p < limit && *p == ';';
        if (skipping_ == 0) {
            if (whole) out_.append(at_, p + 1 - at_);
            else out_ += "&amp;";
        }
        at_ = whole ? p + 1 : at_ + 1;
    }

    void markup()
    {
        const char* p = at_ + 1;
        if (p < end_ && *p == '!') {
            bool comment = end_ - p >= 3 && p[1] == '-' && p[2] == '-';
            skip_past(comment ? "-->" : ">", comment ? at_ + 2 : p);
        } else if (p < end_ && *p == '?') {
            skip_past(">", p);
        } else if (p + 1 < end_ && *p == '/' && is_letter(p[1])) {
            end_tag();
        } else if (p < end_ && *p == '/') {
            skip_past(">", p);
        } else if (p < end_ && is_letter(*p)) {
            start_tag();
        } else {
            ++at_;
            if (skipping_ == 0) out_ += "&lt;";
        }
    }

    // Everything up to the marker and the marker go (the rest of the input
    // when it does not come).
    void skip_past(const char* marker, const char* from)
    {
        size_t n = std::strlen(marker);
        const void* found = memmem(from, static_cast<size_t>(end_ - from), marker, n);
        at_ = found ? static_cast<const char*>(found) + n : end_;
    }

    // Reads a tag from p (its name's first byte) to its '>'; false when the
    // input ends inside it.
    bool read_tag(const char* p, Tag& tag)
    {
        for (; p < end_ && !is_space(*p) && *p != '/' && *p != '>'; ++p)
            if (tag.name.size() < 16) tag.name += lower(*p);
        for (;;) {
            for (; p < end_ && (is_space(*p) || *p == '/'); ++p) tag.self_closing = *p == '/';
            if (p >= end_) return false;
            if (*p == '>') {
                at_ = p + 1;
                return true;
            }
            tag.self_closing = false;
            std::string name(1, lower(*p++));
            for (; p < end_ && !is_space(*p) && *p != '/' && *p != '>' && *p != '='; ++p)
                if (name.size() < 16) name += lower(*p);
            while (p < end_ && is_space(*p)) ++p;
            const char* value = p;
            size_t value_length = 0;
            if (p < end_ && *p == '=') {
                for (++p; p < end_ && is_space(*p); ++p) {
                }
                if (p >= end_) return false;
                if (*p == '"' || *p == '\'') {
                    size_t rest = static_cast<size_t>(end_ - p - 1);
                    const char* close = static_cast<const char*>(std::memchr(p + 1, *p, rest));
                    if (!close) return false;
                    value = p + 1;
                    value_length = static_cast<size_t>(close - value);
                    p = close + 1;
                } else {
                    for (value = p; p < end_ && !is_space(*p) && *p != '>'; ++p) {
                    }
                    value_length = static_cast<size_t>(p - value);
                }
            }
            if (is_kept_attribute(name) && !tag.value_of(name.c_str()))
                tag.attributes.push_back({name, std::string(value, value_length)});
        }
    }

    // The element of the tag whose name begins at from, read to its end;
    // none when the name is not in the table or the input ends inside the
    // tag (the rest of the input then goes).
    const Element* known_tag(const char* from, Tag& tag)
    {
        if (read_tag(from, tag)) return find_element(tag.name);
        at_ = end_;
        return nullptr;
    }

    void start_tag()
    {
        Tag tag;
        const Element* e = known_tag(at_ + 1, tag);
        if (!e) return;
        if (e->kind == Kind::text_dropped) {
            skip_text_of(e->name);
            return;
        }
        if (skipping_ > 0) {
            if (e == skipped_ && !tag.self_closing) ++skipping_;
            return;
        }
        switch (e->kind) {
        case Kind::kept:
            if (depth_ == most_html_nesting) return;
            if (write_start(*e, tag)) open_[depth_++] = e;
            break;
        case Kind::kept_empty: write_start(*e, tag); break;
        case Kind::tree_dropped:
            if (!tag.self_closing) {
                skipped_ = e;
                skipping_ = 1;
            }
            break;
        case Kind::rest_as_text:
            put_escaped(out_, at_, static_cast<size_t>(end_ - at_));
            at_ = end_;
            break;
        case Kind::text_dropped: break;
        }
    }

    void end_tag()
    {
        Tag tag;
        const Element* e = known_tag(at_ + 2, tag);
        if (!e) return;
        if (skipping_ > 0) {
            if (e == skipped_ && --skipping_ == 0) skipped_ = nullptr;
            return;
        }
        for (int i = depth_ - 1; i >= 0; --i) {
            if (open_[i] != e) continue;
            while (depth_ > i) close_top();
            return;
        }
    }

    void close_top()
    {
        out_ += "</";
        out_ += open_[--depth_]->name;
        out_ += '>';
    }

    // The text of a script, style, textarea... up to its own end tag (which
    // is read next, and goes as an end tag of nothing open).
    void skip_text_of(const char* name)
    {
        size_t n = std::strlen(name);
        for (const char* p = at_; p < end_; ++p) {
            p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end_ - p)));
            if (!p) break;
            if (static_cast<size_t>(end_ - p) < n + 2 || p[1] != '/') continue;
            size_t i = 0;
            while (i < n && lower(p[2 + i]) == name[i]) ++i;
            if (i < n) continue;
            const char* after = p + 2 + n;
            if (after == end_ || is_space(*after) || *after == '/' || *after == '>') {
                at_ = p;
                return;
            }
        }
        at_ = end_;
    }

    // false when the element is left out (an image of no part of the
    // message).
    bool write_start(const Element& e, const Tag& tag)
    {
        std::string start = std::string("<") + e.name;
        for (const Attribute& a : tag.attributes) {
            if (a.name == "href" || a.name == "src") continue;
            start += " " + a.name + "=\"";
            put_escaped(start, decoded_value(a.value));
            start += '"';
        }
        const std::string* href = tag.value_of("href");
        if (std::strcmp(e.name, "a") == 0 && href) {
            std::string url = cleaned_url(decoded_value(*href));
            if (is_link(url)) {
                start += " href=\"";
                put_escaped(start, url);
                start += "\" rel=\"noopener noreferrer\" target=\"_blank\"";
            }
        }
        if (std::strcmp(e.name, "img") == 0) {
            const std::string* src = tag.value_of("src");
            std::string id = src ? content_id_of(cleaned_url(decoded_value(*src))) : std::string();
            std::string shown = id.empty() ? std::string() : part_image_(id);
            if (shown.empty()) return false;
            start += " src=\"";
            put_escaped(start, shown);
            start += '"';
            // An image that says nothing of itself is passed over by a
            // screen reader instead of read out as its address.
            if (!tag.value_of("alt")) start += " alt=\"\"";
        }
        out_ += start + '>';
        return true;
    }

    const char* at_;
    const char* end_;
    const PartImageUrl& part_image_;
    std::string out_;
    const Element* open_[most_html_nesting] = {};
    int depth_ = 0;
    const Element* skipped_ = nullptr;  // the element whose content is being left out
    int skipping_ = 0;                  // how deep inside it
};

}  // namespace

std::string safe_message_html(const char* data, size_t length, const PartImageUrl& part_image)
{
    return Cleaner(data, length, part_image).run();
}
