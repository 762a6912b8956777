// The IMAP response parser: it does no I/O. The caller feeds it the bytes
// it read, split anywhere, and takes whole responses off the front:
//
//   parser.feed(buffer, got);
//   ImapResponse response;
//   while ((r = parser.next(response)) == ParseResult::response) handle(response);
//   if (r == ParseResult::error) give_up(parser.error());
//   ... and when the connection has closed: if (!parser.finish()) ...
//
// A literal of the streaming size or more (set_literal_sink) is not kept:
// its bytes go to the sink as they are fed, so a message body of any size
// passes in the memory of what one feed brings. Everything else is bounded
// by imap/imap_limits.h.
//
// What it accepts: lines end with CR LF or a bare LF (a CR elsewhere is an
// error); a value may follow a quoted string or a literal without a blank
// between them, and blanks may repeat. When the first value after the tag
// (or "*") is OK, NO, BAD, BYE or PREAUTH, and after "+", the rest of the
// line is text: a response code is read from its start when its brackets
// close on that line; otherwise the brackets stay part of the text. After an error the stream cannot be
// trusted (a literal's size may have been misread), so the parser stays
// failed: every later next() returns error again, with the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "imap/imap_response.h"

// Where a literal starts, for a sink to know what it is about to receive.
// The views are valid during begin() only.
struct ImapLiteralStart {
    uint64_t size = 0;
    bool literal8 = false;      // announced as ~{n} (BINARY data)
    uint32_t message = 0;       // n of "* n FETCH", 0 in other responses
    std::string_view item;      // the value before the literal in its list
                                // ("BODY[]", "BINARY[2]"), empty when none
};

// Receives the streamed literals: begin once, data as many times as the
// bytes come (the pointer is valid during the call only), end when all
// size bytes have passed. A stream that ends inside the literal gets no
// end(): next() or finish() reports the error instead.
class ImapLiteralSink {
public:
    virtual ~ImapLiteralSink() = default;
    // Whether this literal (of the streaming size or more) is to be
    // streamed; one not wanted is kept in the response like a small one.
    virtual bool wants(const ImapLiteralStart&) { return true; }
    virtual void begin(const ImapLiteralStart& start) = 0;
    virtual void data(const char* bytes, size_t count) = 0;
    virtual void end() = 0;
    // Whether the sink has given up on the literal it takes: the reader
    // of the connection then stops reading (the parser itself never asks).
    virtual bool stopped() const { return false; }
};

enum class ParseResult { need_more, response, error };

class ImapParser {
public:
    ImapParser();
    ~ImapParser();
    ImapParser(ImapParser&&) noexcept;
    ImapParser& operator=(ImapParser&&) noexcept;

    // Literals of at least threshold bytes go to sink, from the next one
    // announced on (none: a null sink). Smaller ones are kept in the
    // response. The sink must outlive its use.
    void set_literal_sink(ImapLiteralSink* sink, uint64_t threshold);

    // Bytes of a literal the parser waits for, once next() has taken in
    // everything fed so far: a reader may then read that many at once
    // rather than line by line. 0 outside a literal.
    uint64_t literal_bytes_wanted() const;

    // Appends bytes; nothing is parsed until next().
    void feed(const char* data, size_t count);

    // One whole response taken off the front of what was fed (out is
    // replaced), need_more when the bytes fed so far hold none (all of them
    // have then been taken in), or error.
    ParseResult next(ImapResponse& out);

    // The input has ended (the connection closed). Call it once next() has
    // returned need_more: true when the stream ended between responses;
    // false when it ended inside one, and the parser is then failed.
    bool finish();

    // Why the parser failed ("" while it has not): which rule or which
    // bound of imap/imap_limits.h the input broke.
    const std::string& error() const;

private:
    struct Machine;
    std::unique_ptr<Machine> m_;
};
