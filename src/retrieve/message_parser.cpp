// The received-message parser: one pass over the lines of a message as they
// are fed, filling the header fields, the map of main-header lines, the
// message text and the parts with their decoded data, names, types and
// identifiers.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/byte_sink.h"
#include "base/charset_convert.h"
#include "base/nocase.h"
#include "base/quoted_printable.h"
#include "base/uucode.h"
#include "retrieve/message_parser.h"
#include "retrieve/mime_parameters.h"
#include "retrieve/parse_buffers.h"
#include "retrieve/part_names.h"
#include "base/header_words.h"
#include "retrieve/parsed_message.h"

namespace {

bool starts_nocase(const std::string& text, const char* prefix)
{
    return nocase_compare_n(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

char* copy_bytes(const char* text, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void free_entries(ListOf& list)
{
    void* p;
    while (list.take_first(p)) std::free(p);
}

// Where a value's text ends: before its line end, when it has one.
size_t before_line_end(const char* text, size_t length)
{
    if (length && text[length - 1] == '\n') --length;
    if (length && text[length - 1] == '\r') --length;
    return length;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

void drop_last(ListOf& list)
{
    void* p;
    if (list.take_last(p)) std::free(p);
}

// The length of a line without its line end (LF, or CR LF).
size_t content_length(const std::string& line)
{
    size_t n = line.size();
    if (n && line[n - 1] == '\n') --n;
    if (n && line[n - 1] == '\r') --n;
    return n;
}

}  // namespace

class MessageParser::Impl {
public:
    Impl(ParsedMessage& out, const ParseSettings& settings, MessageEvents& events, int start_in_body)
        : m_(out), s_(settings), events_(events), in_body_(start_in_body != 0), main_done_(start_in_body != 0),
          base64_(settings.preset_base64 != 0), qp_(settings.preset_qp != 0)
    {
        m_.clear();
        budget_.limit = s_.most_kept;
        if (s_.extract_parts) s_.retrieve_mode = 0;
        if (base64_) start_base64();
    }

    // The bytes are cut into lines; a header line waits for the first
    // byte of the next one, which may continue it.
    void feed(const char* bytes, size_t length)
    {
        if (done_) return;
        while (length > 0 && !budget_.over) {
            if (size_t run = base64_lines(bytes, length)) {
                m_.bytes_read += run;
                bytes += run;
                length -= run;
                continue;
            }
            const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', length));
            size_t take = lf ? static_cast<size_t>(lf - bytes) + 1 : length;
            // A body line longer than a fragment goes on in pieces of that
            // size, so it costs no more than one (the cut depends on the
            // line alone, never on how the bytes were fed).
            if (in_body_ && !held_ && partial_.size() + take > fragment_size) {
                size_t room = fragment_size - partial_.size();
                partial_.append(bytes, room);
                bytes += room;
                length -= room;
                fragment_read(false);
                continue;
            }
            // A line is held whole until its end: it counts against the
            // bound like kept bytes.
            if (partial_.size() + held_line_.size() + take > budget_.limit - std::min(budget_.used, budget_.limit)) {
                budget_.over = true;
                break;
            }
            partial_.append(bytes, take);
            bytes += take;
            length -= take;
            if (lf) in_fragment_ ? fragment_read(true) : line_read();
        }
    }

    bool over_bound() const { return budget_.over; }

    // Inside base64 data, the whole lines at the start of the bytes that
    // cannot be delimiters (none begins with '-'): their text without the
    // line ends goes to the decoder gathered in blocks, as body_line would
    // give it line by line. Gives the bytes taken.
    size_t base64_lines(const char* bytes, size_t length)
    {
        if (!base64_ || !in_body_ || !main_done_ || held_ || in_fragment_ || !partial_.empty() ||
            events_.tracing() || s_.debug_level >= 4)
            return 0;
        if (!gathered_) gathered_.reset(new char[gather_size]);
        char* block = gathered_.get();
        size_t used = 0;
        const char* p = bytes;
        const char* end = bytes + length;
        while (p < end && *p != '-') {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!lf) break;
            size_t n = static_cast<size_t>(lf - p);
            if (n && lf[-1] == '\r') --n;
            if (used + n > gather_size) {
                b64_->write(block, used);
                used = 0;
            }
            if (n > gather_size) {
                b64_->write(p, n);
            } else {
                std::memcpy(block + used, p, n);
                used += n;
            }
            p = lf + 1;
        }
        if (used) b64_->write(block, used);
        return static_cast<size_t>(p - bytes);
    }

    void finish()
    {
        if (done_) return;
        if (budget_.over) partial_.clear();
        if (!partial_.empty()) in_fragment_ ? fragment_read(true) : line_read();  // a last line without its end
        if (held_) {
            held_ = false;
            line_.swap(held_line_);
            handle_line();
        }
        finish_message();
    }

    ~Impl()
    {
        for (ListOf* list : {&att_data_, &att_names_, &att_types_, &att_ids_, &att_files_}) free_entries(*list);
    }

private:
    // The longest line handled whole in a body; a longer one is no
    // delimiter, no "begin" or "end" of a UU block, and goes on in pieces.
    static constexpr size_t fragment_size = 65536;
    // The block in which base64 lines are gathered without their line ends.
    static constexpr size_t gather_size = 16384;
    // The most multipart levels read as structure: a multipart deeper than
    // this is text of the part it is in, its delimiters lines like others.
    static constexpr int most_levels = 100;
    // What a part's entry holds in memory beside its bytes and its texts: a
    // node in each of the six lists and the least block its data takes.
    static constexpr size_t entry_cost = 256;
    // What a kept text or header value holds beside its bytes.
    static constexpr size_t text_cost = 32;
    // A line buffer grown past this by a long header line is given back
    // once the line is handled, not kept for the lines after it.
    static constexpr size_t kept_line_capacity = 4 * fragment_size;

    // Whether length more bytes may be kept beside what is kept and the
    // line being handled; if not, the parse is over its bound.
    bool room_for(size_t length)
    {
        uint64_t free = budget_.limit - std::min(budget_.used, budget_.limit);
        if (budget_.over || line_.size() > free || length > free - line_.size()) return !(budget_.over = true);
        return true;
    }
    // A text kept in an entry of the part lists, counted against the bound.
    char* kept_bytes(const char* text, size_t length)
    {
        budget_.take(length + text_cost);
        return copy_bytes(text, length);
    }
    char* kept_text(const string& text) { return kept_bytes(text.c_str(), text.length()); }
    // A part's data becomes an entry; its bookkeeping counts too.
    void add_data(char* data)
    {
        att_data_.add(data);
        budget_.take(entry_cost);
    }

    void fragment_read(bool last)
    {
        m_.bytes_read += partial_.size();
        if (events_.tracing()) events_.trace(partial_.data(), partial_.size());
        if (s_.debug_level >= 4) echo_raw(partial_);
        line_.swap(partial_);
        partial_.clear();
        body_fragment(!in_fragment_, last);
        in_fragment_ = !last;
    }

    // A piece of a long body line, as body_line would take the whole line.
    void body_fragment(bool first, bool last)
    {
        if (epilogue_) return;
        if (base64_) return b64_->write(line_.data(), line_.size());  // line ends are no base64
        if (qp_) return qp_fragment(last);
        if (uu_) {
            // The decoder reads no more than the first hundred bytes.
            if (first) uu_->decode_line(line_.data(), content_length(line_));
            return;
        }
        keep_line();
    }

    // Quoted-printable in pieces: an escape or a soft line break the piece
    // cuts waits for the next one.
    void qp_fragment(bool last)
    {
        std::string piece = qp_carry_ + line_;
        size_t taken = 0;
        size_t decoded_length = piece.empty() ? 0 : decode_quoted_printable(&piece[0], piece.size(), last, &taken);
        qp_carry_.assign(piece, taken, std::string::npos);
        keep(piece.data(), decoded_length);
    }

    void line_read()
    {
        m_.bytes_read += partial_.size();
        if (events_.tracing()) events_.trace(partial_.data(), partial_.size());
        if (s_.debug_level >= 4) echo_raw(partial_);
        if (held_) {
            if (partial_[0] == ' ' || partial_[0] == '\t') {
                join_continuation();
                return;
            }
            held_ = false;
            line_.swap(held_line_);
            handle_line();
        }
        line_.swap(partial_);
        partial_.clear();
        if (header_mode() && (!s_.raw_mode || s_.force_unfold) && line_.size() > 3) {
            held_line_.swap(line_);
            held_ = true;
            return;
        }
        handle_line();
    }

    // A continuation line joins the header line before it: the line end
    // goes, the blanks on both sides stay (the blanks between two encoded
    // words are dropped when the words are decoded).
    void join_continuation()
    {
        held_line_.resize(content_length(held_line_));
        held_line_ += partial_;
        partial_.clear();
    }

    void echo_raw(const std::string& line)
    {
        std::string shown = "LINE: ";
        for (char c : line) shown += c == '\r' ? "<CR>" : c == '\n' ? "<LF>" : std::string(1, c);
        events_.report_line(shown);
    }

    void note(const char* what, const std::string& detail = "")
    {
        if (s_.debug_level >= 3) events_.report_line(std::string("PARSE: ") + what + " " + detail);
        if (events_.tracing()) {
            std::string line = std::string(what) + "\r\n";
            events_.trace(line.data(), line.size());
        }
    }

    bool header_mode() const { return !in_body_; }

    void handle_line()
    {
        mapped_at_ = std::string::npos;
        mapped_ = string();
        size_t n = content_length(line_);
        // Values are read with blanks for tabs; a raw message keeps its
        // bytes (a signature covers them).
        if (header_mode() && !s_.raw_mode)
            for (char& c : line_)
                if (c == '\t') c = ' ';
        if (!main_done_ && n > 1 && line_.find(':') != std::string::npos) map_header();
        if (in_body_) body_line();
        else header_line();
        mapped_ = string();
        if (line_.capacity() > kept_line_capacity) std::string().swap(line_);
    }

    // The line's value goes into the map once; the field it also fills
    // (its Subject, its From) shares it when the value is the same.
    void map_header()
    {
        size_t colon = line_.find(':');
        std::string key = line_.substr(0, colon);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < line_.size() && line_[v] == ' ') ++v;
        size_t end = line_.find_first_of("\r\n", v);
        if (end == std::string::npos) end = line_.size();
        if (!room_for(end - v + text_cost)) return;
        budget_.take(end - v + text_cost);
        mapped_ = string(line_.data() + v, end - v);
        mapped_at_ = v;
        m_.headers.insert(string(key.c_str()), mapped_);
        events_.header(std::string_view(line_.data(), colon), std::string_view(line_.data() + v, end - v));
    }

    // A header field's value from the line's byte from on to its line end
    // (or with it), decoded: the mapped value itself when decoding leaves it
    // as it is, else a value of its own, which counts against the bound (and
    // so does the copy decoding makes on the way).
    string field_value(size_t from, bool with_line_end = false)
    {
        if (from >= line_.size()) return string();
        size_t end = with_line_end ? line_.size() : line_.find_first_of("\r\n", from);
        if (end == std::string::npos) end = line_.size();
        bool shared = mapped_at_ == from && !with_line_end;
        if (!shared && !room_for(2 * (end - from) + text_cost)) return string();
        string value = decoded_value(line_.data() + from, end - from, shared ? &mapped_ : nullptr);
        if (value.c_str() != mapped_.c_str()) budget_.take(value.length() + text_cost);
        return value;
    }

    // The target of kept text: the part being extracted, or the message text.
    GrowBuffer& target() { return in_part_ ? part_ : body_; }
    void keep(const char* bytes, size_t length)
    {
        if (in_part_ && streaming_) return stream_text(bytes, length);
        target().write(bytes, length);
    }

    // Text of a streamed part goes on at once, but for the line break at
    // its end, which the next delimiter may take.
    void stream_text(const char* bytes, size_t length)
    {
        if (length == 0) return;
        size_t held = line_break_at_end(held_end_, bytes, length);
        size_t total = held_end_.size() + length, out = total - held;
        size_t from_held = out < held_end_.size() ? out : held_end_.size();
        counted_.write(held_end_.data(), from_held);
        counted_.write(bytes, out - from_held);
        std::string rest = held_end_.substr(from_held) + std::string(bytes + (out - from_held), length - (out - from_held));
        held_end_ = rest.substr(rest.size() - held);
    }

    // With extraction, the body of a part that has a name begins (a part
    // of a multipart, or a message whose one body is base64): whoever
    // stores parts may take its bytes as they come.
    void part_body_begins()
    {
        bool single = !in_part_ && key_.empty() && base64_ && s_.extract_parts && !s_.preset_base64;
        if ((!in_part_ && !single) || container_leader_) return;
        PartHeader header;
        header.name = part_name_.c_str();
        if (header.name.empty() && !content_id_.empty()) {
            header.name = sanitize_file_name(content_id_);
            header.named_by_id = true;
        }
        if (header.name.empty()) return;
        header.type = part_type_.c_str();
        header.id = content_id_;
        ByteSink* sink = events_.part_begins(header);
        if (!sink) return;
        streaming_ = true;
        counted_.to = sink;
        counted_.count = 0;
        held_end_.clear();
        if (base64_) b64_.reset(new Base64Decoder(counted_, '/'));
    }

    // The streamed part has ended (kept, or dropped again); its entry shows
    // the name it was stored under.
    void end_stream(bool kept)
    {
        if (!streaming_) return;
        streaming_ = false;
        counted_.to = nullptr;
        string shown = events_.part_ends(kept);
        if (!kept || shown.empty() || att_data_.count() == 0) return;
        drop_last(att_names_);
        att_names_.add(kept_text(shown));
        drop_last(att_files_);
        att_files_.add(kept_text(shown));
    }
    void keep_line() { keep(line_.data(), line_.size()); }

    void header_line()
    {
        size_t n = content_length(line_);
        if (s_.raw_mode) keep_line();
        // The first empty line ends a header block, whatever fields it holds
        // (none the parser knows, or none at all): what follows is the body.
        // A line of one byte ends it too once a known field was read.
        if (n == 0 || (n == 1 && header_count_ != 0)) {
            main_done_ = true;
            if (skip_header_end_) {
                skip_header_end_ = false;
                return;
            }
            in_body_ = true;
            note("body");
            part_body_begins();
            return;
        }
        if (!main_done_ && main_header_field()) return;
        content_header();
    }

    std::string value_after(size_t prefix_length) const
    {
        if (prefix_length >= line_.size()) return std::string();
        size_t end = line_.find_first_of("\r\n", prefix_length);
        return line_.substr(prefix_length, (end == std::string::npos ? line_.size() : end) - prefix_length);
    }

    std::string value_after_blank() const
    {
        size_t blank = line_.find(' ');
        return blank == std::string::npos ? "" : value_after(blank + 1);
    }

    string decoded(const std::string& text) { return decoded_value(text.data(), text.size()); }

    // A header value decoded, its control characters blanks; same, when
    // given, is the value as a string already, handed back when nothing
    // changes.
    string decoded_value(const char* text, size_t length, const string* same = nullptr)
    {
        // Only a value with an encoded word needs decoding (and the decoder
        // reads C text: a NUL byte of a value without one must not cut it).
        bool encoded = s_.decode_headers && memmem(text, length, "=?", 2) != nullptr;
        // No value reaches a report line, a file name or a page with a line
        // end or another control character of its own (an encoded word can
        // carry any byte): each becomes a blank. A value taken with its line
        // end keeps it. The usual value has neither and is taken as it is.
        const char* text_end = text + before_line_end(text, length);
        if (!encoded && std::none_of(text, text_end, is_control)) return same ? *same : string(text, length);
        // At most two copies of the value are held at once.
        std::string clean;
        if (encoded) {
            string result = decode_header_text(string(text, length).c_str(), &m_.word_charset);
            clean.assign(result.c_str(), result.length());
        } else {
            clean.assign(text, length);
        }
        size_t end = before_line_end(clean.data(), clean.size());
        std::replace_if(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(end), is_control, ' ');
        return string(clean.data(), clean.size());
    }

    bool main_header_field()
    {
        struct Field {
            const char* prefix;
            string ParsedMessage::*field;
            std::string Impl::*joined;  // where the values of its lines are joined, or none
        };
        static const Field fields[] = {
            {"To: ", &ParsedMessage::to, &Impl::joined_to_},
            {"Cc: ", &ParsedMessage::cc, &Impl::joined_cc_},
            {"Date: ", &ParsedMessage::date, nullptr},
            {"Message-ID: ", &ParsedMessage::message_id, nullptr},
            {"References: ", &ParsedMessage::references, nullptr},
            {"Subject: ", &ParsedMessage::subject, nullptr},
            {"From: ", &ParsedMessage::from, nullptr},
            {"Reply-To: ", &ParsedMessage::reply_to, nullptr},
            {"Sensitivity: ", &ParsedMessage::sensitivity, nullptr},
        };
        for (const Field& f : fields) {
            if (!starts_nocase(line_, f.prefix)) continue;
            ++header_count_;
            string value = field_value(std::strlen(f.prefix));
            if (f.joined) join_value(m_.*f.field, this->*f.joined, value);
            else m_.*f.field = value;
            return true;
        }
        if (starts_nocase(line_, "Disposition-Notification-To: ")) {
            ++header_count_;
            // A second field adds its addresses: a receipt goes to one.
            size_t blank = line_.find(' ');
            if (blank != std::string::npos) join_value(m_.notify_to, joined_notify_, field_value(blank + 1));
            return true;
        }
        if (starts_nocase(line_, "Return-Path:")) {
            // Not counted as a header line: the header ends as it did. Only
            // its first 2,048 bytes are kept: an address is at most 1,023.
            if (m_.return_path.empty()) {
                size_t from = std::strlen("Return-Path:");
                size_t end = line_.find_first_of("\r\n", from);
                if (end == std::string::npos) end = line_.size();
                m_.return_path = string(line_.data() + from, std::min<size_t>(end - from, 2048));
            }
            return true;
        }
        if (starts_nocase(line_, "Return-Receipt-To: ")) {
            ++header_count_;
            return true;
        }
        if (starts_nocase(line_, "Importance: ") || starts_nocase(line_, "X-MSMail-Priority: ")) {
            ++header_count_;
            std::string v = value_after_blank();
            m_.priority = starts_nocase(v, "High")     ? 1
                          : starts_nocase(v, "Low")    ? 2
                          : starts_nocase(v, "Normal") ? 3
                                                       : 0;
            return true;
        }
        if (m_.priority == 0 && starts_nocase(line_, "X-Priority: ")) {
            ++header_count_;
            char* end = nullptr;
            std::string v = value_after_blank();
            long p = std::strtol(v.c_str(), &end, 10);
            m_.priority = end == v.c_str() || p < 3 ? 1 : p == 3 ? 3 : 2;
            return true;
        }
        return false;
    }

    // A field of many lines (To, Cc, Disposition-Notification-To) is their
    // values with commas between, an empty one starting it afresh. Past its
    // first line it is built up here, each value appended once, and becomes
    // the field at the end.
    void join_value(string& field, std::string& joined, const string& value)
    {
        if (joined.empty() && field.empty()) {
            field = value;
            return;
        }
        size_t more = value.length() + 1 + (joined.empty() ? field.length() : 0);
        if (!room_for(more)) return;
        budget_.take(more);
        if (joined.empty()) joined.assign(field.c_str(), field.length());
        joined += ',';
        joined.append(value.c_str(), value.length());
    }
    void joined_fields()
    {
        for (auto pair : {std::make_pair(&ParsedMessage::to, &joined_to_),
                          std::make_pair(&ParsedMessage::cc, &joined_cc_),
                          std::make_pair(&ParsedMessage::notify_to, &joined_notify_)}) {
            std::string& joined = *pair.second;
            if (joined.empty()) continue;
            budget_.take(joined.size() + text_cost);
            m_.*pair.first = string(joined.data(), joined.size());
            std::string().swap(joined);
        }
    }

    // A Content-Type line of the message or of a part that makes it a
    // report (a read receipt, a delivery report): no receipt answers it.
    void note_report_type()
    {
        if (!starts_nocase(line_, "Content-Type:")) return;
        size_t at = line_.find_first_not_of(" \t", std::strlen("Content-Type:"));
        if (at == std::string::npos) return;
        for (const char* type : {"multipart/report", "message/disposition-notification"}) {
            size_t n = std::strlen(type);
            if (nocase_compare_n(line_.c_str() + at, type, n) != 0) continue;
            char after = at + n < line_.size() ? line_[at + n] : '\0';
            if (after == '\0' || after == ';' || after == ' ' || after == '\t' || after == '\r' || after == '\n')
                m_.is_report = true;
        }
    }

    void content_header()
    {
        note_report_type();
        bool multipart_ok = !s_.raw_mode && s_.retrieve_mode == 0;
        if (starts_nocase(line_, "Content-ID: ")) {
            ++header_count_;
            std::string v = value_after(12), id;
            if (!v.empty() && v[0] == '<') id = v.substr(1, v.find('>') == std::string::npos ? std::string::npos : v.find('>') - 1);
            content_id_ = decoded(id);
            if (s_.extract_parts) att_ids_.add(kept_text(content_id_));
            return;
        }
        if (starts_nocase(line_, "Content-Location: ")) {
            ++header_count_;
            m_.content_location = field_value(18);
            return;
        }
        if (starts_nocase(line_, "Content-Base: ")) {
            ++header_count_;
            m_.content_base = field_value(14);
            return;
        }
        if (s_.raw_mode) return;
        if (multipart_ok && starts_nocase(line_, "Content-Type: multipart/")) {
            ++header_count_;
            std::string key = boundary_key();
            if (!key.empty() && encloses(key)) {
                // The boundary of a multipart it is in: its delimiters are
                // that one's, and this part is a text like any other.
                note("boundary of an enclosing multipart", key);
                content_type();
                return;
            }
            if (levels() >= most_levels) {
                // Nested too deep: the multipart is text, like a part of any
                // other type, and its delimiters are lines of that text (one
                // without a boundary would have stacked its level too).
                note("multipart nested too deep", key);
                content_type();
                return;
            }
            if (starts_nocase(line_, "Content-Type: multipart/alternative")) alternative_ = true;
            container_leader_ = true;
            new_multipart(key);
            return;
        }
        if (starts_nocase(line_, "Content-Type: message/")) {
            ++header_count_;
            skip_header_end_ = true;
            return;
        }
        if (starts_nocase(line_, "Content-Type:")) {
            ++header_count_;
            content_type();
            return;
        }
        if (starts_nocase(line_, "Content-Disposition:")) {
            ++header_count_;
            file_name();
            return;
        }
        if (starts_nocase(line_, "Content-Transfer-Encoding:") || starts_nocase(line_, "X-pmuue:")) {
            ++header_count_;
            bool header = starts_nocase(line_, "Content-Transfer-Encoding:");
            std::string v = value_after(header ? std::strlen("Content-Transfer-Encoding:") : std::strlen("X-pmuue:"));
            size_t b = v.find_first_not_of(" \t");
            v = b == std::string::npos ? "" : v.substr(b);
            qp_ = header && starts_nocase(v, "quoted-printable");
            base64_ = false;
            b64_.reset();
            if (header && starts_nocase(v, "base64")) start_base64();
        }
    }

    void start_base64()
    {
        b64_out_.reset(new GrowBuffer(budget_));
        b64_.reset(new Base64Decoder(*b64_out_, '/'));
        base64_ = true;
        qp_ = false;
    }

    void content_type()
    {
        std::string v = value_after(13);
        size_t b = v.find_first_not_of(" \t");
        v = b == std::string::npos ? "" : v.substr(b);
        size_t type_end = v.find_first_of(";\"\r\n");
        std::string type = v.substr(0, type_end == std::string::npos ? v.size() : type_end);
        m_.content_type = decoded(type.substr(0, 255));
        size_t cs = v.find("charset=");
        if (cs != std::string::npos) {
            size_t start = cs + 8;
            if (start < v.size() && v[start] == '"') ++start;
            size_t end = v.find_first_of(";\"\r\n", start);
            m_.charset = decoded(v.substr(start, (end == std::string::npos ? v.size() : end) - start).substr(0, 255));
        }
        if (s_.extract_parts) {
            size_t from = 13;
            while (from < line_.size() && (line_[from] == ' ' || line_[from] == '\t')) ++from;
            string type_value = field_value(from, true);
            att_types_.add(kept_text(type_value));
            part_type_ = type_value.c_str();
        }
        take_name(v, "name");
    }

    void file_name()
    {
        std::string v = value_after(20);
        take_name(v, "filename");
    }

    // The part's name from "name=" / "filename=" (the plain form wins) or
    // from their RFC 2231 forms. The file name of a Content-Disposition
    // wins over a Content-Type's name, whichever line comes first.
    void take_name(const std::string& value, const char* parameter)
    {
        bool file_name = std::strcmp(parameter, "filename") == 0;
        bool replaces = !name_pending_ && named_by_type_ && file_name;
        if (!name_pending_ && !replaces) return;
        std::string found;
        bool have = plain_parameter(value, parameter, found);
        if (have) {
            string value = decoded(found);
            found.assign(value.c_str(), value.length());
        } else {
            string extended, charset;
            if (!extended_parameter(value.c_str(), parameter, extended, charset) || extended.empty()) return;
            found.assign(extended.c_str(), extended.length());
            std::string utf8;
            if (!charset.empty() && convert_charset(charset.c_str(), "UTF-8", found.data(), found.size(), utf8))
                found.swap(utf8);
        }
        // Names are kept in UTF-8: bytes of no declared set that are not
        // UTF-8 are read as Windows-1252, as such names nearly always are.
        std::string utf8;
        if (!is_utf8(found.data(), found.size()) &&
            convert_charset("WINDOWS-1252", "UTF-8", found.data(), found.size(), utf8))
            found.swap(utf8);
        name_pending_ = false;
        named_by_type_ = !file_name;
        if (s_.extract_parts) {
            string name = sanitize_file_name(found.data(), found.size());
            if (replaces && att_names_.count() > att_data_.count()) drop_last(att_names_);
            att_names_.add(kept_text(name));
            part_name_ = name.c_str();
        }
    }

    // "name=" or "name =" (case-sensitive, not inside a longer word such as
    // "filename=" when asked for "name"): quoted to the closing quote,
    // else to the next ';'; at most to the line end.
    static bool plain_parameter(const std::string& value, const char* name, std::string& out)
    {
        size_t length = std::strlen(name);
        for (size_t at = value.find(name); at != std::string::npos; at = value.find(name, at + 1)) {
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(value[at - 1])) || value[at - 1] == '*')) continue;
            size_t p = at + length;
            while (p < value.size() && value[p] == ' ') ++p;
            if (p >= value.size() || value[p] != '=') continue;
            ++p;
            while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
            if (p < value.size() && value[p] == '"') {
                size_t end = value.find_first_of("\"\r\n", p + 1);
                out = value.substr(p + 1, (end == std::string::npos ? value.size() : end) - p - 1);
            } else {
                size_t end = value.find_first_of(";\r\n", p);
                out = value.substr(p, (end == std::string::npos ? value.size() : end) - p);
                while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
            }
            return true;
        }
        return false;
    }

    // "--" + the boundary the Content-Type line names + "--", or "" when it
    // names none.
    std::string boundary_key() const
    {
        std::string lower = line_;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (size_t at = lower.find("boundary"); at != std::string::npos; at = lower.find("boundary", at + 1)) {
            size_t p = at + 8;
            while (p < line_.size() && line_[p] == ' ') ++p;
            if (p >= line_.size() || line_[p] != '=') continue;
            ++p;
            while (p < line_.size() && (line_[p] == ' ' || line_[p] == '\t')) ++p;
            size_t end;
            if (p < line_.size() && line_[p] == '"') {
                ++p;
                end = line_.find_first_of("\"\r\n", p);
            } else {
                end = line_.find_first_of(" ;\r\n", p);
            }
            std::string boundary = line_.substr(p, (end == std::string::npos ? line_.size() : end) - p);
            return "--" + boundary.substr(0, 255) + "--";
        }
        return std::string();
    }

    // How many multiparts the line is in.
    int levels() const { return boundary_stack_.count() + (key_.empty() ? 0 : 1); }

    // Whether the key is the current one or one of a multipart around it.
    bool encloses(const std::string& key) const
    {
        if (key == key_) return true;
        ListIterator<string> it(boundary_stack_);
        string outer;
        for (int more = it.first(outer); more; more = it.next(outer))
            if (key == outer.c_str()) return true;
        return false;
    }

    // The enclosing key goes on the stack; a multipart without a boundary
    // keeps the current key.
    void new_multipart(const std::string& key)
    {
        if (!key_.empty()) boundary_stack_.add_first(string(key_.c_str()));
        if (key.empty()) return;
        key_ = key;
        note("multipart", key_);
    }

    // A line that begins with the delimiter text and has after it nothing
    // but blanks, or the '-' of a close: "--abcdef" is no delimiter of
    // the boundary "abc".
    bool is_delimiter() const { return delimits(line_, key_.data(), key_.size()); }
    static bool delimits(const std::string& line, const char* key, size_t key_length)
    {
        if (key_length == 0) return false;
        size_t length = key_length - 2;
        if (line.compare(0, length, key, length) != 0) return false;
        size_t end = content_length(line);
        if (end <= length || line[length] == '-') return true;
        for (size_t i = length; i < end; ++i)
            if (line[i] != ' ' && line[i] != '\t') return false;
        return true;
    }

    // Whether the line is a delimiter of a multipart that encloses the
    // current one: then the inner ones never closed.
    bool outer_delimiter() const
    {
        if (line_.size() < 2 || line_[0] != '-' || line_[1] != '-' || is_delimiter()) return false;
        ListIterator<string> it(boundary_stack_);
        string outer;
        for (int more = it.first(outer); more; more = it.next(outer))
            if (delimits(line_, outer.c_str(), outer.length())) return true;
        return false;
    }

    // Closes the open inner multiparts as their own close delimiters would.
    void close_inner_levels()
    {
        std::string line = line_;
        while (!key_.empty() && !is_delimiter() && boundary_stack_.count() > 0) {
            line_ = key_ + "\r\n";
            part_end(base64_);
            line_ = line;
        }
    }

    void body_line()
    {
        if (!key_.empty() && boundary_stack_.count() && outer_delimiter()) {
            note("unclosed multipart", key_);
            close_inner_levels();
            if (!in_body_) return;  // in a part header now, as after a close: the line is dropped
        }
        size_t n = content_length(line_);
        if (base64_) {
            if (!key_.empty() && is_delimiter()) return part_end(true);
            // A blank line inside base64 is dropped: a single-part body ends
            // with the data, not at a blank line that more base64 follows.
            if (n == 0) return;
            b64_->write(line_.data(), n);
            return;
        }
        if (!key_.empty() && is_delimiter()) return part_end(false);
        if (epilogue_) return;
        if (qp_) {
            // A soft line break takes the line end: the next line is written
            // right behind this one. (Looked for only here: a delimiter may
            // end with '=' too.)
            size_t decoded_length = line_.empty() ? 0 : decode_quoted_printable(&line_[0], line_.size());
            line_.resize(decoded_length);
            return keep_line();
        }
        if (uu_) {
            if (starts_nocase(line_, "end") && n <= 3) return uu_close();
            if (line_[0] == '`' && n <= 1) return;
            if (n == 0) return keep_line();
            // The line end is no data: a line shorter than its count says
            // is made up with zero bytes, whatever its line end.
            uu_->decode_line(line_.data(), n);
            return;
        }
        if (s_.raw_mode) return keep_line();
        if (main_done_) {
            if (starts_nocase(line_, "filetime ") && n >= 12 && std::isdigit(static_cast<unsigned char>(line_[9])))
                return;
            if (starts_nocase(line_, "begin ") && n > 10 && std::isdigit(static_cast<unsigned char>(line_[6])) &&
                std::isdigit(static_cast<unsigned char>(line_[7])) && std::isdigit(static_cast<unsigned char>(line_[8])) &&
                std::isspace(static_cast<unsigned char>(line_[9])) && !std::isspace(static_cast<unsigned char>(line_[10])))
                return uu_open();
        }
        keep_line();
    }

    // The part that ends at a delimiter.
    void part_end(bool base64_part)
    {
        // The text before a multipart's first delimiter: in a part, that
        // part is the multipart itself, a container and never a file.
        bool leader = container_leader_;
        container_leader_ = false;
        bool closes = line_.compare(0, key_.size(), key_) == 0;
        bool half_close = !closes && line_.compare(0, key_.size() - 1, key_, 0, key_.size() - 1) == 0;
        if (half_close && s_.debug_level > 0) events_.report_line("WARNING: incorrect MIME multipart termination");
        closes = closes || half_close;
        if (base64_part) {
            b64_->finish();
            GrowBuffer& decoded_bytes = *b64_out_;
            if (in_part_) {
                // A base64 part keeps no lines of its own: the decoded bytes
                // become its data as they are, without a second copy.
                if (part_.size() == 0) part_.take(decoded_bytes);
                else part_.write(decoded_bytes.data(), decoded_bytes.size());
                complete_part();
                if (leader) drop_last_entry();
                end_stream(!leader);
            } else {
                body_.write(decoded_bytes.data(), decoded_bytes.size());
            }
            alternative_ = closes ? false : alternative_;
            b64_.reset();
            b64_out_.reset();
            base64_ = false;
        } else {
            // The line break before the delimiter belongs to the delimiter.
            GrowBuffer& text = target();
            size_t n = text.size();
            if (n && text.data()[n - 1] == '\n') --n;
            if (n && text.data()[n - 1] == '\r') --n;
            text.resize(n);
            held_end_.clear();
            if (in_part_) {
                complete_part();
                bool dropped = leader || (alternative_ && drop_alternative());
                if (dropped) drop_last_entry();
                end_stream(!dropped);
            }
        }
        epilogue_ = false;
        if (closes) {
            // What follows is the multipart's epilogue, up to the next
            // delimiter of the one around it (or to the end): no header,
            // no part, no text.
            alternative_ = false;
            string outer;
            key_ = boundary_stack_.take_first(outer) ? outer.c_str() : "";
            header_count_ = 0;
            name_pending_ = true;
            qp_ = base64_ = false;
            in_body_ = epilogue_ = true;
            note(key_.empty() ? "last close delimiter" : "close delimiter", key_);
            return;
        }
        header_count_ = 0;
        if (s_.extract_parts) in_part_ = true;
        part_name_.clear();
        part_type_.clear();
        // The next part has an identifier only if its own header gives one:
        // an earlier part's would name it, and two files would share a name.
        content_id_.clear();
        name_pending_ = true;
        qp_ = false;
        in_body_ = false;
        note("part", key_);
    }

    bool drop_alternative() const
    {
        const char* type = m_.content_type.c_str();
        return s_.prefer_html ? nocase_compare_n(type, "text/plain", 10) == 0
                              : nocase_compare_n(type, "text/html", 9) == 0;
    }

    void drop_last_entry()
    {
        drop_last(att_data_);
        void* size;
        if (att_sizes_.take_last(size)) m_.parts_total -= reinterpret_cast<uintptr_t>(size);
        drop_last(att_names_);
        drop_last(att_types_);
        drop_last(att_ids_);
        drop_last(att_files_);
    }

    // The other four lists brought up to the length of att_data, which has
    // just taken the part's bytes.
    void complete_part()
    {
        size_t n = streaming_ ? static_cast<size_t>(counted_.count) : part_.size();
        add_data(part_.release());
        in_part_ = false;
        fill_lists(n, false, false);
    }

    void fill_lists(size_t n, bool generated_name, bool octet_stream_type)
    {
        int count = att_data_.count();
        if (generated_name && att_names_.count() < count && name_pending_) {
            char name[32];
            std::snprintf(name, sizeof name, "%08lX.%03d", static_cast<unsigned long>(time(nullptr)) & 0xFFFFFFFFUL,
                          static_cast<int>(clock() % 1000));
            std::string decoded_name = decoded(name).c_str();
            att_names_.add(kept_text(sanitize_file_name(decoded_name.data(), decoded_name.size())));
        }
        // A part without a name of its own is named by its identifier, when
        // it has bytes to store.
        while (att_names_.count() < count)
            att_names_.add(content_id_.empty() || n == 0 ? nullptr
                                                                 : kept_text(sanitize_file_name(content_id_)));
        while (att_types_.count() < count)
            att_types_.add(octet_stream_type ? kept_bytes("application/octet-stream", 24) : nullptr);
        while (att_ids_.count() < count) att_ids_.add(octet_stream_type ? kept_bytes("", 0) : nullptr);
        while (att_files_.count() < count) att_files_.add(nullptr);
        while (att_sizes_.count() < count) {
            att_sizes_.add(reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
            m_.parts_total += n;
        }
        if (events_.tracing()) events_.trace("part completed\r\n", 16);
    }

    void single_part_base64_end(bool short_line)
    {
        b64_->finish();
        GrowBuffer& decoded_bytes = *b64_out_;
        if (s_.extract_parts) {
            size_t n = streaming_ ? static_cast<size_t>(counted_.count) : decoded_bytes.size();
            add_data(decoded_bytes.release());
            fill_lists(n, short_line, false);
            end_stream(true);
        } else {
            body_.write(decoded_bytes.data(), decoded_bytes.size());
        }
        b64_.reset();
        b64_out_.reset();
        base64_ = false;
        name_pending_ = true;
        if (s_.retrieve_mode != 1) {
            in_body_ = false;
            header_count_ = 0;
        }
    }

    // A UU block's bytes go where the text goes, or (a block of a message
    // without parts, with extraction) into a part of their own: its file
    // as they come, or memory.
    void uu_open()
    {
        if (!s_.extract_parts || !key_.empty()) {
            uu_.reset(new UuDecoder(line_.c_str(), &kept_));
            main_done_ = false;
            return;
        }
        uu_out_.reset(new GrowBuffer(budget_));
        uu_.reset(new UuDecoder(line_.c_str(), uu_out_.get()));
        // The message's own type belongs to its text, never to the
        // block (a binary file taken for text would lose its CR LF
        // bytes): the text so far becomes a part of that type, in its
        // place before the block.
        if (size_t n = body_.size()) {
            add_data(body_.release());
            fill_lists(n, false, false);
        }
        for (ListOf* list : {&att_names_, &att_types_, &att_ids_})
            while (list->count() > att_data_.count()) drop_last(*list);
        uu_extracted_ = true;
        // Like every other name, the block's own: never a path.
        std::string name = uu_->name.c_str();
        PartHeader header;
        header.name = sanitize_file_name(name.data(), name.size());
        header.type = "application/octet-stream";
        att_names_.add(kept_text(header.name));
        ByteSink* sink = header.name.empty() ? nullptr : events_.part_begins(header);
        if (sink) {
            streaming_ = true;
            counted_.to = sink;
            counted_.count = 0;
            uu_.reset(new UuDecoder(line_.c_str(), &counted_));
        }
        main_done_ = false;
    }

    void uu_close()
    {
        uu_->finish();
        if (uu_out_) {
            size_t n = streaming_ ? static_cast<size_t>(counted_.count) : uu_out_->size();
            add_data(uu_out_->release());
            fill_lists(n, false, true);
            end_stream(true);
        }
        uu_.reset();
        uu_out_.reset();
        main_done_ = true;
    }

    void finish_message()
    {
        if (in_part_) {
            // A part the message never closed is still a part.
            if (base64_ && b64_) {
                b64_->finish();
                part_.write(b64_out_->data(), b64_out_->size());
                b64_.reset();
                base64_ = false;
            }
            if (streaming_) counted_.write(held_end_.data(), held_end_.size());
            held_end_.clear();
            complete_part();
            end_stream(true);
        }
        if (base64_ && b64_ && key_.empty() && !s_.preset_base64) single_part_base64_end(false);
        if (uu_) uu_close();  // a block the message never ended keeps what it decoded
        if (s_.retrieve_mode != 1 && !key_.empty() && s_.debug_level > 0)
            events_.report_line("TAVRIN error: Unterminated multipart MIME attachment detected. Data may be incomplete.");
        // Text after a block is a part like the text before it.
        if (att_types_.count() > att_data_.count() || (uu_extracted_ && body_.size())) trailing_text();
        // Entries that no part took (a Content-Type or Content-ID with no
        // text behind it) go, so the five lists stay in step.
        for (ListOf* list : {&att_names_, &att_types_, &att_ids_})
            while (list->count() > att_data_.count()) drop_last(*list);
        boundary_stack_.clear();
        if (s_.preset_base64 && b64_) {
            b64_->finish();
            body_.write(b64_out_->data(), b64_out_->size());
            b64_.reset();
        }
        joined_fields();
        size_t text_length = body_.size();
        m_.set_text(body_.release(), text_length);
        hand_over_parts();
        done_ = true;
    }

    // The entries of the six lists become the message's parts.
    void hand_over_parts()
    {
        m_.parts.reserve(static_cast<size_t>(att_data_.count()));
        void *data, *size;
        while (att_data_.take_first(data)) {
            MessagePart part;
            part.data.reset(static_cast<char*>(data));
            if (att_sizes_.take_first(size)) part.size = reinterpret_cast<uintptr_t>(size);
            for (auto pair : {std::make_pair(&att_names_, &part.name), std::make_pair(&att_types_, &part.type),
                              std::make_pair(&att_ids_, &part.id), std::make_pair(&att_files_, &part.file)}) {
                void* text = nullptr;
                if (!pair.first->take_first(text) || !text) continue;
                *pair.second = static_cast<const char*>(text);
                std::free(text);
            }
            m_.parts.push_back(std::move(part));
        }
    }

    // Text that no part took (the body of a single-part message with a
    // Content-Type) becomes the last part; an empty one only when it has a
    // name (an empty attachment is still a file).
    void trailing_text()
    {
        for (const char* key : {"content-disposition", "content-type", "content-transfer-encoding"})
            m_.headers.remove(string(key));
        size_t n = body_.size();
        bool named = !part_name_.empty() && att_names_.count() > att_data_.count();
        if (n == 0 && !named) return;
        add_data(body_.release());
        while (att_names_.count() < att_data_.count()) att_names_.add(nullptr);
        while (att_ids_.count() < att_data_.count()) att_ids_.add(nullptr);
        while (att_files_.count() < att_data_.count()) att_files_.add(nullptr);
        while (att_types_.count() < att_data_.count())
            att_types_.add(kept_bytes("application/octet-stream", 24));
        while (att_sizes_.count() < att_data_.count()) {
            att_sizes_.add(reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
            m_.parts_total += n;
        }
    }

    ParsedMessage& m_;
    ParseSettings s_;  // a copy: the mode changes for an extraction
    MessageEvents& events_;
    bool in_body_, main_done_, base64_, qp_;
    bool name_pending_ = true, skip_header_end_ = false, container_leader_ = false, alternative_ = false;
    bool epilogue_ = false, streaming_ = false, named_by_type_ = false, in_fragment_ = false;
    bool in_part_ = false, held_ = false, uu_extracted_ = false;
    bool done_ = false;
    int header_count_ = 0;
    string content_id_;  // the Content-ID of the part being read
    // The keys of the multiparts around the current one (walked by the
    // const tests, whose iterator takes the list itself).
    mutable List<string> boundary_stack_;
    // The parts as they are found, in step: the bytes (malloc'd), the
    // sizes, and the texts (malloc'd, or null for none).
    ListOf att_data_, att_sizes_, att_names_, att_types_, att_ids_, att_files_;
    MemoryBudget budget_;  // before the buffers that draw on it
    std::string key_, line_;
    std::string joined_to_, joined_cc_, joined_notify_;  // fields of more than one line, joined
    string mapped_;  // the value the line being handled gave the header map
    size_t mapped_at_ = std::string::npos;  // where in the line it begins
    std::string part_name_, part_type_;  // what the part's header named
    std::string held_end_;               // a streamed part's last line break, which a delimiter may take
    std::string qp_carry_;               // an escape a piece of a long line cut
    CountedSink counted_;
    std::string partial_;    // the line being fed, up to its LF
    std::unique_ptr<char[]> gathered_;
    std::string held_line_;  // a header line that a continuation may still join
    GrowBuffer body_{budget_}, part_{budget_};
    std::unique_ptr<GrowBuffer> b64_out_;
    std::unique_ptr<Base64Decoder> b64_;
    std::unique_ptr<UuDecoder> uu_;
    std::unique_ptr<GrowBuffer> uu_out_;  // an extracted block's bytes kept in memory
    // The bytes of a block inside a part or a text, kept where text goes.
    class KeptSink : public ByteSink {
    public:
        explicit KeptSink(Impl& parser) : parser_(parser) {}
        void write(const char* bytes, size_t length) override { parser_.keep(bytes, length); }

    private:
        Impl& parser_;
    } kept_{*this};
};

MessageParser::MessageParser(ParsedMessage& out, const ParseSettings& settings, MessageEvents& events,
                             int start_in_body)
    : impl_(new Impl(out, settings, events, start_in_body))
{
}

MessageParser::~MessageParser() = default;

void MessageParser::feed(const char* bytes, size_t length) { impl_->feed(bytes, length); }

void MessageParser::finish() { impl_->finish(); }

bool MessageParser::over_bound() const { return impl_->over_bound(); }
