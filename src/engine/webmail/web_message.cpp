// A message of the web-mail pages. In a list ("-br") it is its header
// lines, the subject a link that opens the message; opened, the body and
// the parts follow (named parts stored in the session's folder, offered
// for download); then the forms that reply, forward, delete or move it. With
// "-reply" or "-forward" the page is the compose form instead.
//
// An HTML body is written anew from what it may show (message_html.h): no
// form, control, script, style, frame or refresh of the message reaches
// the page, and all it opened is closed before the page's own forms; its
// images show only its own parts. The pages' Content-Security-Policy stands
// behind that.
#include "engine/webmail/web_message.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/charset_convert.h"
#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/labels.h"
#include "engine/options/option_state.h"
#include "engine/webmail/message_html.h"
#include "engine/webmail/part_key.h"
#include "engine/webmail/reply_thread.h"
#include "engine/webmail/web_files.h"
#include "engine/webmail/web_pages.h"
#include "platform/environment.h"

namespace {

void put(const std::string& text) { report_stream.write(text.data(), text.size()); }

std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

std::string escaped(const string& text) { return html_escape(text.c_str()).c_str(); }

std::string escaped(const char* data, size_t length) { return escaped(string(data, length)); }

bool begins_nocase(const string& text, const char* prefix)
{
    return nocase_compare_n(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool is_html(const string& type) { return begins_nocase(type, "text/html"); }

bool is_text_type(const string& type)
{
    return begins_nocase(type, "text") || nocase_compare(type.c_str(), "message/rfc822") == 0;
}

// A charset parameter's name: without quotes, up to a ';' or blank.
std::string charset_name(const string& parameter)
{
    std::string name = parameter.c_str();
    name.erase(0, name.find_first_not_of(" \t\""));
    size_t end = name.find_first_of("\"; \t\r\n");
    if (end != std::string::npos) name.erase(end);
    return name;
}

bool page_is_utf8(const OptionState& o) { return nocase_compare(o.charset.c_str(), "utf-8") == 0; }

// A message's text in the page's character set: converted from the set it
// declares; undeclared text that is not UTF-8 is read as Windows-1252
// (what such mail nearly always is) when the pages are UTF-8.
std::string in_page_charset(const OptionState& o, const char* data, size_t length, const string& declared)
{
    std::string from = charset_name(declared);
    const char* to = o.charset.c_str();
    if (from.empty()) {
        if (!page_is_utf8(o) || is_utf8(data, length)) return std::string(data, length);
        from = "WINDOWS-1252";
    }
    std::string out;
    if (nocase_compare(from.c_str(), to) == 0 || !convert_charset(from.c_str(), to, data, length, out))
        return std::string(data, length);
    return out;
}

// A header value as decoded: encoded words leave their own character set's
// bytes, plain values are usually UTF-8 already.
string header_text(const OptionState& o, const ParsedMessage& message, const string& value)
{
    if (page_is_utf8(o) && is_utf8(value.c_str(), value.length())) return value;
    std::string converted = in_page_charset(o, value.c_str(), value.length(), message.word_charset);
    return string(converted.data(), converted.size());
}

// A text part or body: HTML made safe for the page, anything else escaped
// and kept preformatted (line ends as LF).
std::string shown_text(const OptionState& o, const char* raw, size_t raw_length, const string& type,
                       const string& charset, const PartImageUrl& part_image)
{
    std::string converted = in_page_charset(o, raw, raw_length, charset);
    const char* data = converted.data();
    size_t length = converted.size();
    if (is_html(type)) return safe_message_html(data, length, part_image);
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i)
        if (!(data[i] == '\r' && i + 1 < length && data[i + 1] == '\n')) text += data[i];
    return "<pre>" + escaped(text.data(), text.size()) + "</pre>";
}

std::string header_line(const char* key, const string& value)
{
    bool fixed = std::strncmp(key, "STRING_", 7) != 0;
    return "<b>" + (fixed ? std::string(key) : str(label(key))) + ": </b>" + escaped(value) + "<br>";
}

// The page that opens message n.
std::string view_query(const PageSettings& page, int n)
{
    return page_query(page, LoginPart::refresh) + "&-msg:" + std::to_string(n) + "&-html&-extract";
}

std::string header_lines(const PageSettings& page, const ParsedMessage& message, const WebMessage& m, bool deleted)
{
    const OptionState& o = page.o;
    std::string subject = escaped(header_text(o, message, message.subject_or_default()));
    if (o.brief) subject = "<a href=\"" + escaped(view_query(page, m.number).c_str()) + "\">" + subject + "</a>";
    if (deleted) subject = "<strike>" + subject + "</strike>";
    std::string out = "<font size=+1><i>" + subject + "</i></font><br>";
    out += header_line("STRING_Date", message.date_or_unknown());
    if (!message.notify_to.empty()) out += header_line("STRING_ReceiptTo", message.notify_to);
    const struct {
        const char* key;
        string value;
    } optional[] = {{"STRING_Importance", string(message.priority_text())},
                    {"STRING_Sensitivity", message.sensitivity},
                    {"STRING_Organization", o.org}};
    for (const auto& l : optional)
        if (!l.value.empty()) out += header_line(l.key, l.value);
    string sender = header_text(o, message, message.sender());
    out += "<b>" + str(label("STRING_From")) + ": </b><a href=\"mailto:" +
           escaped(address_only(sender.c_str())) + "\">" + escaped(sender) + "</a><br>";
    out += header_line("STRING_To", header_text(o, message, message.to_or_unknown()));
    if (!message.cc.empty()) out += header_line("STRING_Cc", header_text(o, message, message.cc));
    if (o.full) {
        for (const char* name : {"Message-ID", "Mime-Version", "Content-Type"}) {
            string value = message.header(name);
            if (!value.empty()) out += header_line(std::strcmp(name, "Message-ID") == 0 ? "Message-Id" : name, value);
        }
    }
    if (o.size) out += "<b>" + str(label("STRING_Size")) + ": </b>" + std::to_string(m.size) + " bytes<br>";
    return out;
}

// The link that downloads a stored part (named by its key, part_key.h):
// the part's own name ends the path, so a browser saves it under that name.
std::string download_link(const PageSettings& page, const string& stored)
{
    std::string own;
    if (!part_name_of(stored.c_str(), own)) own = stored.c_str();
    std::string query = page_query(page, LoginPart::refresh);
    std::string script = str(page.o.scripts);
    query.insert(script.size() + 1, query_value(own.c_str()));
    return query + "&-get:" + query_value(stored.c_str());
}

// The stored names of a message's named parts, by their place in it.
using StoredParts = std::map<size_t, string>;

// The folder of the session's stored parts, made when missing; false (and
// why on the error stream) when it cannot be.
bool made_parts_folder(const OptionState& o, string& dir)
{
    std::string why;
    if (web_parts_folder(o, dir, true, why)) return true;
    error_stream << "Could not make the folder for the attachments of '" << o.user << "'" << (why.empty() ? "" : ": ")
                 << why.c_str() << "\r\n";
    return false;
}

// Stores the named parts (when attachments are wanted) in the parts folder
// of the request's session, each under its key; false when one could not
// be stored.
bool store_parts(const PageSettings& page, const ParsedMessage& message, const WebMessage& m, StoredParts& names)
{
    const OptionState& o = page.o;
    if (!o.attachments_wanted) return true;
    string dir;
    bool have_dir = false, stored = true;
    PartKey key{str(o.mbox), m.uid, m.number, 0};
    for (const MessagePart& part : message.parts) {
        ++key.part;
        if (part.name.empty()) continue;
        if (!have_dir && !(have_dir = made_parts_folder(o, dir))) return false;
        std::string keyed = stored_part_name(key, str(part.name));
        string name(keyed.data(), keyed.size());
        // The key keeps every stored name apart: none is renamed.
        if (!write_attachment_file(dir, name, part.bytes(), static_cast<size_t>(part.size),
                                   o.text || is_text_type(part.mime_type()), false)) {
            stored = false;
            continue;
        }
        names[key.part - 1] = name;
    }
    return stored;
}

// The images of a message's HTML: a stored part with the Content-ID asked
// for is shown by its download link.
class PartImages {
public:
    PartImages(const PageSettings& page, const ParsedMessage& message, const StoredParts& names)
        : page_(page), message_(message), names_(names)
    {
    }

    std::string operator()(const std::string& id)
    {
        for (size_t i = 0; i < message_.parts.size(); ++i) {
            if (message_.parts[i].id.empty() || id != message_.parts[i].id.c_str()) continue;
            auto stored = names_.find(i);
            if (stored != names_.end()) return download_link(page_, stored->second);
        }
        return std::string();
    }

private:
    const PageSettings& page_;
    const ParsedMessage& message_;
    const StoredParts& names_;
};

// The body and the parts; false when a part could not be stored. They go
// into the page once every part is stored, so that a browser that shows
// an image of the message while the page comes finds its part there.
bool body_and_parts(const PageSettings& page, const ParsedMessage& message, const WebMessage& m)
{
    const OptionState& o = page.o;
    StoredParts names;
    bool stored = store_parts(page, message, m, names);
    PartImages images(page, message, names);
    PartImageUrl part_image = [&images](const std::string& id) { return images(id); };
    std::string shown;
    if (message.parts.empty())
        shown += shown_text(o, message.text(), message.text_length(), message.mime_type(), message.charset, part_image);
    shown += "<p>";
    for (size_t i = 0; i < message.parts.size(); ++i) {
        const MessagePart& part = message.parts[i];
        string type = part.mime_type();
        if (part.name.empty()) {
            shown += shown_text(o, part.bytes(), static_cast<size_t>(part.size), type, part.charset(), part_image);
            continue;
        }
        auto name = names.find(i);
        if (name == names.end()) continue;
        std::string own;
        if (!part_name_of(name->second.c_str(), own)) own = name->second.c_str();
        shown += "<br><b><font color=teal>Attachment: </font></b><a href=\"" +
                 escaped(download_link(page, name->second).c_str()) + "\">" + escaped(own.c_str()) + " (" +
                 std::to_string(part.size) + " bytes)</a> (" + escaped(type) + ")";
    }
    put(shown);
    return stored;
}

std::string button_cell(const std::string& form) { return "<td>" + form + "</form></td>"; }

std::string action_field(const char* action)
{
    return std::string("<input type=hidden name=tavrin_action value=") + action + ">";
}

std::string message_forms(const PageSettings& page, const WebMessage& m, bool deleted, bool composing)
{
    const OptionState& o = page.o;
    // A message opened by its UID is named by it in its forms too.
    std::string pick = o.web_uid && !m.uid.empty() ? "&-uid:" + m.uid : "&-msg:" + std::to_string(m.number);
    std::string cells;
    if (composing) {
        cells += button_cell(form_open(page, pick + "&-html&-extract") + submit_button(label("STRING_View")));
    } else {
        // Addressed like every other form (to the page's own server): the
        // session's cookie goes with them, and the pages' policy allows
        // forms to no other place.
        cells += button_cell(form_open(page, pick + "&-reply&-html&-extract") +
                             submit_button(label("STRING_Reply")));
        cells += button_cell(form_open(page, pick + "&-forward&-html&-extract") +
                             submit_button(label("STRING_Forward")));
        // Over IMAP the message goes by its UID (web_change.h) and the
        // answer is the list; POP3 deletes by number.
        if (o.imap && !m.uid.empty()) {
            std::string uid = "<input type=hidden name=tavrin_uid value=\"" + escaped(m.uid.c_str()) + "\">";
            cells += button_cell(form_open(page, "&-br&-html") + uid + action_field(deleted ? "undelete" : "delete") +
                                 submit_button(label(deleted ? "STRING_UnDelete" : "STRING_Delete")));
            if (m.mailboxes)
                cells += button_cell(form_open(page, "&-br&-html") + uid + action_field("move") + "<nowrap>" +
                                     submit_button(label("STRING_Moveto")) +
                                     "&nbsp;<select name=tavrin_move aria-label=\"Folder to move to\">" +
                                     mailbox_options(*m.mailboxes, string()) + "</select></nowrap>");
        } else {
            cells += button_cell(form_open(page, (deleted ? "&-unrm" : "&-rm") + pick + "&-br&-html") +
                                 submit_button(label(deleted ? "STRING_UnDelete" : "STRING_Delete")));
        }
    }
    return "<table class=actions role=presentation border=0><tr>" + cells + "</tr></table>";
}

// A field of the compose form with its label (the field's name is its id:
// a page holds one compose form).
std::string text_row(const char* key, const char* field, const std::string& value)
{
    return "<tr><td><label for=" + std::string(field) + "><b>" + str(label(key)) +
           ":</b></label></td><td><input type=text size=50 id=" + field + " name=" + field + " value=\"" +
           escaped(value.c_str()) + "\"></td></tr>";
}

// A check box with its label around it.
std::string check_box(const char* field, const char* key)
{
    return "<label><input type=checkbox name=" + std::string(field) + "> " + str(label(key)) + "</label>";
}

// The text of the message for the compose form: its body, or else its
// first part without a name.
std::string message_text(const OptionState& o, const ParsedMessage& message)
{
    if (message.parts.empty()) return in_page_charset(o, message.text(), message.text_length(), message.charset);
    for (const MessagePart& part : message.parts)
        if (part.name.empty()) return in_page_charset(o, part.bytes(), static_cast<size_t>(part.size), part.charset());
    return std::string();
}

struct Draft {
    std::string subject, from, to, text;
    bool reply = true;
    // A reply: the line over the quoted text and the thread it joins.
    std::string quote_line;
    ReplyThread thread;
    // A forward: the stored parts of the message that go with it, and
    // their sizes.
    std::vector<std::pair<std::string, size_t>> parts;
};

std::string hidden_field(const char* name, const std::string& value)
{
    return "<input type=hidden name=" + std::string(name) + " value=\"" + escaped(value.c_str()) + "\">";
}

// What goes with a forward: the names of its stored parts (apart by '/',
// which no stored name holds) as a hidden field, and a line for each.
std::string forwarded_parts(const Draft& d)
{
    if (d.parts.empty()) return std::string();
    std::string names, lines;
    for (const auto& part : d.parts) {
        names += (names.empty() ? "" : "/") + part.first;
        lines += "<br><b>Attachment: </b>" + escaped(part.first.c_str()) + " (" +
                 std::to_string(part.second) + " bytes)";
    }
    return hidden_field("tavrin_forward", names) + lines + "<br>";
}

void write_compose_form(const PageSettings& page, const Draft& d)
{
    const OptionState& o = page.o;
    // The sender's address (the user's) makes the request a sending one.
    std::string query = page_query(page, LoginPart::form);
    size_t login = query.rfind(o.auth ? "&-auth" : "&-post");
    if (login != std::string::npos) query.erase(login);
    if (o.auth) query += "&-auth";
    query += "&-from:" + query_value(d.from.c_str());
    if (!is_old_browser()) query += "&-upload";
    query += d.reply ? "&-reply&-post&-rm" : "&-forward&-post&-rm";
    std::string text = escaped(d.text.c_str());
    if (d.reply) text = quote_reply_html(text.c_str()).c_str();
    if (!d.quote_line.empty()) text = escaped(d.quote_line.c_str()) + "\r\n" + text;
    std::string form = "<form method=post enctype=\"multipart/form-data\" action=\"" + escaped(query.c_str()) + "\">";
    form += hidden_login();
    if (!d.thread.in_reply_to.empty())
        form += hidden_field("tavrin_inreplyto", d.thread.in_reply_to) +
                hidden_field("tavrin_references", d.thread.references);
    form += "<table class=compose>";
    form += text_row("STRING_Subject", "tavrin_subject", d.subject);
    form += text_row("STRING_From", "tavrin_from", d.from);
    form += text_row("STRING_To", "tavrin_to", d.to);
    form += text_row("STRING_Cc", "tavrin_cc", std::string());
    form += text_row("STRING_Bcc", "tavrin_bcc", std::string());
    form += "</table><label for=tavrin_data class=vh>Text</label><textarea wrap id=tavrin_data name=tavrin_data "
            "cols=72 rows=10>" + text + "</textarea><p>";
    form += forwarded_parts(d);
    if (!is_old_browser())
        form += "<label for=tavrin_file class=vh>File to attach</label>"
                "<input type=file id=tavrin_file name=filename><br>" +
                check_box("tavrin_inline", "STRING_Inlineattachment") + "<br>";
    form += submit_button(label("STRING_Send"));
    form += " " + check_box("tavrin_verbose", "STRING_Trace");
    form += " " + check_box("tavrin_news", "STRING_Newsgroup") + "</form>";
    put(form);
}

// A header's whole value (folded lines joined), else the parser's field.
std::string header_or(const ParsedMessage& message, const char* name, const string& field)
{
    string value = message.header(name);
    return str(value.empty() ? field : value);
}

Draft draft_of(const OptionState& o, const ParsedMessage& message)
{
    Draft d;
    d.reply = o.reply != 0;
    string subject = header_text(o, message, message.subject_or_default());
    if (d.reply) d.subject = reply_subject(str(subject));
    else d.subject = "Fwd: " + str(subject);
    d.from = str(header_text(o, message, message.to_or_unknown()));
    if (d.reply) {
        d.to = str(header_text(o, message, message.sender()));
        d.quote_line = quote_header(str(message.date), d.to);
        d.thread = reply_thread(header_or(message, "Message-ID", message.message_id),
                                header_or(message, "References", message.references),
                                header_or(message, "In-Reply-To", string()));
    }
    d.text = message_text(o, message);
    return d;
}

// A forward's parts, stored as they are (no line end changed) in the
// user's store, where the send that follows attaches them from; false
// when one could not be stored.
bool store_forwarded_parts(const OptionState& o, const ParsedMessage& message, Draft& d)
{
    string dir;
    bool have_dir = false;
    for (const MessagePart& part : message.parts) {
        if (part.name.empty()) continue;
        if (!have_dir && !(have_dir = made_parts_folder(o, dir))) return false;
        string name = part.name;
        size_t size = static_cast<size_t>(part.size);
        if (!write_attachment_file(dir, name, part.bytes(), size, false, o.unique != 0)) return false;
        d.parts.emplace_back(str(name), size);
    }
    return true;
}

}  // namespace

string web_header_text(const OptionState& o, const ParsedMessage& message, const string& value)
{
    return header_text(o, message, value);
}

bool is_old_browser()
{
    const char* agent = get_env("HTTP_USER_AGENT");
    if (!agent) return false;
    static const char* const old_agents[] = {"Microsoft Internet Explorer/", "MSIE 1.", "MSIE 2.", "MSIE 3."};
    for (const char* marker : old_agents)
        if (find_nocase(agent, marker)) return true;
    return false;
}

ReportOutcome write_web_message(const PageSettings& page, const ParsedMessage& message, const WebMessage& m)
{
    const OptionState& o = page.o;
    ReportOutcome outcome;
    bool deleted = m.deleted;
    bool composing = o.reply || o.forward;
    put("<tr valign=top><td>" + str(o.font) + (o.brief ? std::to_string(m.sequence) + ".&nbsp;" : std::string()) +
        "</td><td>");
    if (composing) {
        Draft d = draft_of(o, message);
        if (o.forward && !store_forwarded_parts(o, message, d)) outcome.stored = false;
        write_compose_form(page, d);
    } else {
        put(header_lines(page, message, m, deleted));
        if (!o.brief && !body_and_parts(page, message, m)) outcome.stored = false;
    }
    put(message_forms(page, m, deleted, composing) + "</p><br><br></td></tr>\r\n");
    return outcome;
}

void write_blank_compose(const PageSettings& page)
{
    const OptionState& o = page.o;
    Draft d;
    d.reply = o.reply != 0;
    d.from = str(o.to);
    put("<tr valign=top><td></td><td>");
    write_compose_form(page, d);
    put("</td></tr>\r\n");
}
