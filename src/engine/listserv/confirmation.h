// Confirmed subscriptions: a "subscribe" or "unsubscribe" request is
// answered with a confirmation request whose subject carries a token, and
// the list changes only when a message with that subject comes back from
// the requesting address while the token is valid. So a request forged in
// someone else's name changes nothing: only that mailbox sees the token.
//
// The token is the day it was made, '-', and 32 hexadecimal digits (128
// bits) of the list key's mark "confirm", the action, the address in lower
// case and the day: "confirm subscribe 20436-<32 digits>". It is valid on its day
// and the days after it, as many days in all as "-confirmdays:" says
// (default 3). A reply's "Re:" (and the like) before it is taken.
#pragma once

#include <string>

#include "engine/listserv/list_key.h"

enum class ListAction { subscribe, unsubscribe };

// The word of the action ("subscribe", "unsubscribe").
const char* action_word(ListAction action);

// The token for address and the action on day; empty without a key.
std::string confirmation_token(const ListKey& key, ListAction action, const std::string& address, long long day);

// The confirmation request's subject and text.
std::string confirmation_subject(ListAction action, const std::string& token);
std::string confirmation_text(ListAction action, const std::string& address, const std::string& list_address,
                              int days);
// The answer to a confirmation that came too late.
extern const char* const confirmation_expired_text;

// What a subject says when it is a confirmation; found is false for any
// other subject (one that only begins with "confirm" is an ordinary one).
struct Confirmation {
    bool found = false;
    ListAction action = ListAction::subscribe;
    long long day = 0;
    std::string digits;
};
Confirmation read_confirmation(const std::string& subject);

enum class ConfirmationCheck { valid, expired, refused };
// Whether the confirmation comes from address (the mark must be the one
// made for it) and is still valid on today.
ConfirmationCheck check_confirmation(const ListKey& key, const Confirmation& confirmation,
                                     const std::string& address, long long today, int days);
