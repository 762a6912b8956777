// The IMAP reader's untagged responses, each read from its argument tree by
// the handler for its keyword: mailbox names (LIST, LSUB), capabilities,
// the codes of OK (UIDVALIDITY, UIDNEXT, UNSEEN), SEARCH and SORT results,
// message counts (EXISTS, RECENT, EXPUNGE) and FETCH items (UID,
// RFC822.SIZE).
#include <cstdlib>
#include <string>

#include "imap/imap_client.h"
#include "imap/imap_items.h"
#include "imap/imap_parser.h"
#include "imap/imap_session.h"
#include "imap/mailbox_names.h"

void ImapClient::add_handlers()
{
    ImapSession& s = *session_;
    s.on("CAPABILITY", [this](const ImapResponse&) { note_capabilities(); });
    s.on("LIST", [this](const ImapResponse& r) { take_name(r, false); });
    s.on("LSUB", [this](const ImapResponse& r) { take_name(r, true); });
    s.on("OK", [this](const ImapResponse& r) { take_codes(r); });
    s.on("SEARCH", [this](const ImapResponse& r) { take_results(r); });
    s.on("SORT", [this](const ImapResponse& r) { take_results(r); });
    for (const char* word : {"EXISTS", "RECENT", "EXPUNGE"})
        s.on(word, [this](const ImapResponse& r) { take_count(r); });
    s.on("FETCH", [this](const ImapResponse& r) { take_fetch_items(r); });
    s.on("STATUS", [this](const ImapResponse& r) { take_status(r); });
}

void ImapClient::untagged(const std::string& bytes)
{
    ImapParser parser;
    parser.feed(bytes.data(), bytes.size());
    ImapResponse response;
    if (parser.next(response) == ParseResult::response && response.kind() == ImapResponse::Kind::untagged)
        session_->dispatch(response);
}

// "* LIST (flags) delimiter name": the name (NIL as empty); a subscribed
// name that cannot be selected is not one to open.
void ImapClient::take_name(const ImapResponse& response, bool subscribed)
{
    ImapArg value = response.arg(1);
    bool no_select = false, sent = false;
    if (value.is(ImapKind::list)) {
        for (ImapArg flag : value) {
            no_select = no_select || flag.equals("\\Noselect");
            sent = sent || flag.equals("\\Sent");
        }
        value = value.next();
    }
    ImapArg name = value.next();  // after the hierarchy delimiter
    if (!name || name.is(ImapKind::list) || (subscribed && no_select)) return;
    // Shown and compared in UTF-8; a name that is not modified UTF-7 as it came.
    std::string shown(name.text());
    std::string utf8;
    if (mailbox_from_imap(shown, utf8)) shown.swap(utf8);
    string text(shown.c_str());
    mailbox_names.add(text);
    listed_names.add(text);
    if (sent && !subscribed && !no_select && sent_mailbox.empty()) sent_mailbox = text;
}

// "* STATUS name (MESSAGES n UNSEEN n SIZE n)": kept by the name in UTF-8,
// for at most max_statuses mailboxes.
void ImapClient::take_status(const ImapResponse& response)
{
    ImapArg name = response.arg(1), items = name ? name.next() : ImapArg();
    if (!name || name.is(ImapKind::list) || !items || !items.is(ImapKind::list)) return;
    std::string shown(name.text());
    std::string utf8;
    if (mailbox_from_imap(shown, utf8)) shown.swap(utf8);
    if (statuses_.size() >= max_statuses && statuses_.find(shown) == statuses_.end()) return;
    MailboxStatus status;
    for (ImapArg item = items.first(); item; item = item.next()) {
        ImapArg value = item.next();
        if (!value) break;
        uint32_t n;
        if (item.equals("SIZE")) {
            std::string digits(value.text());
            if (!digits.empty() && digits.size() <= 19 && digits.find_first_not_of("0123456789") == std::string::npos) {
                status.size = std::strtoull(digits.c_str(), nullptr, 10);
                status.has_size = true;
            }
        } else if (bounded_number(value, 0, UINT32_MAX, n)) {
            if (item.equals("MESSAGES")) status.messages = n;
            else if (item.equals("UNSEEN")) status.unseen = n;
        }
        item = value;
    }
    statuses_[shown] = status;
}

// "* OK [UIDNEXT 5] ...": what the selected mailbox says of itself.
void ImapClient::take_codes(const ImapResponse& response)
{
    struct Code {
        const char* word;
        uint32_t ImapClient::*value;
    };
    static const Code codes[] = {{"UIDVALIDITY", &ImapClient::uid_validity_},
                                 {"UIDNEXT", &ImapClient::uid_next_},
                                 {"UNSEEN", &ImapClient::first_unseen_}};
    for (const Code& c : codes) code_number(response, c.word, 0, UINT32_MAX, this->*c.value);
}

// Every result names a message: there cannot be more than there are, and
// no message has the number or UID 0 or one past 32 bits (those are passed
// over). A trailing list (CONDSTORE's MODSEQ) is not a result.
void ImapClient::take_results(const ImapResponse& response)
{
    for (ImapArg value = response.arg(1); value; value = value.next()) {
        if (value.is(ImapKind::list)) continue;
        if (!value.is(ImapKind::number) && !value.is(ImapKind::atom)) break;
        uint32_t n;
        if (!bounded_number(value, 1, UINT32_MAX, n)) {
            if (value.is(ImapKind::number) || value.text().find_first_not_of("0123456789") == std::string_view::npos)
                continue;
            break;
        }
        if (search_results_.size() < static_cast<size_t>(message_count)) search_results_.push_back(n);
    }
}

// "* n EXPUNGE" moves the numbers after n; "* n EXISTS" counts the
// mailbox (cut to max_messages) while it is selected or idling.
void ImapClient::take_count(const ImapResponse& response)
{
    uint32_t n;
    // A count past 32 bits is digits too: it is cut like any other.
    ImapArg count = response.arg(0);
    bool huge = count.is(ImapKind::atom) && response.arg(1).equals("EXISTS") &&
                count.text().find_first_not_of("0123456789") == std::string_view::npos;
    if (huge) n = UINT32_MAX;
    if (numbered_response(response, "EXPUNGE", n)) {
        numbers_.remove(n);
    } else if ((huge || numbered_response(response, "EXISTS", n)) && (selecting || idling)) {
        message_count = static_cast<int>(n > max_messages ? max_messages : n);
        if (selecting) {
            entries_.clear();
            scattered_.clear();
            search_results_.clear();
            body_length = 0;
        }
    } else if (numbered_response(response, "RECENT", n)) {
        recent_count_ = n;
    }
}

void ImapClient::take_fetch_items(const ImapResponse& response)
{
    uint32_t n = 0;
    ImapArg items = fetch_items(response, n);
    // Once another session removed messages the server's numbers are not
    // the run's: the items belong to the message the run numbers so.
    if (numbers_.any_removed()) n = numbers_.run_number(n);
    Entry* e = items ? entry(n, true) : nullptr;
    if (!e) return;
    uint32_t value;
    // An answer without the UID (a flag change) leaves the one known, and
    // so does one that names another: a message's UID never changes, and
    // the run deletes and copies by it.
    uint32_t uid = 0;
    bool has_uid = bounded_number(fetch_item(items, "UID"), 0, UINT32_MAX, uid);
    if (has_uid && e->uid && e->uid != uid) return;
    if (has_uid) e->uid = uid;
    if (bounded_number(fetch_item(items, "RFC822.SIZE"), 0, UINT32_MAX, value)) {
        e->size = value;
        if (e->uid) uid_sizes_[e->uid] = value;
        // The mailbox's size: the sum of the sizes while they are asked for.
        if (summing_sizes_) body_length += value;
    }
}
