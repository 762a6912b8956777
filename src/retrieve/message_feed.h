// One message handed to the received-message parser in pieces as a source
// brings them (a stream's blocks, an IMAP literal as the connection
// delivers it), with the reader's events: warnings to the report stream,
// lines to the trace channel, parts to whoever stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ReadMail;
class MessageParser;

class MessageFeed {
public:
    // reader: the reader whose message (last_message) the parse fills, with
    // the reader's settings; expected_size: what the source
    // said the size would be.
    MessageFeed(ReadMail& reader, int start_in_body, uint64_t expected_size);
    ~MessageFeed();
    MessageFeed(const MessageFeed&) = delete;
    MessageFeed& operator=(const MessageFeed&) = delete;

    // False once the message needs more memory than the reader may give a
    // message (the reader's parse_error says so); nothing more is taken.
    bool feed(const char* bytes, size_t count);
    // The message has ended (or was cut short: the caller says why in the
    // reader's parse_error). Once only; the destructor does it otherwise.
    void finish();
    bool over_bound() const { return over_; }

private:
    class Events;
    ReadMail& reader_;
    std::unique_ptr<Events> events_;
    std::unique_ptr<MessageParser> parser_;
    bool over_ = false, finished_ = false;
};
