// The IMAP reader's feed of FETCH literals into the message parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/nocase.h"
#include "imap/imap_client.h"
#include "imap/imap_parser.h"
#include "retrieve/message_feed.h"

// Takes the literal of a message or a part that a FETCH answer brings into
// the reader's parser, piece by piece as the connection delivers it. Every
// body literal is streamed (none is kept in memory); only the one expected
// is parsed.
class ImapClient::BodyFeed : public ImapLiteralSink {
public:
    explicit BodyFeed(ImapClient& reader) : reader_(reader) {}

    // The next body literal of message of the run (of any message when 0)
    // is parsed: it is known by the number the server gives it when the
    // literal comes.
    void expect(uint32_t message, int start_in_body)
    {
        feed_.reset();
        state_ = State::waiting;
        message_ = message;
        start_in_body_ = start_in_body;
    }
    void disarm()
    {
        feed_.reset();
        state_ = State::idle;
    }
    // Inside the literal when the connection failed: the message was cut short.
    bool cut_short() const { return state_ == State::feeding; }
    // The parser needed more memory than a message may take.
    bool over() const { return state_ == State::over; }

    // The literal of a BODY[...] item of a FETCH answer.
    bool wants(const ImapLiteralStart& start) override
    {
        if (start.message < 1 || start.item.size() < 5) return false;
        return nocase_compare_n(std::string(start.item.substr(0, 5)).c_str(), "BODY[", 5) == 0;
    }
    void begin(const ImapLiteralStart& start) override
    {
        if (state_ == State::idle) return;
        if (message_ && start.message != reader_.number_now(static_cast<int>(message_))) return;
        feed_.reset();
        feed_.reset(new MessageFeed(reader_, start_in_body_, start.size));
        state_ = State::feeding;
    }
    void data(const char* bytes, size_t count) override
    {
        if (state_ == State::feeding && !feed_->feed(bytes, count)) state_ = State::over;
    }
    void end() override
    {
        if (state_ != State::feeding) return;
        feed_->finish();
        state_ = State::taken;
    }
    bool stopped() const override { return state_ == State::over; }

    // After a failed read: a message cut short ends its parse with the reason.
    void end_cut_short()
    {
        if (state_ != State::feeding) return;
        reader_.parse_error = "the connection ended before the message did";
        feed_->finish();
        state_ = State::over;
    }

private:
    enum class State { idle, waiting, feeding, taken, over };
    ImapClient& reader_;
    std::unique_ptr<MessageFeed> feed_;
    State state_ = State::idle;
    uint32_t message_ = 0;
    int start_in_body_ = 0;
};
