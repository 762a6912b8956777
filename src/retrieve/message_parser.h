// The received-message parser as a push parser: it is fed the bytes of one
// message in pieces of any size and then told the message has ended. It
// reads nothing and writes no stream of its own: what it finds goes into the
// ParsedMessage it is given (header fields, header map, text, parts), and
// whatever else it has to say goes to its MessageEvents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_sink.h"
#include "base/text_string.h"

class ParsedMessage;

// How a message is read.
struct ParseSettings {
    int raw_mode = 0;       // the message as it stands: no parts, no unfolding, no tabs made blanks
    int force_unfold = 0;   // header lines unfolded even in raw mode
    int extract_parts = 0;  // parts become entries of their own, else their text is the message's
    int prefer_html = 0;    // of a multipart/alternative, the HTML part is kept, else the plain one
    int debug_level = 0;    // 3: the parser's decisions reported, 4: every line read too
    int retrieve_mode = 0;  // 1: the header alone
    int decode_headers = 1;
    int preset_base64 = 0, preset_qp = 0;  // the bytes are a body in that encoding (an IMAP part)
    uint64_t most_kept = 1ull << 30;  // the most one parse holds in memory
};

// A part whose body is about to begin, as its header described it.
struct PartHeader {
    string name;  // its file name (made safe), or empty
    string type;  // its whole Content-Type value, or empty
    string id;    // its Content-ID, or empty
    bool named_by_id = false;  // the name is its Content-ID's: with no bytes it names nothing
};

// What the parser tells besides its results.
class MessageEvents {
public:
    virtual ~MessageEvents() = default;
    // A line for the report stream: a warning, or at a trace level a
    // decision of the parser or a line read.
    virtual void report_line(const std::string&) {}
    // Bytes for the trace channel: every line read, every completed part.
    virtual bool tracing() const { return false; }
    virtual void trace(const char*, size_t) {}
    // A line of the main header: its name as written, its value unfolded.
    virtual void header(std::string_view, std::string_view) {}
    // With extraction, a part with a name begins. A sink returned here
    // takes its decoded bytes as they are decoded, in place of the
    // message's memory (its entry then holds no data, only its size); null keeps them
    // in memory.
    virtual ByteSink* part_begins(const PartHeader&) { return nullptr; }
    // The part whose bytes went to the sink has ended: kept, or dropped
    // again (the part of a multipart/alternative that is not wanted). The
    // name its entry shows (the file it went to), or empty for none.
    virtual string part_ends(bool) { return string(); }
};

class MessageParser {
public:
    // out: the message the parse fills (emptied first); start_in_body: the
    // bytes begin with a body (an IMAP part), not a header.
    MessageParser(ParsedMessage& out, const ParseSettings& settings, MessageEvents& events, int start_in_body);
    ~MessageParser();
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;

    void feed(const char* bytes, size_t length);
    // The message has ended; nothing more may be fed.
    void finish();
    // Whether the message needed more memory than the settings' most_kept
    // (what came after was not parsed).
    bool over_bound() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
