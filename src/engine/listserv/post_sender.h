// Who a post says it is from. A post keeps its poster's From unless the
// poster's domain's DMARC policy asks receivers to reject or quarantine
// mail it did not sign (or "-dmarc:always"): the list's changes (its
// headers, the text of the parts) break the poster's signature, so such a
// post goes out from the list address, as "Name via list", with the poster
// in Reply-To ("-dmarc:cc": in Cc, named in the header only).
//
// When no name server answers, the post goes out from the list too: a
// list owner wants the post delivered, and a From of the list's own is
// taken everywhere, while the poster's From may see every copy refused
// (and the refusals count against the members). A line says so.
#pragma once

#include <string>

#include "engine/options/option_state.h"

struct PostSender {
    std::string from, reply_to, cc;
    bool via_list = false;
};

// The From of a post sent from the list: the poster's name (else address)
// and " via " and the list's name (the list address's local part), quoted,
// and the list address.
std::string via_list_from(const std::string& sender_text, const std::string& list_address);

// The sender lines of a post from sender_text (address its address) to
// the list at list_address; reply_to is the list's own Reply-To (the list
// address, or the owner with "-priv"). unanswered is set when the policy
// could not be asked (in timeout seconds).
PostSender post_sender(const OptionState& o, int timeout, const std::string& sender_text, const std::string& address,
                       const std::string& list_address, const std::string& reply_to, bool& unanswered);
