// The subscription commands: "subscribe" and "unsubscribe" answered with
// a confirmation request, the confirmation that changes the list, and the
// change itself with the answers it has always had (at once with
// "-noconfirm").
#include <algorithm>

#include "engine/listserv/list_server.h"

namespace {

// One row for each action: the reply subject, the body for a changed or an unchanged list, and the
// log events for a change, a request that changed nothing, and a confirmation request.
struct CommandReply {
    ListAction action;
    const char* subject;
    const char* changed;    // the body when the message changed the list
    const char* unchanged;  // the body when it did not
    ListEvent done, ignored, asked;
};

const CommandReply command_replies[] = {
    {ListAction::subscribe, "RE: subscribe",
     "To be removed from this list reply to this message with a subject of just 'unsubscribe'",
     "You are already subscribed!", ListEvent::subscribed, ListEvent::subscribe_ignored, ListEvent::subscribe_asked},
    {ListAction::unsubscribe, "RE: unsubscribe",
     "To be added back to this list reply to this message with a subject of just 'subscribe'",
     "You were not subscribed!", ListEvent::unsubscribed, ListEvent::unsubscribe_ignored,
     ListEvent::unsubscribe_asked},
};

// Finds the row by a linear search; an action with no row falls back to the first row, the
// subscribe one.
const CommandReply& command_reply(ListAction action)
{
    for (const CommandReply& r : command_replies)
        if (r.action == action) return r;
    return command_replies[0];
}

}  // namespace

ListOutcome ListServer::subscribe()
{
    // A subscribe from the list's own mailbox address gets no reply and no change, only a
    // "circular" log line, so the list never writes to itself.
    if (same_address(list_mailbox_, address_)) {
        log(ListEvent::circular, address_);
        return ListOutcome::handled;
    }
    if (!replyable()) return ListOutcome::handled;
    // Only a request that would change the list needs confirming; with "-noconfirm", or from an
    // existing subscriber, it goes straight to change(), which answers "You are already
    // subscribed!" and leaves the list as it was.
    if (!o_.noconfirm && !list_.is_subscriber(address_)) return ask_confirmation(ListAction::subscribe);
    return change(ListAction::subscribe);
}

ListOutcome ListServer::unsubscribe()
{
    if (!replyable()) return ListOutcome::handled;
    // The mirror of subscribe(): a non-subscriber's unsubscribe goes straight to change(), which
    // answers "You were not subscribed!".
    if (!o_.noconfirm && list_.is_subscriber(address_)) return ask_confirmation(ListAction::unsubscribe);
    return change(ListAction::unsubscribe);
}

ListOutcome ListServer::ask_confirmation(ListAction action)
{
    ListKey key;
    // Without a key or a token no request can be made, so the message stays.
    if (!key.load(o_.tolist.c_str(), true)) return ListOutcome::kept;
    // The token binds the key, the action, the sender's address and the current day number.
    std::string token = confirmation_token(key, action, address_, day_number());
    if (token.empty()) return ListOutcome::kept;
    ListOutcome sent = reply(confirmation_subject(action, token),
                             confirmation_text(action, address_, list_mailbox_,
                                               std::max(1, o_.confirm_days)));
    // Any outcome other than end_run, kept included, is logged as asked.
    if (sent == ListOutcome::end_run) return sent;
    log(command_reply(action).asked, address_);
    return sent;
}

ListOutcome ListServer::confirm(const Confirmation& confirmation)
{
    if (!replyable()) return ListOutcome::handled;
    ListKey key;
    key.load(o_.tolist.c_str(), false);
    // The log detail is the address and the quoted subject, e.g. "ann@host ... 'subject'".
    std::string line = address_ + " ... '" + subject_ + "'";
    switch (check_confirmation(key, confirmation, address_, day_number(), o_.confirm_days)) {
    case ConfirmationCheck::valid:
        return change(confirmation.action);
    case ConfirmationCheck::expired: {
        // Made for this address: it may hear that it came too late.
        ListOutcome sent = reply("RE: " + subject_, confirmation_expired_text);
        if (sent == ListOutcome::end_run) return sent;
        log(ListEvent::confirm_expired, line);
        return sent;
    }
    case ConfirmationCheck::refused:
        break;
    }
    // Not made for this address: whoever sent it gets no answer.
    log(ListEvent::confirm_refused, line);
    return ListOutcome::handled;
}

ListOutcome ListServer::change(ListAction action)
{
    const CommandReply& texts = command_reply(action);
    bool adding = action == ListAction::subscribe;
    // A copy made before the change lets commit() restore the list when the file cannot be
    // written. The message then stays, and no reply claims a change that was not saved.
    SubscriberList before = list_;
    bool changed = adding ? list_.subscribe(address_) : list_.unsubscribe(address_);
    if (changed && !commit(before)) return ListOutcome::kept;
    // A new subscriber starts with no failures counted against the address.
    if (changed && adding) forget_failures(address_);
    ListOutcome sent = reply(texts.subject, changed ? texts.changed : texts.unchanged);
    if (sent == ListOutcome::end_run) return sent;
    // The done or ignored line is written only after a reply that did not end the run.
    log(changed ? texts.done : texts.ignored, address_);
    return sent;
}
