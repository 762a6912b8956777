/*
 * Connects a transport along a Route: the current host with the run's retries, then each further
 * exchanger once. It then sends a body a number of times, with a report summary for each copy. The
 * caller's row of the style table decides certificate use, announcements, failure lines and the
 * lowest result that counts as connected. The answer helpers build a one-host route from the
 * option member that the answering transport mode names, and connect through connect_route.
 */
#include "engine/delivery/delivery.h"

#include <cstdlib>
#include <ctime>

#include "base/number_text.h"
#include "base/report_text.h"
#include "base/text_stream.h"
#include "engine/core/failure_words.h"
#include "engine/core/labels.h"

namespace {

// The lines after a failed attempt.
void say_failed(const ConnectStyle& style, const TpClient& t, const string& host, const string& port, int r)
{
    if (style.failure_words) say_failure_words(t);
    // Each failed attempt is written with the host and port it tried and the result code.
    error_stream << style.connect_failed << host << ":" << port << ", error= " << r << "\r\n";
    // What the server said, if anything.
    if (style.status_line && t.reply[0]) error_stream << "Status: " << report_safe_reply(t.reply) << "\r\n";
}

void write_summary(const OptionState& o, const RunState& run, const TpClient& t, const Envelope& e, long long ms)
{
    report_stream << "Sent " << static_cast<long long>(t.body_bytes_sent()) << " bytes in";
    if (o.kbs) report_stream << " " << seconds_and_rate(t.body_bytes_sent(), ms).c_str();
    int attached = run.attachment_list.count();
    if (attached) report_stream << " with " << attached << " attachments ";
    time_t now = time(nullptr);
    char when[32];
    ctime_r(&now, when);
    // ctime_r writes the fixed 24-character date followed by a newline. Putting a NUL at index 24
    // cuts off the newline.
    when[24] = 0;
    report_stream << "to '" << e.to << "' " << when << "\r\n";
    // Every message carries its id; "-msgid" shows it.
    if (o.msgid && !t.composer.message_id().empty())
        report_stream << "Message-ID: " << t.composer.message_id().c_str() << "\r\n";
}

}  // namespace

Route one_host(const string& host, const string& dns_server)
{
    Route route;
    route.dns_server = dns_server;
    route.current.host = host;
    // Preference -1 marks the host as no exchanger.
    route.current.preference = -1;
    return route;
}

bool connect_route(const OptionState& o, TpClient& t, Route& route, const string& port, DeliveryCaller caller)
{
    const ConnectStyle& style = delivery_style(caller).connect;
    const char* cert = nullptr;
    int level = 0;
    if (style.run_certificate) {
        // A certificate is passed only when one is set and SSL or TLS is on. The level is parsed
        // in base 10, so non-numeric text gives 0.
        cert = (!o.cert.empty() && (o.ssl || o.tls)) ? o.cert.c_str() : nullptr;
        level = static_cast<int>(std::strtol(o.level.c_str(), nullptr, 10));
    }
    if (style.logs_in_nowhere) t.login_follows = 0;
    int retries = style.retries ? o.retries : 0;
    for (int attempt = 0;; ++attempt) {
        if (style.announce) style.announce(o, route, attempt);
        int r = t.open_connection(route.current.host.c_str(), port.c_str(), cert, level);
        // What counts as connected is the caller's threshold, not a fixed result.
        if (r >= style.connected_from) return true;
        say_failed(style, t, route.current.host, port, r);
        // With retries 2, the first host is tried three times. After that, take_first moves each
        // further exchanger into current, each tried once because retries is then 0. The loop ends
        // with false when the list is empty.
        if (retries-- > 0) continue;
        if (!route.further.take_first(route.current)) return false;
        retries = 0;
    }
}

bool send_with_summary(const OptionState& o, const RunState& run, TpClient& t, const Envelope& e,
                       const std::string& body, int count, bool quiet)
{
    size_t length = body.size();
    // A positive msglen caps the bytes sent. A 5000-byte body with msglen 1000 sends only the
    // first 1000.
    if (o.msglen > 0 && static_cast<size_t>(o.msglen) < length) length = static_cast<size_t>(o.msglen);
    for (int copy = 0; copy < count; ++copy) {
        TransferTimer timer;
        int r = t.send_message(e, body.data(), length);
        if (r <= 0) {
            say_failure_words(t);
            error_stream << "Could not send: " << " error= " << r << "\r\n"
                         << "Status: " << report_safe_reply(t.reply) << "\r\n";
            return false;
        }
        // The header lines are shown only at verbose level exactly 1, and not when quiet.
        if (o.verbose == 1 && !quiet) {
            // The members are references, so the lines show the envelope's own fields through the
            // labels' current texts.
            const struct {
                const char* key;
                const string& value;
            } lines[] = {{"STRING_To", e.to}, {"STRING_Cc", e.cc}, {"STRING_Bcc", e.bcc}, {"STRING_From", e.from},
                         {"STRING_Subject", e.subject}};
            for (const auto& l : lines) report_stream << label(l.key) << ": " << l.value << "\r\n";
        }
        // Each copy has its own timer, so every summary shows that copy's time and rate.
        if (!quiet) write_summary(o, run, t, e, timer.elapsed_ms());
    }
    return true;
}

const TransportMode& answer_mode(const OptionState& o)
{
    return transport_mode(o.news ? TransportKind::news : TransportKind::smtp);
}

bool connect_answer(const OptionState& o, TpClient& t, DeliveryCaller caller)
{
    // The host is the option member that the answering mode's member pointer selects, so "-news"
    // picks the news host.
    return connect_answer(o, t, caller, o.*answer_mode(o).host);
}

bool connect_answer(const OptionState& o, TpClient& t, DeliveryCaller caller, const string& host)
{
    Route route = one_host(host);
    // The port comes from the answering mode in the same way.
    return connect_route(o, t, route, o.*answer_mode(o).port, caller);
}
