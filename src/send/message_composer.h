// The message composer: the header block and the MIME body of a message,
// with its attachment lists and composition settings, written into any
// byte sink. A transport puts what its protocol needs in front of the sink
// (dot-stuffing for SMTP and news, a file for message files, a counting
// pass where the size must be known first); the composer itself is the
// same for all of them.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "base/lists.h"
#include "base/text_stream.h"
#include "base/text_string.h"

// Who a message is from and to: the text form (comma-separated recipient
// texts) and the list form (one address an element) of send_message and
// send_message_lists.
class DkimKey;

struct Envelope {
    string from, reply_to, to, cc, bcc, subject, errors_to;
    string content_base;  // the URL a body was fetched from, or empty
    List<string> to_list, cc_list, bcc_list;
};

// Told the percentage of a message written so far (0 first, 100 when the
// whole was written) and, for a measured message, the bytes of it.
class ProgressListener {
public:
    virtual ~ProgressListener() = default;
    virtual int progress(int percent) = 0;
    virtual void progress_bytes(uint64_t done, uint64_t total) { (void)done, (void)total; }
    // The message was written in full.
    virtual void progress_done() {}
    // Whether anyone looks at the progress (else a message is not measured for it).
    virtual bool wanted() const { return true; }
};

class MessageComposer {
public:
    MessageComposer() = default;
    MessageComposer(const MessageComposer&) = delete;
    MessageComposer& operator=(const MessageComposer&) = delete;
    ~MessageComposer();

    void set_content_type(const string& type);
    void set_charset(const string& name);
    void set_organization(const string& text);
    void set_sensitivity(const string& text);
    // Attaches a file (related: an inline object of an HTML body); false
    // when it is not a file that exists.
    bool add_attachment(const char* path, const char* location, int related);
    // Empties the lists; with delete_files the files themselves are removed.
    void clear_attachments(int delete_files);
    int32_t attachment_count() const { return attachment_files.count(); }
    int32_t related_count() const { return related_files.count(); }

    // Fixes what would differ between two writes of one message: its date,
    // its boundaries and its Message-ID (whose domain is the sender's, or
    // the machine's name). Called before every new message; writing it
    // again gives the same bytes. same_id: another transaction of the same
    // message (recipients beyond a limit), which keeps its Message-ID.
    void begin_message(bool same_id = false);
    // Writes the message (header lines and body, no end-of-message line)
    // into out. sink_stuffs: the sink doubles leading dots and repairs line
    // ends itself. 1 when all was written; -1 after a failed write or a
    // header line that cannot be folded (error() says which).
    int write_message(const Envelope& envelope, bool lists, const char* body, size_t length, ByteSink& out,
                      bool sink_stuffs);
    // Signs the message begun last with each of dkim_keys: it is written
    // once, quietly, as it will go on the wire, its header kept and its
    // body hashed as it passes; every later write of it (until the next
    // begin_message) then begins with the DKIM-Signature fields, in the
    // order of the keys. 1 (also without keys), or -1 with error() set
    // (a message without From, a write that failed, a key that cannot
    // sign): the message must not go unsigned.
    int sign(const Envelope& envelope, bool lists, const char* body, size_t length);
    // Writes the message as write_message would into out, a sink that only
    // counts (base64 parts are counted from their files' sizes, not read),
    // without echo, warnings or progress; the next write_message then
    // knows its whole and reports its progress as a share of it, from 0 to
    // exactly 100. 1, or -1 as write_message.
    int measure(const Envelope& envelope, bool lists, const char* body, size_t length, ByteSink& out,
                bool sink_stuffs);
    // Whether every header line of the message can be written (folded where
    // needed), before anything is sent: 1, or -1 with error() set.
    int check_headers(const Envelope& envelope, bool lists);
    const std::string& error() const { return error_; }
    // Whether the last message was multipart.
    bool was_multipart() const { return multipart_; }
    // The Message-ID of the last message written, with its angle brackets
    // (empty for a raw message, which keeps its own).
    const std::string& message_id() const { return message_id_; }

    // Settings
    int raw = 0, mime = 1, qp = 1, eight_bit = 0, uue = 0, binary = 0, text = 0;
    int script_base64 = 0;  // the script asked for base64 bodies
    int html = 0, alternative = 0, inline_parts = 0, vpim = 0;
    string alt_text;
    string content_type = "text/plain";
    string charset = "us-ascii";
    // The charset was chosen ("-charset:", CHARSET, the script's): it labels
    // every text. Otherwise it labels ASCII text only, and text with 8-bit
    // bytes is labelled with the locale's character set.
    int charset_given = 0;
    // The locale's character set; empty: asked of the platform when needed.
    string locale_charset_override;
    // The message may carry UTF-8 in its headers (RFC 6532; the SMTP
    // transport sets it for a transaction with SMTPUTF8).
    int utf8_headers = 0;
    int encode_headers = 1, hide = 0, priority = 0;
    int return_receipt = 0, disposition_notification = 0;
    int date_style = 0;
    string date_text, organization, sensitivity, extra_header;
    // The thread of a reply (RFC 5322 3.6.4): message identifiers with
    // their angle brackets, the References apart by blanks. Empty: no line.
    string in_reply_to, references;
    // Every attached file goes as base64, its bytes as they are, whatever
    // its type (a forwarded message's parts).
    int exact_parts = 0;
    int news = 0;        // recipients become one "Newsgroups:" line
    int no_archive = 0;  // "X-no-archive: yes" before the Message-ID
    // A message with blind copies starts with "Precedence: bulk"; off where
    // the added lines say their own (the list server's "Precedence: list").
    int bulk_precedence = 1;
    // Header lines written after the X-Mailer (or extra header) line, as
    // the extra header is: the list server's List-* lines, a reply's
    // Auto-Submitted.
    string added_header;
    size_t piece_size = 4096;  // attachments are read in pieces of this size

    ListOf attachment_files, attachment_locations;
    ListOf related_files, related_locations;

    // Echo of header lines at a trace level (3 or more: the body too).
    int trace_level = 0;
    TextStream* echo_stream = &report_stream;
    TextStream* warnings = &error_stream;
    ProgressListener* listener = nullptr;
    // The keys every message is signed with ("-dkim:"); empty: none.
    std::vector<std::shared_ptr<const DkimKey>> dkim_keys;

    // Counters of the last message: the body bytes; the bytes the composer
    // wrote of it, and their whole when it was measured first (else 0).
    uint64_t body_bytes = 0;
    uint64_t total_size = 0;
    uint64_t progress_count = 0;

private:
    int line(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    int header(const char* name, const char* value, bool address_mode);
    int header_line(const std::string& text);
    // stuff: the leading dots doubled here when the sink does not do it;
    // clean_lines: base64 text, which needs no stuffing.
    int body(const char* data, size_t length, bool stuff = false, bool clean_lines = false);
    int body(const std::string& data) { return body(data.data(), data.size()); }
    int result() const { return out_->failed() ? -1 : 1; }
    // n more bytes of the message written: progress told when measured.
    void count_written(uint64_t n);
    string header_value(const char* value, bool address_mode) const;
    // The charset of the message's texts (texts_charset_), chosen from what
    // they hold; the same for every write of one message.
    void choose_charset(const Envelope& e, const char* body, size_t length);
    // The charset of one text that does not follow the message's (a file
    // name): the locale's for 8-bit text.
    std::string label_for(const std::string& text) const;
    // The charset of a text file's bytes that are not ASCII: "utf-8" for
    // UTF-8, else the one chosen ("-charset:") or the locale's.
    std::string file_charset(bool utf8) const;

    // Precedence, recipient and header lines: everything before the body.
    int write_header_block(const Envelope& e, bool lists);
    int write_recipient_lines(const char* to, const char* cc);
    int write_recipient_lists(const Envelope& e);
    int write_headers(const Envelope& e);
    int write_header_text(const string& header_text);
    // The DKIM-Signature fields sign() made, first in the header.
    int write_signatures();
    // write_message without echo, warnings or progress (a measure, a
    // signature's pass).
    int write_quietly(const Envelope& e, bool lists, const char* body, size_t length, ByteSink& out,
                      bool sink_stuffs);
    int write_body(const char* body, size_t length, const char* content_base);
    int write_single_part(const char* body, size_t length, const char* content_base);
    int write_multipart_body(const char* body, size_t length);
    int write_attachment_part(const string& boundary, const char* path, const char* location);

    ByteSink* out_ = nullptr;
    bool sink_stuffs_ = false;
    bool measuring_ = false;
    uint64_t measured_ = 0;  // the whole of the next message, once measured
    int last_percent_ = -1;
    bool multipart_ = false;
    std::string error_;
    string date_, boundary_mixed_, boundary_alt_, boundary_related_;
    std::string id_stamp_, message_id_;
    std::string signatures_;
    std::string texts_charset_ = "us-ascii";
};

// The date header's text: local time with the zone offset (style 0), GMT
// (1) or UTC (2 or more).
string message_date(int style, long bias_minutes);

// A boundary no other boundary of this process shares.
string make_boundary();

// The charset that labels text with 8-bit bytes when none was chosen: the
// locale's, but never "utf-8" for bytes that are not UTF-8 (those keep the
// fallback) and never "us-ascii".
std::string charset_for_8bit(const std::string& locale_charset, bool text_is_utf8, const std::string& fallback);

// Whether a line of the text is longer than mail allows (998 octets before
// its line end).
bool has_overlong_line(const char* data, size_t length);

struct MimeType {
    const char* type;
    bool binary;
};
// The type of a file by its name's extension.
MimeType mime_type_of(const char* base_name, bool all_binary, bool text_flag);
