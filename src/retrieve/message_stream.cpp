#include "retrieve/message_stream.h"

int ExactStream::read(char* buffer, int capacity)
{
    if (left_ == 0) return 0;
    if (static_cast<uint64_t>(capacity) > left_) capacity = static_cast<int>(left_);
    int n = source_.read(buffer, capacity);
    if (n <= 0) return n < 0 ? n : -1;
    left_ -= static_cast<uint64_t>(n);
    return n;
}

int DotStream::read(char* buffer, int capacity)
{
    int stored = 0;
    // Lines the source holds already, while a line may still fit: a read
    // waits for the next line only when it has none.
    while (stored < capacity && !ended_) {
        if (stored > 0 && source_.pending() <= 0) break;
        int n = read_line(buffer + stored, capacity - stored);
        if (n < 0) return stored ? stored : n;
        if (n == 0) break;
        stored += n;
        if (buffer[stored - 1] != '\n') break;  // a longer line goes on in the next read
    }
    return stored ? stored : (failed_ ? -1 : 0);
}

int DotStream::failed()
{
    ended_ = failed_ = true;
    return -1;
}

int DotStream::read_line(char* buffer, int capacity)
{
    if (ended_) return failed_ ? -1 : 0;
    if (capacity < 1) return 0;
    bool after_dot = false;
    if (at_line_start_) {
        char c;
        if (source_.peek_byte(c) <= 0) return failed();
        if (c == '.') {
            if (source_.read(&c, 1) != 1) return failed();
            after_dot = true;
        }
    }
    int n = source_.read_line(buffer, capacity);
    if (n <= 0) return failed();
    if (after_dot) {
        // "." alone on its line ends the message; the line end is its own.
        bool end = (n == 1 && buffer[0] == '\n') || (n == 2 && buffer[0] == '\r' && buffer[1] == '\n');
        if (!end && n == 1 && buffer[0] == '\r') {
            char c;
            if (source_.peek_byte(c) > 0 && c == '\n') {
                source_.read(&c, 1);
                end = true;
            }
        }
        if (end) {
            ended_ = true;
            return 0;
        }
    }
    at_line_start_ = buffer[n - 1] == '\n';
    return n;
}
