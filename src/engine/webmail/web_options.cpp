// The web-mail option reader: the whole request arrives as arguments whose
// first one begins with "-cgi"; it is rewritten into "-name:value" tokens.
#include "engine/webmail/web_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/line_reader.h"
#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/request_folder.h"
#include "engine/core/run_state.h"
#include "engine/options/option_setters.h"
#include "engine/options/option_state.h"
#include "engine/webmail/content_disposition.h"
#include "engine/webmail/part_key.h"
#include "engine/webmail/web_binding.h"
#include "engine/webmail/web_change.h"
#include "engine/webmail/web_files.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_list.h"
#include "engine/webmail/web_session.h"
#include "engine/webmail/web_style.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace {

struct Token {
    const OptionTarget& target;  // what the token fills
    OptionState& o;              // its options
    const char* name;            // the token's name as it arrives
    const string& value;
    string& page_type;  // the page's content type
};

enum class Outcome { done, refused, unmatched };

struct WebRow {
    const char* name;
    bool exact;
    Outcome (*apply)(Token& t);
};

bool begins_with_nocase(const char* line, const char* key)
{
    return nocase_compare_n(line, key, std::strlen(key)) == 0;
}

// The value read again as one word ("%255s").
string word(const string& value)
{
    char w[256] = "";
    std::sscanf(value.c_str(), "%255s", w);
    return string(w);
}

// The "-cc" rule: a quoted value up to its closing quote, else the value up
// to a blank or a double quote.
string leading_value(const string& value)
{
    const char* v = value.c_str();
    const char* end;
    if (*v == '"') {
        ++v;
        end = std::strchr(v, '"');
        if (!end) end = v + std::strlen(v);
    } else {
        end = v + std::strcspn(v, " \"");
    }
    return string(v, static_cast<size_t>(end - v));
}

template <string OptionState::*Field>
Outcome append_list(Token& t)
{
    string& list = t.o.*Field;
    if (!list.empty()) list += ',';
    list += leading_value(t.value);
    list = url_decode(list.c_str());
    return Outcome::done;
}

template <string OptionState::*Field>
Outcome replace_field(Token& t)
{
    t.o.*Field = url_decode(leading_value(t.value).c_str());
    return Outcome::done;
}

template <string OptionState::*Field>
Outcome decoded_word(Token& t)
{
    t.o.*Field = url_decode(word(t.value).c_str());
    return Outcome::done;
}

// True when a component of the name is one of the folders the web mail
// keeps for its users: the stored attachments ("tavrin.tmp") and the
// uploads of requests in progress ("tavrin.upload.").
bool names_web_folder(const char* name)
{
    for (const char* part = name; *part;) {
        if (std::strncmp(part, "tavrin.tmp", 10) == 0 || std::strncmp(part, "tavrin.upload.", 14) == 0) return true;
        size_t length = std::strcspn(part, "/\\");
        part += length;
        if (*part) ++part;
    }
    return false;
}

// True when a folder or file on the way from base to name is a symbolic
// link (one may lead into the web mail's own folders).
bool goes_through_link(const string& base, const char* name)
{
    std::string so_far(base.c_str(), base.length());
    for (const char* part = name; *part;) {
        size_t length = std::strcspn(part, "/\\");
        if (length > 0) {
            so_far += '/';
            so_far.append(part, length);
            if (is_symbolic_link(so_far.c_str())) return true;
        }
        part += length;
        if (*part) ++part;
    }
    return false;
}

// A path below the base path; a name with ".." in it refuses the request,
// and so does a name inside the web mail's own folders or one that goes
// through a symbolic link (no request may send itself another user's
// attachments or uploads).
bool safe_path(const string& name, string& path)
{
    const string& base = call_state().base_path;
    if (std::strstr(name.c_str(), "..") || names_web_folder(name.c_str()) ||
        goes_through_link(base, name.c_str())) {
        error_stream << "Attempted path indirection\r\n";
        return false;
    }
    path = join_path(base, name);
    return true;
}

template <string OptionState::*Field>
Outcome list_file(Token& t)
{
    string path;
    if (!safe_path(word(t.value), path)) return Outcome::refused;
    t.o.*Field = path;
    return Outcome::done;
}

template <int OptionState::*Field>
Outcome word_number(Token& t)
{
    t.o.*Field = static_cast<int>(std::strtol(word(t.value).c_str(), nullptr, 10));
    return Outcome::done;
}

template <int OptionState::*Field, int Value>
Outcome set_flag(Token& t)
{
    t.o.*Field = Value;
    return Outcome::done;
}

// The flags that mean here what they mean on the command line.
Outcome as_command_line(Token& t)
{
    for (size_t r = 0; r < option_row_count; ++r) {
        if (std::strcmp(option_rows[r].name, t.name) == 0) {
            option_rows[r].apply(make_option_arg(t.target, t.value, ""));
            return Outcome::done;
        }
    }
    return Outcome::unmatched;
}

Outcome to_list(Token& t)
{
    string& to = t.o.to;
    if (!to.empty()) to += ',';
    to += t.value.replace_all("\"", "");
    to = url_decode(to.c_str());
    return Outcome::done;
}

Outcome host(Token& t)
{
    string h = url_decode(word(t.value).c_str());
    t.o.imap_host = t.o.pop3_host = t.o.smtp_host = t.o.nntp_host = h;
    return Outcome::done;
}

// One of the list's sort choices, else the server's sort criteria as
// given.
Outcome sort_order(Token& t)
{
    string value = url_decode(word(t.value).c_str());
    if (list_sort_criteria(value.c_str())) t.o.web_sort = value;
    else t.o.sort = value;
    return Outcome::done;
}

// "-uid:": the message with this UID in the mailbox (a page that names a
// message by it opens no other when the mailbox changes).
Outcome message_uid(Token& t)
{
    unsigned long uid = std::strtoul(word(t.value).c_str(), nullptr, 10);
    t.o.web_uid = uid <= UINT32_MAX ? static_cast<uint32_t>(uid) : 0;
    return Outcome::done;
}

Outcome message_number(Token& t)
{
    t.o.msg_number = t.o.first = static_cast<int32_t>(std::strtol(word(t.value).c_str(), nullptr, 10));
    return Outcome::done;
}

// A value that goes into a header line: a control character (a line end
// that would start a header line of its own) or a double quote in it
// refuses the request.
bool fits_header(const string& value)
{
    for (const char* p = value.c_str(); *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f || *p == '"') {
            error_stream << "Invalid header value\r\n";
            return false;
        }
    return true;
}

Outcome page_type(Token& t)
{
    string type = url_decode(word(t.value).c_str());
    if (!fits_header(type)) return Outcome::refused;
    // A download's type and disposition are its name's: a stored part is
    // never made a page of the web mail's own origin.
    if (t.o.get) return Outcome::done;
    t.page_type = type;
    return Outcome::done;
}

Outcome file(Token& t)
{
    string path;
    if (!safe_path(url_decode(word(t.value).c_str()), path)) return Outcome::refused;
    t.o.file = path;
    return Outcome::done;
}

// "-a" and "-url" are only recorded: the run attaches the file and fetches
// the document once the request's login is settled (engine_main).
Outcome attach(Token& t)
{
    string path;
    if (!safe_path(url_decode(word(t.value).c_str()), path)) return Outcome::refused;
    record_attachment(t.o, AttachmentKind::file, path, t.target.run.transport_kind);
    return Outcome::done;
}

Outcome url(Token& t)
{
    string value = unquote(url_decode(word(t.value).c_str()), '"');
    record_document(t.o, value, UrlSource::web_form, t.target.run.transport_kind, t.target.process.timeout);
    return Outcome::done;
}

Outcome quoted_printable_level(Token& t)
{
    long level = std::strtol(t.value.c_str(), nullptr, 10);
    t.o.qp = static_cast<int>(level);
    if (level != 0) t.o.eight_bit = 0;
    return Outcome::done;
}

Outcome buffer_size(Token& t)
{
    long size = std::strtol(t.value.c_str(), nullptr, 10);
    t.o.bufsiz = size < 1 ? 1024 : static_cast<int>(size);
    return Outcome::done;
}

Outcome news(Token& t)
{
    select_transport(t.target.run, TransportKind::news);
    t.o.news = 1;
    return Outcome::done;
}

Outcome imap(Token& t)
{
    select_reader(t.target.run, ReaderKind::imap);
    t.o.imap = 1;
    return Outcome::done;
}

// A configuration key that one of the web-mail readers takes.
struct KeyRow {
    const char* key;
    bool long_value;  // read up to 16383 characters instead of 1023
    void (*apply)(OptionState& o, const char* value);
};

// Applies, for every line of the configuration file, the first row whose key
// the line begins with (compared without case).
void read_keys(OptionState& o, const KeyRow* rows, size_t count, size_t max_line)
{
    LineReader reader(call_state().config_file.c_str(), max_line);
    std::string line, value(16384, '\0');
    while (reader.next(line)) {
        for (size_t i = 0; i < count; ++i) {
            if (!begins_with_nocase(line.c_str(), rows[i].key)) continue;
            value[0] = 0;
            std::sscanf(line.c_str(), rows[i].long_value ? "%*s %16383[^\r\n]" : "%*s %1023[^\r\n]", &value[0]);
            rows[i].apply(o, value.c_str());
            break;
        }
    }
}

// Body attribute texts: " name=\"value\"".
string attribute(const char* name, const char* value) { return string(" ") + name + "=\"" + value + "\""; }

const KeyRow page_keys[] = {
    {"FONT", false, [](OptionState& o, const char* v) { o.font = unquote(v, '"'); }},
    {"TITLE", false, [](OptionState& o, const char* v) {
         o.title = unquote(v, '"');
         o.page_header = string("<h2><center>") + o.title + "</center></h2>";
     }},
    {"HEADER", true, [](OptionState& o, const char* v) { o.page_header = unquote(v, '"', true); }},
    {"TRAILER", true, [](OptionState& o, const char* v) { o.trailer = unquote(v, '"'); }},
    {"BACKGROUND", false, [](OptionState& o, const char* v) { o.background = attribute("background", v); }},
    {"TEXT", false, [](OptionState& o, const char* v) { o.text_color = attribute("text", v); }},
    {"BGCOLOR", false, [](OptionState& o, const char* v) { o.bgcolor = attribute("bgcolor", v); }},
};

const KeyRow web_keys[] = {
    {"TAVRIN_PATH", false, [](OptionState&, const char* v) { call_state().base_path = v; }},
    {"MIME", false, [](OptionState& o, const char* v) { o.mime = unquote(v, '"'); }},
    {"CHARSET", false,
     [](OptionState& o, const char* v) {
         o.charset = unquote(v, '"');
         o.charset_given = 1;
     }},
    {"EXTRACT", false, [](OptionState& o, const char* v) {
         o.extract_path = unquote(v, '"');
         o.extract = 1;
     }},
};

// Page texts from the configuration file ("-title", "-config").
Outcome page_settings(Token& t)
{
    if (!file_exists(call_state().config_file.c_str())) return Outcome::unmatched;
    read_keys(t.o, page_keys, sizeof page_keys / sizeof page_keys[0], 16382);
    t.target.process.use_config = 1;
    return Outcome::done;
}

Outcome remove_messages(Token& t)
{
    t.o.rm = t.o.brief = t.o.quiet = 1;
    t.o.unrm = 0;
    return Outcome::done;
}

Outcome undelete(Token& t)
{
    t.o.rm = t.o.unrm = 1;
    return Outcome::done;
}

Outcome post(Token& t)
{
    t.o.post = 1;
    t.o.file.clear();
    return Outcome::done;
}

// The longest name a stored part has (a file name's limit).
constexpr size_t max_stored_name = max_part_file_name;

struct DownloadType {
    const char* ending;
    const char* type;
};

const DownloadType download_types[] = {
    {".htm", "text/html"},   {".txt", "text/plain"}, {".gif", "image/gif"},
    {".jpg", "image/jpeg"},  {".jp2", "image/jp2"},  {".png", "image/png"},
    {".zip", "application/x-zip-compressed"},
};

Outcome download(Token& t)
{
    // The name is a file of the user's folder, never one below or above
    // it: no separator, and not "." or "..". Two dots inside a name are
    // only part of it (a stored part may be called "a_.._b").
    string requested = url_decode(t.value.c_str());
    // One file a request: a second would follow the first one's head lines.
    if (t.o.get) {
        error_stream << "One file a request\r\n";
        return Outcome::refused;
    }
    if (!is_file_name(requested.c_str()) || requested.length() > max_stored_name) {
        error_stream << "Attempted path indirection\r\n";
        return Outcome::refused;
    }
    if (!fits_header(requested)) return Outcome::refused;
    t.o.get = 1;
    t.o.file = requested;
    const char* name = t.o.file.c_str();
    const char* dot = std::strrchr(name, '.');
    const char* type = "application/octet-stream";
    for (const DownloadType& d : download_types)
        if (dot && std::strncmp(dot, d.ending, 4) == 0) type = d.type;
    t.page_type = type;
    // A stored HTML part is the sender's markup: it is saved, never shown
    // from the web mail's own origin, where it could refresh to elsewhere
    // or pose as the web mail's pages.
    bool attachment = std::strcmp(type, "application/octet-stream") == 0 || std::strcmp(type, "text/html") == 0;
    // A stored part is saved under its own name, not its key's.
    std::string own;
    if (!part_name_of(name, own)) own = name;
    report_stream << "Content-Disposition: " << content_disposition(attachment, own).c_str() << "\r\n"
                  << "Pragma: no-cache\r\n"
                  << "Content-Location: /" << ascii_url_path(name).c_str() << "\r\n";
    t.page_type += string("; name=\"") + ascii_file_name(own).c_str() + "\"";
    return Outcome::done;
}

// In the order tried: a name that begins with another entry's name comes
// before that entry.
const WebRow web_rows[] = {
    {"-tolist", false, list_file<&OptionState::tolist>},
    {"-cclist", false, list_file<&OptionState::cclist>},
    {"-bcclist", false, list_file<&OptionState::bcclist>},
    {"-to", false, to_list},
    {"-cc", false, append_list<&OptionState::cc>},
    {"-bcc", false, append_list<&OptionState::bcc>},
    {"-host", false, host},
    {"-sort", false, sort_order},
    {"-search", false, decoded_word<&OptionState::search>},
    {"-user", false, decoded_word<&OptionState::user>},
    {"-pass", false, decoded_word<&OptionState::pass>},
    {"-page", false, word_number<&OptionState::web_page>},
    {"-masq", false, decoded_word<&OptionState::masq>},
    {"-mbox", false, decoded_word<&OptionState::mbox>},
    {"-redirect", false, decoded_word<&OptionState::redirect>},
    {"-from", false, replace_field<&OptionState::from>},
    {"-s", false, replace_field<&OptionState::subject>},
    {"-msg", false, message_number},
    {"-mime", false, page_type},
    {"-file", false, file},
    {"-auth", true, set_flag<&OptionState::auth, 1>},
    {"-alt", true, as_command_line},
    {"-a", false, attach},
    {"-url", false, url},
    {"-uid", false, message_uid},
    {"-use_mime", false, word_number<&OptionState::use_mime>},
    {"-qp", false, quoted_printable_level},
    {"-map_8bit", false, quoted_printable_level},
    {"-bufsiz", false, buffer_size},
    {"-uue", true, set_flag<&OptionState::uue, 1>},
    {"-news", true, news},
    {"-imap", true, imap},
    {"-noarchive", true, set_flag<&OptionState::noarchive, 1>},
    {"-upload", true, set_flag<&OptionState::upload, 1>},
    {"-title", true, page_settings},
    {"-config", true, page_settings},
    {"-reply", true, set_flag<&OptionState::reply, 1>},
    {"-forward", true, set_flag<&OptionState::forward, 1>},
    {"-html", true, as_command_line},
    {"-tlsverify", true, as_command_line},
    {"-binary", true, as_command_line},
    {"-text", true, as_command_line},
    {"-quiet", true, as_command_line},
    {"-verify", true, as_command_line},
    {"-br", true, as_command_line},
    {"-unique", true, as_command_line},
    {"-extract", true, as_command_line},
    {"-purge", true, as_command_line},
    {"-pu", true, as_command_line},
    {"-import", true, as_command_line},
    {"-rm", true, remove_messages},
    {"-unrm", true, undelete},
    {"-logout", true, set_flag<&OptionState::logout, 1>},
    {"-t", true, set_flag<&OptionState::relay, 1>},
    {"-post", true, post},
    {"-get", false, download},
};

// The arguments joined with "+", entities undone, separators made blanks
// and "=" made ':'.
std::string query_text(int argc, const char* const* argv)
{
    string query(argv[1]);
    for (int i = 2; i < argc; ++i) query = query + "+" + (argv[i] ? argv[i] : "");
    query = query.replace_all("&amp;", "&").replace_all("&lt;", "<").replace_all("&gt;", ">");
    std::string q(query.c_str(), query.length());
    for (char& c : q) {
        if (c == '&' || c == '?') c = ' ';
        else if (c == '=') c = ':';
    }
    return q;
}

// A download's value is a stored name (up to 255 bytes), which its link
// spells in up to three characters a byte: it is read to its end (within
// that bound), not cut at 255 characters as the other tokens' values are.
string token_value(const std::string& query, size_t pos, const char* name, const char* value)
{
    if (std::strncmp(name, "-get", 4) != 0) return string(value);
    size_t from = pos + std::strlen(name) + 1;
    if (from >= query.size()) return string(value);
    size_t end = std::min(query.find_first_of("\\ ", from), query.size());
    return string(query.substr(from, std::min(end - from, 3 * max_stored_name)).c_str());
}

Outcome apply_token(const OptionTarget& target, const char* name, const string& value, string& type)
{
    Token token{target, target.o, name, value, type};
    for (const WebRow& row : web_rows) {
        bool match = row.exact ? std::strcmp(name, row.name) == 0
                               : std::strncmp(name, row.name, std::strlen(row.name)) == 0;
        if (!match) continue;
        Outcome outcome = row.apply(token);
        if (outcome != Outcome::unmatched) return outcome;
    }
    return Outcome::unmatched;
}

// The head's own lines: the content type and what keeps a shown message
// from running anything.
void write_head_lines(const OptionState& o, const string& type)
{
    report_stream << "Content-Type: " << type;
    if (type == "text/html") report_stream << "; charset=" << o.charset;
    report_stream << "\r\n";
    if (!o.html && !o.get) report_stream << "Pragma: no-cache\r\n";  // a download has its own
    // No page or download is kept: after logging out, Back shows no mail.
    report_stream << "Cache-Control: no-store\r\n";
    // A shown message (an HTML body, a document opened inline) must never
    // run script or plug-ins in the pages' origin, load anything from
    // elsewhere (a remote image tells its sender the message was read) or
    // send a form elsewhere; no link tells another server the page's URL.
    report_stream << "Content-Security-Policy: " << content_security_policy().c_str() << "\r\n"
                  << "Referrer-Policy: no-referrer\r\n"
                  << "X-Content-Type-Options: nosniff\r\n";
    call_state().web_page_html = type == "text/html";
}

}  // namespace

int read_web_options(const OptionTarget& target, int argc, const char* const* argv)
{
    OptionState& o = target.o;
    if (argc < 2 || !argv[1] || std::strncmp(argv[1], "-cgi", 4) != 0) return 1;
    string type("text/html");
    o.redirect.clear();
    o.web_mode = 1;
    reset_web_session();
    // The head stays open until the page's first byte (web_head.h).
    open_web_head();
    // The pages declare their character set, the browser sends the forms
    // back in it and mail sent from them carries it: UTF-8, unless the
    // configuration's CHARSET (read next) names another.
    if (o.charset == "iso-8859-1") o.charset = "utf-8";
    // The web mail keeps its users' files out of a folder every local user
    // may write in: without TAVRIN_PATH its base is a folder of its own
    // (the configuration's TAVRIN_PATH, read next, still names another).
    if (!get_env("TAVRIN_PATH") && call_state().base_path == default_base_path)
        call_state().base_path = web_default_base_path();
    remember_configured_server(o);
    if (file_exists(call_state().config_file.c_str()))
        read_keys(o, web_keys, sizeof web_keys / sizeof web_keys[0], 1022);
    call_state().saved_web_base = call_state().base_path + string(path_separator);

    std::string query = query_text(argc, argv);
    // The web mail's own address names nothing: the mailbox list, over
    // IMAP unless the configuration names the protocol (the login page
    // without a session).
    if (query.find_first_not_of(": ", 4) == std::string::npos) {
        query = std::string("-cgi -html -br") + (o.config_protocol ? "" : " -imap");
        mark_front_door();
    }
    remember_list_tokens(query);
    char name[256], value[256];
    // Tokens start at the fifth character. A token is a '-' that follows a
    // separator (a blank from '&' or '?', or the '+' between arguments), so
    // a '-' inside a value ("mary-ann") starts none.
    // The first token may follow "-cgi:" directly ("-cgi:-host:...").
    for (size_t pos = 4; (pos = query.find('-', pos)) != std::string::npos; ++pos) {
        if (pos > 5 && query[pos - 1] != ' ' && query[pos - 1] != '+') continue;
        name[0] = value[0] = 0;
        std::sscanf(query.c_str() + pos, "%255[^:\\ ]%*c%255[^\\ ]", name, value);
        Outcome outcome = apply_token(target, name, token_value(query, pos, name, value), type);
        if (outcome == Outcome::refused) {
            // The refusal is still an answer: a head of its own, and the
            // reason on the page.
            report_stream << "Status: 400 BAD REQUEST\r\n";
            write_head_lines(o, string("text/html"));
            return 0;
        }
        // Said after the head: a line of the page, not a header line (and
        // the page is HTML: the name is the request's, so it is escaped).
        if (outcome == Outcome::unmatched)
            note_after_web_head(html_escape((string("NOT MATCHED: ") + name).c_str()) + "\r\n");
    }
    write_head_lines(o, type);
    // A download's bytes follow the head alone.
    if (o.get) call_state().web_head_notes.clear();
    return 1;
}

size_t web_token_count() { return sizeof web_rows / sizeof web_rows[0]; }

const char* web_token_name(size_t i) { return i < web_token_count() ? web_rows[i].name : nullptr; }
