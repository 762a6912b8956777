/*
 * Copies the run's options, with ProcessState overrides, onto client objects. configure_transport
 * sets a transport's connection fields and its composer's message fields, and configure_smtp sets
 * the SMTP-only ones. configure_clients applies both to the current transport and to the SMTP
 * client, and points the three progress meters at one shared terminal line.
 */
#include "engine/run/transport_setup.h"

#include "base/text_stream.h"
#include "engine/options/client_modes.h"
#include "platform/environment.h"

void configure_transport(const OptionState& o, const ProcessState& p, TpClient& t)
{
    MessageComposer& c = t.composer;
    t.timeout = p.timeout;
    // Protocol tracing starts at verbose 2; levels 0 and 1 give no trace.
    t.set_trace_level(o.verbose >= 2 ? o.verbose : 0);
    t.ipv6 = o.ipv6;
    t.implicit_tls = o.ssl;
    t.starttls = o.tls;
    t.login_follows = !o.user.empty();
    t.tls_ca_file = o.cafile.c_str();
    t.tls_strict = o.tlsverify != 0;
    t.plain_auth = o.plainauth != 0;
    t.set_buffer_size(o.bufsiz);
    // A zero or negative "-limit" means no limit, stored as INT_MAX.
    t.limit = o.limit > 0 ? o.limit : INT_MAX;
    t.firewall = o.firewall;
    t.apop = o.apop;
    t.oauth2 = o.oauth2;
    t.tunnel_host = o.tunnel_host;
    t.tunnel_port = o.tunnel_port;
    c.raw = o.raw;
    c.mime = o.use_mime;
    c.encode_headers = o.eh;
    c.qp = o.qp;
    c.eight_bit = o.eight_bit;
    c.uue = o.uue;
    // A kextra_binary of 1 forces binary content and script base64 whatever "-binary" says; other
    // values leave the option's choice.
    c.binary = p.kextra_binary == 1 ? 1 : o.binary;
    c.script_base64 = p.kextra_binary == 1;
    c.text = o.text;
    c.hide = o.hide;
    c.set_content_type(o.mime);
    // A charset from ProcessState wins over the option's.
    c.set_charset(p.kextra_charset.empty() ? o.charset : p.kextra_charset);
    // The web pages send their forms in the page's charset: it is chosen.
    c.charset_given = !p.kextra_charset.empty() || o.charset_given || o.web_mode;
    c.html = o.html;
    c.alternative = o.alt;
    c.alt_text = o.alt_text;
    c.priority = o.priority;
    c.disposition_notification = o.notify;
    c.return_receipt = o.dsn;
    c.set_organization(o.org);
    c.date_text = o.date;
    c.set_sensitivity(o.sens);
    c.inline_parts = o.inline_parts;
    c.date_style = o.time_style;
    c.extra_header = o.hdr;
    c.in_reply_to = o.in_reply_to;
    c.references = o.references;
    // A forward from the web mail carries the original's parts unchanged.
    c.exact_parts = o.web_mode && o.forward;
    // ORed, so a vpim the composer already has stays set.
    c.vpim = o.vpim || c.vpim;
}

void configure_smtp(const OptionState& o, const ProcessState& p, SmtpClient& smtp)
{
    smtp.esmtp = o.esmtp;
    smtp.probe = o.probe;
    smtp.continue_on_refusal = o.ns;
    smtp.greeting = p.kextra_greeting;
}

std::FILE* progress_terminal(const OptionState& o)
{
    // Only the program echoes its streams; the library's host owns its stderr.
    std::FILE* err = error_stream.sink();
    return !o.quiet && !o.web_mode && err && is_terminal(err) ? err : nullptr;
}

void configure_clients(const OptionState& o, const ProcessState& p, RunState& rs)
{
    ClientObjects& c = *rs.clients;
    c.terminal_line.set_output(progress_terminal(o));
    for (ProgressMeter* m : {&c.smtp_meter, &c.news_meter, &c.upload_meter}) m->line = &c.terminal_line;
    configure_transport(o, p, rs.current_transport());
    rs.current_transport().no_terminator = !transport_mode(rs.transport_kind).ends_with_dot;
    // The SMTP client is configured even when another transport is current.
    configure_smtp(o, p, *rs.clients->smtp);
    rs.clients->news->set_no_archive(o.noarchive);
}
