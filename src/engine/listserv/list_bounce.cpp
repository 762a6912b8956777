// Delivery-failure reports: a report proves something only when it came
// back to the return address of a copy the list sent (bounce_mark.h); then
// a permanent failure counts against that copy's member (bounce_score.h),
// while delays and refusals by policy are only logged.
#include <algorithm>

#include "base/text_stream.h"
#include "engine/listserv/bounce_score.h"
#include "engine/listserv/failure_report.h"
#include "engine/listserv/list_server.h"
#include "platform/paths.h"

ListOutcome ListServer::failure_report()
{
    std::string text = report_text();
    MarkedCopy copy = marked_copy();
    if (copy.member.empty()) {
        // Nothing ties it to a copy the list sent: anyone may have written
        // it. The owner sees it; the list does not act on it.
        ListOutcome sent = to_owner(text);
        if (sent == ListOutcome::end_run) return sent;
        log(ListEvent::bounce_unproven, address_ + " ... '" + subject_ + "'");
        return sent;
    }
    FailureReport report = read_failure_report(text.c_str());
    if (!report.has_action) {
        // Passed on to the owner, who sees what the list could not read.
        ListOutcome sent = to_owner(text);
        if (sent == ListOutcome::end_run) return sent;
        log(ListEvent::bounce_forwarded, text);
        return sent;
    }
    FailureClass kind = failure_class(report.status);
    if (kind == FailureClass::delay || kind == FailureClass::policy) {
        // The mailbox may well be there: nothing is held against it.
        const char* what = kind == FailureClass::delay ? " ... a delay (" : " ... a refusal by policy (";
        log(ListEvent::bounce_not_counted, copy.member + what + report.status + ")");
        return ListOutcome::handled;
    }
    if (report.failed && kind == FailureClass::permanent) return count_failure(copy);
    log(ListEvent::bounce_ignored, text);
    return ListOutcome::handled;
}

ListOutcome ListServer::count_failure(const MarkedCopy& copy)
{
    long long today = day_number();
    if (!BounceScores::in_window(copy.post, today, o_.bounce_days)) {
        log(ListEvent::bounce_not_counted,
            copy.member + " ... a post of " + std::to_string(today - copy.post.day) + " days ago");
        return ListOutcome::handled;
    }
    std::string path = bounce_scores_path(o_.tolist.c_str());
    BounceScores scores;
    if (!scores.read(path)) {
        error_stream << "Could not read the list's failure counts: '" << path.c_str() << "'\r\n";
        return ListOutcome::kept;
    }
    size_t failed = scores.count(copy.member, copy.post, today, o_.bounce_days);
    size_t needed = static_cast<size_t>(std::max(1, o_.bounce_count));
    if (failed < needed) {
        if (!write_bounce_scores(scores, path)) return ListOutcome::kept;
        log(ListEvent::bounce_counted,
            copy.member + " (" + std::to_string(failed) + " of " + std::to_string(needed) + ")");
        return ListOutcome::handled;
    }
    SubscriberList before = list_;
    bool changed = list_.unsubscribe(copy.member);
    if (changed && !commit(before)) return ListOutcome::kept;
    // Counts left behind by a failed write leave the window in time.
    scores.forget(copy.member);
    write_bounce_scores(scores, path);
    log(changed ? ListEvent::bounce_unsubscribed : ListEvent::bounce_unchanged, copy.member);
    return ListOutcome::handled;
}

void ListServer::forget_failures(const std::string& address)
{
    std::string path = bounce_scores_path(o_.tolist.c_str());
    BounceScores scores;
    if (file_exists(path.c_str()) && scores.read(path) && scores.forget(address)) write_bounce_scores(scores, path);
}

ListServer::MarkedCopy ListServer::marked_copy()
{
    ListKey key;
    if (!key.load(o_.tolist.c_str(), false)) return MarkedCopy();
    std::string to = address_of(without_controls(m_->to_or_unknown().c_str(), m_->to_or_unknown().length()));
    if (to.empty() || to.size() > max_address) return MarkedCopy();
    ReturnMark mark = read_return_address(to, list_mailbox_);
    if (!mark.found) return MarkedCopy();
    for (const SubscriberList::Entry& e : list_.entries()) {
        if (e.kind == SubscriberList::Kind::other) continue;
        std::string member =
            entry_address(e.kind == SubscriberList::Kind::unsubscribed ? e.text.substr(1) : e.text);
        if (marked_for(key, mark, member)) return MarkedCopy{member, mark.post};
    }
    return MarkedCopy();
}

ListOutcome ListServer::to_owner(const std::string& text)
{
    if (o_.owner.empty()) return ListOutcome::handled;
    string own_subject = m_->subject_or_default();
    Envelope e;
    e.from = list_address_;
    e.reply_to = o_.owner;
    e.to = o_.owner;
    e.subject = without_controls(own_subject.c_str(), own_subject.length()).c_str();
    return deliver(e, text, {}, "Auto-Submitted: auto-generated\r\n");
}

std::string ListServer::report_text()
{
    const ParsedMessage& message = *m_;
    std::string text(message.text(), message.text_length());
    for (const MessagePart& part : message.parts) {
        if (!part.name.empty()) continue;
        if (!text.empty()) text += "\r\n";
        text.append(part.bytes(), static_cast<size_t>(part.size));
    }
    return text;
}
