/*
 * Builds the HTML message list of a web mail page and the IMAP search and sort settings behind it.
 * settle_web_list decides from the options whether a run shows the list, limits the paging values,
 * and turns the typed search and the chosen sort into server criteria; text_search_key and
 * search_text_of quote the search text and recover it for the form. A WebList is used in order:
 * window picks the message range of the page, begin writes the search form, sort links, count,
 * pager and table head, row writes one message, and end closes the table and form. When the list
 * is not sorted by the server, rows are held in kept_ and written in reverse at end, so the newest
 * comes first.
 */
#include "engine/webmail/web_list.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/labels.h"
#include "engine/webmail/web_message.h"

namespace {

void put(const std::string& text) { report_stream.write(text.data(), text.size()); }

std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

std::string escaped(const std::string& text) { return html_escape(text.c_str()).c_str(); }

std::string label_text(const char* key) { return str(label(key)); }

// The list's sort choices ("-sort:" value), what the server is asked and
// the link's text; the first is the list's own order.
struct SortChoice {
    const char* name;
    const char* criteria;
    const char* text;
};

// The first entry's empty name is skipped by list_sort_criteria; it is reached only as the
// fallback sort, and sort_links marks it current when the chosen sort is unknown.
const SortChoice sort_choices[] = {
    {"", "REVERSE ARRIVAL", "Newest first"},
    {"old", "ARRIVAL", "Oldest first"},
    {"date", "REVERSE DATE", "Date"},
    {"from", "FROM", "From A\xE2\x80\x93Z"},
    {"subject", "SUBJECT", "Subject A\xE2\x80\x93Z"},
};

// A number with thousands apart by commas ("2,000").
std::string grouped(long long n)
{
    // A negative count shows as 0; for example 1234567 has 7 digits, so commas go before indexes 1
    // and 4: "1,234,567".
    std::string digits = std::to_string(n < 0 ? 0 : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string size_text(int size)
{
    char text[32];
    // Kilobytes round up: 1500 bytes give (1500+1023)/1024 = 2 KB, while 2,000,000 bytes give "1.9
    // MB".
    if (size < 1024) std::snprintf(text, sizeof text, "%d B", size < 0 ? 0 : size);
    else if (size < 1024 * 1024) std::snprintf(text, sizeof text, "%d KB", (size + 1023) / 1024);
    else std::snprintf(text, sizeof text, "%.1f MB", size / (1024.0 * 1024.0));
    return text;
}

// The sender's name, else the address.
std::string display_name(const std::string& sender)
{
    // Text before '<' is the name, trimmed of blanks and quotes; with no name, what lies between
    // the brackets is returned, or the rest of the text when there is no closing '>'.
    size_t open = sender.find('<');
    std::string name = open == std::string::npos ? sender : sender.substr(0, open);
    size_t from = name.find_first_not_of(" \t\""), to = name.find_last_not_of(" \t\"");
    name = from == std::string::npos ? std::string() : name.substr(from, to - from + 1);
    if (!name.empty() || open == std::string::npos) return name;
    size_t close = sender.find('>', open);
    return sender.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// "Tue, 01 Dec 2026 10:00:00 +0000" as "1 Dec 2026 10:00"; any other text
// as it is.
std::string short_date(const std::string& date)
{
    const char* text = date.c_str();
    const char* comma = std::strchr(text, ',');
    // Skipping past the comma drops any weekday; the seconds and the zone are not read.
    if (comma) text = comma + 1;
    int day = 0, year = 0, hour = 0, minute = 0;
    char month[4] = "";
    // All five fields must parse, or the date is shown unchanged; the month keeps at most 3
    // characters.
    if (std::sscanf(text, "%d %3s %d %d:%d", &day, month, &year, &hour, &minute) != 5) return date;
    char out[48];
    std::snprintf(out, sizeof out, "%d %s %d %02d:%02d", day, month, year, hour, minute);
    return out;
}

// A message with files: its body is mixed (or not text at all).
bool has_attachments(const ParsedMessage& message)
{
    std::string type = str(message.header("Content-Type"));
    size_t from = type.find_first_not_of(" \t");
    // Leading blanks are trimmed, and the prefix compare ignores case, so "Multipart/Mixed;
    // boundary=..." counts.
    type = from == std::string::npos ? std::string() : type.substr(from);
    return nocase_compare_n(type.c_str(), "multipart/mixed", 15) == 0 ||
           nocase_compare_n(type.c_str(), "application/", 12) == 0;
}

}  // namespace

// Matching ignores case, so "DATE" gives "REVERSE DATE"; an empty or unknown choice gives nullptr.
const char* list_sort_criteria(const char* choice)
{
    for (const SortChoice& c : sort_choices)
        if (*c.name && nocase_compare(choice, c.name) == 0) return c.criteria;
    return nullptr;
}

// Control bytes are dropped and quotes and backslashes get a backslash, so a"b becomes TEXT
// "a\"b"; length counts the bytes kept.
std::string text_search_key(const std::string& text)
{
    std::string key = "TEXT \"";
    size_t length = 0;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        // Cut at a character's start, never inside one.
        if (length >= max_search_text && (u & 0xC0) != 0x80) break;
        if (c == '"' || c == '\\') key += '\\';
        key += c;
        ++length;
    }
    return key + "\"";
}

// Undoes text_search_key: TEXT "a\"b" gives a"b; a backslash right before the closing quote is
// kept as a character.
bool search_text_of(const std::string& key, std::string& text)
{
    if (key.size() < 7 || key.compare(0, 6, "TEXT \"") != 0 || key.back() != '"') return false;
    text.clear();
    for (size_t i = 6; i + 1 < key.size(); ++i) {
        if (key[i] == '\\' && i + 2 < key.size()) ++i;
        text += key[i];
    }
    return true;
}

void settle_web_list(OptionState& o)
{
    if (!o.web_mode) return;
    // A first message left at INT32_MAX counts as no message named.
    bool names_message = o.first != INT32_MAX || o.web_uid != 0;
    // Only a message's own form moves or copies (it names the message):
    // nothing moves a whole mailbox from a page.
    if (!names_message) {
        o.move.clear();
        o.copy.clear();
    }
    if (o.web_uid != 0) {
        // A UID request becomes an unsorted search for that one message, shown as message 1.
        o.search = ("UID " + std::to_string(o.web_uid)).c_str();
        o.sort.clear();
        o.msg_number = o.first = 1;
        return;
    }
    // The list is only for brief HTML views that name no message, list no mailboxes and take no
    // message action.
    if (!o.html || !o.brief || names_message || o.reply || o.forward || o.rm || o.unrm || o.purge || o.get || o.bs ||
        !o.list_pattern.empty() || !o.part_name.empty())
        return;
    o.web_list = 1;
    // A page size of 0 becomes 50; larger values are capped at max_page_size.
    if (o.page_size < 1) o.page_size = 50;
    if (o.page_size > max_page_size) o.page_size = max_page_size;
    if (o.web_page < 1) o.web_page = 1;
    // POP3 gets paging but no search or sort.
    if (!o.imap) return;
    if (!o.web_search.empty()) o.search = text_search_key(o.web_search.c_str()).c_str();
    const char* criteria = list_sort_criteria(o.web_sort.c_str());
    // A known choice replaces any sort; an unknown one keeps a sort already set, or else uses the
    // first choice.
    if (criteria || o.sort.empty()) o.sort = criteria ? criteria : sort_choices[0].criteria;
}

// For 120 messages, 50 a page, page 3: pages_ = 119/50+1 = 3, shown 101–120; sorted asks for
// 101–120, unsorted for numbers 1–20 counted from the end. A page past the last becomes the last.
void WebList::window(int count, bool sorted, int& first, int& last)
{
    const OptionState& o = page_.o;
    int size = o.page_size;
    count_ = count < 0 ? 0 : count;
    pages_ = count_ == 0 ? 1 : (count_ - 1) / size + 1;
    page_number_ = o.web_page > pages_ ? pages_ : o.web_page;
    // Computed in 64 bits, so the page times the size cannot overflow an int.
    int64_t from = static_cast<int64_t>(page_number_ - 1) * size + 1;
    shown_from_ = count_ == 0 ? 0 : static_cast<int>(from);
    shown_to_ = static_cast<int>(from + size - 1 < count_ ? from + size - 1 : count_);
    reverse_ = !sorted;
    if (count_ == 0) {
        first = 1;
        // An empty mailbox gives the empty range 1..0.
        last = 0;
    } else if (sorted) {
        first = shown_from_ < 1 ? 1 : shown_from_;
        last = shown_to_;
    } else {
        // Newest first by number: the page's messages counted from the end.
        last = count_ - shown_from_ + 1;
        first = count_ - shown_to_ + 1;
    }
}

std::string WebList::tokens(int page) const
{
    const OptionState& o = page_.o;
    std::string t = "&-page:" + std::to_string(page);
    if (!o.web_sort.empty()) t += "&-sort:" + query_value(o.web_sort.c_str());
    // The server search key is carried, not the typed text, so later pages keep the same search.
    if (o.imap && !o.search.empty()) t += "&-search:" + query_value(o.search.c_str());
    return t + "&-html&-br";
}

std::string WebList::link(int page) const { return escaped(page_query(page_, LoginPart::refresh) + tokens(page)); }

// First, previous, "page X of Y", next, last: a link where it leads
// elsewhere.
std::string WebList::pager() const
{
    const struct {
        const char* text;
        int page;
        const char* rel;
    } steps[] = {{"First", 1, ""},
                 {"Previous", page_number_ - 1, " rel=prev"},
                 {nullptr, 0, ""},
                 {"Next", page_number_ + 1, " rel=next"},
                 {"Last", pages_, ""}};
    std::string out = "<nav class=pages aria-label=\"Pages\">";
    for (const auto& s : steps) {
        if (!s.text) {
            out += " <span class=at>Page " + grouped(page_number_) + " of " + grouped(pages_) + "</span> ";
            continue;
        }
        // Page 1 makes Previous 0 and the last page makes Next pages_+1, both shown as plain text,
        // and so is any step to the current page.
        bool elsewhere = s.page >= 1 && s.page <= pages_ && s.page != page_number_;
        out += elsewhere ? "<a href=\"" + link(s.page) + "\"" + s.rel + ">" + s.text + "</a> "
                         : "<span class=off>" + std::string(s.text) + "</span> ";
    }
    return out + "</nav>\r\n";
}

std::string WebList::search_form() const
{
    const OptionState& o = page_.o;
    std::string text;
    // The box shows the text recovered from the search key, or the typed text when the key is not
    // a TEXT search.
    if (!search_text_of(o.search.c_str(), text)) text = o.web_search.c_str();
    // A search starts at the first page, in the sort chosen.
    std::string action = page_query(page_, LoginPart::form) + "&-page:1";
    if (!o.web_sort.empty()) action += "&-sort:" + query_value(o.web_sort.c_str());
    std::string out = "<form class=search method=post action=\"" + escaped(action + "&-html&-br") + "\">" +
                      hidden_login() +
                      "<label for=tavrin_search>Search</label> <input type=search id=tavrin_search "
                      "name=tavrin_search maxlength=64 value=\"" +
                      escaped(text) + "\"> <input type=submit value=\"Search\">";
    if (!o.search.empty())
        out += " <a href=\"" + escaped(page_query(page_, LoginPart::refresh) + "&-html&-br") + "\">Show all</a>";
    return out + "</form>\r\n";
}

std::string WebList::sort_links() const
{
    const OptionState& o = page_.o;
    std::string out = "<p class=sort>Sort: ";
    // An unknown sort counts as the default, so exactly one choice is marked current.
    const char* current = list_sort_criteria(o.web_sort.c_str()) ? o.web_sort.c_str() : "";
    for (const SortChoice& c : sort_choices) {
        if (nocase_compare(c.name, current) == 0) {
            out += "<b aria-current=true>" + std::string(c.text) + "</b> ";
            continue;
        }
        std::string q = page_query(page_, LoginPart::refresh) + "&-page:1";
        // The default choice adds no -sort token.
        if (*c.name) q += "&-sort:" + std::string(c.name);
        if (!o.search.empty()) q += "&-search:" + query_value(o.search.c_str());
        out += "<a href=\"" + escaped(q + "&-html&-br") + "\">" + c.text + "</a> ";
    }
    return out + "</p>\r\n";
}

void WebList::begin(const List<string>* mailboxes)
{
    // A second call writes nothing.
    if (begun_) return;
    begun_ = true;
    // Only IMAP keeps the mailboxes; a non-null mailboxes_ is what adds the form, the check box
    // column and the action buttons in end.
    mailboxes_ = page_.o.imap ? mailboxes : nullptr;
    std::string out = "<tr><td><div class=list>\r\n";
    if (page_.o.imap) out += search_form() + sort_links();
    out += "<p class=count>";
    if (count_ == 0) out += page_.o.search.empty() || !page_.o.imap ? "No messages" : "No message matches";
    else out += "Messages " + grouped(shown_from_) + "\xE2\x80\x93" + grouped(shown_to_) + " of " + grouped(count_);
    out += "</p>\r\n" + pager();
    // The rows are one form: the selected messages are deleted or moved
    // together (by their UIDs, in the selected mailbox).
    if (mailboxes_) {
        out += "<form method=post action=\"" + escaped(page_query(page_, LoginPart::form) + tokens(page_number_)) +
               "\">" + hidden_login();
    }
    // Without the form (POP3) no column of check boxes.
    out += "<table class=rows><thead><tr>" + std::string(mailboxes_ ? "<th scope=col class=pick>Select</th>" : "") +
           "<th scope=col class=from>" + label_text("STRING_From") + "</th><th scope=col class=subject>" +
           label_text("STRING_Subject") + "</th><th scope=col class=date>" + label_text("STRING_Date") +
           "</th><th scope=col class=size>" + label_text("STRING_Size") +
           "</th><th scope=col class=att><span title=\"Attachment\">Att.</span></th></tr></thead><tbody>\r\n";
    put(out);
}

void WebList::row(const ParsedMessage& message, const ListEntry& entry)
{
    const OptionState& o = page_.o;
    bool by_uid = o.imap && !entry.uid.empty();
    // Numbers get an "n" prefix, so a row's anchor id never equals a UID one; the check box uses
    // that id as its label.
    std::string id = by_uid ? entry.uid : "n" + std::to_string(entry.number);
    std::string open = page_query(page_, LoginPart::refresh) +
                       (by_uid ? "&-uid:" + entry.uid : "&-msg:" + std::to_string(entry.number)) + "&-html&-extract";
    std::string from = escaped(display_name(str(web_header_text(o, message, message.sender()))));
    std::string subject = escaped(str(web_header_text(o, message, message.subject_or_default())));
    if (entry.unread) {
        from = "<b>" + from + "</b>";
        subject = "<b>" + subject + "</b>";
    }
    subject = "<a id=s" + id + " href=\"" + escaped(open) + "\">" + subject + "</a>";
    if (entry.deleted) subject = "<strike>" + subject + "</strike>";
    std::string r = "<tr";
    if (entry.unread || entry.deleted)
        r += std::string(" class=\"") + (entry.unread ? "unread" : "") + (entry.unread && entry.deleted ? " " : "") +
             (entry.deleted ? "deleted" : "") + "\"";
    r += ">";
    if (mailboxes_) {
        r += "<td class=pick>";
        // A row without a UID gets an empty cell, so its columns stay aligned.
        if (by_uid)
            r += "<input type=checkbox name=tavrin_uid value=\"" + escaped(entry.uid) + "\" aria-labelledby=s" + id + ">";
        r += "</td>";
    }
    r += "<td class=from>" + from + "</td><td class=subject>" + subject + "</td><td class=date>" +
         escaped(short_date(str(message.date_or_unknown()))) + "</td><td class=size>" + size_text(entry.size) +
         "</td><td class=att>";
    if (has_attachments(message)) r += "<span role=img aria-label=\"Attachment\" title=\"Attachment\">&#128206;</span>";
    r += "</td></tr>\r\n";
    if (!reverse_) {
        put(r);
    } else if (kept_.size() < static_cast<size_t>(max_page_size)) {
        kept_.push_back(r);
    }
}

void WebList::end()
{
    if (!begun_ || ended_) return;
    ended_ = true;
    std::string out;
    // The held rows are written last to first, giving newest first.
    for (size_t i = kept_.size(); i-- > 0;) out += kept_[i];
    kept_.clear();
    out += "</tbody></table>\r\n";
    // The form closes here only because begin opened it under the same condition.
    if (mailboxes_) {
        out += "<p class=actions><button type=submit name=tavrin_action value=delete>" + label_text("STRING_Delete") +
               "</button> <button type=submit name=tavrin_action value=move>" + label_text("STRING_Moveto") +
               "</button> <select name=tavrin_move aria-label=\"Folder to move to\">" +
               mailbox_options(*mailboxes_, string()) + "</select></p></form>\r\n";
    }
    out += pager() + "</div></td></tr>\r\n";
    put(out);
}
