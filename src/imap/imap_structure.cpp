/*
 * Turns an IMAP BODYSTRUCTURE value into a flat list of imap_part entries in message order.
 * Walk.part recurses through the tree: a list whose first value is a list is a multipart, and
 * anything else is a single part. Parts are numbered by IMAP section rules: a single-part
 * message's body is "1" and a top multipart is "TEXT". parse_structure wraps raw text in a made-up
 * FETCH line so the same parser builds the tree, then hands it to structure_parts.
 */
#include "imap/imap_structure.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "imap/imap_parser.h"

namespace {

// A string, atom or number as written; NIL and lists give "".
string text_of(ImapArg value)
{
    // Absent values also give "", because is() is false for them and text() is empty.
    if (!value || value.is(ImapKind::list) || value.is(ImapKind::nil)) return string();
    std::string_view t = value.text();
    return string(t.data(), t.size());
}

// A size or a line count: digits of any length (a server may pass 32 bits).
double number_of(ImapArg value)
{
    // atof reads up to 63 bytes, so values past 32 bits still come through, such as "5000000000"
    // kept as an atom. Text that is not digits, or an absent value, gives 0.
    std::string digits(value.text().substr(0, 63));
    return value.is(ImapKind::list) ? 0 : std::atof(digits.c_str());
}

bool named(ImapArg value, const char* word) { return !value.is(ImapKind::list) && value.equals(word); }

class Walk {
public:
    std::vector<imap_part> found;  // in the order of the message

    // One part (a list) numbered number, inside depth lists.
    void part(ImapArg body, const std::string& number, int32_t depth, bool top)
    {
        // Collecting stops once max_structure_parts entries exist, and an empty list adds nothing.
        if (found.size() >= max_structure_parts || !body.is(ImapKind::list) || body.count() == 0) return;
        if (body.first().is(ImapKind::list)) multipart(body, number, depth, top);
        else leaf(body, top ? std::string("1") : number, depth);
    }

private:
    // (part part ... subtype params disposition language location)
    void multipart(ImapArg body, const std::string& number, int32_t depth, bool top)
    {
        ImapArg subtype = body.first();
        while (subtype.is(ImapKind::list)) subtype = subtype.next();
        imap_part entry;
        entry.part_number = top ? "TEXT" : number.c_str();
        entry.content_type = string("MULTIPART/") + text_of(subtype);
        entry.depth = depth;
        size_t at = found.size();
        // The multipart's entry is pushed before its children so that it comes first in the list;
        // at records where it is.
        found.push_back(entry);
        int i = 0;
        for (ImapArg child = body.first(); child.is(ImapKind::list); child = child.next()) {
            std::string inner = std::to_string(++i);
            // Children of the top are numbered "1", "2"; those inside part "2" become "2.1",
            // "2.2", each one level deeper.
            part(child, top ? inner : number + "." + inner, depth + 1, false);
        }
        if (found.size() == at + 1) found.pop_back();  // it holds no part
    }

    // type subtype params id description encoding size
    //   [lines | envelope body lines] md5 disposition language location ...
    void leaf(ImapArg body, const std::string& number, int32_t depth)
    {
        imap_part entry;
        entry.part_number = number.c_str();
        entry.depth = depth;
        ImapArg v = body.first();
        // Each step calls next() on the last value, so missing fields become absent values and
        // give "".
        string type = text_of(v), subtype = text_of(v = v.next());
        entry.content_type = type + "/" + subtype;
        ImapArg params = v = v.next();
        // Only the first parameter pair is read: ("CHARSET" "UTF-8" "NAME" "a.txt") sets only the
        // charset.
        if (params.is(ImapKind::list)) {
            string value = text_of(params[1]);
            if (named(params.first(), "charset")) entry.charset = value;
            else if (named(params.first(), "name")) entry.name = value;
            else if (named(params.first(), "type")) entry.type = value;
        }
        entry.content_id = text_of(v = v.next());
        entry.description = text_of(v = v.next());
        v = v.next();
        // A NIL encoding is kept as the word "NIL" rather than "".
        entry.encoding = v.is(ImapKind::nil) ? string("NIL") : text_of(v);
        entry.size = number_of(v = v.next());
        v = v.next();
        // A message part counts only when the envelope list is present where v now points.
        bool message = type.equals_nocase("MESSAGE") &&
                       (subtype.equals_nocase("RFC822") || subtype.equals_nocase("GLOBAL")) &&
                       v.is(ImapKind::list);
        // TEXT parts carry their line count right after the size.
        if (type.equals_nocase("TEXT")) {
            entry.lines = number_of(v);
            v = v.next();
        } else if (message) {
            v = v.next().next();  // the envelope and the inner body structure
            entry.lines = number_of(v);
            v = v.next();
        }
        // Extension data: MD5, then the disposition.
        ImapArg disposition = v.next();
        if (disposition.is(ImapKind::list)) {
            entry.disposition = text_of(disposition.first());
            ImapArg pairs = disposition[1];
            // The filename is taken only from the disposition's first parameter pair.
            if (pairs.is(ImapKind::list) && named(pairs.first(), "filename")) entry.filename = text_of(pairs[1]);
        }
        found.push_back(entry);
    }

};

}  // namespace

void structure_parts(ImapArg body, List<imap_part>& parts)
{
    parts.clear();
    Walk walk;
    // The top part starts at depth 1 with an empty number; top makes it "1" or "TEXT".
    walk.part(body, std::string(), 1, true);
    for (const imap_part& part : walk.found) parts.add(part);
}

bool parse_structure(std::string_view text, List<imap_part>& parts)
{
    parts.clear();
    // After wrapping, the response's values are 1, FETCH and a list holding BODYSTRUCTURE and the
    // structure, which is why arg(2) must have exactly two children.
    std::string answer = "* 1 FETCH (BODYSTRUCTURE ";
    answer.append(text.data(), text.size());
    answer += ")\r\n";
    ImapParser parser;
    parser.feed(answer.data(), answer.size());
    ImapResponse response;
    // Text the parser cannot finish, such as an unclosed parenthesis, gives no response and
    // returns false.
    if (parser.next(response) != ParseResult::response) return false;
    ImapArg items = response.arg(2);
    if (!items.is(ImapKind::list) || items.count() != 2) return false;
    structure_parts(items[1], parts);
    return true;
}
