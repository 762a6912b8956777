// A message into the parser: the feed hands on what the parser has to say
// (the report stream, the trace channel, and the parts for whoever stores
// them); a reader with a stream reads its blocks and feeds them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/report_text.h"
#include "base/text_stream.h"
#include "platform/trace.h"
#include "retrieve/message_copy.h"
#include "retrieve/message_feed.h"
#include "retrieve/message_parser.h"
#include "retrieve/message_stream.h"
#include "retrieve/read_mail.h"

namespace {

// Each read asks for at most 64 KiB; less when fewer bytes remain under the byte bound.
constexpr int block_size = 65536;

}  // namespace

// Reports go to the report stream, made report-safe and ended with CRLF, and traces go to the
// platform channel. Part events go to the reader's part_events, or nowhere when it is null.
class MessageFeed::Events : public MessageEvents {
public:
    explicit Events(MessageEvents* parts) : parts_(parts) {}
    void report_line(const std::string& line) override
    {
        report_stream << report_safe(line.data(), line.size()) << "\r\n";
    }
    bool tracing() const override { return trace_enabled(); }
    void trace(const char* bytes, size_t length) override { trace_write(bytes, length); }
    ByteSink* part_begins(const PartHeader& part) override { return parts_ ? parts_->part_begins(part) : nullptr; }
    string part_ends(bool kept) override { return parts_ ? parts_->part_ends(kept) : string(); }

private:
    MessageEvents* parts_;
};

// Clears the last parse's error before anything can set a new one. The copy hears that a message
// begins before any of its bytes.
MessageFeed::MessageFeed(ReadMail& reader, int start_in_body, uint64_t expected_size)
    : reader_(reader), events_(new Events(reader.part_events))
{
    reader.parse_error.clear();
    reader.expected_size = expected_size;
    parser_.reset(new MessageParser(reader.message_, reader.parse_settings(), *events_, start_in_body));
    if (reader.message_copy) reader.message_copy->message_begins();
}

// A feed left early still finishes its parse; finished_ keeps a second finish from reaching the
// parser.
MessageFeed::~MessageFeed() { finish(); }

// Every block reaches the copy before the parser. Once over the bound, this and every later feed
// return false. The message shows most_kept in MiB, so 1<<30 reads "1024".
bool MessageFeed::feed(const char* bytes, size_t count)
{
    if (over_ || finished_) return false;
    if (reader_.message_copy) reader_.message_copy->message_bytes(bytes, count);
    parser_->feed(bytes, count);
    if (!parser_->over_bound()) return true;
    over_ = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the message needs more than the %llu MiB of memory a message may take (parts with a "
                  "name are stored as they come with -extract:)",
                  static_cast<unsigned long long>(reader_.most_kept >> 20));
    reader_.parse_error = text;
    return false;
}

void MessageFeed::finish()
{
    if (finished_) return;
    finished_ = true;
    parser_->finish();
}

// A most_bytes of 0 means no bound. With most=100 and fed=100, room is 0, so one byte is read: 0
// means the message ended exactly there and counts as success, while any byte is an error.
int ReadMail::parse(MessageStream& in, uint64_t most_bytes, int start_in_body, uint64_t expected)
{
    MessageFeed feed(*this, start_in_body, expected);
    std::unique_ptr<char[]> block(new char[block_size]);
    uint64_t fed = 0, most = most_bytes ? most_bytes : UINT64_MAX;
    int r = 1;
    for (;;) {
        uint64_t room = most - fed;
        // At the bound, one more byte tells whether the message ends there.
        int n = in.read(block.get(), room == 0 ? 1 : room < block_size ? static_cast<int>(room) : block_size);
        if (n == 0) break;
        if (n < 0) {
            parse_error = "the connection ended before the message did";
            r = 0;
            break;
        }
        if (room == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "the message is larger than the %llu bytes it may have",
                          static_cast<unsigned long long>(most));
            parse_error = text;
            r = 0;
            break;
        }
        fed += static_cast<uint64_t>(n);
        if (!feed.feed(block.get(), static_cast<size_t>(n))) {
            r = 0;
            break;
        }
    }
    feed.finish();
    // Any failure closes the reader, since the connection may stand mid-message.
    if (r == 0) close();
    return r;
}

// ExactStream ends after exactly expected bytes and turns an early end of the source into -1.
int ReadMail::parse(uint32_t expected, int start_in_body)
{
    ExactStream in(*this, expected);
    return parse(in, 0, start_in_body, expected);
}
