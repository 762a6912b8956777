/*
 * Builds the opening every web-mail page shares. page_title picks the configured or default title;
 * document_start joins the doctype, the escaped charset, head_extra, the stylesheet from
 * page_style_element and the raw title up to </head>; page_document_start feeds it the options.
 * page_heading and label_words derive the page's <h1> and a label's screen-reader text.
 */
#include "engine/webmail/web_document.h"

#include <cstring>

#include "base/text_string.h"
#include "base/text_utils.h"
#include "engine/webmail/web_style.h"

namespace {

std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

const char default_title[] = "TAVRIN Web Mail";

}  // namespace

std::string page_title(const OptionState& o) { return o.title.empty() ? std::string(default_title) : str(o.title); }

std::string document_start(const char* charset, const std::string& title, const std::string& head_extra)
{
    // Only the charset is escaped; head_extra and title go in unchanged.
    return "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"" + str(html_escape(charset)) +
           "\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" + head_extra +
           page_style_element() + "<title>" + title + "</title></head>";
}

std::string page_document_start(const OptionState& o, const std::string& head_extra)
{
    return document_start(o.charset.c_str(), page_title(o), head_extra);
}

std::string page_heading(const OptionState& o)
{
    std::string title = page_title(o);
    std::string header = str(o.page_header);
    // A header equal to the centered <h2> of the title counts as default: title "Mail" with
    // "<h2><center>Mail</center></h2>" gives "<h1>Mail</h1>".
    if (header.empty() || header == "<h2><center>" + title + "</center></h2>") return "<h1>" + title + "</h1>";
    // Searches the header for "<h1" anywhere, ignoring case.
    if (find_nocase(header.c_str(), "<h1")) return header;
    return "<h1 class=vh>" + title + "</h1>" + header;
}

std::string label_words(const char* label)
{
    // An arrow is a word made only of '<', '=', '>' and '-'.
    std::string name;
    for (const char* p = label ? label : ""; *p;) {
        size_t length = std::strcspn(p, " ");
        std::string word(p, length);
        // Steps over the word and all spaces after it; only spaces split, so a tab stays inside a
        // word.
        p += length + std::strspn(p + length, " ");
        if (word.empty()) continue;
        // "<==" is dropped but "a-b" is kept, so "<== Folder" gives "Folder".
        if (word.find_first_not_of("<=>-") == std::string::npos) continue;
        name += (name.empty() ? "" : " ") + word;
    }
    return name;
}
