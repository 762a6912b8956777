// The received-message parser on any bytes: fed straight in pieces of the
// sizes the input's second byte gives, or read as a POP3 transfer through
// its dot stream (a "." end, a small bound), with and without extraction:
// no crash, no read or write outside a buffer, and every part whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "retrieve/message_parser.h"
#include "retrieve/message_stream.h"
#include "retrieve/parsed_message.h"
#include "retrieve/read_mail.h"

namespace {

class BytesReader : public ReadMail {
public:
    BytesReader(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
    const char* kind() const override { return "bytes"; }
    int read_line(char* buffer, int capacity) override
    {
        size_t n = 0;
        while (n < static_cast<size_t>(capacity) && at_ < size_) {
            char c = data_[at_++];
            buffer[n++] = c;
            if (c == '\n') break;
        }
        return static_cast<int>(n);
    }
    int read(char* buffer, int n) override
    {
        int k = 0;
        while (k < n && at_ < size_) buffer[k++] = data_[at_++];
        return k;
    }
    int peek_byte(char& out) override
    {
        if (at_ >= size_) return 0;
        out = data_[at_];
        return 1;
    }

private:
    const char* data_;
    size_t size_;
    size_t at_ = 0;
};

// Every part in memory NUL-terminated at its size, no name a path, and the sizes
// summed as the message says.
void check(const ParsedMessage& m)
{
    uint64_t total = 0;
    for (const MessagePart& part : m.parts) {
        if (!part.stored() && part.bytes()[part.size] != 0) std::abort();
        total += part.size;
        if (std::strchr(part.name.c_str(), '/') || std::strchr(part.name.c_str(), '\\')) std::abort();
    }
    if (total != m.parts_total) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    int mode = data[0];
    BytesReader r(data + 1, size - 1);
    r.extract_parts = mode & 1;
    r.prefer_html = (mode >> 1) & 1;
    r.raw_mode = (mode >> 2) & 1;
    r.retrieve_mode = (mode >> 3) & 1;
    if (mode & 16) {
        DotStream in(r);
        r.parse(in, size / 2 + 1, 0, size);
    } else {
        MessageEvents events;
        ParsedMessage out;
        MessageParser parser(out, r.parse_settings(), events, (mode >> 5) & 1);
        size_t piece = size > 1 ? data[1] % 64 + 1 : 1;
        for (size_t at = 1; at < size; at += piece) parser.feed(reinterpret_cast<const char*>(data) + at,
                                                                 at + piece <= size ? piece : size - at);
        parser.finish();
        check(out);
        return 0;
    }
    check(r.last_message());
    return 0;
}
