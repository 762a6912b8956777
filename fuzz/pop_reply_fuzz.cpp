// The POP3 answer machine fed any bytes: the first byte chooses what
// follows "+OK" (nothing, listed lines, a message), the next two a point
// at which the rest is cut in two (or 0xffff: a byte at a time). Fed cut,
// it must read exactly as when it is fed whole: the same status, lines,
// message bytes and end, the same bytes left untaken; and no put may hand
// out more bytes than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "retrieve/pop_reply.h"

namespace {

std::string run(PopReply::Body body, const uint8_t* data, size_t size, size_t cut, bool bytewise)
{
    PopReply reply;
    reply.start(body);
    std::string log;
    size_t at = 0;
    std::vector<char> room(size + 1);
    while (at < size && !reply.over()) {
        size_t end = bytewise ? at + 1 : at < cut ? cut : size;
        size_t n = end - at;
        PopReply::Step step = reply.put(reinterpret_cast<const char*>(data) + at, n, room.data());
        if (step.used > n || step.produced > n) std::abort();
        log.append(room.data(), step.produced);
        at += step.used;
        if (step.event == PopReply::Event::status) log += "<status " + std::string(reply.line()) + ">";
        if (step.event == PopReply::Event::line) log += "<line " + std::string(reply.text()) + ">";
        if (step.event == PopReply::Event::end) log += "<end>";
        if (step.event == PopReply::Event::failed) log += "<failed>";
    }
    return log + "<rest " + std::to_string(size - at) + ">";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    PopReply::Body body = static_cast<PopReply::Body>(data[0] % 3);
    size_t cut = static_cast<size_t>(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    std::string whole = run(body, data, size, 0, false);
    std::string pieces = run(body, data, size, cut == 0xffff ? 0 : cut % (size + 1), cut == 0xffff);
    if (whole != pieces) std::abort();
    return 0;
}
