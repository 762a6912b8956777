/*
 * Builds and reads the return addresses of list posts. Each is the list's local part, "+bounce-",
 * the day, the post's random part and a keyed mark over these and the member, followed by the
 * list's domain. bounce_return_address writes one, read_return_address splits one back, and
 * marked_for checks its mark against a member with the same key.
 */
#include "engine/listserv/bounce_mark.h"

#include "platform/os_random.h"

namespace {

const char* const mark_label = "+bounce-";
constexpr size_t post_digits = 6;
constexpr size_t mark_digits = 20;

bool same_text_nocase(const std::string& a, const std::string& b) { return lower_case(a) == lower_case(b); }

}  // namespace

PostMark new_post_mark()
{
    PostMark mark;
    mark.day = day_number();
    mark.post = random_hex(post_digits / 2);
    return mark;
}

std::string bounce_return_address(const ListKey& key, const std::string& list_address, const PostMark& post,
                                  const std::string& member)
{
    size_t at = list_address.rfind('@');
    // Empty when the key is not loaded, the list address has no '@' or no local part, or the post
    // part is not six characters long.
    if (!key.loaded() || at == std::string::npos || at == 0 || post.post.size() != post_digits) return std::string();
    std::string day = std::to_string(post.day);
    std::string digits = key.mark({"bounce", day, post.post, lower_case(member)}, mark_digits);
    if (digits.empty()) return std::string();
    // List "l@h", day 123 and post "a1b2c3" give "l+bounce-123-a1b2c3-", then the 20 mark
    // characters, then "@h".
    return list_address.substr(0, at) + mark_label + day + "-" + post.post + "-" + digits + list_address.substr(at);
}

ReturnMark read_return_address(const std::string& address, const std::string& list_address)
{
    ReturnMark none, mark;
    size_t at = list_address.rfind('@'), their_at = address.rfind('@');
    if (at == std::string::npos || at == 0 || their_at == std::string::npos) return none;
    std::string local = list_address.substr(0, at) + mark_label;
    if (!same_text_nocase(address.substr(their_at), list_address.substr(at)) || their_at < local.size() ||
        !same_text_nocase(address.substr(0, local.size()), local))
        return none;
    // DAY-POST-DIGITS
    std::string rest = lower_case(address.substr(local.size(), their_at - local.size()));
    size_t first = rest.find('-'), second = first == std::string::npos ? first : rest.find('-', first + 1);
    if (second == std::string::npos) return none;
    std::string day = rest.substr(0, first);
    mark.post.post = rest.substr(first + 1, second - first - 1);
    mark.digits = rest.substr(second + 1);
    if (!read_day(day, mark.post.day) || mark.post.post.size() != post_digits || !is_mark_text(mark.post.post) ||
        mark.digits.size() != mark_digits || !is_mark_text(mark.digits))
        return none;
    mark.found = true;
    return mark;
}

bool marked_for(const ListKey& key, const ReturnMark& mark, const std::string& member)
{
    // The member is lower-cased as when the mark was made, so the member's case never changes the
    // result.
    return mark.found && !member.empty() &&
           key.matches(mark.digits, {"bounce", std::to_string(mark.post.day), mark.post.post, lower_case(member)});
}
