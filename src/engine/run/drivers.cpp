#include "engine/run/drivers.h"

#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "engine/run/run_record.h"
#include "engine/run/run_state.h"
#include "engine/receive/json_view.h"
#include "engine/receive/receive_driver.h"
#include "engine/receive/text_report.h"
#include "engine/send/send_driver.h"
#include "engine/webmail/web_pages.h"
#include "engine/webmail/web_view.h"

// In web mail the send driver's lines follow the result page's head, and
// its failures are shown on the page.
int send_driver()
{
    bool web = options().web_mode != 0;
    if (web) write_send_result_head(PageSettings{options(), process_state().use_config != 0});
    int result = send_mail(options(), run_state(), process_state().timeout);
    if (web && result != 0) write_web_failures();
    // "-rm" (the compose form's, which removes the upload) makes the send
    // quiet; the person still learns that the message went.
    const OptionState& o = options();
    if (web && result == 0 && o.quiet) report_stream << "Sent to '" << o.to << "'\r\n";
    return result;
}

namespace {

// With "-json:" the view is wrapped by the JSON view, which records what
// passes through it.
int receive_through(ReceiveView& view)
{
    RunState& rs = run_state();
    if (rs.reader_kind == ReaderKind::pop3) rs.clients->pop3->want_unique_ids = rs.record != nullptr;
    RunFields changed(options());
    int timeout = process_state().timeout;
    if (!rs.record) return receive_mail(options(), changed, rs, timeout, view);
    JsonView recorded(view, *rs.record, rs.current_reader(), !rs.record->to_standard_output());
    return receive_mail(options(), changed, rs, timeout, recorded);
}

}  // namespace

// The view shows the run: the text report, or in web mail the page.
int receive_driver()
{
    const OptionState& o = options();
    if (o.web_mode) {
        RunFields changed(options());
        WebView page(o, process_state().use_config != 0, changed);
        return receive_through(page);
    }
    TextReport report(o);
    return receive_through(report);
}
