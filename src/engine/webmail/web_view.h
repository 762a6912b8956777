// The receive run as a web-mail answer: with "-html" the page (its head
// and folder bar, a row for each message, the failures and the foot);
// without it the text report under a plain head. The authorization of the
// request and the download of a stored file are settled here too.
#pragma once

#include "engine/options/option_state.h"
#include "engine/receive/receive_view.h"
#include "engine/receive/text_report.h"
#include "engine/webmail/web_list.h"
#include "engine/webmail/web_change.h"
#include "engine/webmail/web_pages.h"

class WebView : public ReceiveView {
public:
    // use_config: the request named the configuration file ("-config");
    // run takes the browser's credentials ("-auth").
    WebView(const OptionState& o, bool use_config, RunFields& run) : o_(o), page_{o, use_config}, run_(run), text_(o) {}
    bool admit() override;
    void login_refused() override;
    void unreachable() override { failure_ = Failure::unreachable; }
    int begin(int result) override;
    int download() override;
    List<string>* folders() override;
    bool folder_counts_wanted() const override { return list(); }
    void folder_counts(const string& name, uint32_t messages, uint32_t unseen) override;
    const MailboxChange* change() const override;
    void changed(const ChangeOutcome& outcome) override;
    void count(int messages, uint64_t bytes, bool imap) override;
    void window(int count, bool sorted, int& first, int& last) override;
    void messages_begin() override;
    // The parts go into the user's store (or with a plain page the text
    // report's folder) from memory.
    bool part_bytes_wanted() const override { return true; }
    ShownOutcome message(const ParsedMessage& message, const ShownMessage& m) override;
    void message_end() override;
    void part(const imap_part& part) override { text_.part(part); }
    void outcome(int number, bool deleted, const char* reason) override;
    void end(int result) override;

private:
    // The page of a web-mail request (not a download, not plain text).
    bool page() const { return o_.html != 0; }
    // The page is the list of the mailbox (web_list.h).
    bool list() const { return page() && o_.web_list; }

    const OptionState& o_;
    PageSettings page_;
    RunFields& run_;
    TextReport text_;
    bool begun_ = false, page_begun_ = false, listed_ = false;
    // Why the run ended before its login was settled: such a run answers
    // with a page of its own.
    enum class Failure { none, login, unreachable } failure_ = Failure::none;
    List<string> mailboxes_;
    FolderCounts unread_;  // of the folders offered, when the list shows them
    // The selected folder's messages as STATUS counted them (a search's
    // results are fewer): -1 unknown.
    int64_t folder_total_ = -1;
    WebList list_{page_};
    // A change answered by the redirect to the list (web_change.h): no
    // page is written, the driver's lines are held, and the notice says
    // what came of it.
    bool redirect_ = false;
    ReportHeld held_;
    bool changed_ = false;
    ChangeOutcome change_outcome_;
    int deleted_ = 0, told_ = 0;  // messages the driver deleted, and told of, by number
    std::string notice(int result) const;
};
