// The mark that ties a delivery-failure report to one copy of a post.
//
// Each copy of a post goes to one member, in a transaction of its own (all
// over one connection), from a return address made for that member and
// that post: the list address with "+bounce-", the post's day, '-', the
// post's own six hexadecimal digits, '-' and 20 hexadecimal digits (80 bits
// of the list key's mark "bounce", day, post, member in lower case) after
// its local part, e.g. "list+bounce-20436-3fa9c1-<20 digits>@example.org".
// A report goes back to that address (its To), and only such a report may
// count against a member: the report's own words (a sender "MAILER-DAEMON",
// "Final-Recipient:") prove nothing, as anyone can write them, while the
// mark is seen only by the member's own mail system. The day lets a report
// about an old post count for nothing, so a captured report cannot be
// played again for ever; the post's digits let reports about one post
// count once. The mail server must take "list+anything" for the list's
// mailbox (Postfix's and Dovecot's recipient_delimiter "+").
#pragma once

#include <string>

#include "engine/listserv/list_key.h"

// What the marks of one post share.
struct PostMark {
    long long day = 0;  // day_number() when it went out
    std::string post;   // six lower-case hexadecimal digits
};

// A mark for a post going out today; its digits empty when the system
// gave no random bytes.
PostMark new_post_mark();

// The return address of member's copy of the post; empty when the list
// address has no '@' or there is no key.
std::string bounce_return_address(const ListKey& key, const std::string& list_address, const PostMark& post,
                                  const std::string& member);

// What a return address of the list says; found is false for any other
// address (the list's own, another list's, a mark of another shape).
struct ReturnMark {
    bool found = false;
    PostMark post;
    std::string digits;  // the 20 digits of the mark
};
ReturnMark read_return_address(const std::string& address, const std::string& list_address);

// Whether the mark was made for member's copy.
bool marked_for(const ListKey& key, const ReturnMark& mark, const std::string& member);
