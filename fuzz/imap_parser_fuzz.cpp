// The IMAP response parser fed any bytes: the stream is cut in two at a
// point the first two bytes choose (or fed a byte at a time when they are
// 0xffff), and must read exactly as when it is fed whole: the same
// responses, the same streamed bytes, the same error. The third byte sets
// the size from which literals stream and whether a sink is set; with its
// top bit the data is put behind a FETCH literal announcement, so literal
// bodies and what follows them are reached from the first run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imap/imap_items.h"
#include "imap/imap_parser.h"

namespace {

class Sink : public ImapLiteralSink {
public:
    explicit Sink(std::string& log) : log_(log) {}
    void begin(const ImapLiteralStart& start) override
    {
        if (inside_) std::abort();
        inside_ = true;
        left_ = start.size;
        log_ += "<begin " + std::to_string(start.size) + " " + std::to_string(start.message) + " " +
                std::string(start.item) + ">";
    }
    void data(const char* bytes, size_t count) override
    {
        if (!inside_ || count == 0 || count > left_) std::abort();
        left_ -= count;
        log_.append(bytes, count);
    }
    void end() override
    {
        if (!inside_ || left_ != 0) std::abort();
        inside_ = false;
        log_ += "<end>";
    }

private:
    std::string& log_;
    bool inside_ = false;
    uint64_t left_ = 0;
};

// Writes a value and its children without recursion, checking that the
// counts and the walk agree.
void write_tree(ImapArg root, std::string& out)
{
    std::vector<ImapArg> stack{root};
    while (!stack.empty()) {
        ImapArg at = stack.back();
        stack.pop_back();
        if (!at) {
            out += ')';
            continue;
        }
        out += static_cast<char>('0' + static_cast<int>(at.kind()));
        out.append(at.text().data(), at.text().size());
        out += std::to_string(at.number()) + "/" + std::to_string(at.literal_size()) + (at.streamed() ? "s" : "");
        if (at.is(ImapKind::list) || at.is(ImapKind::section)) {
            out += '(';
            stack.push_back(ImapArg());
            std::vector<ImapArg> children;
            for (ImapArg child : at) children.push_back(child);
            if (children.size() != at.count()) std::abort();
            for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i]);
        }
    }
}

void use(const ImapResponse& response, std::string& out)
{
    out += std::to_string(static_cast<int>(response.kind())) + response.tag() + "|";
    write_tree(response.args(), out);
    out += "|" + std::string(response.status()) + "|" + std::string(response.text()) + "\n";
    // What callers will ask of it.
    uint32_t n = 0;
    std::vector<uint32_t> results;
    if (ImapArg items = fetch_items(response, n)) {
        if (n == 0) std::abort();
        for (const char* item : {"UID", "RFC822.SIZE", "FLAGS", "BODY[]", "BODYSTRUCTURE"}) fetch_item(items, item);
    }
    if (search_results(response, "SEARCH", 1000, results))
        for (uint32_t r : results)
            if (r == 0) std::abort();
    code_number(response, "UIDNEXT", 1, UINT32_MAX, n);
    response_code(response, "REFERRAL")[1].text();
    numbered_response(response, "EXISTS", n);
}

std::string run(const std::string& input, size_t cut, bool bytewise, uint64_t threshold, bool with_sink)
{
    std::string out;
    Sink sink(out);
    ImapParser parser;
    if (with_sink) parser.set_literal_sink(&sink, threshold);
    ImapResponse response;
    size_t from = 0;
    std::vector<size_t> ends;
    if (bytewise)
        for (size_t i = 1; i <= input.size(); ++i) ends.push_back(i);
    else
        ends = {cut, input.size()};
    for (size_t to : ends) {
        parser.feed(input.data() + from, to - from);
        from = to;
        ParseResult r;
        while ((r = parser.next(response)) == ParseResult::response) use(response, out);
        if (r == ParseResult::error) return out + "error: " + parser.error();
    }
    return out + (parser.finish() ? "end" : "truncated: " + parser.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    size_t where = data[0] | static_cast<size_t>(data[1]) << 8;
    uint8_t how = data[2];
    std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);
    if (how & 0x80) input = "* 1 FETCH (BODY[] {" + std::to_string(input.size() / 2) + "}\r\n" + input;
    uint64_t threshold = how & 0x3f;
    bool with_sink = how & 0x40;
    size_t cut = input.empty() ? 0 : where % (input.size() + 1);
    std::string whole = run(input, input.size(), false, threshold, with_sink);
    bool bytewise = where == 0xffff && input.size() <= 4096;
    if (run(input, cut, bytewise, threshold, with_sink) != whole) std::abort();
    return 0;
}
