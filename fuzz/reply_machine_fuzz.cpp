// The reply machine fed any bytes: the stream is cut in two at a point the
// first two bytes choose (or fed a byte at a time when they are 0xffff),
// and must read exactly as when it is fed whole: the same lines, replies
// and meanings, and the same end. The third byte picks the rules (SMTP's,
// or POP3's shorter line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/connection.h"
#include "protocol/reply.h"
#include "protocol/reply_machine.h"

namespace {

using Event = ReplyMachine::Event;

// Feeds the pieces and logs what came out; stops at a refusal.
std::string read_all(const ReplyRules& rules, const uint8_t* data, size_t size, size_t cut, bool bytewise)
{
    char buffer[Connection::reply_size];
    ReplyMachine machine(rules, buffer, sizeof buffer);
    std::string log;
    size_t at = 0;
    while (at < size) {
        size_t end = bytewise ? at + 1 : at < cut ? cut : size;
        while (at < end) {
            size_t used = 0;
            Event e = machine.feed(reinterpret_cast<const char*>(data) + at, end - at, used);
            if (used > end - at) std::abort();
            at += used;
            if (e == Event::more) {
                if (at != end) std::abort();
                break;
            }
            size_t length = std::strlen(buffer);
            if (length >= sizeof buffer) std::abort();
            log += std::to_string(static_cast<int>(e)) + ":" + std::string(buffer, length) + "\n";
            if (e == Event::reply) log += "=" + std::to_string(machine.meaning()) + "\n";
            if (e == Event::failed) return log;
        }
    }
    log += "end " + std::to_string(static_cast<int>(machine.ended())) + ":" + buffer;
    return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    size_t cut = static_cast<size_t>(data[0]) << 8 | data[1];
    const ReplyRules& rules = data[2] & 1 ? status_reply : smtp_reply;
    data += 3;
    size -= 3;
    bool bytewise = cut == 0xffff;
    if (cut > size) cut = size;
    std::string whole = read_all(rules, data, size, size, false);
    if (read_all(rules, data, size, cut, bytewise) != whole) std::abort();
    return 0;
}
