// One received message as the parser found it: the fields of its main
// header, the map of its header lines, its text, and its parts with their
// bytes or the file they went to. The parser fills one; a reader keeps the
// last; whoever shows, stores or answers a message reads it from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/text_string.h"
#include "retrieve/header_map.h"

struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
};
// Bytes from malloc, NUL-terminated, owned.
using OwnedBytes = std::unique_ptr<char, FreeBytes>;

struct MessagePart {
    string name;  // its file name (made safe), or empty for a text
    string type;  // its whole Content-Type value, or empty
    string id;    // its Content-ID, or empty
    uint64_t size = 0;
    // The bytes kept in memory (NUL-terminated); empty when the part went
    // to a file while it was parsed.
    OwnedBytes data;
    string file;  // the file it went to while it was parsed, or empty

    bool stored() const { return !file.empty(); }
    const char* bytes() const { return data ? data.get() : ""; }
    // The type without its parameters (at most 255 bytes), "text/plain"
    // when it has none.
    string mime_type() const;
    // What follows "charset=" in its type, or empty.
    string charset() const;
};

class ParsedMessage {
public:
    ParsedMessage() = default;
    ParsedMessage(const ParsedMessage&) = delete;
    ParsedMessage& operator=(const ParsedMessage&) = delete;

    // The main header's fields, decoded (a field of many lines joined with
    // commas).
    string subject, reply_to, from, to, cc, date, message_id, references, notify_to, sensitivity;
    // The first Return-Path line's value, as it stands (the one the final
    // delivery wrote).
    string return_path;
    int priority = 0;  // 1 high, 2 low, 3 normal, 0 none
    // Whether the message is a report: its type, or a part's, is
    // multipart/report or message/disposition-notification.
    bool is_report = false;
    // The type (without parameters) and character set of the last
    // Content-Type line read: the message's own when it has no parts.
    string content_type, charset;
    string content_location, content_base;
    // The character set of the last encoded word decoded.
    string word_charset;
    HeaderMap headers;  // lower-cased name -> value of each main-header line
    std::vector<MessagePart> parts;
    uint64_t bytes_read = 0;    // the bytes the parser was fed
    uint64_t parts_total = 0;   // the sizes of the parts, summed

    const char* text() const { return text_ ? text_.get() : ""; }
    size_t text_length() const { return text_length_; }
    void set_text(char* bytes, size_t length)
    {
        text_.reset(bytes);
        text_length_ = length;
    }

    string subject_or_default() const;
    string to_or_unknown() const;
    string date_or_unknown() const;
    // From, else Reply-To; Reply-To, else From.
    string sender() const;
    string reply_address() const;
    const char* priority_text() const;
    // The message's own type (see content_type), "text/plain" when none.
    string mime_type() const;
    // The value of a main-header line, or empty.
    string header(const char* name) const;

    void clear();

private:
    OwnedBytes text_;
    size_t text_length_ = 0;
};
