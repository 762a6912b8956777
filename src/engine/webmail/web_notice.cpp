/*
 * Builds the line a web-mail page shows about the change the previous request made, keeps it in
 * the session, and turns a kept line into an escaped HTML paragraph. change_notice picks the
 * wording from the change's kind and the outcome's done flag, message count and moved_out flag.
 * keep_web_notice stores the result, and take_web_notice, called by the next page, collects it.
 */
#include "engine/webmail/web_notice.h"

#include "base/text_utils.h"
#include "engine/webmail/web_session.h"

void keep_web_notice(const std::string& notice) { keep_session_notice(notice); }

std::string take_web_notice()
{
    std::string notice = take_session_notice();
    // An empty kept notice gives no paragraph, so a page without a notice gets no empty status
    // element.
    if (notice.empty()) return std::string();
    return std::string("<p class=notice role=status>") + html_escape(notice.c_str()).c_str() + "</p>\r\n";
}

std::string messages_notice(int count, const std::string& done)
{
    return std::to_string(count) + (count == 1 ? " message " : " messages ") + done;
}

std::string change_notice(const MailboxChange& change, const ChangeOutcome& outcome)
{
    using Kind = MailboxChange::Kind;
    const int n = outcome.messages;
    if (change.kind == Kind::nothing) return std::string();
    // Purge is handled before the selection check because a purge needs no selected messages.
    if (change.kind == Kind::purge) {
        if (!outcome.done) return "The deleted messages could not be purged";
        return n == 0 ? "No message was marked deleted: nothing purged" : messages_notice(n, "purged");
    }
    if (change.uids.empty()) return "No message was selected";
    if (change.kind == Kind::move && change.target.empty()) return "Choose a folder to move the messages to";
    const std::string done = change.kind == Kind::remove    ? "deleted"
                             : change.kind == Kind::restore ? "undeleted"
                                                            : "moved to " + change.target;
    // Failure is checked before the count, so a failed change never says the messages are gone.
    // For example, n=1 moving to Archive gives "The message could not be moved to Archive".
    if (!outcome.done) return std::string(n == 1 ? "The message" : "The messages") + " could not be " + done;
    if (n == 0) return "The selected messages are no longer in this mailbox";
    std::string notice = messages_notice(n, done);
    // A move whose messages were not moved out stays marked deleted in this mailbox, and the
    // notice says so.
    if (change.kind == Kind::move && !outcome.moved_out) notice += " (marked deleted here until Purge)";
    return notice;
}
