// Shared by the IMAP parser tests: a response written out as one line of
// text, and a byte stream fed to a parser in the ways a socket may bring it.
#pragma once

#include <string>
#include <vector>

#include "../../support/byte_splits.h"
#include "imap/imap_parser.h"

namespace imap_test {

// One value as text:
//   atom as it came, number "#7", quoted "\"...\"" (unescaped, no escapes
//   added), NIL "NIL", literal "{5}\"bytes\"" ("~{5}" for literal8,
//   "{5}streamed" when it went to the sink), list "(a b)", section
//   "S\"BODY[1]<0>\"@0[1]" (its text, "@origin" when it has one, then its
//   children in brackets).
inline std::string dump(ImapArg value)
{
    std::string out;
    switch (value.kind()) {
    case ImapKind::atom:
        return std::string(value.text());
    case ImapKind::number:
        return "#" + std::to_string(value.number());
    case ImapKind::quoted:
        return "\"" + std::string(value.text()) + "\"";
    case ImapKind::nil:
        return "NIL";
    case ImapKind::literal:
        out = (value.literal8() ? "~{" : "{") + std::to_string(value.literal_size()) + "}";
        return out + (value.streamed() ? "streamed" : "\"" + std::string(value.text()) + "\"");
    case ImapKind::list:
    case ImapKind::section:
        break;
    }
    if (value.is(ImapKind::section)) {
        out = "S\"" + std::string(value.text()) + "\"";
        if (value.has_origin()) out += "@" + std::to_string(value.origin());
        out += "[";
    } else {
        out = "(";
    }
    bool first = true;
    for (ImapArg child : value) {
        if (!first) out += ' ';
        first = false;
        out += dump(child);
    }
    return out + (value.is(ImapKind::section) ? "]" : ")");
}

// "* #3 EXISTS", "a1 OK S\"[READ-WRITE]\"[READ-WRITE] | Select completed",
// "+ | idling": the tag ("*" or "+" for the others), the values, and for a
// status or continuation response " | " and its text.
inline std::string dump(const ImapResponse& response)
{
    std::string out = response.kind() == ImapResponse::Kind::tagged    ? response.tag()
                      : response.kind() == ImapResponse::Kind::untagged ? "*"
                                                                         : "+";
    for (ImapArg value : response.args()) out += " " + dump(value);
    if (!response.status().empty() || response.kind() == ImapResponse::Kind::continuation)
        out += " | " + std::string(response.text());
    return out;
}

// Takes every response the parser has whole: their dumps, one a line, and
// "error: why" when it failed.
inline void drain(ImapParser& parser, std::string& out)
{
    ImapResponse response;
    for (;;) {
        ParseResult r = parser.next(response);
        if (r == ParseResult::response) {
            out += dump(response) + "\n";
            continue;
        }
        if (r == ParseResult::error) out += "error: " + parser.error() + "\n";
        return;
    }
}

// The stream fed in pieces that end at the given offsets, then ended:
// what drain gives, then "end" when the stream ended between responses or
// "truncated: why" when not (nothing after an error).
inline std::string transcript(const std::string& input, const std::vector<size_t>& cuts,
                              ImapParser parser = ImapParser())
{
    std::string out;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t to : ends) {
        parser.feed(input.data() + from, to - from);
        from = to;
        drain(parser, out);
        if (!parser.error().empty()) return out;
    }
    out += parser.finish() ? "end" : "truncated: " + parser.error();
    return out;
}

using byte_splits::every_split;

}  // namespace imap_test
