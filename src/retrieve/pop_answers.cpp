// The POP3 reader's answers: bytes read from the connection and fed to the
// answer's machine (retrieve/pop_reply.h), which says where a status line,
// a listed line and a message end. Status and listed lines are read a line
// at a time, so they never take a byte of the next answer; a message is
// read as it lies in the socket's buffer, and what comes after its "."
// line (answers to commands sent ahead) is held for the next answer.
#include <climits>
#include <cstring>

#include "retrieve/message_stream.h"
#include "retrieve/read_mail.h"

// The message of the answer being read, as the parser pulls it.
class PopClient::AnswerStream : public MessageStream {
public:
    explicit AnswerStream(PopClient& pop) : pop_(pop) {}
    int read(char* buffer, int capacity) override
    {
        if (failed_) return -1;
        int n = pop_.message_bytes(buffer, capacity);
        failed_ = n < 0;
        return n;
    }

private:
    PopClient& pop_;
    bool failed_ = false;
};

int PopClient::read_reply() { return read_status(PopReply::Body::none); }

int PopClient::next_piece(const char*& at, char* chunk, int most, bool in_place)
{
    if (!connected()) {
        held_.clear();
        held_at_ = 0;
        return -1;
    }
    if (held_at_ < held_.size()) {
        size_t left = held_.size() - held_at_;
        at = held_.data() + held_at_;
        return left < static_cast<size_t>(most) ? static_cast<int>(left) : most;
    }
    if (in_place) return read_in_place(at, most);
    at = chunk;
    return read_line(chunk, most);
}

void PopClient::took(const char* at, int n, size_t used)
{
    if (at >= held_.data() && at < held_.data() + held_.size()) {
        held_at_ += used;
        if (held_at_ >= held_.size()) {
            held_.clear();
            held_at_ = 0;
        }
        return;
    }
    if (used < static_cast<size_t>(n)) {
        held_.assign(at + used, at + n);
        held_at_ = 0;
    }
}

int PopClient::feed_answer(PopReply::Event& event)
{
    char chunk[reply_size];
    bool started = false;
    for (;;) {
        const char* at = nullptr;
        int n = next_piece(at, chunk, static_cast<int>(sizeof chunk), false);
        // A line cut short by a close or a time-out is no line.
        if (n <= 0) return started ? (n < 0 ? n : -1) : n;
        started = true;
        PopReply::Step step = answer_.put(at, static_cast<size_t>(n), nullptr);
        took(at, n, step.used);
        if (step.event != PopReply::Event::more) {
            event = step.event;
            return 1;
        }
    }
}

int PopClient::read_status(PopReply::Body body)
{
    answer_.start(body);
    PopReply::Event event = PopReply::Event::more;
    int r = feed_answer(event);
    if (r <= 0 || event != PopReply::Event::status) {
        reply[0] = 0;
        close();
        return r <= 0 ? r : -1;
    }
    std::memcpy(reply, answer_.line(), answer_.line_length() + 1);
    echo_reply(reply, std::strcspn(reply, "\r\n"));  // the reply's own line end is not echoed twice
    return answer_.meaning();
}

int PopClient::read_listed(const char*& text)
{
    PopReply::Event event = PopReply::Event::more;
    int r = feed_answer(event);
    if (r <= 0 || event == PopReply::Event::failed) {
        reply[0] = 0;
        close();
        return r <= 0 ? r : -1;
    }
    size_t n = answer_.line_length();
    std::memcpy(reply, answer_.line(), n + 1);
    echo_reply(reply, std::strcspn(reply, "\r\n"));
    text = event == PopReply::Event::end ? nullptr : reply + (answer_.text() - answer_.line());
    return static_cast<int>(n);
}

int PopClient::message_bytes(char* buffer, int capacity)
{
    int stored = 0;
    // What the connection holds already, while there is room: a read waits
    // for more only when nothing was stored yet.
    while (stored < capacity && !answer_.over()) {
        if (stored > 0 && held_at_ >= held_.size() && pending() <= 0) break;
        const char* at = nullptr;
        int n = next_piece(at, nullptr, capacity - stored, true);
        if (n <= 0) return stored ? stored : -1;
        PopReply::Step step = answer_.put(at, static_cast<size_t>(n), buffer + stored);
        took(at, n, step.used);
        stored += static_cast<int>(step.produced);
    }
    return stored;
}

int PopClient::retrieve_answer(int n)
{
    int r = read_status(PopReply::Body::message);
    if (r <= 0) return r;
    // The message up to its "." line, its doubled dots single again, of
    // any size (the parser's memory bound is the only one).
    AnswerStream in(*this);
    r = parse(in, 0, 0, static_cast<uint64_t>(message_size(n)));
    last_retrieved = n;
    return r;
}

// One answer to a RETR: its reply line and, after "+OK", the message up
// to its "." line, however its lines are cut.
int PopClient::drop_message()
{
    int r = read_status(PopReply::Body::message);
    if (!connected()) return -1;
    // A refusal ("-ERR": the message went meanwhile) is the whole answer.
    if (r <= 0) return 1;
    uint64_t dropped = 0;
    while (dropped <= max_dropped_message) {
        const char* at = nullptr;
        int n = next_piece(at, nullptr, INT_MAX, true);
        if (n <= 0) break;
        PopReply::Step step = answer_.put(at, static_cast<size_t>(n), nullptr);
        took(at, n, step.used);
        dropped += step.used;
        if (step.event == PopReply::Event::end) return 1;
    }
    // Read past, not kept: the bound is one of time.
    if (dropped > max_dropped_message)
        parse_error = "a message asked for ahead and no longer wanted went on past the 128 MiB read past at most";
    close();
    return -1;
}
