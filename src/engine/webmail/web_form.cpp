#include "engine/webmail/web_form.h"

#include <cstdlib>
#include <cstring>

#include "base/line_reader.h"
#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/form_fields.h"
#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "engine/options/option_table.h"
#include "engine/webmail/reply_thread.h"
#include "engine/webmail/upload_parser.h"
#include "engine/webmail/web_binding.h"
#include "engine/webmail/web_change.h"
#include "engine/webmail/web_files.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_list.h"
#include "engine/webmail/web_pages.h"
#include "engine/webmail/web_session.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace {

void use_news(const OptionTarget& t, const char*)
{
    select_transport(t.run, TransportKind::news);
    t.o.news = 1;
}

void four_hosts(const OptionTarget& t, const char* v)
{
    t.o.imap_host = t.o.pop3_host = t.o.smtp_host = t.o.nntp_host = v;
}

template <string OptionState::*Field>
void set_text(const OptionTarget& t, const char* v)
{
    t.o.*Field = v;
}

template <int OptionState::*Field>
void set_one(const OptionTarget& t, const char*)
{
    t.o.*Field = 1;
}

// Only message identifiers: a field cannot add a header line of its own.
template <string OptionState::*Field>
void set_ids(const OptionTarget& t, const char* v)
{
    t.o.*Field = message_ids(v).c_str();
}

// A field of the request and what it sets (none: the value is a line of
// the message text); which reader takes it.
struct FieldRow {
    const char* name;
    bool upload, post;
    void (*apply)(const OptionTarget& target, const char* value);
};

const FieldRow field_rows[] = {
    {"tavrin_verbose", true, true, [](const OptionTarget& t, const char*) { t.o.verbose = 1; }},
    {"tavrin_html", true, true, set_one<&OptionState::html>},
    {"tavrin_subject", true, true, set_text<&OptionState::subject>},
    {"tavrin_from", true, true, set_text<&OptionState::from>},
    {"tavrin_replyto", true, true, set_text<&OptionState::replyto>},
    {"tavrin_to", true, true, set_text<&OptionState::to>},
    {"tavrin_news", true, true, use_news},
    {"tavrin_cc", true, true, set_text<&OptionState::cc>},
    {"tavrin_bcc", true, true, set_text<&OptionState::bcc>},
    {"tavrin_host", true, true, four_hosts},
    {"tavrin_user", true, true, set_text<&OptionState::user>},
    {"tavrin_pass", true, true, set_text<&OptionState::pass>},
    {"tavrin_data", true, false, set_text<&OptionState::msg>},
    {"tavrin_data", false, true, nullptr},
    {"tavrin_mbox", false, true, set_text<&OptionState::mbox>},
    {"tavrin_move", false, true, set_text<&OptionState::move>},
    {"tavrin_copy", false, true, set_text<&OptionState::copy>},
    {"tavrin_create", false, true, set_text<&OptionState::create>},
    {"tavrin_delete", false, true, set_text<&OptionState::del>},
    {"tavrin_inreplyto", true, true, set_ids<&OptionState::in_reply_to>},
    {"tavrin_references", true, true, set_ids<&OptionState::references>},
    {"tavrin_forward", true, true, set_text<&OptionState::forward_parts>},
    {"tavrin_search", false, true, set_text<&OptionState::web_search>},
    {"tavrin_token", true, true, [](const OptionTarget&, const char* v) { take_form_token(v); }},
    {"tavrin_uid", false, true, [](const OptionTarget&, const char* v) { take_uid_field(v); }},
    {"tavrin_action", false, true, [](const OptionTarget&, const char* v) { take_action_field(v); }},
};

// The stored upload: attached, or with the inline flag its lines appended
// to the message text.
void take_uploaded_file(const OptionTarget& t, const char* path, bool inline_text)
{
    if (!inline_text || !file_exists(path)) {
        t.run.current_transport().add_attachment(path, "", 0);
        t.run.attachment_list.add(string(path));
        return;
    }
    // Lines of at most 1022 characters: a longer one is taken in pieces,
    // each a line of its own.
    LineReader reader(path, 1022);
    std::string text = "\r\n\r\n", line;
    while (reader.next(line)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        text += line;
        text += "\r\n";
    }
    t.o.msg += string(text.data(), text.size());
}

// A forward's parts, stored in the user's store when its compose page was
// shown, attached by name; a name that is not one of a stored part there
// refuses the send.
int attach_forwarded_parts(const OptionTarget& t)
{
    const std::string names = t.o.forward_parts.c_str();
    if (!t.o.forward || names.empty()) return 0;
    string dir;
    std::string why;
    if (!web_parts_folder(t.o, dir, false, why)) {
        error_stream << "The forwarded message's attachments are gone" << (why.empty() ? "" : ": ") << why.c_str()
                     << "\r\n";
        return 1;
    }
    size_t at = 0;
    while (at <= names.size()) {
        size_t end = names.find('/', at);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        string path = dir + "/" + name.c_str();
        if (!is_file_name(name.c_str()) || !t.run.current_transport().add_attachment(path.c_str(), "", 0)) {
            error_stream << "The forwarded attachment '" << name.c_str() << "' is gone\r\n";
            return 1;
        }
        t.run.attachment_list.add(path);
    }
    return 0;
}

int read_upload(const OptionTarget& t)
{
    // The session is settled before a byte of the body is stored, and a
    // file only after the form's token came.
    if (admit_web_upload(t.o)) return 1;
    // A message sent from the compose form is answered by a redirect,
    // whose status line must still join the head.
    if (!web_send_redirects(t.o)) end_web_head();
    std::string lost = parse_upload(0, stdin, call_state().base_path, form_fields(), UploadLimits(),
                                    [] { return web_form_token_arrived(form_value("tavrin_token")); });
    if (!lost.empty()) {
        // A message without the file its writer chose is not sent.
        error_stream << lost.c_str() << "\r\n";
        write_web_failures();
        t.o.noop = 1;
        return 1;
    }
    for (const FieldRow& row : field_rows)
        if (row.upload)
            if (const char* value = form_value(row.name)) row.apply(t, value);
    if (const char* path = form_value("tavrin_filename"))
        take_uploaded_file(t, path, form_value("tavrin_inline") != nullptr);
    return 0;
}

// One posted field; lines of the message text are gathered in text.
void take_posted_field(const OptionTarget& t, const std::string& field, std::string& text)
{
    char name[1024] = "";
    std::sscanf(field.c_str(), "%1023[^=]", name);
    size_t eq = field.find('=');
    const char* value = eq == std::string::npos ? "" : field.c_str() + eq + 1;
    for (const FieldRow& row : field_rows) {
        if (!row.post || nocase_compare(name, row.name) != 0) continue;
        if (row.apply) return row.apply(t, value);
        text.append(value).append("\r\n");
        return;
    }
    if (nocase_compare_n(name, "tavrin_", 7) != 0) text.append(field).append("\r\n");
}

int read_post(const OptionTarget& t)
{
    const char* length_text = get_env("CONTENT_LENGTH");
    long length = length_text ? std::strtol(length_text, nullptr, 10) : 0;
    if (length <= 0) return 0;
    // Appended once: a body of many fields costs time linear in its size.
    std::string text;
    read_url_encoded(stdin, length, [&t, &text](const std::string& field) { take_posted_field(t, field, text); });
    if (!text.empty()) t.o.msg += string(text.data(), text.size());
    return 0;
}

}  // namespace

void read_url_encoded(FILE* in, int64_t length, const std::function<void(const std::string&)>& take,
                      size_t max_field)
{
    UploadSource source(in, length);
    std::string field;
    int held = EOF - 1;  // a byte read ahead and given back
    auto next = [&] {
        int c = held != EOF - 1 ? held : source.get();
        held = EOF - 1;
        return c;
    };
    for (;;) {
        int c = next();
        if (c == EOF || c == '&') {
            if (!field.empty()) take(field);
            field.clear();
            if (c == EOF) return;
            continue;
        }
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // The three bytes count as three; a '%' without two
            // hexadecimal digits stays as it came.
            int a = next();
            int b = hex_value(a) >= 0 ? next() : EOF;
            if (hex_value(a) >= 0 && hex_value(b) >= 0) {
                c = hex_value(a) * 16 + hex_value(b);
            } else {
                if (hex_value(a) >= 0) {
                    field += '%';
                    c = a;
                    held = b;
                } else {
                    held = a;
                }
            }
        }
        field += static_cast<char>(c);
        if (field.size() > max_field) return;
    }
}

int read_web_form(const OptionTarget& target)
{
    OptionState& o = target.o;
    // The server the query names, before the body is read; then again with
    // the form's fields (tavrin_host).
    if (check_web_server(o)) return 1;
    int result = o.upload ? read_upload(target) : o.post ? read_post(target) : 0;
    if (result || check_web_server(o)) return 1;
    bool attaches = o.attachment_requests.size() > target.run.attachment_requests_applied;
    result = settle_web_session(o, attaches);
    if (result) return result;
    settle_web_change(o);
    if (attach_forwarded_parts(target)) {
        write_web_failures();
        o.noop = 1;
        return 1;
    }
    settle_web_list(o);
    return 0;
}
