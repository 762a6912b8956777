// The frame of the web-mail pages. Every text from a message, a server or
// the request is escaped before it goes into the page; labels and the
// configured page texts (title, header, trailer, font) are the
// installation's own HTML and go in as they are.
//
// Every form nests inside its table cell, so that the page is one a
// browser reads as it is meant.
#include "engine/webmail/web_pages.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/labels.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_document.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_notice.h"
#include "engine/webmail/web_session.h"

namespace {

// Writes the text by its length, so a NUL byte inside it does not cut it short.
void put(const std::string& text) { report_stream.write(text.data(), text.size()); }

// Text from a message, a server or the request passes through here before it goes into markup.
std::string escaped(const string& text) { return html_escape(text.c_str()).c_str(); }

// Copies the library string by length so it can be joined with std::string pieces.
std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

// The body tag's attributes, with black on white when no colours are set.
std::string body_attributes(const OptionState& o)
{
    std::string a = str(o.background);
    // Each configured colour already carries its leading blank and quotes, so it is appended as it
    // is. A missing one falls back to black on white.
    a += o.text_color.empty() ? std::string(" text=\"#000000\"") : str(o.text_color);
    a += o.bgcolor.empty() ? std::string(" bgcolor=\"#ffffff\"") : str(o.bgcolor);
    return a;
}

std::string body_start(const OptionState& o)
{
    // The configured font goes in unescaped, as the installation's own markup. The header element
    // opened here is closed by the top bar or the host table of the page that calls this.
    return "<body" + body_attributes(o) + "><basefont size=2>" + str(o.font) + "\r\n<header>" + page_heading(o) +
           "\r\n";
}

// The time of the page (24 characters of ctime).
std::string start_time()
{
    time_t now = time(nullptr);
    char when[32];
    // If ctime_r fails, the page shows no time instead of an unset buffer.
    if (!ctime_r(&now, when)) return std::string();
    // ctime_r gives 24 characters followed by a newline. Cutting at index 24 drops the newline.
    when[24] = 0;
    return when;
}

std::string user_address(const OptionState& o)
{
    // For display only: each part is escaped on its own. The compose link builds its own unescaped
    // address and query-encodes it instead.
    return escaped(o.user) + "@" + escaped(o.domain);
}

}  // namespace

const string& web_mail_host(const OptionState& o)
{
    // The o.imap flag chooses which of the two hosts names the session's server.
    return o.imap ? o.imap_host : o.pop3_host;
}

std::string query_value(const char* text)
{
    std::string out;
    char hex[4];
    for (const char* p = text ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Letters, digits and "-._@~" stay as they are. Every other byte, including each byte of a
        // multi-byte character, becomes %XX in upper-case hex; for example, a blank becomes "%20".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-._@~", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string page_query(const PageSettings& page, LoginPart login, const std::string& after_host)
{
    const OptionState& o = page.o;
    // after_host follows the host directly, so any tokens it carries must start with "&".
    std::string q = str(o.scripts) + "/?-cgi:-host:" + query_value(web_mail_host(o).c_str()) + after_host;
    if (page.use_config) q += "&-config";
    if (o.imap) {
        q += "&-imap";
        if (!o.mbox.empty()) q += "&-mbox:" + query_value(o.mbox.c_str());
    }
    if (o.auth) q += "&-auth";
    // Only a form action carries "-post"; a refresh link does not.
    if (login == LoginPart::form) q += "&-post";
    return q;
}

std::string hidden_login()
{
    const std::string& token = web_form_token();
    // With no form token, no hidden field is written.
    if (token.empty()) return std::string();
    return "<input type=hidden name=tavrin_token value=\"" + token + "\">";
}

std::string form_open(const PageSettings& page, const std::string& tokens, const std::string& query)
{
    // An empty query means the default form action. The tokens are appended to whichever query is
    // used, and the whole action is escaped because it sits inside a quoted attribute.
    std::string action = (query.empty() ? page_query(page, LoginPart::form) : query) + tokens;
    return "<form method=post action=\"" + escaped(action.c_str()) + "\">" + hidden_login();
}

std::string submit_button(const string& label)
{
    std::string name = label_words(label.c_str());
    // When label_words gives different words than the label, those words become the button's
    // aria-label; otherwise no aria-label is added.
    std::string aria = name == label.c_str() ? std::string() : " aria-label=\"" + escaped(string(name.c_str())) + "\"";
    return "<input type=submit value=\"" + escaped(label) + "\"" + aria + ">";
}

std::string mailbox_options(const List<string>& mailboxes, const string& selected, const FolderCounts* counts)
{
    std::string out;
    // The iterator needs a non-const list, but the loop only reads names through it.
    ListIterator<string> it(const_cast<List<string>&>(mailboxes));
    string name;
    for (int more = it.first(name); more; more = it.next(name)) {
        // The selected folder matches without regard to case, so "inbox" selects "INBOX".
        bool current = nocase_compare(name.c_str(), selected.c_str()) == 0;
        std::string shown = escaped(name);
        // Without counts, the default iterator is never compared. With counts, a folder shows "(n
        // unread)" only when its count is above zero, for example "Archive (3 unread)".
        auto unread = counts ? counts->find(str(name)) : FolderCounts::const_iterator();
        if (counts && unread != counts->end() && unread->second > 0)
            shown += " (" + std::to_string(unread->second) + " unread)";
        out += std::string("<option") + (current ? " selected" : "") + " value=\"" + escaped(name) + "\">" + shown +
               "\r\n";
    }
    return out;
}

void write_receive_page_head(const PageSettings& page)
{
    const OptionState& o = page.o;
    // The head lines are finished before the page's first byte is written.
    end_web_head();
    std::string meta;
    // After a removal, the page refreshes back to the list after one second. A brief page gets
    // only a no-cache hint.
    if (o.rm) {
        std::string back = page_query(page, LoginPart::refresh) + "&-html&-br";
        meta = "<meta http-equiv=\"refresh\" content=\"1;url=" + escaped(back.c_str()) + "\">";
    } else if (o.brief) {
        meta = "<meta http-equiv=\"pragma\" content=\"no-cache\">";
    }
    std::string head = page_document_start(o, meta) + body_start(o);
    // The notice is taken here, so it appears on this page once and is gone for the next one.
    head += take_web_notice();
    // The top bar: who, Purge, Compose, Log out, when.
    head += "<table class=bar role=presentation cols=5 width=100% border=0><tr><th align=left halign=left>" +
            user_address(o) + "</th>";
    head += "<th align=center halign=center valign=bottom>" + form_open(page, "&-purge&-br&-html") +
            submit_button(label("STRING_Purge")) + "</form></th>";
    // The own address is query-encoded into the compose link. form_open then escapes the whole
    // action.
    std::string own_address = str(o.user) + "@" + str(o.domain);
    std::string compose_query = page_query(page, LoginPart::form, "&-to:" + query_value(own_address.c_str()));
    // Compose is sent as a reply to message number 0, with the user's own address as "-to".
    head += "<th align=center halign=center valign=bottom>" + form_open(page, "&-msg:0&-reply&-html", compose_query) +
            submit_button(label("STRING_Compose")) + "</form></th>";
    head += "<th align=center halign=center valign=bottom>" + form_open(page, "&-logout") + submit_button("Log out") +
            "</form></th>";
    head += "<th align=right halign=right>" + start_time() +
            "</th></tr></table></header>\r\n<hr size=1 width=100%><main>";
    put(head);
}

void write_folder_bar(const PageSettings& page, const List<string>& mailboxes, int count, uint64_t bytes,
                      const FolderCounts* counts)
{
    const OptionState& o = page.o;
    std::string bar = "<center><table class=bar border=0 cols=3 width=100%><tr valign=middle><td align=left>";
    bar += form_open(page, "&-post&-imap&-br&-html") + "<select name=tavrin_mbox aria-label=\"" +
           escaped(string(label_words(label("STRING_Folder").c_str()).c_str())) + "\">" +
           mailbox_options(mailboxes, o.mbox, counts) + "</select>" + submit_button(label("STRING_Folder")) +
           "</form></td>";
    char size[32];
    // The byte count is printed as unsigned long long, so large mailbox sizes print in full.
    std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(bytes));
    bar += "<td align=center><b><nowrap>" + str(label("STRING_Thereare")) + " " + std::to_string(count) + " " +
           str(label("STRING_Messageswaiting")) + " (" + size + " bytes)</nowrap></b></td>";
    bar += "<td align=right>" + form_open(page, "&-post&-imap&-br&-html") + submit_button(label("STRING_Create")) +
           "<input type=text name=tavrin_create size=15 aria-label=\"New folder\" placeholder=\"New folder\">"
           "</form></td></tr></table></center><br>\r\n";
    put(bar);
}

void write_message_table_start() { put("<table class=messages border=0 width=100%>\r\n"); }

void write_receive_page_foot(const OptionState& o)
{
    std::string foot =
        "</table></main><footer><p><hr size=1 width=100%><table class=bar role=presentation cols=2 width=100%><tr>";
    foot += "<th align=left halign=left>Brought to you by <i>TAVRIN</i> power</th>";
    // The version shown is the compile date of this file.
    foot += std::string("<th align=right halign=right>Version: ") + __DATE__ + "</th></tr></table>";
    foot += "<br>" + str(o.trailer) + "<br></footer></body></html>\r\n";
    put(foot);
}

void write_send_result_head(const PageSettings& page)
{
    const OptionState& o = page.o;
    end_web_head();
    // The configured redirect, else (after a reply or forward) the list.
    std::string to = str(o.redirect);
    // With no configured redirect, only a reply or forward falls back to refreshing to the list.
    if (to.empty() && (o.reply || o.forward)) to = page_query(page, LoginPart::refresh) + "&-html&-br";
    std::string refresh = "<meta http-equiv=\"Refresh\" content=\"3;url=" + escaped(to.c_str()) + "\">";
    if (!o.reply && !o.forward) {
        // A plain send writes a refresh document only when there is a target. It then switches to
        // plain output without the page frame.
        if (!to.empty()) put(page_document_start(o, refresh) + "<body>");
        begin_plain_web_page();
        return;
    }
    std::string head = page_document_start(o, refresh + "<meta http-equiv=\"Pragma\" content=\"no-cache\">");
    head += body_start(o);
    const string& font = o.font;
    head += "<table cols=2 width=100% border=0><tr><td align=left halign=left>" + str(font) +
            escaped(web_mail_host(o)) + "</td><td align=right halign=right>" + str(font) + start_time() +
            "</td></tr></table></header>";
    // After <plaintext>, the browser shows everything as text, so the send's output that follows
    // needs no escaping.
    head += "<hr size=1 width=100%><main><p><pre><font color=green><plaintext>";
    put(head);
    // Recorded so that begin_plain_web_page adds no second tag and write_web_failures writes
    // errors unescaped.
    call_state().web_page_plain = 1;
}

void begin_plain_web_page()
{
    end_web_head();
    CallState& c = call_state();
    // Only an HTML page not yet in plain mode gets the tag. A page of any other type, such as a
    // download, gets nothing added.
    if (!c.web_page_html || c.web_page_plain) return;
    put("<plaintext>");
    c.web_page_plain = 1;
}

void write_web_failures()
{
    const std::string& errors = error_stream.contents();
    // With no errors, nothing is written, not even the end of the head.
    if (errors.empty()) return;
    // Errors can arrive before any page has started, so the head is ended first.
    end_web_head();
    // After <plaintext> nothing is markup any more.
    if (call_state().web_page_plain) put("\r\n" + errors);
    else put("\r\n<p><b><font color=red>" + escaped(string(errors.data(), errors.size())) + "</font></b></p>\r\n");
}
