/*
 * Turns a receive run into its web answer, and begin must run before anything is written. On
 * failure, begin writes the wrong-login or unreachable page; on success, it starts the session and
 * then either holds the output for a redirect or writes the page head (HTML or plain). Folder
 * names and counts gathered by folders and folder_counts feed the folder bar in count. Each
 * message becomes a list row, a full message view or plain text. end closes the page, or on a
 * redirect releases the held output and answers with the list and a notice built from what changed
 * and outcome counted.
 */
#include "engine/webmail/web_view.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/nocase.h"
#include "engine/webmail/web_auth.h"
#include "engine/webmail/web_files.h"
#include "engine/webmail/web_login.h"
#include "engine/webmail/web_message.h"
#include "engine/webmail/web_notice.h"
#include "engine/webmail/web_pages.h"
#include "engine/webmail/web_session.h"

// Without "-auth" every request passes; with it, check_web_authorization decides.
bool WebView::admit() { return !o_.auth || check_web_authorization(o_, run_); }

void WebView::login_refused() { failure_ = Failure::login; }

// Only the first call acts; later calls return result unchanged.
int WebView::begin(int result)
{
    if (begun_) return result;
    begun_ = true;
    // The person learns what to do; what went wrong stays on the error
    // stream (the web server's log).
    if (result != 0 && failure_ == Failure::login) {
        write_wrong_login_page(page_);
        return result;
    }
    if (result != 0 && failure_ == Failure::unreachable) {
        write_unreachable_page(page_);
        return result;
    }
    // The session begins only after success and before any head is written, since its cookie is a
    // header line; a store that is refused turns the result into 1.
    if (result == 0 && !begin_web_session(o_)) return 1;
    // With a redirecting change, no page is drawn now: held_ is held from here until end releases
    // it.
    if (result == 0 && web_change_redirects(o_)) {
        redirect_ = true;
        held_.hold();
        return result;
    }
    if (!page()) {
        begin_plain_web_page();
    } else {
        write_receive_page_head(page_);
        page_begun_ = true;
    }
    return result;
}

// -1 when no download is asked for (a get with a file); otherwise the result of serve_download.
int WebView::download() { return o_.get && !o_.file.empty() ? serve_download(o_) : -1; }

List<string>* WebView::folders()
{
    listed_ = true;
    return &mailboxes_;
}

void WebView::folder_counts(const string& name, uint32_t messages, uint32_t unseen)
{
    // Unread counts are keyed by the name as given; the folder matching o_.mbox, compared without
    // case, also keeps its total for count.
    unread_[std::string(name.c_str(), name.length())] = unseen;
    if (nocase_compare(name.c_str(), o_.mbox.c_str()) == 0) folder_total_ = messages;
}

const MailboxChange* WebView::change() const { return redirect_ ? requested_web_change(o_) : nullptr; }

void WebView::changed(const ChangeOutcome& outcome)
{
    changed_ = true;
    change_outcome_ = outcome;
}

void WebView::outcome(int, bool deleted, const char*)
{
    ++told_;
    if (deleted) ++deleted_;
}

// The mailbox selection shows while no listing, deletion, move or folder
// creation is under way.
void WebView::count(int messages, uint64_t bytes, bool imap)
{
    if (redirect_) return;
    // The bar needs an HTML page and IMAP, else the text view counts. For example, a search
    // showing 5 of a folder's 120 messages still shows 120; a negative total or one above
    // INT32_MAX falls back to messages.
    bool bar = o_.list_pattern.empty() && !o_.rm && !o_.unrm && o_.move.empty() && o_.create.empty();
    // The folder's own count, also while a search shows some of it.
    int total = list() && folder_total_ >= 0 && folder_total_ <= INT32_MAX ? static_cast<int>(folder_total_) : messages;
    if (page() && imap && bar) write_folder_bar(page_, mailboxes_, total, bytes, list() ? &unread_ : nullptr);
    else text_.count(messages, bytes, imap);
}

void WebView::window(int count, bool sorted, int& first, int& last)
{
    if (list()) list_.window(count, sorted, first, last);
}

// The message table; "Compose...": a form with nothing to answer.
void WebView::messages_begin()
{
    if (!page() || redirect_) return;
    write_message_table_start();
    if (list()) list_.begin(listed_ ? &mailboxes_ : nullptr);
    // A reply or forward with message number 0 has nothing to answer, so a blank compose form is
    // drawn.
    if ((o_.reply || o_.forward) && o_.msg_number == 0) write_blank_compose(page_);
}

// Nothing while messages are being deleted or moved (that page goes back
// to the list by itself).
ShownOutcome WebView::message(const ParsedMessage& message, const ShownMessage& m)
{
    if (!page()) return text_.message(message, m);
    ShownOutcome shown;
    if (o_.quiet || redirect_) return shown;
    if (list()) {
        ListEntry entry;
        entry.number = m.number;
        entry.uid = m.uid;
        entry.size = m.size;
        entry.unread = m.unread;
        entry.deleted = m.deleted;
        list_.row(message, entry);
        return shown;
    }
    WebMessage w;
    w.number = m.number;
    w.sequence = m.sequence;
    w.size = m.size;
    w.uid = m.uid;
    w.deleted = m.deleted;
    w.mailboxes = listed_ ? &mailboxes_ : nullptr;
    shown.report = write_web_message(page_, message, w);
    return shown;
}

void WebView::message_end()
{
    if (!page()) text_.message_end();
}

void WebView::end(int result)
{
    if (redirect_) {
        held_.release();
        answer_with_list(page_, notice(result));
        return;
    }
    // Nothing to close when begin wrote no HTML head (a plain page or a failure page).
    if (!page_begun_) return;
    if (list()) list_.end();
    if (result != 0) write_web_failures();
    write_receive_page_foot(o_);
}

// What the change did, in words.
std::string WebView::notice(int result) const
{
    auto text = [](const string& s) { return std::string(s.c_str(), s.length()); };
    // A created or removed folder decides the notice first, e.g. "Folder Work could not be
    // created". After it come the change, an undelete (counting told_), a move and a delete
    // (counting deleted_), then a purge.
    for (const auto& folder : {std::make_pair(&o_.create, "created"), std::make_pair(&o_.del, "removed")}) {
        if (folder.first->empty()) continue;
        return "Folder " + text(*folder.first) + (result == 0 ? " " : " could not be ") + folder.second;
    }
    if (changed_) return change_notice(*requested_web_change(o_), change_outcome_);
    if (o_.unrm) return result == 0 ? messages_notice(told_, "undeleted") : "The message could not be undeleted";
    if (!o_.move.empty())
        return result == 0 ? messages_notice(deleted_, "moved to " + text(o_.move))
                           : "The message could not be moved to " + text(o_.move);
    if (o_.rm) return result == 0 ? messages_notice(deleted_, "deleted") : "The message could not be deleted";
    if (o_.purge) return result == 0 ? "The deleted messages are purged" : "The deleted messages could not be purged";
    return result == 0 ? std::string() : "The change could not be made";
}
