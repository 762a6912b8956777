#include "engine/receive/message_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/nocase.h"
#include "base/report_text.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/receive/message_store.h"
#include "engine/core/labels.h"
#include "engine/core/stored_names.h"
#include "engine/options/option_state.h"
#include "engine/receive/external_commands.h"

namespace {

bool is_text_type(const string& type)
{
    return nocase_compare_n(type.c_str(), "text", 4) == 0 || nocase_compare(type.c_str(), "message/rfc822") == 0;
}

// Hands the text with each CR LF pair as LF to put, a block at a time (a
// text may be as large as a message: it is never copied whole). A lone CR
// and a last CR stay.
template <typename Put>
void for_lf_blocks(const char* data, size_t length, Put put_block)
{
    char block[65536];
    size_t used = 0;
    auto put = [&](const char* bytes, size_t n) {
        while (n > 0) {
            if (used == sizeof block) {
                put_block(block, used);
                used = 0;
            }
            size_t room = std::min(n, sizeof block - used);
            std::memcpy(block + used, bytes, room);
            used += room;
            bytes += room;
            n -= room;
        }
    };
    const char* end = data + length;
    while (data < end) {
        const char* cr = static_cast<const char*>(std::memchr(data, '\r', static_cast<size_t>(end - data)));
        if (!cr || cr + 1 == end) {
            put(data, static_cast<size_t>(end - data));
            break;
        }
        bool pair = cr[1] == '\n';
        put(data, static_cast<size_t>(cr - data) + (pair ? 0 : 1));
        data = cr + 1;
    }
    if (used > 0) put_block(block, used);
}

// Where the body goes: the output file, or the report stream. A failed
// write is remembered; the file's own close is checked too.
class Output {
public:
    explicit Output(FILE* file) : file_(file) {}
    void write(const char* data, size_t length)
    {
        if (!file_) return report_stream.write(data, length);
        if (length && !failed_ && std::fwrite(data, 1, length, file_) != length) failed_ = true;
    }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const string& text) { write(text.c_str(), text.length()); }
    void write(const char* text) { write(text, std::strlen(text)); }
    // The text with each CR LF pair as LF, a block at a time.
    void write_lf_lines(const char* data, size_t length)
    {
        for_lf_blocks(data, length, [this](const char* block, size_t n) { write(block, n); });
    }
    bool to_file() const { return file_ != nullptr; }
    bool failed() const { return failed_; }

private:
    FILE* file_;
    bool failed_ = false;
};

// A text (the body, or a part without a name): decrypted when it is PGP
// armour, else with LF line ends when lf is set.
void write_text(const OptionState& o, Output& out, const char* data, size_t length, bool lf, ReportOutcome& outcome)
{
    if (pgp_applies(o, data, length)) {
        std::string text;
        if (!pgp_decrypt_text(o, data, length, text)) outcome.pgp_failed = true;
        return out.write(text);
    }
    if (lf) return out.write_lf_lines(data, length);
    out.write(data, length);
}

// A named part into the extract folder; PGP armour is decrypted into a
// file named like the part without ".asc". name becomes the name used.
bool store_part(const OptionState& o, string& name, const char* data, size_t length, const string& type,
                ReportOutcome& outcome)
{
    if (pgp_applies(o, data, length)) {
        std::string plain = name.c_str();
        if (plain.size() > 4 && nocase_compare(plain.c_str() + plain.size() - 4, ".asc") == 0) plain.resize(plain.size() - 4);
        name = plain.c_str();
        string path = stored_names().claim(o.extract_path, name, o.unique != 0);
        if (!pgp_decrypt_file(o, data, length, path)) outcome.pgp_failed = true;
        return true;
    }
    return write_attachment_file(o.extract_path, name, data, length, o.text || is_text_type(type), o.unique != 0);
}

void write_parts(const OptionState& o, const ParsedMessage& m, Output& out, ReportOutcome& outcome)
{
    for (const MessagePart& part : m.parts) {
        const char* data = part.bytes();
        size_t size = static_cast<size_t>(part.size);
        string name = part.name;
        string type = part.mime_type();
        if (out.to_file() && o.verbose > 0)
            report_stream << "Get Attachment '" << report_safe(name) << "' " << static_cast<long long>(size)
                          << " bytes of data, MIME-type = " << report_safe(type) << "\r\n";
        if (name.empty()) {
            if (!out.to_file()) out.write("\r\n");
            write_text(o, out, data, size, true, outcome);
            if (!out.to_file()) out.write("\r\n");
        } else if (o.attachments_wanted) {
            out.write("Attachment: ");
            // A part stored while the message was parsed is in its file.
            if (!part.stored() && !store_part(o, name, data, size, type, outcome)) outcome.stored = false;
            char sizes[48];
            std::snprintf(sizes, sizeof sizes, " (%llu bytes)", static_cast<unsigned long long>(size));
            out.write(report_safe(name));
            out.write(sizes);
            if (!out.to_file()) out.write(" (" + std::string(report_safe(type).c_str()) + ")");
            out.write("\r\n");
        }
        if (out.to_file()) out.write("\r\n");
    }
}

// "-br" and "-q" write no body, but the named parts asked for are still
// stored (a message whose parts could not be stored is not deleted).
ReportOutcome store_named_parts(const OptionState& o, const ParsedMessage& m)
{
    ReportOutcome outcome;
    for (const MessagePart& part : m.parts) {
        string name = part.name;
        if (name.empty() || !o.attachments_wanted || part.stored()) continue;
        size_t size = static_cast<size_t>(part.size);
        if (!store_part(o, name, part.bytes(), size, part.mime_type(), outcome)) outcome.stored = false;
    }
    return outcome;
}

ReportOutcome append_to_file(const OptionState& o, const ParsedMessage& m, OutputFile& file)
{
    ReportOutcome outcome;
    FILE* f = file.open(o.file);
    if (!f) {
        outcome.stored = false;
        return outcome;
    }
    Output out(f);
    size_t length = m.text_length();
    if (!o.sep.empty()) out.write(std::string(o.sep.c_str()) + "\r\n");
    if (o.raw || !o.relay_host.empty()) {
        out.write(m.text(), length);
    } else if (m.parts.empty()) {
        write_text(o, out, m.text(), length, is_text_type(m.mime_type()), outcome);
    }
    out.write("\r\n\r\n");
    if (o.verbose > 0) report_stream << "Get body, length = " << static_cast<long long>(length) << " bytes\r\n";
    write_parts(o, m, out, outcome);
    // The message is on its way to the disk before anyone may delete it.
    if (!file.flush() || out.failed()) outcome.stored = false;
    return outcome;
}

ReportOutcome write_to_report(const OptionState& o, const ParsedMessage& m)
{
    ReportOutcome outcome;
    Output out(nullptr);
    if (m.parts.empty()) {
        size_t length = m.text_length();
        write_text(o, out, m.text(), length, o.raw || is_text_type(m.mime_type()), outcome);
    }
    out.write("\r\n\r\n");
    write_parts(o, m, out, outcome);
    out.write("\r\n");
    return outcome;
}

}  // namespace

bool write_header_lines(const OptionState& o, const ParsedMessage& m, int size,
                        const std::function<bool()>& send_receipt)
{
    string sender = m.sender(), reply_to = m.reply_address();
    string message_id, mime_version, content_type;
    if (o.full) {
        message_id = m.header("Message-ID");
        mime_version = m.header("Mime-Version");
        content_type = m.header("Content-Type");
    }
    struct Line {
        const char* key;  // a label's key, or the fixed label itself
        string value;
        bool always;
    };
    report_stream << report_safe(m.subject_or_default()) << "\r\n";
    const Line before[] = {
        {"STRING_Date", m.date_or_unknown(), true},
        {"STRING_ReceiptTo", m.notify_to, false},
    };
    const Line after[] = {
        {"STRING_Importance", string(m.priority_text()), false},
        {"STRING_Sensitivity", m.sensitivity, false},
        {"STRING_Organization", o.org, false},
        {"STRING_From", sender, true},
        {"STRING_Replyto", reply_to == sender || o.web_mode ? string() : reply_to, false},
        {"STRING_To", m.to_or_unknown(), true},
        {"STRING_Cc", m.cc, false},
        {"Message-Id", message_id, false},
        {"Mime-Version", mime_version, false},
        {"Content-Type", content_type, false},
    };
    auto write = [](const Line& l) {
        if (!l.always && l.value.empty()) return;
        bool fixed = std::strncmp(l.key, "STRING_", 7) != 0;
        report_stream << (fixed ? string(l.key) : label(l.key)) << ": " << report_safe(l.value) << "\r\n";
    };
    for (const Line& l : before) write(l);
    if (!send_receipt()) return false;
    for (const Line& l : after) write(l);
    if (o.size) report_stream << label("STRING_Size") << ": " << size << " bytes\r\n";
    return true;
}

FILE* OutputFile::open(const string& path)
{
    if (file_) return file_;
    path_ = path;
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) {
        error_stream << "Could not open output file: '" << path << "': " << std::strerror(errno) << "\r\n";
        return nullptr;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 65536);
    return file_;
}

bool OutputFile::flush()
{
    if (!file_ || (std::fflush(file_) == 0 && !std::ferror(file_))) return true;
    error_stream << "Could not write output file: '" << path_ << "': " << std::strerror(errno) << "\r\n";
    std::clearerr(file_);
    return false;
}

bool OutputFile::close()
{
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) error_stream << "Could not write output file: '" << path_ << "': " << std::strerror(errno) << "\r\n";
    return ok;
}

ReportOutcome write_message_body(const OptionState& o, const ParsedMessage& m, OutputFile& file)
{
    if (!o.file.empty()) return append_to_file(o, m, file);
    if (!o.relay_host.empty()) return ReportOutcome();
    // Parts are entries of their own only when they were extracted.
    // A message kept in a Maildir or mbox is not written out again.
    if (o.brief || o.quiet || stores_messages(o))
        return o.extract && !o.raw ? store_named_parts(o, m) : ReportOutcome();
    return write_to_report(o, m);
}

