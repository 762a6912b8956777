// How a receive run shows itself: the receive driver knows only this
// interface. The text report (engine/receive/text_report.h) and the
// web-mail page (engine/webmail/web_view.h) implement it.
//
// The driver calls, in this order: admit; begin, once (with 0 when the
// login is settled and the run goes on, with 1 in place of a run that
// ended before); download; change (IMAP: when it gives one, changed,
// then end); folders and count (or count_returned, which
// ends the run); window; messages_begin; for each
// message shown, message and message_end (or part, for each part of a
// body structure); end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/receive/mailbox_change.h"
#include "engine/receive/message_report.h"
#include "engine/receive/message_store.h"
#include "imap/imap_structure.h"
#include "retrieve/parsed_message.h"

// One message as the driver hands it over, beside what its parse found.
struct ShownMessage {
    int number = 0;    // its number in the mailbox
    int sequence = 0;  // the count of messages shown, this one with them
    int size = 0;
    OutputFile* output = nullptr;  // the "-file:" file
    std::string uid;               // its UID (IMAP) or unique id (POP3), when known
    bool deleted = false;          // the source marks it deleted (IMAP's \Deleted flag)
    bool unread = false;           // IMAP: the message is not \Seen
    StoredMessage stored;          // where the Maildir or mbox store put it (no file: none)
    bool parts_failed = false;     // a part stored while it was parsed could not be written
    // Sends the read receipt where it belongs among the header lines;
    // false when the run must end.
    std::function<bool()> send_receipt;
};

struct ShownOutcome {
    ReportOutcome report;  // stored: everything asked for was written
    bool end_run = false;  // the read receipt could not be sent: the run ends
};

class ReceiveView {
public:
    virtual ~ReceiveView() = default;

    // Before the run: false when the request may go no further (the view
    // has answered it).
    virtual bool admit() { return true; }
    // The server refused the login.
    virtual void login_refused() {}
    // The mail server could not be reached (no connection, or none that
    // greeted).
    virtual void unreachable() {}
    // The head of what is shown (once; later calls do nothing). Gives result,
    // or 1 when the view could not begin (it has answered why).
    virtual int begin(int result) = 0;
    // A request that only downloads a stored file: its result; -1 when the
    // request is not one.
    virtual int download() { return -1; }
    // The IMAP folders the view offers, for the driver to list into it;
    // null when it offers none.
    virtual List<string>* folders() { return nullptr; }
    // Whether the view shows the counts of the folders it offers; then
    // the driver tells it those the server gave, folder by folder.
    virtual bool folder_counts_wanted() const { return false; }
    virtual void folder_counts(const string& /*name*/, uint32_t /*messages*/, uint32_t /*unseen*/) {}
    // A change to make to the selected IMAP mailbox in place of reading
    // it (null: the run reads the mailbox); changed is told what came of it.
    virtual const MailboxChange* change() const { return nullptr; }
    virtual void changed(const ChangeOutcome& /*outcome*/) {}
    // The run holds messages messages of bytes bytes; imap: they are in
    // an IMAP mailbox.
    virtual void count(int messages, uint64_t bytes, bool imap) = 0;
    // With "-xit" the run ends with the count as its result in place of
    // showing it: the messages and bytes counted, shown nowhere.
    virtual void count_returned(int /*messages*/, uint64_t /*bytes*/) {}
    // Which of the count messages the run shows, first to last from 1 in
    // the run's order (the whole run unless the view narrows it); sorted:
    // the server's SORT gave that order.
    virtual void window(int /*count*/, bool /*sorted*/, int& /*first*/, int& /*last*/) {}
    // Before the first message.
    virtual void messages_begin() {}
    // Whether the view needs the bytes of a message's named parts in memory
    // (to decrypt them, or to store them somewhere of its own): otherwise
    // they go to their files in the extract folder as the message is parsed.
    virtual bool part_bytes_wanted() const { return false; }
    virtual ShownOutcome message(const ParsedMessage& message, const ShownMessage& m) = 0;
    // After the message and what the driver did with it (a relay).
    virtual void message_end() {}
    // One part of a body structure ("-bs").
    virtual void part(const imap_part& part) = 0;
    // What became of message number: deleted (marked for deletion), or
    // kept for reason (null when deleted). Told for every message the walk
    // reached, shown or not, and for every message a bulk deletion took.
    virtual void outcome(int /*number*/, bool /*deleted*/, const char* /*reason*/) {}
    // Message number, shown as stored in file, was not stored after all
    // (the store's sync failed): told before its outcome.
    virtual void not_stored(int /*number*/, const std::string& /*file*/) {}
    // The run ended with result.
    virtual void end(int) {}
};
