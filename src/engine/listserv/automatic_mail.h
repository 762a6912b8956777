// Mail the list must not post (checked for a member's post, after the
// commands, the failure reports and the member checks): its own posts come back (this list's
// List-Id, an X-Loop naming the list), mail a program sent (Auto-Submitted
// other than "no", RFC 3834), vacation replies, and delivery reports that
// did not come back to a post's bounce address. Such a message goes to the
// owner with the reason instead.
//
// The failure handling takes the reports that come back to a post's return
// address before this check is made.
//
// A vacation reply is known by its headers: Auto-Submitted, or two of the
// weaker signs together (Precedence bulk, junk, list or auto_reply; an
// X-Autoreply or X-Autorespond line; a subject that begins as automatic
// replies do). One weak sign alone is no reason: a person's post may
// come through another list (Precedence: list) or bear such a subject.
#pragma once

#include <string>

#include "retrieve/parsed_message.h"

struct AutomaticCheck {
    std::string list_address;  // the bare address
    std::string list_id;       // the List-Id value of this list's posts
    std::string subject, sender;
    bool to_bounce_address = false;  // the message came to a post's return address (only said in the reason)
};

// Why the message must not be posted; empty when it may be.
std::string automatic_reason(const ParsedMessage& message, const AutomaticCheck& check);

// Whether address is a return address of the list's posts ("list+bounce-...").
bool is_bounce_address(const std::string& address, const std::string& list_address);
