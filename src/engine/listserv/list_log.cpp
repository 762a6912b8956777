#include "engine/listserv/list_log.h"

#include <cstdio>

#include "base/text_stream.h"

namespace {

enum class Stream { report, error, standard_output };

struct LogRow {
    ListEvent event;
    Stream stream;
    const char* text;  // after the user name
};

const LogRow log_rows[] = {
    {ListEvent::circular, Stream::report, "/circular: "},
    {ListEvent::subscribed, Stream::report, "/subscribe: "},
    {ListEvent::subscribe_ignored, Stream::report, "/subscribe (ignored): "},
    // A request answered with a confirmation request: nothing changed yet.
    {ListEvent::subscribe_asked, Stream::report, "/subscribe (confirmation asked): "},
    {ListEvent::unsubscribed, Stream::report, "/unsubscribe: "},
    {ListEvent::unsubscribe_ignored, Stream::report, "/unsubscribe (ignored): "},
    {ListEvent::unsubscribe_asked, Stream::report, "/unsubscribe (confirmation asked): "},
    // A confirmation made for the sender, but too old.
    {ListEvent::confirm_expired, Stream::report, "/confirm (expired): "},
    // A confirmation not made for the sender (forged, or from another mailbox).
    {ListEvent::confirm_refused, Stream::report, "/confirm (refused): "},
    {ListEvent::bounce_unsubscribed, Stream::report, "/undelivered (unsubscribed): "},
    // A permanent failure counted; the member stays until there are enough.
    {ListEvent::bounce_counted, Stream::report, "/undelivered (counted): "},
    // A delay, a refusal by policy, or a report about an old post.
    {ListEvent::bounce_not_counted, Stream::report, "/undelivered (not counted): "},
    // A report for a copy the list sent, about a member already marked.
    {ListEvent::bounce_unchanged, Stream::report, "/undelivered (no change): "},
    // A report that answers no copy the list sent: kept for the owner.
    {ListEvent::bounce_unproven, Stream::report, "/undelivered (unproven, passed to the owner): "},
    {ListEvent::bounce_forwarded, Stream::standard_output, "/undelivered: "},
    {ListEvent::bounce_ignored, Stream::standard_output, "/undelivered (ignored): "},
    {ListEvent::unknown, Stream::report, "/unknown: "},
    {ListEvent::fetch, Stream::standard_output, "/fetch: "},
    {ListEvent::index, Stream::report, "/index: "},
    {ListEvent::distribution, Stream::report, "/distribution: "},
    {ListEvent::post_refused, Stream::error, "/unknown or invalid: "},
    // A sender no reply may go to (not one plain address).
    {ListEvent::sender_refused, Stream::error, "/refused: "},
    // A sender or subject too long for any reply or post: dropped.
    {ListEvent::too_long, Stream::error, "/refused (too long): "},
    // A loop, an automatic reply or a stray report: to the owner, not posted.
    {ListEvent::not_posted, Stream::report, "/not posted: "},
    // No name server told the poster's domain's policy: sent from the list.
    {ListEvent::dmarc_unanswered, Stream::report, "/dmarc (no answer, sent from the list): "},
};

}  // namespace

void list_log(ListEvent event, const string& user, const std::string& detail)
{
    for (const LogRow& row : log_rows) {
        if (row.event != event) continue;
        if (row.stream == Stream::standard_output) {
            // After what the report stream already holds, and at once.
            report_stream.flush();
            error_stream.flush();
            std::fwrite(user.c_str(), 1, user.length(), stdout);
            std::fputs(row.text, stdout);
            std::fwrite(detail.data(), 1, detail.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return;
        }
        TextStream& stream = row.stream == Stream::report ? report_stream : error_stream;
        stream << user << row.text;
        stream.write(detail.data(), detail.size());
        stream << "\r\n";
        return;
    }
}
