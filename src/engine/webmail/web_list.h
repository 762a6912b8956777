// The list of a mailbox on a web-mail page: one line a message (a check
// box, the sender, the subject that opens the message by its UID, the date,
// the size and a mark for attachments; unread ones in bold), a page of
// PAGESIZE messages at a time, newest first, with the sort links, the
// search box and the paging links. Only the page's messages are fetched:
// the server sorts and searches (SORT, SEARCH TEXT), and the run walks the
// page's window of the results.
#pragma once

#include <string>
#include <vector>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_pages.h"
#include "retrieve/parsed_message.h"

// The most messages a page shows, whatever PAGESIZE says.
constexpr int max_page_size = 500;
// The longest text the search box takes (bytes; a longer one is cut at a
// character's start).
constexpr size_t max_search_text = 64;

// Settles what a web-mail request shows once its query and form are read:
// a message opened by its UID ("-uid:"), or the list with the server's
// sort and search for it. A list request moves or copies nothing (only a
// message's own form, which names it, does).
void settle_web_list(OptionState& o);

// The IMAP sort criteria of one of the list's sort choices ("-sort:date"),
// null when the value is none of them.
const char* list_sort_criteria(const char* choice);

// The search key for the search box's text (TEXT "..."), and back: the
// text of such a key (false for any other key).
std::string text_search_key(const std::string& text);
bool search_text_of(const std::string& key, std::string& text);

// What the list shows of one message beside its header.
struct ListEntry {
    int number = 0;
    std::string uid;  // IMAP: the message's UID (empty for POP3)
    int size = 0;
    bool unread = false, deleted = false;
};

class WebList {
public:
    explicit WebList(const PageSettings& page) : page_(page) {}

    // The window of the run's count messages the page shows (from 1, in
    // the run's order); sorted: the server's SORT gave that order (newest
    // first already), else the page is the last messages by number, shown
    // in reverse.
    void window(int count, bool sorted, int& first, int& last);
    // The search box, sort and paging links and the head of the rows'
    // form; mailboxes: where the selected messages can move (null: none).
    void begin(const List<string>* mailboxes);
    void row(const ParsedMessage& message, const ListEntry& entry);
    // The rows (kept ones in reverse), the form's buttons and the paging
    // links again.
    void end();

private:
    std::string tokens(int page) const;
    std::string link(int page) const;
    std::string pager() const;
    std::string search_form() const;
    std::string sort_links() const;

    const PageSettings& page_;
    int count_ = 0, page_number_ = 1, pages_ = 1, shown_from_ = 0, shown_to_ = 0;
    bool reverse_ = false, begun_ = false, ended_ = false;
    const List<string>* mailboxes_ = nullptr;
    std::vector<std::string> kept_;  // rows shown in reverse, at most a page
};
