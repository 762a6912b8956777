/*
 * Decides the From, Reply-To and Cc of a list post. from_list() chooses between the poster's From
 * and the list's From. With dmarc_mode 1 it always picks the list and with 2 never. Otherwise it
 * looks up the policy of the domain after the last '@'. via_list_from() builds the quoted "Name
 * via list" From, and post_sender() puts the headers together.
 */
#include "engine/listserv/post_sender.h"

#include "base/text_utils.h"
#include "engine/listserv/dmarc_policy.h"

namespace {

bool from_list(const OptionState& o, int timeout, const std::string& address, bool& unanswered)
{
    unanswered = false;
    if (o.dmarc_mode == 1) return true;
    if (o.dmarc_mode == 2) return false;
    size_t at = address.rfind('@');
    if (at == std::string::npos) return false;
    DmarcPolicy policy = find_dmarc_policy(o, timeout, address.substr(at + 1));
    // An unknown policy (no answer) counts like a strict one: any result but none sends from the
    // list.
    unanswered = policy == DmarcPolicy::unknown;
    return policy != DmarcPolicy::none;
}

}  // namespace

std::string via_list_from(const std::string& sender_text, const std::string& list_address)
{
    std::string name = address_display_name(sender_text.c_str()).c_str();
    size_t first = name.find_first_not_of(' ');
    // Leading blanks are dropped; a name of only blanks falls back to the sender's address.
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty()) name = address_only(sender_text.c_str()).c_str();
    // With no '@', rfind gives npos and the whole list address is used as the name.
    std::string list_name = list_address.substr(0, list_address.rfind('@'));
    std::string quoted = "\"";
    // Quotes and backslashes are escaped, e.g. Ann and "news@host" give "Ann via news"
    // <news@host>.
    for (char c : name + " via " + list_name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + list_address + ">";
}

PostSender post_sender(const OptionState& o, int timeout, const std::string& sender_text, const std::string& address,
                       const std::string& list_address, const std::string& reply_to, bool& unanswered)
{
    PostSender s;
    s.via_list = from_list(o, timeout, address, unanswered);
    if (!s.via_list) {
        s.from = sender_text;
        s.reply_to = reply_to;
        return s;
    }
    s.from = via_list_from(sender_text, list_address);
    if (o.dmarc_cc) {
        s.reply_to = reply_to;
        s.cc = "!" + address;  // named in the header, sent no copy
    } else {
        // Without "-dmarc:cc" the poster's text becomes the Reply-To, so replies reach the poster
        // and not the list.
        s.reply_to = sender_text;
    }
    return s;
}
