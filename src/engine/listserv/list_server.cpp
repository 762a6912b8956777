// The list server's steps, in the order a message goes through them:
// help, the subscription commands, failure reports, then the file index,
// file requests and posts with the open and private modes.
#include "engine/listserv/list_server.h"

#include <cstring>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/listserv/automatic_mail.h"
#include "engine/listserv/failure_report.h"
#include "engine/listserv/fetch_folder.h"
#include "engine/listserv/list_headers.h"
#include "engine/delivery/delivery.h"
#include "platform/paths.h"

namespace {

// The longest sender or subject the list takes: with "Subject: RE: " in
// front it still fits a header line of 998 bytes, folded or not.
constexpr size_t max_header_text = 900;

const char* const index_subjects[] = {"dir", "index", "fetch index"};
const char* const fetch_subjects[] = {"fetch ", "get "};

bool begins_with(const std::string& text, const char* prefix)
{
    return nocase_compare_n(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

template <size_t N>
bool begins_with_any(const std::string& text, const char* const (&prefixes)[N])
{
    for (const char* p : prefixes)
        if (begins_with(text, p)) return true;
    return false;
}

}  // namespace

std::string address_of(const std::string& text) { return address_only(text.c_str()).c_str(); }

std::string without_controls(const char* bytes, size_t length)
{
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

bool plain_address(const std::string& address)
{
    if (address.empty() || address.size() > max_address) return false;
    if (std::strchr("#!-.@", address[0])) return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f || std::strchr(",;:\"<>()[]\\/|", c)) return false;
    size_t at = address.find('@');
    if (at == std::string::npos || address.find('@', at + 1) != std::string::npos) return false;
    return is_valid_address(address.c_str());
}

ListServer::ListServer(const OptionState& options, RunState& run) : o_(options), rs_(run)
{
}

ListOutcome ListServer::serve_list_message(const ParsedMessage& message, ReadMail& reader)
{
    r_ = &reader;
    m_ = &message;
    // Read again for every message: a member who left by the web mail's
    // one-click link meanwhile (the file replaced whole) stays gone. A
    // list that could not be read must not be written over.
    if (!list_.read(o_.tolist.c_str())) {
        error_stream << "Could not read list file: '" << o_.tolist << "'\r\n";
        reader.disconnect();
        return ListOutcome::end_run;
    }
    ListOutcome outcome = serve();
    r_ = nullptr;
    m_ = nullptr;
    return outcome;
}

ListOutcome ListServer::serve()
{
    const ParsedMessage& message = *m_;
    string sender = message.sender();
    sender_ = without_controls(sender.c_str(), sender.length());
    address_ = address_of(sender_);
    string decoded = url_decode(message.subject_or_default().c_str());
    subject_ = without_controls(decoded.c_str(), decoded.length());
    list_address_ = o_.listserv.empty() ? o_.user + "@" + o_.smtp_host : o_.listserv;
    list_mailbox_ = address_of(list_address_.c_str());
    if (sender_.size() > max_header_text || subject_.size() > max_header_text) {
        std::string what = sender_.size() > max_header_text ? "sender" : "subject";
        size_t size = what == "sender" ? sender_.size() : subject_.size();
        std::string shown = address_.size() > max_address ? address_.substr(0, max_address) + "..." : address_;
        log(ListEvent::too_long, shown + " ... a " + what + " of " + std::to_string(size) + " bytes");
        return ListOutcome::handled;
    }

    if (begins_with(subject_, "help")) return ListOutcome::handled;
    if (!o_.manual) {
        Confirmation confirmation = read_confirmation(subject_);
        if (confirmation.found) return confirm(confirmation);
        if (begins_with(subject_, "subscribe")) return subscribe();
        if (begins_with(subject_, "unsubscribe")) return unsubscribe();
        // A report Postfix or another server sends back to a post's return
        // address may look like no report of the older kinds.
        if (is_failure_report(subject_.c_str(), sender_.c_str()) || (m_->is_report && to_bounce_address()))
            return failure_report();
    }
    return command_or_post();
}

ListOutcome ListServer::not_posted(const std::string& reason)
{
    // Without an owner the line is all that is left of it.
    ListOutcome sent = to_owner("The list did not post this message: " + reason + ".\r\n\r\n" + report_text());
    if (sent == ListOutcome::end_run) return sent;
    log(ListEvent::not_posted, address_ + " ... '" + subject_ + "' (" + reason + ")");
    return sent;
}

bool ListServer::to_bounce_address() const
{
    string to = m_->to_or_unknown();
    return is_bounce_address(address_of(without_controls(to.c_str(), to.length())),
                             address_of(list_address_.c_str()));
}

ListOutcome ListServer::command_or_post()
{
    bool member = list_.is_subscriber(address_);
    std::string unknown = address_ + " ... '" + subject_ + "'";
    if (!o_.open && !member) {
        log(ListEvent::unknown, unknown);
        return ListOutcome::handled;
    }
    if (begins_with_any(subject_, index_subjects)) return file_index();
    if (begins_with_any(subject_, fetch_subjects)) return file_request();
    if (o_.open && !member) {
        log(ListEvent::unknown, unknown);
        return ListOutcome::handled;
    }
    if (o_.priv && !same_address(address_of(o_.owner.c_str()), address_)) {
        log(ListEvent::post_refused, address_ + " (" + subject_ + ")");
        return ListOutcome::handled;
    }
    // A member's mail that a program sent, or the list's own post back.
    AutomaticCheck check;
    check.list_address = address_of(list_address_.c_str());
    check.list_id = list_id_value(o_.list_id.c_str(), check.list_address);
    check.subject = subject_;
    check.sender = sender_;
    check.to_bounce_address = to_bounce_address();
    std::string reason = automatic_reason(*m_, check);
    if (!reason.empty()) return not_posted(reason);
    return post();
}

ListOutcome ListServer::file_index()
{
    std::string line = subject_ + " from " + address_;
    if (o_.fetch.empty()) {
        log(ListEvent::index, line);
        return ListOutcome::handled;
    }
    if (!replyable()) return ListOutcome::handled;
    ListOutcome sent = reply("RE: " + subject_, file_index_text(o_.fetch.c_str()));
    if (sent == ListOutcome::end_run) return sent;
    log(ListEvent::index, line);
    return sent;
}

ListOutcome ListServer::file_request()
{
    if (o_.fetch.empty()) {
        log(ListEvent::fetch, subject_ + " who " + sender_);
        return ListOutcome::handled;
    }
    if (!replyable()) return ListOutcome::handled;
    FetchRequest request = fetch_request(subject_);
    std::string text, shown;
    std::vector<std::string> files;
    std::string path = request.refused || request.name.empty() ? std::string()
                                                                : fetch_path(o_.fetch.c_str(), request.name);
    if (request.refused) {
        text = "SORRY, can't do that: " + request.name;
        shown = subject_;
    } else if (!path.empty() && is_plain_file(path.c_str())) {
        // Only a plain file: a folder or a pipe is no file to send.
        text = shown = "OK - '" + request.name + "'";
        files.push_back(path);
    } else {
        text = shown = "UNKNOWN FILE - '" + request.name + "'";
    }
    ListOutcome sent = reply("RE: " + subject_, text, files);
    if (sent == ListOutcome::end_run) return sent;
    log(ListEvent::fetch, shown + " who " + sender_);
    return sent;
}

bool ListServer::commit(const SubscriberList& before)
{
    if (write_list_file(list_, o_.tolist.c_str())) return true;
    list_ = before;
    return false;
}

bool ListServer::replyable()
{
    // A From of two addresses is no request of either.
    if (plain_address(address_) && address_count(sender_) == 1) return true;
    log(ListEvent::sender_refused, address_ + " ... '" + subject_ + "'");
    return false;
}

ListOutcome ListServer::reply(const std::string& subject, const std::string& body,
                              const std::vector<std::string>& files)
{
    Envelope e;
    e.from = list_address_;
    e.to = address_.c_str();
    e.subject = subject.c_str();
    // RFC 3834: no auto-responder answers it, no vacation reply comes back.
    return deliver(e, body, files, "Auto-Submitted: auto-replied\r\n");
}

ListOutcome ListServer::deliver(const std::vector<Envelope>& envelopes, const std::string& body,
                                const std::vector<std::string>& files, const std::vector<std::string>& headers)
{
    TpClient& t = rs_.current_transport();
    if (!connect_answer(o_, t, DeliveryCaller::list)) {
        t.disconnect();
        r_->disconnect();
        return ListOutcome::end_run;
    }
    // The files count in this message's summary only.
    List<string> counted = rs_.attachment_list;
    bool attached = true;
    for (const std::string& file : files) {
        if (!t.add_attachment(file.c_str(), "", 0)) {
            error_stream << "Could not attach file: '" << file.c_str() << "'\r\n";
            attached = false;
            break;
        }
        rs_.attachment_list.add(file.c_str());
    }
    // Every copy is signed with the run's keys ("-dkim:", in
    // t.composer.dkim_keys); a list's own key takes their place there.
    // A copy refused for its one recipient does not stop the others. The
    // list's lines say their own Precedence.
    size_t sent = 0;
    MessageComposer& c = t.composer;
    for (size_t i = 0; attached && i < envelopes.size(); ++i) {
        c.added_header = i < headers.size() ? string(headers[i].c_str()) : string();
        c.bulk_precedence = c.added_header.empty();
        if (send_with_summary(o_, rs_, t, envelopes[i], body, 1, o_.quiet != 0)) ++sent;
    }
    c.added_header = string();
    c.bulk_precedence = 1;
    t.disconnect();
    rs_.attachment_list = counted;
    return sent > 0 ? ListOutcome::handled : ListOutcome::kept;
}
