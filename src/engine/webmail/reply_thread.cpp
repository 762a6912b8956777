/*
 * Derives what a web-mail reply takes from the message it answers. reply_subject and quote_header
 * tidy the text that is shown. reply_thread builds In-Reply-To and References from the identifiers
 * that ids_in pulls out of the raw header values. message_ids joins those identifiers with single
 * blanks and caps their count, so only bracketed identifiers reach the reply's headers.
 */
#include "engine/webmail/reply_thread.h"

#include <vector>

#include "base/nocase.h"
#include "base/text_utils.h"

namespace {

// The longest identifier taken: a header line's limit.
constexpr size_t max_id_length = 998;

std::vector<std::string> ids_in(const std::string& text)
{
    std::vector<std::string> ids;
    size_t at = 0;
    // Each '<' starts a candidate. The inner scan stops at a blank, a control byte, DEL, '<' or
    // '>'.
    while ((at = text.find('<', at)) != std::string::npos) {
        size_t end = at + 1;
        while (end < text.size() && text[end] != '>' && text[end] != '<' &&
               static_cast<unsigned char>(text[end]) > ' ' && text[end] != 0x7f)
            ++end;
        // A candidate is kept only when '>' closes it, at least one byte lies inside, and the
        // whole is under 998 bytes. Otherwise the scan resumes at the stopping byte, so in "<a
        // <b>" the second '<' starts "<b>".
        if (end < text.size() && text[end] == '>' && end > at + 1 && end - at < max_id_length) {
            ids.push_back(text.substr(at, end - at + 1));
            at = end + 1;
        } else {
            at = end;
        }
    }
    return ids;
}

std::string joined(const std::vector<std::string>& ids)
{
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
    return out;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string reply_subject(const std::string& subject)
{
    std::string text = trimmed(subject);
    // The case-insensitive check runs on the trimmed text, so " RE: x" becomes "RE: x" with no
    // second prefix.
    if (nocase_compare_n(text.c_str(), "re:", 3) == 0) return text;
    return "Re: " + text;
}

std::string quote_header(const std::string& date, const std::string& from)
{
    // Falls back from the display name, to the bare address, to the whole trimmed From value.
    std::string name = trimmed(address_display_name(from.c_str()).c_str());
    if (name.empty()) name = trimmed(address_only(from.c_str()).c_str());
    if (name.empty()) name = trimmed(from);
    std::string when = trimmed(date);
    return (when.empty() ? std::string("On an unknown date") : "On " + when) + ", " + name + " wrote:";
}

std::string message_ids(const std::string& text, size_t max_ids)
{
    std::vector<std::string> ids = ids_in(text);
    // A max_ids of 0 means no cap. With 25 identifiers and max_ids 20, the first is kept along
    // with the last 19.
    if (ids.size() > max_ids && max_ids > 0) {
        // The first one and the newest ones.
        std::vector<std::string> kept{ids.front()};
        kept.insert(kept.end(), ids.end() - static_cast<long>(max_ids - 1), ids.end());
        ids.swap(kept);
    }
    return joined(ids);
}

ReplyThread reply_thread(const std::string& message_id, const std::string& references,
                         const std::string& in_reply_to)
{
    ReplyThread t;
    std::vector<std::string> own = ids_in(message_id);
    // Without a Message-ID of its own, the message cannot be named in the thread, so both fields
    // stay empty.
    if (own.empty()) return t;
    t.in_reply_to = own.front();
    std::vector<std::string> earlier = ids_in(references);
    if (earlier.empty()) {
        std::vector<std::string> parent = ids_in(in_reply_to);
        // An In-Reply-To holding several identifiers does not name one parent, so it is not used.
        if (parent.size() == 1) earlier = parent;
    }
    earlier.push_back(own.front());
    // The answered message's own identifier always ends References, and the default cap of 20
    // keeps the thread's first entry and its newest ones.
    t.references = message_ids(joined(earlier));
    return t;
}
