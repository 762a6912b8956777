// The receive driver: credentials, connecting and logging in, the count
// and the summary line, the walk over the selected messages (filters,
// retrieval, "-exec:", output, read receipts, relay, deletion), the bulk
// deletion and the end with its transfer summary.
//
// A message is deleted only after everything asked of it succeeded: its
// output and parts were written, its command exited with 0, its relay
// took it. Whatever fails leaves it on the server.
#include "engine/receive/receive_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/report_text.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/failure_words.h"
#include "engine/core/labels.h"
#include "engine/core/run_state.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/directory_addresses.h"
#include "engine/delivery/message_file.h"
#include "engine/listserv/list_file.h"
#include "engine/listserv/list_server.h"
#include "engine/options/client_modes.h"
#include "engine/options/option_state.h"
#include "engine/receive/external_commands.h"
#include "engine/receive/fetched_state.h"
#include "engine/receive/message_report.h"
#include "engine/receive/message_store.h"
#include "engine/receive/part_files.h"
#include "engine/receive/read_receipt.h"
#include "engine/receive/receive_view.h"
#include "imap/imap_client.h"
#include "platform/environment.h"

namespace {

constexpr size_t max_password = 1023;

int level_number(const OptionState& o) { return static_cast<int>(std::strtol(o.level.c_str(), nullptr, 10)); }

// The longest IDLE before it is begun again.
constexpr int max_idle_seconds = 29 * 60;
// The most folders asked for their counts one STATUS at a time (a server
// without LIST-STATUS).
constexpr int max_status_folders = 100;

bool uses_certificate(const OptionState& o) { return !o.cert.empty() || level_number(o) >= 2; }

const char* certificate_file(const OptionState& o)
{
    return (o.ssl || o.tls) && !o.cert.empty() ? o.cert.c_str() : nullptr;
}

bool delete_mode(const OptionState& o) { return o.rm || o.unrm; }

// A list file: every message goes to the list server, whole.
bool serves_list(const OptionState& o) { return !o.tolist.empty(); }

// "-new" (never for web mail's pages, which show the mailbox as it is).
bool only_new(const OptionState& o) { return o.new_only && !o.web_mode; }

// Something asked of each message in turn, which the bulk deletion would
// skip: with any of these the messages go through the loop (and are
// deleted there) even when "-rm" made the run brief and quiet.
bool per_message_work(const OptionState& o)
{
    return !o.pat.empty() || !o.spat.empty() || !o.masq.empty() || !o.alias.empty() || !o.file.empty() ||
           !o.exec.empty() || !o.filter.empty() || !o.harvest.empty() || !o.relay_host.empty() || o.receipt ||
           o.extract || o.bs || !o.move.empty() || !o.copy.empty() || !o.part_name.empty() || serves_list(o) ||
           only_new(o) || stores_messages(o);
}

// The fetch plan: which messages are fetched (numbers first to last, the
// count still bounding last), in which order (by number, or in the order
// of a search's or sort's results, each by its UID), and up to which
// number the reader may ask for messages ahead of the one it is reading
// (0: one at a time). Made once from the options, before the reader
// connects, and handed to it; the walk follows it.
//
// With "-new" the plan also passes over the messages an earlier run
// stored, once the server has listed them: the walk skips them, and the
// reader asks ahead only up to the next one it skips.
struct FetchPlan {
    int first = 0, last = 0;
    bool by_uid = false;
    int ahead_until = 0;

    // Message n (from 1) is passed over when fetched_before[n - 1] is set.
    void pass_over(const std::vector<char>& fetched_before)
    {
        next_passed_.assign(fetched_before.size() + 1, INT32_MAX);
        for (size_t i = fetched_before.size(); i-- > 0;)
            next_passed_[i] = fetched_before[i] ? static_cast<int>(i + 1) : next_passed_[i + 1];
    }
    bool passes_over(int n) const
    {
        return n >= 1 && static_cast<size_t>(n) < next_passed_.size() && next_passed_[static_cast<size_t>(n - 1)] == n;
    }
    // How far the reader may ask ahead while it reads message n.
    int ahead_from(int n) const
    {
        if (n < 1 || static_cast<size_t>(n) >= next_passed_.size()) return ahead_until;
        int next = next_passed_[static_cast<size_t>(n)];
        return next - 1 < ahead_until ? next - 1 : ahead_until;
    }

private:
    // By message number from 1: the first number from it on that is passed
    // over (INT32_MAX: none).
    std::vector<int> next_passed_;
};

// Messages may be asked for ahead only when they are fetched one after
// the other with nothing sent between them. Both readers need no header
// filter ("-pat:", "-spat:", "-masq:", "-alias:" fetch each header first)
// and no deletion (a DELE or STORE after each message). IMAP's condition
// has more terms than POP3's, and each reader keeps its own: IMAP also
// needs no search or sort (messages then go by UID, one at a time), no
// "-bs", no part name (a part is a FETCH of its own), no "-move:" or
// "-copy:" and no list served; POP3 leaves those out ("-bs", parts by
// name, moves, copies, searches and sorts are IMAP's own, and a list
// served from a POP3 mailbox has always had its messages asked ahead).
FetchPlan plan_fetch(const OptionState& o, ReaderKind reader)
{
    FetchPlan plan;
    plan.first = o.msg_number;
    plan.last = o.first;
    plan.by_uid = reader == ReaderKind::imap && (!o.sort.empty() || !o.search.empty());
    bool in_turn = o.pat.empty() && o.spat.empty() && o.masq.empty() && o.alias.empty() && !delete_mode(o);
    if (reader == ReaderKind::imap)
        in_turn = in_turn && !plan.by_uid && !o.bs && o.part_name.empty() && o.move.empty() && o.copy.empty() &&
                  !serves_list(o);
    plan.ahead_until = in_turn && reader != ReaderKind::file ? o.first : 0;
    return plan;
}

// Read receipts are answered: whether a message is itself a receipt may
// show only in its parts.
bool answers_receipts(const OptionState& o) { return o.receipt != 0; }

// Something keeps or passes on the whole message, or looks into its parts:
// then "-br" must not make the reader fetch only its header and first line.
bool whole_message_wanted(const OptionState& o)
{
    return !o.file.empty() || !o.exec.empty() || o.extract || !o.relay_host.empty() || serves_list(o) ||
           answers_receipts(o) || stores_messages(o);
}

// The progress line of a fetch: messages n/N and the bytes received, of
// the mailbox's size when the reader knows it; erased when the walk ends.
class FetchProgress {
public:
    FetchProgress(ProgressLine* line, ReadMail& reader, int first, int last)
        : line_(line), reader_(reader), first_(first), last_(last), seen_(reader.bytes_received)
    {
        if (!line_) return;
        line_->start();
        for (int n = first; n <= last; ++n) {
            long long size = reader.message_size(n);
            if (size > 0) total_ += static_cast<uint64_t>(size);
        }
    }
    ~FetchProgress()
    {
        if (line_) line_->erase();
    }
    void at(int n)
    {
        if (!line_) return;
        // The socket's counter is 32 bits: what came since the last look.
        uint32_t now = reader_.bytes_received;
        received_ += static_cast<uint32_t>(now - seen_);
        seen_ = now;
        line_->show(received_, total_ > received_ ? total_ : 0, n - first_ + 1, last_ - first_ + 1);
    }

private:
    ProgressLine* line_;
    ReadMail& reader_;
    int first_, last_;
    uint32_t seen_;
    uint64_t received_ = 0;
    uint64_t total_ = 0;  // the sizes of the messages to fetch, as the server told them
};

// One blank-delimited word from standard input into password. A word
// longer than max_password is refused, never cut: false.
bool read_password(string& password)
{
    report_stream << "Password: \r\n";
    report_stream.flush();
    std::string word;
    int c;
    while ((c = std::getchar()) != EOF && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {}
    while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        if (word.size() == max_password) {
            report_stream << "\r\n";
            error_stream << "Password longer than " << static_cast<int>(max_password) << " characters\r\n";
            return false;
        }
        word += static_cast<char>(c);
        c = std::getchar();
    }
    report_stream << "\r\n";
    password = word.c_str();
    return true;
}

// A password typed at the prompt goes into run.pass.
bool credentials(const OptionState& o, RunFields& run)
{
    bool certificate = uses_certificate(o);
    if (o.user.empty() && !certificate) {
        error_stream << "Missing userid\r\n";
        return false;
    }
    if (o.pass.empty() && !certificate && !o.web_mode && o.log.empty() && !read_password(run.pass)) return false;
    if (o.pass.empty() && !certificate) {
        error_stream << "Missing password\r\n";
        return false;
    }
    return true;
}

void configure_reader(ReadMail& r, const OptionState& o, int timeout)
{
    r.timeout = timeout;
    r.set_buffer_size(o.bufsiz);
    r.debug_level = o.verbose > 1 ? o.verbose : 0;
    r.use_tls = o.ssl;
    r.use_starttls = o.tls;
    r.login_follows = !(o.preauth || uses_certificate(o));
    r.plain_auth = o.plainauth != 0;
    r.tls_ca_file = o.cafile.c_str();
    r.tls_strict = o.tlsverify != 0;
    r.challenge_auth = o.apop;
    r.oauth2 = o.oauth2;
    r.firewall_line = o.firewall;
    r.tunnel_host = o.tunnel_host;
    r.tunnel_port = o.tunnel_port;
}

struct Summary {
    TransferTimer timer;
    uint64_t total_bytes = 0;

    void write() const
    {
        report_stream << "Received " << static_cast<long long>(total_bytes) << " bytes in "
                      << seconds_and_rate(total_bytes, timer.elapsed_ms()).c_str() << "\r\n";
    }
};

// What became of one message.
enum class Handled {
    done,       // everything asked for was done: it may be deleted
    kept,       // skipped or not fully handled: it stays where it is
    end_loop,   // no more messages
    end_run,    // the run ends with 1 (the reader is disconnected)
};

class ReceiveRun {
public:
    ReceiveRun(const OptionState& o, RunFields& changed, RunState& rs, int timeout, ReceiveView& view)
        : o_(o), changed_(changed), rs_(rs), timeout_(timeout), view_(view), r_(rs.current_reader()),
          imap_(rs.reader_kind == ReaderKind::imap ? rs.clients->imap.get() : nullptr),
          plan_(plan_fetch(o, rs.reader_kind))
    {
    }

    int run()
    {
        if (!view_.admit()) return 1;
        // What is shown begins once the login is settled: a browser whose
        // credentials the server refused is asked for them again.
        if (!credentials(o_, changed_)) return view_.begin(1);
        if (only_new(o_) && !load_fetched()) return view_.begin(1);
        Summary summary;
        if (!connect()) {
            view_.unreachable();
            return view_.begin(1);
        }
        if (!log_in()) {
            view_.login_refused();
            return view_.begin(1);
        }
        int served = view_.download();
        if (served >= 0) {
            r_.disconnect();
            return served;
        }
        if (view_.begin(0) != 0) {
            r_.disconnect();
            return 1;
        }
        if (imap_) {
            // A refused folder or ACL operation fails the run: a script or
            // a cron job must not take it for done.
            if (!mailbox_operations()) return 1;
            if (!select_and_wait()) return 1;
            if (const MailboxChange* change = view_.change()) {
                ChangeOutcome outcome = apply_mailbox_change(*imap_, *change);
                view_.changed(outcome);
                return finish(outcome.done ? 0 : 1, summary, true);
            }
        }
        // What the server holds, before a search picks among it.
        if (only_new(o_) && !list_fetched()) return 1;
        if (imap_ && !pick_messages()) return 1;
        int count = r_.get_message_count();
        changed_.message_count = count;
        if (o_.xit) {
            view_.count_returned(count, r_.body_length);
            r_.disconnect();
            return count;
        }
        view_.count(count, r_.body_length, imap_ != nullptr);
        view_.window(count, sorted_, plan_.first, plan_.last);
        if (plan_.ahead_until > plan_.last) plan_.ahead_until = plan_.last;
        if (only_new(o_)) plan_new(count);
        set_parse_flags();
        if (!o_.harvest.empty() && !(harvest_ = std::fopen(o_.harvest.c_str(), "a")))
            error_stream << "Could not open harvest file: '" << o_.harvest << "'\r\n";

        view_.messages_begin();
        int result = walk(count, summary);
        if (result != 0) return finish(result, summary, false);
        if (!bulk_deletion(count)) return finish(1, summary, true);
        return finish(0, summary, true);
    }

private:
    bool connect()
    {
        const ReaderMode& mode = reader_mode(rs_.reader_kind);
        host_ = o_.*mode.host;
        port_ = rs_.reader_kind == ReaderKind::file ? string() : o_.*mode.port;
        configure_reader(r_, o_, timeout_);
        r_.read_ahead_until = plan_.ahead_until;
        if (only_new(o_) && rs_.reader_kind == ReaderKind::pop3) rs_.clients->pop3->want_unique_ids = 1;
        int result = 0;
        for (int attempt = 0; attempt <= o_.retries && attempt >= 0; ++attempt) {
            result = r_.open_connection(host_, port_, certificate_file(o_), level_number(o_));
            if (result > 0) return true;
        }
        say_failure_words(r_);
        error_stream << "Could not connect to: " << host_ << ":" << port_ << ", error= " << result << "\r\n";
        r_.disconnect();
        return false;
    }

    // The ACL and folder options and the listing. False ends the run,
    // after the server's refusal was said on the error stream.
    bool mailbox_operations()
    {
        ImapClient& imap = *imap_;
        const char* box = o_.mbox.c_str();
        List<string>* offered = view_.folders();
        // With reason, the server's answer follows the text on its line
        // (when it gave one).
        auto failed = [this](const char* text, bool reason = false) {
            error_stream << text;
            if (reason && r_.reply[0]) error_stream << ": " << report_safe_reply(r_.reply);
            error_stream << "\r\n";
            r_.disconnect();
            return false;
        };
        if (o_.getacl) {
            List<string> identifiers, rights;
            if (imap.get_acl(box, identifiers, rights) < 1) return failed("IMAP operation failed");
            string id, right;
            while (identifiers.take_first(id) && rights.take_first(right))
                report_stream << report_safe(id) << " " << report_safe(right) << "\r\n";
        }
        if (!o_.deleteacl.empty() && imap.delete_acl(box, o_.deleteacl.c_str()) < 1) return failed("IMAP operation failed");
        if (!o_.setacl.empty()) {
            char identifier[256] = "", rights[256] = "";
            std::sscanf(o_.setacl.c_str(), "%255[^:]:%255s", identifier, rights);
            if (imap.set_acl(box, identifier, rights) < 1) return failed("IMAP operation failed");
        }
        if (!o_.listrights.empty()) {
            string required;
            List<string> optional;
            if (imap.list_rights(box, o_.listrights.c_str(), required, optional) < 1)
                return failed("IMAP operation failed");
            report_stream << report_safe(required);
            string group;
            while (optional.take_first(group)) report_stream << " " << report_safe(group);
            report_stream << "\r\n";
        }
        if (o_.myrights) {
            string rights;
            if (imap.my_rights(box, rights) < 1) return failed("IMAP operation failed");
            report_stream << report_safe(rights) << "\r\n";
        }
        if (!o_.create.empty() && imap.create_mailbox(o_.create.c_str()) < 1)
            return failed("IMAP create folder failed", true);
        if (!o_.del.empty() && imap.delete_mailbox(o_.del.c_str()) < 1) return failed("IMAP delete folder failed");
        if (!o_.list_pattern.empty()) {
            if (imap.list_mailboxes(o_.list_pattern.c_str(), o_.list_subscribed) < 1)
                return failed("IMAP operation failed");
            string name;
            while (imap.next_mailbox_name(name)) report_stream << report_safe(name) << "\r\n";
        } else if (offered) {
            // The folders the view offers (to open, to move a message to).
            bool counts = view_.folder_counts_wanted();
            int listed = counts ? imap.list_mailboxes_with_status("*") : 0;
            if (listed == 0) listed = imap.list_mailboxes("*", 0);
            if (listed < 1) return failed("IMAP operation failed");
            string name;
            while (imap.next_mailbox_name(name)) offered->add(name);
            if (counts) tell_folder_counts(*offered);
        }
        return true;
    }

    // The counts of the folders offered, as LIST-STATUS gave them or else
    // asked one STATUS at a time (for at most max_status_folders of them).
    void tell_folder_counts(List<string>& offered)
    {
        ImapClient& imap = *imap_;
        ListIterator<string> it(offered);
        string name;
        int asked = 0;
        for (int more = it.first(name); more; more = it.next(name)) {
            MailboxStatus status;
            if (!imap.mailbox_status(name, status)) {
                if (imap.has_list_status || ++asked > max_status_folders) continue;
                if (imap.status_mailbox(name.c_str(), false) < 1 || !imap.mailbox_status(name, status)) continue;
            }
            view_.folder_counts(name, status.messages, status.unseen);
        }
    }

    // SELECT (with the sizes and UIDs of the messages) and IDLE while the
    // mailbox is empty.
    bool select_and_wait()
    {
        ImapClient& imap = *imap_;
        const char* box = o_.mbox.c_str();
        auto selected = [&] {
            // After a folder operation the mailbox may be gone (the one
            // just deleted): nothing is read from it then.
            if (imap.select_mailbox(box, 0) < 1) {
                if (o_.management_only && imap.connected()) return true;
                error_stream << "Could not select mailbox: '" << o_.mbox << "'\r\n"
                             << report_safe_reply(imap.reply) << "\r\n";
                r_.disconnect();
                return false;
            }
            if (imap.message_count == 0) return true;
            // The web mail's list shows a page of the mailbox: the sizes
            // come with the page's messages, the mailbox's from STATUS (a
            // change made in place of the list needs every UID).
            if (o_.web_list && imap.has_status_size && !view_.change()) {
                MailboxStatus status;
                if (imap.status_mailbox(box, true) >= 1 && imap.mailbox_status(o_.mbox, status) && status.has_size) {
                    imap.body_length = status.size;
                    return true;
                }
            }
            if (imap.fetch_sizes(1, 0) >= 1) return true;
            error_stream << "Could not fetch the message sizes in mailbox: '" << o_.mbox << "'\r\n"
                         << report_safe_reply(imap.reply) << "\r\n";
            r_.disconnect();
            return false;
        };
        if (!selected()) return false;
        if (o_.idle > 0 && imap.message_count == 0 && !o_.xit) {
            if (imap.start_idle() > 0) {
                // A wait that brings nothing ends the IDLE and begins it
                // again: a server that has gone does not answer DONE, and
                // none keeps an IDLE of more than half an hour.
                int wait = o_.idle < max_idle_seconds ? o_.idle : max_idle_seconds;
                while (imap.message_count == 0) {
                    int left = imap.idle_wait(wait);
                    if (left < 0) break;
                    if (left == 0 && (imap.end_idle() < 1 || imap.start_idle() < 1)) break;
                }
                imap.end_idle();
                if (!selected()) return false;
            } else {
                // No IDLE here: the mailbox is looked at again every
                // "-idle:" seconds (never more often than once a second).
                while (imap.message_count == 0 && imap.connected()) {
                    imap.wait_readable(o_.idle < 1 ? 1 : o_.idle, 0);
                    if (!selected()) return false;
                }
            }
        }
        return true;
    }

    // The sort or search that picks the messages: then they go by UID.
    bool pick_messages()
    {
        ImapClient& imap = *imap_;
        if (!o_.sort.empty()) {
            int sorted = imap.sort_messages(o_.sort.c_str(), o_.search.c_str());
            if (sorted < 0) return search_failed();
            sorted_ = sorted > 0;
            // A server without SORT: the search alone picks the messages (in
            // the server's order), never all of them.
            if (sorted == 0 && !o_.search.empty() && imap.search_messages(o_.search.c_str()) < 0)
                return search_failed();
            uid_mode_ = true;
        } else if (!o_.search.empty()) {
            if (imap.search_messages(o_.search.c_str()) < 0) return search_failed();
            uid_mode_ = true;
        }
        return true;
    }

    bool search_failed()
    {
        error_stream << "IMAP search failed\r\n" << report_safe_reply(imap_->reply) << "\r\n";
        r_.disconnect();
        return false;
    }

    bool log_in()
    {
        if (o_.preauth || uses_certificate(o_)) return true;
        if (r_.login(o_.user.c_str(), o_.pass.c_str()) >= 1) return true;
        say_login_failure(r_);
        error_stream << "Could not log in as '" << o_.user << "' to: " << host_ << ":" << port_ << "\r\n";
        say_refused_reply(r_);
        r_.disconnect();
        return false;
    }

    void set_parse_flags()
    {
        r_.decode_headers = o_.dh;
        r_.raw_mode = o_.raw;
        r_.purge = o_.purge;
        r_.force_unfold = !o_.relay_host.empty();
        r_.extract_parts = o_.extract && !o_.raw ? 1 : 0;
        r_.prefer_html = o_.html;
        r_.retrieve_mode = o_.brief && !whole_message_wanted(o_) ? 1 : 0;
        r_.keep_unseen = stores_messages(o_) ? 1 : 0;
    }

    // The terminal's progress line for the fetches, when the report does
    // not go to a terminal too (the two would run into each other).
    ProgressLine* fetch_line() const
    {
        if (is_terminal(report_stream.sink()) || !rs_.clients->terminal_line.active()) return nullptr;
        return &rs_.clients->terminal_line;
    }

    bool bulk_deletes() const { return delete_mode(o_) && o_.brief && o_.quiet && !per_message_work(o_); }

    int walk(int count, Summary& summary)
    {
        int first = plan_.first, last = plan_.last;
        if (count < first || bulk_deletes() || o_.management_only || o_.purge) return 0;
        FetchProgress progress(fetch_line(), r_, first < 1 ? 1 : first, last < count ? last : count);
        for (int n = first < 1 ? 1 : first; n <= last && n <= count; ++n) {
            last_stored_.clear();
            if (plan_.passes_over(n)) {
                if (!settle_kept(n, "an earlier -new run stored it")) return 1;
                if (n == INT32_MAX) break;
                continue;
            }
            ++sequence_;
            kept_reason_ = "kept";
            progress.at(n);
            r_.read_ahead_until = plan_.ahead_from(n);
            switch (handle(n, summary)) {
            case Handled::done:
                if (!settle_done(n)) return 1;
                break;
            case Handled::kept:
                if (!settle_kept(n, kept_reason_)) return 1;
                break;
            case Handled::end_loop: return settle_waiting() ? 0 : 1;
            case Handled::end_run:
                settle_kept(n, "the run ended");
                settle_waiting();
                return 1;
            }
            if (store_ && store_->sync_due() && !settle_waiting()) return 1;
            if (n == INT32_MAX) break;
        }
        return settle_waiting() ? 0 : 1;
    }

    // Message n was handled in full: it is recorded ("-new") and deleted
    // ("-rm") once it is stored, at once when nothing waits for the
    // store's sync, else with the messages that wait. False ends the run.
    bool settle_done(int n)
    {
        if (!store_ || !store_->pending()) return settled(n);
        waiting_.push_back({n, nullptr, last_stored_});
        return waiting_.size() >= store_batch_messages ? settle_waiting() : true;
    }

    // Message n stays where it is, for reason: told after those that wait
    // (a copy of it in the store waits for the sync too).
    bool settle_kept(int n, const char* reason)
    {
        if (waiting_.empty() && (!store_ || !store_->pending())) {
            view_.outcome(n, false, reason);
            return true;
        }
        waiting_.push_back({n, reason, last_stored_});
        return waiting_.size() >= store_batch_messages ? settle_waiting() : true;
    }

    // The store synced, then what waited for it settled in order: a sync
    // that failed keeps every message it held. False when a message could
    // not be recorded or deleted (the rest are told the run ended).
    bool settle_waiting()
    {
        bool synced = !store_ || store_->sync(), going = true;
        std::vector<Waiting> batch;
        batch.swap(waiting_);
        for (const Waiting& w : batch) {
            if (!synced && !w.file.empty()) view_.not_stored(w.number, w.file);
            if (w.reason) {
                view_.outcome(w.number, false, w.reason);
            } else if (!synced) {
                handled_all_ = false;
                view_.outcome(w.number, false, "it could not be stored in the mail folder");
            } else if (!going) {
                view_.outcome(w.number, false, "the run ended");
            } else {
                going = settled(w.number);
            }
        }
        // A batch recorded is written at once: a run killed later fetches
        // again at most the batch in flight, not all since the last write.
        if (going && synced && !batch.empty() && only_new(o_)) going = save_fetched();
        return going;
    }

    // Message n is stored: recorded, deleted, and its outcome told.
    bool settled(int n)
    {
        if (!note_stored(n)) {
            view_.outcome(n, false, "the state of -new could not be written");
            return false;
        }
        if (delete_mode(o_) && !delete_one(n)) {
            view_.outcome(n, false, "the deletion failed");
            return false;
        }
        view_.outcome(n, delete_mode(o_) && !o_.unrm,
                      !delete_mode(o_) ? "no -rm was given" : o_.unrm ? "marked undeleted (-unrm)" : nullptr);
        return true;
    }

    // The filters of "-masq:"/"-alias:", "-pat:"/"-nopat:", "-spat:"/"-nospat:".
    Handled filter(int n)
    {
        bool by_to = !o_.masq.empty() || !o_.alias.empty();
        if (!by_to && o_.pat.empty() && o_.spat.empty()) return Handled::done;
        int got = headers(n);
        if (got < 1) {
            if (removed_meanwhile()) return removed(n);
            // A header that could not be had: the loop ends, unless the
            // connection went with it, which the run must not call success.
            if (got < 0 && r_.connected()) return Handled::end_loop;
            return retrieval_failed(n, got);
        }
        const ParsedMessage& message = r_.last_message();
        if (by_to) {
            string to = message.to_or_unknown();
            bool found = false;
            if (!o_.alias.empty()) translate_address_list(to.c_str(), found);
            if (!found && !o_.masq.empty()) found = count_display_name_matches(to.c_str(), o_.masq.c_str()) != 0;
            if (!found) return kept("not addressed to the -masq: or -alias: names");
        }
        if (!o_.pat.empty() &&
            match_pattern(message.subject_or_default().c_str(), o_.pat.c_str(), true, true) == (o_.pat_negative != 0))
            return kept("the subject does not pass -pat: or -nopat:");
        if (!o_.spat.empty() &&
            match_pattern(message.sender().c_str(), o_.spat.c_str(), true, true) == (o_.spat_negative != 0))
            return kept("the sender does not pass -spat: or -nospat:");
        return Handled::done;
    }

    Handled retrieval_failed(int n, int result)
    {
        if (removed_meanwhile()) return removed(n);
        error_stream << "Could not retrieve message (" << n << "/" << static_cast<long long>(uid_mode_ ? id_of(n) : n)
                     << "), error= " << result;
        if (!r_.parse_error.empty()) error_stream << ": " << report_safe(r_.parse_error);
        error_stream << "\r\n";
        r_.disconnect();
        return Handled::end_run;
    }

    // The header of message n: in UID mode of the n-th result, by its UID.
    int headers(int n) { return uid_mode_ ? imap_->retrieve_headers_uid(id_of(n)) : r_.retrieve_headers(n); }

    // The message's size: in UID mode that of the UID the search gave.
    int size_of(int n) const { return uid_mode_ ? imap_->uid_size(id_of(n)) : r_.message_size(n); }

    // The message's UID in UID mode, else its number.
    uint32_t id_of(int n) const
    {
        return uid_mode_ ? static_cast<uint32_t>(imap_->result_uid(n)) : static_cast<uint32_t>(n);
    }

    // "-bs": each part of the structure shown, nothing else.
    Handled body_structure(int n)
    {
        int got = uid_mode_ ? imap_->fetch_structure_uid(id_of(n)) : imap_->fetch_structure(n);
        if (got < 1) return retrieval_failed(n, got);
        imap_part part;
        while (imap_->parts.take_first(part)) view_.part(part);
        return kept("-bs shows the body structure only");
    }

    enum class Copied { all, refused, removed };

    // Whether every copy and move was made; removed when the message was
    // gone before one could be.
    Copied move_or_copy(int n)
    {
        Copied all = Copied::all;
        ImapClient& imap = *imap_;
        for (const string* target : {&o_.move, &o_.copy}) {
            if (target->empty()) continue;
            bool move = target == &o_.move;
            int r = uid_mode_ ? (move ? imap.move_uid(id_of(n), target->c_str()) : imap.copy_uid(id_of(n), target->c_str(), 0))
                              : (move ? imap.move_message(n, target->c_str()) : imap.copy_message(n, target->c_str(), 0));
            if (r < 1 && removed_meanwhile()) return Copied::removed;
            if (r < 1) {
                error_stream << "Could not " << (move ? "move" : "copy") << " message " << n << " to '" << *target
                             << "', error= " << r << "\r\n";
                handled_all_ = false;
                all = Copied::refused;
            }
        }
        return all;
    }

    // Whether the IMAP operation that just failed found its message
    // removed by another session (connected still: a connection that went
    // is a failure of the run).
    bool removed_meanwhile() const { return imap_ && imap_->message_removed() && imap_->connected(); }

    // A message another session removed while the run worked is passed
    // over with a line; the run goes on, and its result is not changed.
    Handled removed(int n)
    {
        report_stream << "Message #" << n;
        std::string uid = unique_id(n);
        if (!uid.empty()) report_stream << " (UID " << uid.c_str() << ")";
        report_stream << " was removed by another client; skipped\r\n";
        return kept("another client removed it");
    }

    // A part stays in memory only when a consumer of the message asks for
    // its bytes: an external command, the relay, the list server, or the
    // view (web mail's store, PGP).
    bool part_bytes_wanted() const
    {
        return !o_.exec.empty() || !o_.relay_host.empty() || serves_list(o_) || view_.part_bytes_wanted();
    }

    // Otherwise the named parts go to their files as the message is parsed,
    // when the run stores them at all ("-filter:" only retrieves).
    bool parts_stream() const
    {
        return r_.extract_parts && o_.attachments_wanted && o_.filter.empty() && !part_bytes_wanted();
    }

    // The message's bytes go to the store as they come, its parts to
    // their files.
    int fetch(int n)
    {
        r_.message_copy = store_.get();
        if (parts_stream()) r_.part_events = &part_files_;
        int got = fetch_whole(n);
        r_.part_events = nullptr;
        r_.message_copy = nullptr;
        if (got < 1 && parts_stream()) part_files_.abandon();
        if (got < 1 && store_) store_->abandon();
        return got;
    }

    // The message fetched in full, into the Maildir or mbox: only one
    // stored there may be deleted.
    bool store(StoredMessage& where)
    {
        if (!store_) return true;
        std::string flags = imap_ ? std::string(imap_->seen_flag()) : std::string();
        if (store_->commit(r_.last_message(), flags, where)) {
            last_stored_ = where.file;
            return true;
        }
        handled_all_ = false;
        return false;
    }

    int fetch_whole(int n)
    {
        if (!o_.part_name.empty()) {
            if (!imap_) return r_.retrieve(n);
            int got = headers(n);
            if (got < 1) return got;
            const char* encoding = o_.encoding.c_str();
            return uid_mode_ ? imap_->fetch_part_uid(id_of(n), o_.part_name.c_str(), encoding, o_.part_n, o_.part_m)
                             : imap_->fetch_part(n, o_.part_name.c_str(), encoding, o_.part_n, o_.part_m);
        }
        return uid_mode_ ? imap_->retrieve_uid(id_of(n)) : r_.retrieve(n);
    }

    // A message whose copy was refused is shown but stays where it is: it
    // is not deleted ("-rm").
    Handled handle(int n, Summary& summary)
    {
        Handled passed = filter(n);
        if (passed != Handled::done) return passed;
        if (imap_ && o_.bs) return body_structure(n);
        Copied copied = imap_ ? move_or_copy(n) : Copied::all;
        if (copied == Copied::removed) return removed(n);
        Handled handled = handle_fetched(n, summary);
        return handled == Handled::done && copied != Copied::all ? kept("the copy or move was refused") : handled;
    }

    Handled handle_fetched(int n, Summary& summary)
    {
        int got = fetch(n);
        if (got < 1) return retrieval_failed(n, got);
        if (!o_.filter.empty()) {
            if (store_) store_->abandon();
            return kept("-filter: only retrieves");
        }
        StoredMessage where;
        if (!store(where)) return kept("it could not be stored in the mail folder");
        if (!o_.exec.empty()) {
            const ParsedMessage& message = r_.last_message();
            bool ran = pipe_to_command(o_.exec, message.text(), message.text_length(), true);
            if (!ran) handled_all_ = false;
            return ran ? Handled::done : kept("the -exec: command failed");
        }
        summary.total_bytes += static_cast<uint64_t>(size_of(n));
        return report(n, where);
    }

    // The message as the user sees it; the run ends when a receipt or the
    // relay cannot be connected.
    Handled report(int n, const StoredMessage& where)
    {
        if (serves_list(o_)) return served(list_.serve_list_message(r_.last_message(), r_));
        const ParsedMessage& message = r_.last_message();
        string reply_address = message.reply_address();
        if (harvest_ && !reply_address.empty() && reply_address != "[unknown]")
            std::fprintf(harvest_, "%s\r\n", reply_address.c_str());
        ShownMessage m;
        m.number = n;
        m.sequence = sequence_;
        m.size = size_of(n);
        m.output = &output_;
        m.uid = unique_id(n);
        m.deleted = std::strstr(r_.seen_flag(), "\\Deleted") != nullptr;
        m.unread = imap_ && std::strstr(r_.seen_flag(), "\\Seen") == nullptr;
        m.stored = where;
        m.send_receipt = [this] { return read_receipt(); };
        m.parts_failed = part_files_.take_failure();
        ShownOutcome shown = view_.message(message, m);
        if (shown.end_run) return Handled::end_run;
        ReportOutcome outcome = shown.report;
        if (m.parts_failed || part_files_.take_failure()) outcome.stored = false;
        if (outcome.pgp_failed) pgp_failed_ = true;
        // A part the PGP program could not decrypt is not the message the
        // user has read: it stays on the server as one not stored.
        Handled handled = !outcome.stored     ? kept("it was not stored in full")
                          : outcome.pgp_failed ? kept("PGP could not decrypt it")
                                               : Handled::done;
        if (!outcome.stored || outcome.pgp_failed) handled_all_ = false;
        if (o_.file.empty() && !o_.relay_host.empty()) handled = relay();
        view_.message_end();
        return handled;
    }

    // The list server's outcome as the loop takes it.
    Handled served(ListOutcome outcome)
    {
        if (outcome == ListOutcome::kept) handled_all_ = false;
        return outcome == ListOutcome::handled ? Handled::done
               : outcome == ListOutcome::kept  ? kept("the list server kept it")
                                               : Handled::end_run;
    }

    // "-mdn" when the message asks for one, "-receipt" always: one empty
    // message "Read: <subject> (RECEIPT)" to the one address the plan
    // allows (engine/receive/read_receipt.h), from the user's own; when
    // none may go, the report says so and why. A receipt never asks for a
    // receipt or a delivery notice itself, whatever the run's "-mdn",
    // "-notify" or "-dsn": two readers answering receipts would otherwise
    // answer each other without end.
    bool read_receipt()
    {
        ReceiptPlan plan = plan_read_receipt(o_.receipt, receipt_facts(r_.last_message()), own_from_, o_.user);
        if (!plan.asked) return true;
        if (!plan.send) {
            report_stream << "Read receipt asked for and not sent: " << report_safe(plan.reason.c_str()) << "\r\n";
            return true;
        }
        TpClient& t = rs_.current_transport();
        if (!connect_answer(o_, t, DeliveryCaller::read_receipt)) {
            r_.disconnect();
            return false;
        }
        Envelope e;
        e.from = plan.from;
        e.to = plan.to;
        e.subject = string("Read: ") + r_.last_message().subject_or_default() + " (RECEIPT)";
        int disposition = t.composer.disposition_notification, dsn = t.composer.return_receipt;
        t.composer.disposition_notification = 0;
        t.composer.return_receipt = 0;
        send_with_summary(o_, rs_, t, e, std::string(), 1, true);
        t.composer.disposition_notification = disposition;
        t.composer.return_receipt = dsn;
        t.disconnect();
        return true;
    }

    // The message as received, to the relay host: through the message file
    // reader, which takes the envelope from its header (and the "-to:"
    // given for the run, when there is one).
    Handled relay()
    {
        TpClient& t = rs_.current_transport();
        if (!connect_answer(o_, t, DeliveryCaller::relay, o_.relay_host)) {
            r_.disconnect();
            return Handled::end_run;
        }
        const ParsedMessage& message = r_.last_message();
        std::string text(message.text(), message.text_length());
        MessageFileOutcome sent = read_message_file(o_, rs_, timeout_, true, text, o_.cnt, o_.saved_to, string(),
                                                    string(), DirectoryRecipients());
        if (!sent.all_sent() || t.complete() <= 0) {
            error_stream << "Could not send to relay: " << o_.relay_host << ":" << o_.*answer_mode(o_).port
                         << ", error= -1\r\n";
            t.disconnect();
            if (o_.ns) return kept("the relay failed");
            r_.disconnect();
            return Handled::end_run;
        }
        t.disconnect();
        return Handled::done;
    }

    bool delete_one(int n)
    {
        if (!o_.quiet)
            report_stream << label(o_.unrm ? "STRING_UnDeletemessage" : "STRING_Deletemessage") << n << "\r\n";
        int r = uid_mode_ ? (o_.unrm ? imap_->undelete_uid(id_of(n)) : imap_->delete_uid(id_of(n)))
                          : (o_.unrm ? r_.undelete_message(n) : r_.delete_message(n));
        if (r >= 1) return true;
        if (removed_meanwhile()) {
            removed(n);
            return true;
        }
        error_stream << "Could not delete message, error= " << r << "\r\n";
        r_.disconnect();
        return false;
    }

    // The results are not checked, but a server connection that has gone
    // takes no more deletions and carries out none of those sent: the
    // deletion stops there and the run fails (false).
    bool bulk_deletion(int count)
    {
        if (!bulk_deletes()) return true;
        bool networked = rs_.reader_kind != ReaderKind::file;
        int last = count < o_.first ? count : o_.first;
        // In UID mode the messages are the results of the search: each is
        // deleted by its UID, and the line names the UID.
        for (int n = o_.msg_number < 1 ? 1 : o_.msg_number; n <= last; ++n) {
            if (networked && !r_.connected()) {
                error_stream << "Could not delete message, error= -1\r\n";
                return false;
            }
            report_stream << label(o_.unrm ? "STRING_UnDeletemessage" : "STRING_Deletemessage") << " "
                          << static_cast<long long>(id_of(n)) << "\r\n";
            view_.outcome(n, !o_.unrm, o_.unrm ? "marked undeleted (-unrm)" : nullptr);
            if (uid_mode_) {
                if (o_.unrm) imap_->undelete_uid(id_of(n));
                else imap_->delete_uid(id_of(n));
            } else if (o_.unrm) {
                r_.undelete_message(n);
            } else {
                r_.delete_message(n);
            }
            if (n == INT32_MAX) break;
        }
        return true;
    }

    int finish(int result, const Summary& summary, bool disconnect)
    {
        // What was stored is recorded whatever ended the run.
        if (only_new(o_) && !fetched_failed_ && !save_fetched()) result = result ? result : 1;
        if (harvest_ && std::fclose(harvest_) != 0) {
            error_stream << "Could not write harvest file: '" << o_.harvest << "'\r\n";
            result = 1;
        }
        harvest_ = nullptr;
        if (!output_.close()) result = result ? result : 1;
        if (disconnect) r_.disconnect();
        if (result != 0) return result;
        if (o_.kbs) summary.write();
        return pgp_failed_ || !handled_all_ ? 1 : 0;
    }

    // "-new": the key of the mailbox, and its state read before the server
    // is asked anything. False (with the reason said) ends the run.
    bool load_fetched()
    {
        if (rs_.reader_kind == ReaderKind::file) {
            error_stream << "-new reads POP3 and IMAP mailboxes only: message files have no unique ids\r\n";
            return false;
        }
        const ReaderMode& mode = reader_mode(rs_.reader_kind);
        FetchedKey key;
        key.protocol = imap_ ? "imap" : "pop3";
        key.user = o_.user.c_str();
        key.host = (o_.*mode.host).c_str();
        key.port = (o_.*mode.port).c_str();
        if (imap_) key.mailbox = o_.mbox.c_str();
        std::string error;
        if (fetched_.load(key, fetched_state_folder(o_), error)) return true;
        error_stream << error.c_str() << "\r\n";
        return false;
    }

    // The ids of every message the server holds (before a search picks
    // among them): what it no longer holds is forgotten. A POP3 server
    // that lists no unique ids ends the run before anything is fetched.
    bool list_fetched()
    {
        int count = r_.get_message_count();
        std::vector<std::string> ids(static_cast<size_t>(count < 0 ? 0 : count));
        bool any = false;
        for (int n = 1; n <= count; ++n) {
            std::string& id = ids[static_cast<size_t>(n - 1)];
            id = imap_ ? uid_text(static_cast<uint32_t>(imap_->message_uid(n))) : r_.unique_id(n);
            any = any || !id.empty();
        }
        if (count > 0 && !any) {
            error_stream << "The " << r_.kind() << " server lists no unique ids"
                         << (imap_ ? " (UIDs)" : " (it does not answer UIDL)")
                         << ": -new cannot tell new messages from old ones; nothing was fetched\r\n";
            r_.disconnect();
            return false;
        }
        uint32_t validity = imap_ ? static_cast<uint32_t>(imap_->uid_validity()) : 0, old = 0;
        if (fetched_.listed(ids, validity, old))
            report_stream << "The mailbox's UIDVALIDITY changed (" << static_cast<long long>(old) << " -> "
                          << static_cast<long long>(validity) << "): every message is new again\r\n";
        return true;
    }

    // The messages an earlier run stored are passed over; those the server
    // names by no id are fetched every time (the user is told).
    void plan_new(int count)
    {
        std::vector<char> before(static_cast<size_t>(count < 0 ? 0 : count), 0);
        int fresh = 0, unnamed = 0;
        for (int n = 1; n <= count; ++n) {
            std::string id = unique_id(n);
            before[static_cast<size_t>(n - 1)] = fetched_.fetched_before(id);
            if (!before[static_cast<size_t>(n - 1)]) ++fresh;
            if (!is_recordable_id(id)) ++unnamed;
        }
        plan_.pass_over(before);
        if (!o_.quiet && !o_.raw) report_stream << fresh << " of them new (-new)\r\n";
        if (unnamed)
            error_stream << unnamed << " messages have no usable unique id: -new cannot record them, "
                                       "and fetches them on every run\r\n";
    }

    // Message n was stored: it is recorded, and the state written every so
    // often (a run stopped on the way then fetches again only what came
    // after). False when the state could not be written.
    bool note_stored(int n)
    {
        if (!only_new(o_) || !fetched_.stored(unique_id(n))) return true;
        return save_fetched();
    }

    bool save_fetched()
    {
        std::string error;
        if (fetched_.save(error)) return true;
        fetched_failed_ = true;
        error_stream << error.c_str() << "\r\n";
        return false;
    }

    static std::string uid_text(uint32_t uid) { return uid > 0 ? std::to_string(uid) : std::string(); }

    // A message stays where it is, for this reason (the view is told).
    Handled kept(const char* reason)
    {
        kept_reason_ = reason;
        return Handled::kept;
    }

    // What identifies message n on the server beyond the run: its UID
    // (IMAP), or its unique-id listing (POP3), when known.
    std::string unique_id(int n) const
    {
        if (imap_) {
            return uid_text(uid_mode_ ? id_of(n) : static_cast<uint32_t>(imap_->message_uid(n)));
        }
        return r_.unique_id(n);
    }

    const OptionState& o_;
    RunFields& changed_;
    // The run's own "-from:", kept before the messages' fields replace it.
    const string own_from_{o_.from};
    RunState& rs_;
    int timeout_;  // "-tmo:", in seconds
    ReceiveView& view_;
    const char* kept_reason_ = "kept";
    ReadMail& r_;
    ImapClient* imap_;  // the reader when it is the IMAP one
    FetchPlan plan_;
    // "-new": what earlier runs stored from this mailbox.
    FetchedMessages fetched_;
    bool fetched_failed_ = false;
    // The messages are the results of the search or sort, by UID (as the
    // plan said; set once the search ran).
    bool uid_mode_ = false;
    bool sorted_ = false;  // the server's SORT gave the messages' order
    string host_, port_;
    FILE* harvest_ = nullptr;
    OutputFile output_;
    PartFiles part_files_{o_.extract_path, o_.text != 0, o_.unique != 0};
    // "-maildir:" or "-mboxrd:": where each message is kept whole.
    std::unique_ptr<MessageStore> store_ = make_message_store(o_);
    std::string last_stored_;  // the store's name for the message last committed
    // The messages handled since the store's last sync, in order: those it
    // holds (no reason) and those kept (with their reason), told after them.
    struct Waiting {
        int number;
        const char* reason;
        std::string file;
    };
    std::vector<Waiting> waiting_;
    int sequence_ = 0;
    bool pgp_failed_ = false, handled_all_ = true;
    // With "-tolist:", the list server (it writes the list file itself,
    // after each change).
    ListServer list_{o_, rs_};
};

}  // namespace

int receive_mail(const OptionState& o, RunFields& changed, RunState& run, int timeout, ReceiveView& view)
{
    int result = ReceiveRun(o, changed, run, timeout, view).run();
    view.end(result);
    return result;
}

int open_configured_reader(ReadMail& r, const OptionState& o, int timeout, const string& host, const string& port)
{
    configure_reader(r, o, timeout);
    return r.open_connection(host, port, certificate_file(o), level_number(o));
}
