#include "engine/run/drivers.h"

#include <string>

#include "base/text_stream.h"
#include "engine/core/run_record.h"
#include "engine/receive/json_view.h"
#include "engine/receive/receive_driver.h"
#include "engine/receive/text_report.h"
#include "engine/send/send_driver.h"
#include "engine/webmail/sent_copy.h"
#include "engine/webmail/web_change.h"
#include "engine/webmail/web_pages.h"
#include "engine/webmail/web_view.h"

// In web mail the send driver's lines follow the result page's head, and
// its failures are shown on the page; or, for a message sent from the
// compose form, the answer is the redirect to the list, with a line that
// says where it went (web_change.h).
int send_driver(const OptionState& o, RunState& run, const ProcessState& process)
{
    bool web = o.web_mode != 0;
    PageSettings page{o, process.use_config != 0};
    bool redirect = web && web_send_redirects(o);
    ReportHeld held;
    if (redirect) held.hold();
    else if (web) write_send_result_head(page);
    std::string copy;
    int result = send_mail(o, run, process.timeout, web ? &copy : nullptr);
    if (web && !redirect && result != 0) write_web_failures();
    // "-rm" (the compose form's, which removes the upload) makes the send
    // quiet; the person still learns that the message went.
    if (web && result == 0 && o.quiet) report_stream << "Sent to '" << o.to << "'\r\n";
    std::string kept;
    if (web && result == 0) kept = keep_sent_copy(o, run, process.timeout, copy);
    if (redirect) {
        held.release();
        std::string to(o.to.c_str(), o.to.length());
        answer_with_list(page, result == 0 ? "Message sent to " + to + (kept.empty() ? "" : ". " + kept)
                                           : "The message to " + to + " could not be sent");
    }
    return result;
}

namespace {

// With "-json:" the view is wrapped by the JSON view, which records what
// passes through it.
int receive_through(const OptionState& o, RunFields& changed, RunState& rs, int timeout, ReceiveView& view)
{
    if (rs.reader_kind == ReaderKind::pop3) rs.clients->pop3->want_unique_ids = rs.record != nullptr;
    if (!rs.record) return receive_mail(o, changed, rs, timeout, view);
    JsonView recorded(view, *rs.record, rs.current_reader(), !rs.record->to_standard_output(), o.file);
    return receive_mail(o, changed, rs, timeout, recorded);
}

}  // namespace

// The view shows the run: the text report, or in web mail the page.
int receive_driver(const OptionState& o, RunFields& changed, RunState& run, const ProcessState& process)
{
    if (o.web_mode) {
        WebView page(o, process.use_config != 0, changed);
        return receive_through(o, changed, run, process.timeout, page);
    }
    TextReport report(o);
    return receive_through(o, changed, run, process.timeout, report);
}
