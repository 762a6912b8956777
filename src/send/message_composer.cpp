// The composer's settings and attachment lists, the recipient lines and the
// header block; the MIME body is in mime_writer.cpp.
#include "send/message_composer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/charset_convert.h"
#include "base/domain_names.h"
#include "base/heap_text.h"
#include "base/nocase.h"
#include "platform/locale_charset.h"
#include "platform/paths.h"
#include "platform/time_zone.h"
#include "send/header_folding.h"
#include "send/header_text.h"
#include "send/message_id.h"

namespace {

// Deletes from disk each path held in the list; the paths are the text copies that add_attachment
// stored as untyped list items.
void remove_listed_files(ListOf& list)
{
    ListOfIterator it(list);
    void* path;
    for (int more = it.first(path); more; more = it.next(path)) remove_file(static_cast<char*>(path));
}

// A null text becomes the empty string, so a std::string is never built from a null pointer.
const char* or_empty(const char* text) { return text ? text : ""; }

}  // namespace

// Frees the listed texts but passes 0, so the attached files themselves stay on disk.
MessageComposer::~MessageComposer() { clear_attachments(0); }

void MessageComposer::set_content_type(const string& type)
{
    // An empty type keeps the current value ("text/plain" by default) rather than clearing it.
    if (!type.empty()) content_type = without_line_ends(type.c_str()).c_str();
}

void MessageComposer::set_charset(const string& name)
{
    if (!name.empty()) charset = without_line_ends(name.c_str()).c_str();
}

void MessageComposer::set_organization(const string& text)
{
    if (!text.empty()) organization = text;
}

void MessageComposer::set_sensitivity(const string& text)
{
    if (!text.empty()) sensitivity = text;
}

bool MessageComposer::add_attachment(const char* path, const char* location, int related)
{
    // Refuses a null path, a path that does not exist and a folder; nothing is added then.
    if (!path || !file_exists(path) || is_folder(path)) return false;
    ListOf& files = related ? related_files : attachment_files;
    ListOf& locations = related ? related_locations : attachment_locations;
    // File and location are added in step, so the nth location always belongs to the nth file of
    // the same pair of lists.
    files.add(copy_text(to_platform_separators(string(path)).c_str()));
    locations.add(copy_text(location));
    return true;
}

void MessageComposer::clear_attachments(int delete_files)
{
    // Files are removed before free_texts, because removing them needs the path texts that
    // free_texts releases.
    if (delete_files) {
        remove_listed_files(attachment_files);
        remove_listed_files(related_files);
    }
    free_texts(attachment_files);
    free_texts(attachment_locations);
    free_texts(related_files);
    free_texts(related_locations);
}

void MessageComposer::begin_message(bool same_id)
{
    // A date_text set by the caller is used as it is; otherwise the date is taken now, so two
    // writes after one begin_message carry the same Date.
    date_ = date_text.empty() ? message_date(date_style, time_zone_bias()) : date_text;
    boundary_mixed_ = make_boundary();
    boundary_alt_ = make_boundary();
    boundary_related_ = make_boundary();
    // The stamp is kept only when same_id is asked and one already exists; a first call with
    // same_id still gets a fresh stamp.
    if (!same_id || id_stamp_.empty()) id_stamp_ = message_id_stamp(time(nullptr));
    measured_ = 0;  // a measure holds for the message it was taken of
    signatures_.clear();  // a signature holds for the message it was made of
}

void MessageComposer::choose_charset(const Envelope& e, const char* body_text, size_t length)
{
    // Starts from the configured charset; it stays the label unless some text holds non-ASCII
    // bytes and no charset was given.
    texts_charset_ = charset.c_str();
    if (charset_given) return;
    bool eight_bit_text = false, all_utf8 = true;
    // Marks that 8-bit text was seen and whether every such text so far is valid UTF-8; ASCII-only
    // or null texts change nothing.
    auto look = [&](const char* text, size_t n) {
        if (!text || !has_non_ascii(std::string(text, n))) return;
        eight_bit_text = true;
        all_utf8 = all_utf8 && is_utf8(text, n);
    };
    // A raw message's body is its own, so only the header texts decide its charset.
    if (!raw) look(body_text, length);
    const string* texts[] = {&e.from,      &e.reply_to,   &e.to,          &e.cc,    &e.subject,
                             &e.errors_to, &organization, &sensitivity, &alt_text};
    for (const string* s : texts) look(s->c_str(), s->length());
    for (const List<string>* list : {&e.to_list, &e.cc_list}) {
        // The const_cast is only there because ListIterator takes a non-const list; the entries
        // are only read.
        ListIterator<string> it(const_cast<List<string>&>(*list));
        string entry;
        for (int more = it.first(entry); more; more = it.next(entry)) look(entry.c_str(), entry.length());
    }
    // All texts ASCII: texts_charset_ keeps the configured charset, e.g. "us-ascii".
    if (!eight_bit_text) return;
    std::string locale = locale_charset_override.empty() ? locale_charset() : locale_charset_override.c_str();
    texts_charset_ = charset_for_8bit(locale, all_utf8, charset.c_str());
}

std::string MessageComposer::label_for(const std::string& text) const
{
    // Pure ASCII is always labelled "us-ascii", whatever charset the message uses.
    if (!has_non_ascii(text)) return "us-ascii";
    std::string locale = locale_charset_override.empty() ? locale_charset() : locale_charset_override.c_str();
    return charset_for_8bit(locale, is_utf8(text.data(), text.size()), "iso-8859-1");
}

std::string MessageComposer::file_charset(bool utf8) const
{
    if (utf8) return "utf-8";
    std::string chosen = without_line_ends(charset.c_str());
    // A given charset that claims ASCII or UTF-8 (case ignored) cannot label 8-bit bytes that are
    // not UTF-8, so such a name falls through to the locale.
    bool says_ascii_or_utf8 = nocase_compare(chosen.c_str(), "us-ascii") == 0 ||
                              nocase_compare(chosen.c_str(), "utf-8") == 0 || nocase_compare(chosen.c_str(), "utf8") == 0;
    if (charset_given && !chosen.empty() && !says_ascii_or_utf8) return chosen;
    std::string locale = locale_charset_override.empty() ? locale_charset() : locale_charset_override.c_str();
    return charset_for_8bit(locale, false, "iso-8859-1");
}

int MessageComposer::line(const char* pattern, ...)
{
    char small[512];
    va_list args;
    va_start(args, pattern);
    // First pass into a 512-byte stack buffer; vsnprintf returns the full length wanted even when
    // it was cut.
    int n = std::vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    if (n < 0) return -1;
    std::string text;
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        va_start(args, pattern);
        std::vsnprintf(&text[0], text.size(), pattern, args);
        va_end(args);
        text.resize(static_cast<size_t>(n));
    }
    if (trace_level && echo_stream) echo_stream->write(text.data(), text.size());
    out_->write(text);
    count_written(text.size());
    // 1, or -1 once the sink reports a failed write; the bytes are counted either way.
    return result();
}

int MessageComposer::header_line(const std::string& text_in)
{
    std::string text = without_line_ends(text_in), folded;
    // A line that cannot be folded is not written at all; error_ names it by its field name, at
    // most 64 bytes (no colon, or a colon past byte 64: its first 64 bytes).
    if (!fold_header_line(text, folded)) {
        size_t colon = text.find(':');
        error_ = "header line cannot be folded to " + std::to_string(max_header_line) + " bytes: " +
                 text.substr(0, colon == std::string::npos || colon > 64 ? 64 : colon);
        return -1;
    }
    if (trace_level && echo_stream) echo_stream->write(folded.data(), folded.size());
    out_->write(folded);
    count_written(folded.size());
    return result();
}

int MessageComposer::header(const char* name, const char* value, bool address_mode)
{
    return header_line(std::string(name) + ": " + header_value(value, address_mode).c_str());
}

string MessageComposer::header_value(const char* value, bool address_mode) const
{
    HeaderStyle style;
    // Encoding uses texts_charset_, so choose_charset must run before any header is written;
    // write_message and check_headers both call it first.
    style.charset = texts_charset_.c_str();
    style.encode = encode_headers != 0;
    style.utf8 = utf8_headers != 0;
    std::string text = or_empty(value);
    return (address_mode ? header_address(style, text) : header_text(style, text)).c_str();
}

void MessageComposer::count_written(uint64_t n)
{
    // Every byte is counted, even while measuring, since measure reads progress_count as the
    // message's size.
    progress_count += n;
    // Only a measured message knows its whole: the share written of it.
    if (measuring_ || total_size == 0 || !listener) return;
    // done is capped at the whole, so a write longer than its measure reports 100, never more;
    // e.g. 500 of 2000 bytes gives 25%.
    uint64_t done = progress_count < total_size ? progress_count : total_size;
    listener->progress_bytes(done, total_size);
    int percent = static_cast<int>(done * 100 / total_size);
    // The listener hears a percentage only when it changes.
    if (percent != last_percent_) {
        last_percent_ = percent;
        listener->progress(percent);
    }
}

int MessageComposer::measure(const Envelope& e, bool lists, const char* body_text, size_t length, ByteSink& out,
                             bool sink_stuffs)
{
    measuring_ = true;
    int r = write_quietly(e, lists, body_text, length, out, sink_stuffs);
    measuring_ = false;
    // Only a successful measure is kept; the next write_message takes it as total_size and resets
    // it to 0.
    measured_ = r > 0 ? progress_count : 0;
    return r;
}

int MessageComposer::write_quietly(const Envelope& e, bool lists, const char* body_text, size_t length, ByteSink& out,
                                   bool sink_stuffs)
{
    // Echo, warnings and listener are saved and put back, so the quiet pass leaves the settings as
    // the caller had them.
    int saved_trace = trace_level;
    TextStream* saved_warnings = warnings;
    ProgressListener* saved_listener = listener;
    trace_level = 0;
    warnings = nullptr;  // said once, when the message is written
    listener = nullptr;
    int r = write_message(e, lists, body_text, length, out, sink_stuffs);
    trace_level = saved_trace;
    warnings = saved_warnings;
    listener = saved_listener;
    return r;
}

int MessageComposer::write_recipient_lines(const char* to, const char* cc)
{
    std::string groups;  // the news form: every entry on one line
    struct Field {
        const char* text;
        const char* first;
        bool hidden;
    } fields[] = {{to, "To", hide && std::strchr(to, ',')}, {cc, "Cc", false}};
    for (const Field& f : fields) {
        bool first = true;
        const char* p = f.text;
        while (p && *p) {
            // The entry runs to the next comma outside a leading quoted part.
            const char* scan = p;
            while (*scan == ' ') ++scan;
            // A comma inside a leading quoted name does not end the entry: for "Doe, J" <j@x>, k@y
            // the search for a comma starts after the closing quote, giving two entries.
            if (*scan == '"') {
                const char* close_quote = std::strchr(scan + 1, '"');
                scan = close_quote ? close_quote + 1 : scan + std::strlen(scan);
            }
            const char* comma = std::strchr(scan, ',');
            const char* end = comma ? comma : p + std::strlen(p);
            std::string entry(p, static_cast<size_t>(end - p));
            p = comma ? comma + 1 : end;
            // Entries beginning with a backslash are dropped; leading blanks and '!' are cut from
            // the rest.
            if (entry.empty() || entry[0] == '\\') continue;
            size_t skip = entry.find_first_not_of(" !");
            entry = skip == std::string::npos ? "" : entry.substr(skip);
            if (news) {
                if (!groups.empty()) groups += ",";
                groups += entry;
                continue;
            }
            if (f.hidden) continue;
            // The first entry of a field starts "To:" or "Cc:"; later ones are tab-indented
            // continuation lines, and each but the last ends with a comma.
            const char* more = (comma && *p) ? "," : "";
            std::string value = header_value(entry.c_str(), true).c_str();
            int r = header_line(first ? std::string(f.first) + ": " + value + more : "\t" + value + more);
            if (r <= 0) return r;
            first = false;
        }
    }
    // In news mode To and Cc entries become one comma-joined Newsgroups line and no To or Cc line
    // is written.
    if (news && !groups.empty()) return header_line("Newsgroups: " + groups);
    return 1;
}

int MessageComposer::write_recipient_lists(const Envelope& e)
{
    std::string groups;
    struct Field {
        const List<string>* list;
        const char* name;
    } fields[] = {{&e.to_list, "To"}, {&e.cc_list, "Cc"}};
    for (const Field& f : fields) {
        ListIterator<string> it(const_cast<List<string>&>(*f.list));
        string entry;
        for (int more = it.first(entry); more; more = it.next(entry)) {
            if (news) {
                groups += (groups.empty() ? "" : ",") + std::string(entry.c_str());
                continue;
            }
            // The list form gives each address its own header line, e.g. two To entries give two
            // "To:" lines.
            int r = header(f.name, entry.c_str(), true);
            if (r <= 0) return r;
        }
    }
    if (news && !groups.empty()) return header_line("Newsgroups: " + groups);
    return 1;
}

int MessageComposer::write_message(const Envelope& e, bool lists, const char* body_bytes_in, size_t length,
                                   ByteSink& out, bool sink_stuffs)
{
    out_ = &out;
    sink_stuffs_ = sink_stuffs;
    error_.clear();
    message_id_.clear();
    // Per-message counters and error are reset here, so the values read after a write describe
    // that write only.
    body_bytes = progress_count = 0;
    // The whole is known when the message was measured just before.
    total_size = measuring_ ? 0 : measured_;
    measured_ = 0;
    last_percent_ = -1;
    multipart_ = false;
    // A first message that nobody began gets its date, boundaries and id here.
    if (date_.empty()) begin_message();
    choose_charset(e, body_bytes_in, length);
    if (listener && !measuring_) listener->progress(0);
    // Set after progress(0) was told, so count_written does not tell 0 a second time.
    last_percent_ = 0;
    // Eight-bit output turns quoted-printable off in the settings, and it stays off for later
    // messages.
    if (eight_bit) qp = 0;
    // Signatures, header block, body in that order; each step runs only while the ones before it
    // returned 1.
    int r = write_signatures();
    if (r > 0) r = write_header_block(e, lists);
    if (r > 0) r = write_body(body_bytes_in, length, e.content_base.c_str());
    if (listener && !measuring_) {
        // 100 is told only after a full write, but progress_done is told in every case.
        if (r > 0) listener->progress(100);
        listener->progress_done();
    }
    return r;
}

int MessageComposer::check_headers(const Envelope& e, bool lists)
{
    // The header block is written into a sink that only counts, with echo off, so the check sends
    // nothing; out_ and the trace level are restored before returning.
    CountingSink nowhere;
    ByteSink* saved_out = out_;
    int saved_trace = trace_level;
    out_ = &nowhere;
    trace_level = 0;
    error_.clear();
    if (date_.empty()) begin_message();
    // No body is passed, so only the header texts choose the charset here.
    choose_charset(e, nullptr, 0);
    int r = write_header_block(e, lists);
    // The one content header that carries a value of the caller's.
    if (r > 0 && !raw && mime && !uue && html && !e.content_base.empty())
        r = header_line(std::string("Content-Base: ") + e.content_base.c_str());
    out_ = saved_out;
    trace_level = saved_trace;
    return r;
}

int MessageComposer::write_header_block(const Envelope& e, bool lists)
{
    // Bulk precedence needs blind copies in the form used: a non-empty bcc_list for lists, a
    // non-empty bcc text otherwise.
    bool bulk = bulk_precedence && (lists ? e.bcc_list.count() > 0 : !e.bcc.empty());
    int r;
    if (bulk && (r = line("Precedence: bulk\r\n")) <= 0) return r;
    if (!raw) {
        r = lists ? write_recipient_lists(e) : write_recipient_lines(e.to.c_str(), e.cc.c_str());
        if (r <= 0) return r;
    }
    return write_headers(e);
}

// The "-hdr:" text (or the added lines) as it is, one or more header lines,
// but each ended with CR LF and no empty line among them: an empty line
// would end the header.
int MessageComposer::write_header_text(const string& header_text)
{
    // Splits at every CR and at every LF and keeps only non-empty pieces: "A: 1\r\n\r\nB: 2"
    // becomes "A: 1\r\nB: 2\r\n", and the last line gets its CR LF.
    std::string text(header_text.c_str(), header_text.length()), lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines += text.substr(at, end - at) + "\r\n";
        at = end + 1;
    }
    // A text of line ends alone writes nothing and counts as success.
    if (lines.empty()) return 1;
    if (trace_level && echo_stream) echo_stream->write(lines.data(), lines.size());
    out_->write(lines);
    count_written(lines.size());
    return result();
}

int MessageComposer::write_headers(const Envelope& e)
{
    // A raw message keeps its own header lines; none are added here.
    if (raw) return 1;
    struct Line {
        const char* name;
        const char* value;
        bool address_mode;
    };
    const char* from = e.from.c_str();
    const char* reply_to = e.reply_to.c_str();
    // Read receipts go to Reply-To when set, else to From.
    const char* receipt_to = *reply_to ? reply_to : from;
    static const char* const priority_names[] = {"", "High", "Low", "Normal"};
    static const int priority_numbers[] = {0, 2, 4, 3};
    // Priorities 1 to 3 pick the names and numbers below; any other value writes neither
    // X-Priority nor Importance, e.g. 2 gives "X-Priority: 4 (Low)" and "Importance: Low".
    int p = priority >= 1 && priority <= 3 ? priority : 0;

    // Lines whose value is empty are skipped; the Reply-To text is also written as Originator and
    // Sender.
    const Line before_mime[] = {
        {"From", from, true},
        {"Reply-To", reply_to, true},
        {"Originator", reply_to, true},
        {"Sender", reply_to, true},
        {"Errors-To", e.errors_to.c_str(), true},
        {"Subject", e.subject.c_str(), false},
        {"Organization", organization.c_str(), false},
        {"Sensitivity", sensitivity.c_str(), false},
    };
    int r;
    for (const Line& l : before_mime) {
        if (!*l.value) continue;
        if ((r = header(l.name, l.value, l.address_mode)) <= 0) return r;
    }
    if (mime && (r = line(vpim ? "MIME-Version: 1.0 (Voice 2.0)\r\n" : "MIME-Version: 1.0\r\n")) <= 0) return r;
    if (no_archive && (r = line("X-no-archive: yes\r\n")) <= 0) return r;
    // Every composed message carries its id: one word, never folded.
    message_id_ = "<" + id_stamp_ + "@" + message_id_domain(from) + ">";
    // Written by line(), not header(), so the id is neither encoded nor folded.
    if ((r = line("Message-ID: %s\r\n", message_id_.c_str())) <= 0) return r;
    const Line thread[] = {{"In-Reply-To", in_reply_to.c_str(), false}, {"References", references.c_str(), false}};
    for (const Line& l : thread) {
        if (!*l.value) continue;
        if ((r = header(l.name, l.value, false)) <= 0) return r;
    }
    // The extra header replaces the X-Mailer line; a text without a line end
    // gets one, or the next header line would run on in it.
    if (!extra_header.empty()) {
        r = write_header_text(extra_header);
    } else {
        r = line("X-Mailer: TAVRIN (%s %s)\r\n", __DATE__, __TIME__);
    }
    if (r <= 0) return r;
    // The added lines follow the extra header or X-Mailer line and obey the same line-end rules.
    if (!added_header.empty() && (r = write_header_text(added_header)) <= 0) return r;
    if (p && (r = line("X-Priority: %d (%s)\r\n", priority_numbers[p], priority_names[p])) <= 0) return r;
    const Line receipts[] = {
        {"Return-Receipt-To", return_receipt ? receipt_to : "", true},
        {"Disposition-Notification-To", disposition_notification ? receipt_to : "", true},
    };
    for (const Line& l : receipts) {
        if (!*l.value) continue;
        if ((r = header(l.name, l.value, true)) <= 0) return r;
    }
    if (p && (r = line("Importance: %s\r\n", priority_names[p])) <= 0) return r;
    // Date is written last, through header_line so a long date text is folded.
    return header_line(std::string("Date: ") + date_.c_str());
}
