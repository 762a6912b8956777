// Everything of a message after its header lines: content headers, the
// single-part or multipart body, attachment and related parts. Files are
// read and encoded piece by piece, so memory does not grow with them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/base64.h"
#include "base/byte_sink.h"
#include "base/crlf_lines.h"
#include "base/nocase.h"
#include "base/quoted_printable.h"
#include "base/text_utils.h"
#include "base/uucode.h"
#include "platform/paths.h"
#include "send/attachment_names.h"
#include "send/dot_stuffing.h"
#include "send/header_folding.h"
#include "send/html_to_text.h"
#include "send/text_file_facts.h"
#include "send/message_composer.h"

namespace {

// Encodes a whole text as quoted-printable in one call. The buffer is sized by
// qp_encoded_capacity, encoding starts at column 1, and the string is cut to the length qp_encode
// returns.
std::string qp_body(const char* data, size_t length)
{
    std::string out(qp_encoded_capacity(length), '\0');
    int column = 1;
    size_t consumed = 0;
    out.resize(qp_encode(column, data, length, false, false, &out[0], consumed));
    return out;
}

const char* text_encoding_name(int qp, int eight_bit) { return qp ? "quoted-printable" : eight_bit ? "8bit" : "7bit"; }

// Whether a text ends its last line: then it needs no line end of ours (a
// body that ends with one would gain an empty line).
bool ends_line(const char* text, size_t length) { return length != 0 && text[length - 1] == '\n'; }

}  // namespace

// Writes body bytes to the output and doubles leading dots itself only when asked and the output
// sink does not already do it. It returns result(), and callers stop on the first value of zero or
// below.
int MessageComposer::body(const char* data, size_t length, bool stuff, bool clean_lines)
{
    if (length == 0) return 1;
    if (stuff && !sink_stuffs_) {
        DotStuffingSink stuffed(*out_, false);
        stuffed.write(data, length);
    } else if (clean_lines) {
        out_->write_clean_lines(data, length);
    } else {
        out_->write(data, length);
    }
    // Both counts take the length given, not the length after dots are doubled.
    body_bytes += length;
    if (trace_level >= 3 && echo_stream) echo_stream->write(data, length);
    count_written(length);
    return result();
}

int MessageComposer::write_body(const char* body_text, size_t length, const char* content_base)
{
    // A body is multipart only under MIME and not raw. It also needs an HTML body with a plain
    // alternative, or attached or related files; otherwise one part is written.
    multipart_ = !raw && mime && ((html && alternative) || attachment_files.count() || related_files.count());
    if (!multipart_) return write_single_part(body_text, length, content_base);
    int r = write_multipart_body(body_text, length);
    if (r <= 0) return r;
    // The multipart body may end on the mixed level's closing delimiter with no line end. These
    // line ends follow whichever level closed last.
    return line("\r\n\r\n");
}

int MessageComposer::write_single_part(const char* body_text, size_t length, const char* content_base)
{
    int r;
    const char* base = content_base ? content_base : "";
    // A line longer than mail allows cannot go as it is: quoted-printable.
    const bool body_qp = qp || (!raw && !uue && mime && has_overlong_line(body_text, length));
    if (!raw && uue) {
        if ((r = line("Content-Type: text/plain; charset=us-ascii\r\n")) <= 0) return r;
        if ((r = line("Content-Transfer-Encoding: X-UUencode\r\n")) <= 0) return r;
    } else if (!raw && mime) {
        if (html && *base && (r = header_line(std::string("Content-Base: ") + base)) <= 0) return r;
        r = header_line(std::string("Content-Type: ") + (html ? "text/html" : content_type.c_str()) +
                        "; charset=" + texts_charset_);
        if (r <= 0) return r;
        // An HTML body is never labelled 8bit. It is quoted-printable when forced or when a line
        // is too long, else 7bit, and script_base64 overrides both.
        const char* encoding = script_base64 ? "base64"
                               : html        ? (body_qp ? "quoted-printable" : "7bit")
                                             : text_encoding_name(body_qp, eight_bit);
        if ((r = line("Content-Transfer-Encoding: %s\r\n", encoding)) <= 0) return r;
    }
    bool text_ends_line = false;
    if (length != 0) {
        // The empty line between headers and body is written only when there is a body, and never
        // for a raw one.
        if (!raw && (r = line("\r\n")) <= 0) return r;
        if (script_base64 && !raw) {
            std::string coded = base64_encode(body_text, length, 72);
            r = body(coded.data(), coded.size(), false, true);
        } else if (!raw && !uue && mime && body_qp) {
            r = body(qp_body(body_text, length));
            // Judged on the input rather than the encoded text, to decide whether a closing line
            // end is still needed.
            text_ends_line = ends_line(body_text, length);
        } else if (!raw && uue) {
            UuEncoder encoder(*base ? without_line_ends(base).c_str() : "noname.dat");
            // The encoder doubles leading dots only when the output sink will not.
            encoder.dot_doubling = !sink_stuffs_;
            encoder.encode(body_text, length);
            encoder.end();
            r = body(encoder.memory().bytes());
        } else {
            // A plain body has its leading dots doubled; a raw one only where
            // the transport's own sink does it.
            r = body(body_text, length, !raw);
            text_ends_line = ends_line(body_text, length);
        }
        if (r <= 0) return r;
    }
    // Base64 and UUencoded bodies, empty bodies and text without a final newline get a closing CR
    // LF. Text that already ends a line does not, since it would gain an empty line.
    return text_ends_line ? result() : line("\r\n");
}

// Nests up to three levels, outermost first: mixed when there are attachments, then alternative
// (HTML with a plain copy) or voice-message, then related for HTML with related files. Inner
// levels close before outer ones.
int MessageComposer::write_multipart_body(const char* body_text, size_t length)
{
    const int attachments = attachment_files.count(), related = related_files.count();
    const string &mixed = boundary_mixed_, &alt = boundary_alt_, &rel = boundary_related_;
    int r;
    // Writes a level's Content-Type, the empty line ending its headers, and the delimiter opening
    // its first part, stopping at the first failed line.
    auto open_level = [&](const char* type, const string& boundary) {
        // The boundary on a line of its own: type and boundary together
        // would pass 78 characters.
        int s = line("Content-Type: %s;\r\n boundary=\"%s\"\r\n", type, boundary.c_str());
        if (s > 0) s = line("\r\n");
        if (s > 0) s = line("\r\n--%s\r\n", boundary.c_str());
        return s;
    };
    if (attachments && (r = open_level("multipart/mixed", mixed)) <= 0) return r;
    bool alternative_level = html && alternative;
    bool voice_level = !alternative_level && attachments && vpim;
    if (alternative_level && (r = open_level("multipart/alternative", alt)) <= 0) return r;
    // The voice level shares the alternative boundary, and at most one of the two is opened.
    if (voice_level && (r = open_level("multipart/voice-message", alt)) <= 0) return r;

    if (alternative_level) {
        // The plain copy is alt_text when given, else it is derived from the HTML in the texts'
        // charset.
        string plain = alt_text.empty() ? html_to_text(body_text, length, texts_charset_.c_str()) : alt_text;
        bool plain_qp = qp || has_overlong_line(plain.c_str(), plain.length());
        if ((r = line("Content-Type: text/plain; charset=%s\r\n", texts_charset_.c_str())) <= 0) return r;
        if ((r = line("Content-Transfer-Encoding: %s\r\n", text_encoding_name(plain_qp, eight_bit))) <= 0) return r;
        if ((r = line("\r\n")) <= 0) return r;
        r = plain_qp ? body(qp_body(plain.c_str(), plain.length())) : body(plain.c_str(), plain.length());
        if (r <= 0) return r;
        // After the plain part comes the delimiter opening the HTML part, the second alternative.
        if ((r = line("\r\n")) <= 0 || (r = line("\r\n--%s\r\n", alt.c_str())) <= 0) return r;
    }
    // Related parts go with an HTML body; without one they are plain
    // attachments of the mixed level (or of a mixed level of their own).
    bool related_level = html && related;
    if (related_level && (r = open_level("multipart/related", rel)) <= 0) return r;
    // Related files without an HTML body need a mixed level. When there are attachments, that
    // level is already open.
    if (!html && related && !attachments && (r = open_level("multipart/mixed", mixed)) <= 0) return r;

    // The main text part. Unlike in a single part, an HTML body here can be labelled 8bit.
    r = header_line(std::string("Content-Type: ") + (html ? "text/html" : content_type.c_str()) + "; charset=" +
                    texts_charset_);
    if (r <= 0) return r;
    const bool body_qp = qp || has_overlong_line(body_text, length);
    const char* encoding = script_base64 ? "base64" : text_encoding_name(body_qp, eight_bit);
    if ((r = line("Content-Transfer-Encoding: %s\r\n", encoding)) <= 0) return r;
    if ((r = line("\r\n")) <= 0) return r;
    if (script_base64) r = body(base64_encode(body_text, length, 72));
    else if (body_qp) r = body(qp_body(body_text, length));
    else r = body(body_text, length);
    if (r <= 0) return r;
    // A closing CR LF is added unless the text already ended a line; a base64 body always gets
    // one.
    if (!(ends_line(body_text, length) && !script_base64) && (r = line("\r\n")) <= 0) return r;

    // Walks the file and location lists in step, ending when either runs out. A part that returns
    // 0 (an unreadable file) is passed over, and only a negative result stops the message.
    auto write_parts = [&](ListOf& files, ListOf& locations, const string& boundary) {
        ListOfIterator f(files), l(locations);
        void *path, *location;
        for (int more = f.first(path) && l.first(location); more; more = f.next(path) && l.next(location)) {
            int s = write_attachment_part(boundary, static_cast<char*>(path), static_cast<char*>(location));
            if (s < 0) return s;
        }
        return 1;
    };
    if (related_level) {
        if ((r = write_parts(related_files, related_locations, rel)) <= 0) return r;
        if ((r = line("\r\n--%s--\r\n", rel.c_str())) <= 0 || (r = line("\r\n")) <= 0) return r;
    }
    if (alternative_level || voice_level) {
        if ((r = line("\r\n--%s--\r\n", alt.c_str())) <= 0 || (r = line("\r\n")) <= 0) return r;
    }
    if (attachments || (!html && related)) {
        // Without HTML, related files become parts of the mixed level, ahead of the attachments.
        if (!html && (r = write_parts(related_files, related_locations, mixed)) <= 0) return r;
        if ((r = write_parts(attachment_files, attachment_locations, mixed)) <= 0) return r;
        if ((r = line("\r\n--%s--", mixed.c_str())) <= 0) return r;
    }
    return 1;
}

// Writes one file as a part: delimiter, headers, transfer encoding, then the content read in
// pieces and encoded as it goes. It returns 0 after a warning when the file cannot be opened, and
// -1 on a read error.
int MessageComposer::write_attachment_part(const string& boundary, const char* path, const char* location)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        // The message goes on without the part, but not without a word.
        if (warnings) *warnings << "WARNING: attachment '" << path << "' cannot be read! (" << errno << ")\r\n";
        return 0;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
    string base_name = file_part(path);
    MimeType type = mime_type_of(base_name.c_str(), binary != 0, text != 0);
    // exact_parts or a binary type sends any file as base64 or UUencode, never as text.
    bool is_text = !exact_parts && !type.binary && std::strncmp(type.type, "text/", 5) == 0;
    const char* loc = location ? location : "";
    // A text part says the charset of its bytes (ASCII needs none).
    TextFileFacts facts;
    if (is_text) facts = scan_text_file(file);
    std::string type_text = type.type;
    if (is_text && facts.non_ascii) type_text += "; charset=" + file_charset(facts.utf8);
    int r;
    if ((r = line("\r\n--%s\r\n", boundary.c_str())) <= 0) return r;
    // For voice parts, a location replaces the type and disposition headers and is written as it
    // stands, with no line end added.
    if (vpim && *loc) {
        if ((r = line("%s", loc)) <= 0) return r;
    } else {
        // A file's name is the sender's, not ours: it is quoted (or encoded)
        // and can hold no line end.
        std::string name(base_name.c_str(), base_name.length());
        std::string name_charset = label_for(name);
        r = line("%s\r\n", attachment_type_line(type_text, name, name_charset.c_str(), type.binary).c_str());
        if (r <= 0) return r;
        if (*loc) {
            // A location beginning with cid: in any case becomes a Content-ID without that prefix,
            // so cid:a1 gives <a1>. Any other location becomes a Content-Location.
            bool cid = nocase_compare_n(loc, "cid:", 4) == 0;
            std::string where = without_line_ends(cid ? loc + 4 : loc);
            r = header_line(cid ? "Content-ID: <" + where + ">" : "Content-Location: " + where);
            if (r <= 0) return r;
        }
        // Any part with a location is inline, and so is every part when inline_parts is set.
        const char* kind = (inline_parts || *loc) ? "inline" : "attachment";
        r = line("%s\r\n", attachment_disposition_line(kind, name, name_charset.c_str()).c_str());
        if (r <= 0) return r;
    }
    // A text part with quoted-printable data says so, whatever else is set.
    // So does one with a line longer than mail allows.
    bool text_qp = is_text && mime && (qp || facts.overlong_line);
    // Without MIME, a text part gets no encoding header; a non-text part always gets one.
    const char* encoding = !is_text   ? (uue ? "X-UUencode" : "base64")
                           : text_qp  ? "quoted-printable"
                           : eight_bit && mime ? "8bit"
                           : mime      ? "7bit"
                                       : nullptr;
    if (encoding && (r = line("Content-Transfer-Encoding: %s\r\n", encoding)) <= 0) return r;
    if ((r = line("\r\n")) <= 0) return r;

    // The piece size is piece_size, or 4096 when that is zero or below.
    size_t piece = piece_size > 0 ? piece_size : 4096;
    std::unique_ptr<char[]> data(new char[piece]);
    MemorySink encoded;
    auto flush = [&](bool all) {
        // Writes the encoded bytes once at least a piece has gathered, or all of them at the end.
        if (encoded.length() == 0 || (!all && encoded.length() < piece)) return 1;
        // base64 lines need no stuffing; UUencoded ones may begin with '.'.
        int s = body(encoded.bytes().data(), encoded.length(), false, !uue);
        encoded.clear();
        return s;
    };
    size_t n;
    if (is_text) {
        // Line ends are made CR LF here too: mail text has no bare LF.
        int column = 1;
        CrlfLines lines;
        std::string coded, text_piece;
        while ((n = std::fread(data.get(), 1, piece, file)) > 0) {
            text_piece.clear();
            lines.convert(data.get(), n, text_piece);
            if (text_qp) {
                coded.resize(qp_encoded_capacity(text_piece.size()));
                size_t consumed = 0;
                coded.resize(qp_encode(column, text_piece.data(), text_piece.size(), false, false, &coded[0], consumed));
                r = body(coded);
            } else {
                r = body(text_piece);
            }
            if (r <= 0) return r;
        }
        std::string rest;
        lines.finish(rest);
        if (!rest.empty() && (r = body(rest)) <= 0) return r;
    } else if (uue) {
        // Each read takes whole 45-byte UU lines: a piece of 4096 reads 4095 bytes (91 lines). A
        // piece under 45 gives 45, but the read below is still capped at the piece.
        size_t uu_piece = piece / 45 * 45;
        if (uu_piece == 0) uu_piece = 45;
        UuEncoder encoder(without_line_ends(base_name.c_str()).c_str(), encoded);
        encoder.dot_doubling = !sink_stuffs_;
        while ((n = std::fread(data.get(), 1, uu_piece < piece ? uu_piece : piece, file)) > 0) {
            encoder.encode(data.get(), n);
            if ((r = flush(false)) <= 0) return r;
        }
        encoder.end();
        if ((r = flush(true)) <= 0) return r;
    } else if (measuring_) {
        // What the encoder would write, counted from the file's size
        // (base64 lines need no stuffing): the file is not read twice.
        int64_t size = file_size(path);
        // The size of the base64 text at 72 columns, counted without reading the file; a negative
        // size counts as zero.
        uint64_t coded = base64_line_size(size > 0 ? static_cast<uint64_t>(size) : 0, 72);
        out_->skip_clean_lines(coded);
        body_bytes += coded;
        count_written(coded);
        return result();
    } else {
        Base64Encoder encoder(encoded, 72);
        while ((n = std::fread(data.get(), 1, piece, file)) > 0) {
            encoder.write(data.get(), n);
            if ((r = flush(false)) <= 0) return r;
        }
        encoder.finish();
        if ((r = flush(true)) <= 0) return r;
    }
    // fread returns 0 on an error just as at the end of the file, so each loop above ends the same
    // way. ferror tells the two apart, and the part already written stays written.
    if (std::ferror(file)) {
        error_ = std::string("cannot read ") + path;
        return -1;
    }
    return 1;
}
