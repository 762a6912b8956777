// A message's HTML of any bytes made safe for a web-mail page. What comes
// out is read back strictly: only tags of the form the cleaner writes
// (lower-case names, double-quoted values without quotes or angle brackets),
// no element or attribute that could act (form, controls, meta, base,
// script, style, frames, plug-ins, "on..." handlers, style), links only to
// http, https and mailto, images only of the message's own part; every
// element closed in order, no deeper than the bound; and the size within a
// fixed multiple of the input. Half the inputs are read as they are, half
// as a sequence of the pieces hostile mail is made of (each byte below the
// table's size names a piece, any other byte stands for itself), so that
// tags, quotes, references and schemes meet often.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/webmail/message_html.h"

namespace {

const char image_url[] = "/cgi-bin/tavrin.exe/logo.png?-cgi:-host:h&amp;-get:logo.png";

const char* const forbidden_elements[] = {
    "form",  "input",  "button", "textarea", "select", "option", "meta",   "base",     "link",    "script",
    "style", "iframe", "frame",  "frameset", "object", "embed",  "applet", "svg",      "math",    "template",
    "title", "xmp",    "noscript", "plaintext", "html", "head",  "body",   "isindex",  "image",   "keygen",
};

const char* const forbidden_attributes[] = {"style", "srcdoc", "formaction", "action", "background", "lowsrc",
                                            "dynsrc", "srcset", "http-equiv", "id", "name", "class"};

const char* const void_elements[] = {"br", "col", "hr", "img", "wbr"};

const char* const pieces[] = {
    "<a ",      "<A HREF=",  "href=",       "src=",      "<img ",     "cid:logo@x", "cid:logo%40x", "javascript:",
    "JaVaScRiPt", "&#58;",   "&#x3A;",      "&colon;",   "&Tab;",     "&#0000106",  "http://",      "mailto:",
    "data:",    "<form ",    "action=",     "<input ",   "<meta ",    "http-equiv=refresh", "<base ", "<svg",
    "<math>",   "<script>",  "</script",    "<style>",   "</style>",  "<textarea>", "</textarea>",  "<select>",
    "<table>",  "<tr>",      "<td>",        "</td>",     "</table>",  "<div>",      "</div>",       "<p>",
    "</p>",     "<b>",       "</b>",        "<!--",      "-->",       "<!",         "<?",           "</",
    "/>",       "<plaintext>", "<object>",  "</object>", "<iframe>",  "</iframe>",  "<button>",     "onload=",
    " onerror=", "style=",   " title=",     "\"",        "'",         "=",          ">",            "<",
    "&",        "&amp;",     "&quot;",      " ",         "\t",        "\n",         "\x01",         "",
};

bool listed(const std::string& name, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (name == list[i]) return true;
    return false;
}

template <size_t N>
bool listed(const std::string& name, const char* const (&list)[N])
{
    return listed(name, list, N);
}

bool begins(const std::string& text, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i]) != prefix[i]) return false;
    return true;
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string name_at(const std::string& out, size_t& at)
{
    size_t from = at;
    while (at < out.size() && is_name_char(out[at])) ++at;
    if (at == from) std::abort();
    return out.substr(from, at - from);
}

void check_tag(const std::string& out, size_t& at, std::vector<std::string>& open)
{
    ++at;  // '<'
    if (at < out.size() && out[at] == '/') {
        ++at;
        std::string name = name_at(out, at);
        if (at >= out.size() || out[at] != '>') std::abort();
        ++at;
        if (open.empty() || open.back() != name) std::abort();
        open.pop_back();
        return;
    }
    std::string name = name_at(out, at);
    if (listed(name, forbidden_elements)) std::abort();
    bool has_href = false, has_rel = false, has_target = false, has_src = false;
    while (at < out.size() && out[at] == ' ') {
        ++at;
        std::string attribute = name_at(out, at);
        if (out.compare(at, 2, "=\"") != 0) std::abort();
        at += 2;
        size_t end = out.find('"', at);
        if (end == std::string::npos) std::abort();
        std::string value = out.substr(at, end - at);
        at = end + 1;
        if (value.find_first_of("<>") != std::string::npos) std::abort();
        if (attribute.compare(0, 2, "on") == 0 || listed(attribute, forbidden_attributes)) std::abort();
        if (attribute == "href") {
            if (name != "a" || !(begins(value, "http://") || begins(value, "https://") || begins(value, "mailto:")))
                std::abort();
            has_href = true;
        }
        if (attribute == "src") {
            if (name != "img" || value != image_url) std::abort();
            has_src = true;
        }
        if (attribute == "rel") has_rel = value == "noopener noreferrer";
        if (attribute == "target") has_target = value == "_blank";
    }
    if (at >= out.size() || out[at] != '>') std::abort();
    ++at;
    if (has_href && !(has_rel && has_target)) std::abort();
    if (name == "img" && !has_src) std::abort();
    if (listed(name, void_elements)) return;
    open.push_back(name);
    if (open.size() > static_cast<size_t>(most_html_nesting)) std::abort();
}

std::string input_of(const uint8_t* data, size_t size)
{
    if (size == 0 || (data[0] & 1)) return std::string(reinterpret_cast<const char*>(data), size);
    const size_t count = sizeof pieces / sizeof pieces[0];
    std::string html;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == count - 1) html += '\0';  // the last piece: a NUL
        else if (data[i] < count) html += pieces[data[i]];
        else html += static_cast<char>(data[i]);
    }
    return html;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string html = input_of(data, size);
    size = html.size();
    std::string out = safe_message_html(html.data(), html.size(), [](const std::string& id) {
        return id == "logo@x" ? std::string("/cgi-bin/tavrin.exe/logo.png?-cgi:-host:h&-get:logo.png") : std::string();
    });
    if (out.size() > 20 * size + 1024) std::abort();
    std::vector<std::string> open;
    for (size_t at = 0; at < out.size();) {
        char c = out[at];
        if (c == '\0' || c == '>') std::abort();
        if (c == '<') check_tag(out, at, open);
        else ++at;
    }
    if (!open.empty()) std::abort();
    return 0;
}
