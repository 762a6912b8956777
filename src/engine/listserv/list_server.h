// The list server: a receive run with a list file ("-tolist:") hands every
// message of the list's mailbox here. Its subject is read as a command
// (help, subscribe, unsubscribe, fetch or get a file, dir or index), a
// delivery-failure report marks the failed subscriber, and anything else
// is a post, sent on to every subscriber. Replies and posts leave through
// the current transport, one connection each. A reply goes to the sender's
// address alone, and only when that is one plain address. Header texts
// taken from the message (sender, subject) have their control characters
// turned into blanks, so no decoded CR LF can add a header or a log line.
//
// A "subscribe" or "unsubscribe" is answered with a confirmation request
// (confirmation.h), and the list changes when the confirmation comes back
// from the same address; "-noconfirm" changes it at once, for a closed list
// whose owner sends the requests. A failure report counts against the
// member of the copy it went back from (bounce_mark.h), who is marked only
// after enough of them (bounce_score.h).
//
// A change to the list is written to the list file at once, before any
// reply says so and before the message can be deleted: a run that ends
// early, or a crash, loses no subscription that was confirmed.
#pragma once

#include <string>
#include <vector>

#include "base/text_string.h"
#include "engine/core/run_state.h"
#include "engine/listserv/bounce_mark.h"
#include "engine/listserv/confirmation.h"
#include "engine/listserv/list_file.h"
#include "engine/listserv/list_log.h"
#include "engine/options/option_state.h"
#include "retrieve/read_mail.h"
#include "send/message_composer.h"
#include "send/tp_client.h"

enum class ListOutcome {
    handled,  // done with: the deletion step may follow
    kept,     // a reply, a post or the list file could not be written: the message stays
    end_run,  // the transport could not be connected: the run ends with 1 (the reader is disconnected)
};

class ListServer {
public:
    // changed takes the post's sender, reply address and subject (and the
    // list address when none is set).
    ListServer(const OptionState& options, RunState& run);

    // Handles the message the reader retrieved last.
    ListOutcome serve_list_message(const ParsedMessage& message, ReadMail& reader);

private:
    ListOutcome serve();
    ListOutcome command_or_post();
    ListOutcome file_index();
    ListOutcome file_request();
    ListOutcome post();  // list_post.cpp

    // list_subscription.cpp
    ListOutcome subscribe();
    ListOutcome unsubscribe();
    // The confirmation request for the sender; nothing changes.
    ListOutcome ask_confirmation(ListAction action);
    ListOutcome confirm(const Confirmation& confirmation);
    // The change of a request, with its reply and log line.
    ListOutcome change(ListAction action);

    // list_bounce.cpp
    ListOutcome failure_report();
    struct MarkedCopy {
        std::string member;  // empty when the report answers no copy
        PostMark post;
    };
    // The copy the report went back from (by its return address).
    MarkedCopy marked_copy();
    // A proven permanent failure of the copy, counted against its member.
    ListOutcome count_failure(const MarkedCopy& copy);
    // The failures counted against an address that came back.
    void forget_failures(const std::string& address);
    // The body with the text of every part that has no file name.
    std::string report_text();
    // The report, passed to the owner when there is one.
    ListOutcome to_owner(const std::string& text);

    // Writes the list after a change; false (the change undone) when the
    // file could not be written.
    bool commit(const SubscriberList& before);
    // The sender may get a reply: one plain address. Otherwise the
    // message is refused with a log line.
    bool replyable();
    // Mail the list does not post (automatic_mail.h): to the owner, with why.
    ListOutcome not_posted(const std::string& reason);
    // Whether the message came to one of the posts' return addresses.
    bool to_bounce_address() const;
    // A reply from the list address to the sender, marked as automatic.
    ListOutcome reply(const std::string& subject, const std::string& body,
                      const std::vector<std::string>& files = {});
    // Messages through the current transport over one connection, with
    // files attached, each with its added header lines (headers[i] for
    // envelope i; none when headers is empty): handled when at least one
    // went out.
    ListOutcome deliver(const std::vector<Envelope>& envelopes, const std::string& body,
                        const std::vector<std::string>& files, const std::vector<std::string>& headers);
    ListOutcome deliver(const Envelope& envelope, const std::string& body, const std::vector<std::string>& files,
                        const std::string& header)
    {
        return deliver(std::vector<Envelope>{envelope}, body, files, std::vector<std::string>{header});
    }
    void log(ListEvent event, const std::string& detail) const { list_log(event, o_.user, detail); }

    const OptionState& o_;
    RunState& rs_;
    SubscriberList list_;

    // The message being handled
    ReadMail* r_ = nullptr;
    const ParsedMessage* m_ = nullptr;  // the message being served
    std::string sender_;   // the sender text, without control characters
    std::string address_;  // its address (A)
    std::string subject_;  // decoded, without control characters
    string list_address_;  // the list's own: "-listserv:", else the user at the mail host
    std::string list_mailbox_;  // its address
};

// The longest address a message can be sent to.
constexpr size_t max_address = 254;

// The address of a sender's or the list's text (address_only).
std::string address_of(const std::string& text);

// Whether address is one plain address that mail may be sent to: no
// blanks, control characters, separators of an address list, quotes,
// brackets or path characters, and of the form local@domain.name.
bool plain_address(const std::string& address);

// The text with every control character (CR and LF too) turned into a blank.
std::string without_controls(const char* bytes, size_t length);
