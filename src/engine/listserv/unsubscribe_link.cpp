#include "engine/listserv/unsubscribe_link.h"

#include <cctype>
#include <cstring>

#include "engine/listserv/list_file.h"

namespace {

// Every digit of a mark: the request proves what a guess of fewer could not.
constexpr size_t token_digits = 64;

// Every byte but the unreserved ones (RFC 3986) and '/' and '@' as %XX.
std::string encoded(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr("-._~/@", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string unsubscribe_token(const ListKey& key, const std::string& list_path, const std::string& member)
{
    // The path and the address, apart by a byte neither may hold.
    return key.mark({"unsubscribe", list_path, lower_case(member)}, token_digits);
}

std::string unsubscribe_link(const std::string& base, const ListKey& key, const std::string& list_path,
                             const std::string& member)
{
    std::string token = unsubscribe_token(key, list_path, member);
    if (base.empty() || token.empty()) return std::string();
    return base + "?-cgiunsub&list=" + encoded(list_path) + "&member=" + encoded(member) + "&token=" + token;
}

OneClickResult unsubscribe_by_token(const std::string& list_path, const std::string& member, const std::string& token)
{
    ListKey key;
    if (list_path.empty() || member.empty() || !key.load(list_path, false)) return OneClickResult::refused;
    if (token.size() != token_digits || !key.matches(token, {"unsubscribe", list_path, lower_case(member)}))
        return OneClickResult::refused;
    SubscriberList list;
    if (!list.read(list_path.c_str())) return OneClickResult::failed;
    if (!list.unsubscribe(member)) return OneClickResult::not_member;
    return write_list_file(list, list_path.c_str()) ? OneClickResult::removed : OneClickResult::failed;
}
