// The configuration file's keywords. A line is taken by the longest keyword
// it begins with (compared without case); its value is the rest of the line
// after the first word, cut at 255 or 1023 characters.
#include "engine/options/config_keywords.h"

#include <climits>
#include <cstdio>

#include "base/text_utils.h"
#include "engine/core/run_state.h"
#include "engine/options/option_setters.h"
#include "engine/options/option_state.h"

namespace {

using namespace setters;

// Short names for the value kinds, so each row of the table stays on one line; w255 and w1023 are
// the two cut lengths, and none is used by every row whose help text names no argument.
constexpr ConfigValue none = ConfigValue::none;
constexpr ConfigValue w255 = ConfigValue::w255;
constexpr ConfigValue w1023 = ConfigValue::w1023;

// The four members are template arguments, so each combination is its own plain function and can
// sit in a row's function-pointer slot. The chained assignment gives all four the same value.
template <string OptionState::*A, string OptionState::*B, string OptionState::*C, string OptionState::*D>
void four_hosts(const OptionArg& a)
{
    a.o.*A = a.o.*B = a.o.*C = a.o.*D = a.value;
}

// Shared by NOIMAP and NOMAIL: POP3 for reading and SMTP for sending. The selection is stored in
// the run state (a.run), not in the options.
void use_pop3_and_smtp(const OptionArg& a)
{
    select_reader(a.run, ReaderKind::pop3);
    select_transport(a.run, TransportKind::smtp);
    // Keeps the imap flag in step with the reader just chosen. The news flag is left as it is.
    a.o.imap = 0;
}

// A line that names the mail host or the protocol also binds the web mail
// to that server: the file's own host, even where the command line's wins.
template <void (*Apply)(const OptionArg&), bool Imap, bool Pop3>
void names_host(const OptionArg& a)
{
    // Apply runs first and may return without effect when the command line wins. The flags below
    // are still set, so the web mail is bound to the file's value either way. For example, a
    // POP3_HOST line in a current-folder file with -host: given leaves pop3_host alone but still
    // sets config_pop3_host and config_host.
    Apply(a);
    a.o.config_host = 1;
    // Imap and Pop3 are compile-time constants: HOST sets both copies, IMAP_HOST only the IMAP
    // one, POP3_HOST only the POP3 one. SMTP_HOST and NNTP_HOST do not use names_host at all.
    if (Imap) a.o.config_imap_host = a.value;
    if (Pop3) a.o.config_pop3_host = a.value;
}

// Wraps IMAP, NOIMAP, MAIL and NOMAIL, so the file records that it chose the protocol as well as
// making the choice.
template <void (*Apply)(const OptionArg&)>
void names_protocol(const OptionArg& a)
{
    Apply(a);
    a.o.config_protocol = 1;
}

// Both ends go to the IMAP server: the reader reads there and the transport uploads there. news is
// cleared so imap and news are not left on together.
void use_imap(const OptionArg& a)
{
    select_reader(a.run, ReaderKind::imap);
    select_transport(a.run, TransportKind::imap_upload);
    a.o.imap = 1;
    a.o.news = 0;
}

// Reads local files under a fixed account name and password. preauth marks the session as already
// authenticated, so nothing is asked for; sending still goes through SMTP.
void use_mail_files(const OptionArg& a)
{
    a.o.pass = a.o.user = "gorse";
    select_reader(a.run, ReaderKind::file);
    a.o.preauth = 1;
    select_transport(a.run, TransportKind::smtp);
    a.o.imap = a.o.news = 0;
}

// Reads vpim as it stands when this line is applied. A VPIM line that comes after an A line does
// not turn that earlier attachment into a voice attachment.
void attach_config_file(const OptionArg& a)
{
    if (a.o.vpim) request<AttachmentKind::voice>(a);
    else request<AttachmentKind::file>(a);
}

// Only these four hosts are cleared; the CAP and LDAP hosts keep their values.
void clear_four_hosts(const OptionArg& a)
{
    a.o.smtp_host.clear();
    a.o.pop3_host.clear();
    a.o.imap_host.clear();
    a.o.nntp_host.clear();
}

// A server that the command line names ("-host:", "-port:") wins over the
// file's HOST and NOHOST always, and over a keyword for one protocol
// (SMTP_HOST, IMAP_PORT...) when the file lies in the current folder only: a
// file the user named or keeps may still send one protocol elsewhere.
template <void (*Apply)(const OptionArg&), int OptionState::*Given, bool General>
void unless_command_line(const OptionArg& a)
{
    // With General (HOST, NOHOST), any "-host:" stops the line. Otherwise the line is stopped only
    // when the flag is set and the file lies in the current folder. For example, with -port:
    // given, SMTP_PORT in a current-folder file is ignored, but the same line in a file elsewhere
    // replaces the command line's port.
    if (a.o.*Given && (General || call_state().config_in_current_folder)) return;
    Apply(a);
}

// The per-protocol form for host keywords. LDAP_HOST does not use it, so the command line never
// stops an LDAP_HOST line.
template <void (*Apply)(const OptionArg&)>
void host(const OptionArg& a)
{
    unless_command_line<Apply, &OptionState::host_given, false>(a);
}

// The per-protocol form for port keywords, keyed on port_given. LDAP_PORT does not use it, so it
// always takes effect.
template <void (*Apply)(const OptionArg&)>
void port(const OptionArg& a)
{
    unless_command_line<Apply, &OptionState::port_given, false>(a);
}

// FIRST counts from the message number in force. After MSG 5, FIRST 2 gives first = 7. Because MSG
// also resets first, a MSG line after FIRST discards it.
void first_message(const OptionArg& a) { a.o.first = static_cast<int32_t>(a.number + a.o.msg_number); }

}  // namespace

// Each row holds the keyword, its value kind, a flag, the function that applies it, and the help
// pair (argument name, meaning). Because the longest matching keyword wins, "IMAP4 143" goes to
// IMAP4 rather than IMAP, and "SMTP_HOST x" goes to SMTP_HOST rather than SMTP. The row "A " keeps
// its space, so a line whose first word only starts with A does not match it. Several keywords are
// aliases of one another, such as SMTP and SMTP_PORT, or REPLY-TO and REPLYTO.
const ConfigRow config_rows[] = {
    // Servers and connection
    {"HOST", w255, false,
     names_host<unless_command_line<four_hosts<&OptionState::smtp_host, &OptionState::pop3_host,
                                                &OptionState::imap_host, &OptionState::nntp_host>,
                                     &OptionState::host_given, true>,
                true, true>,
     {"server", "the SMTP, POP3, IMAP and NNTP host, unless -host: is given"}},
    {"NOHOST", none, false, unless_command_line<clear_four_hosts, &OptionState::host_given, true>,
     {"", "clear those four hosts, unless -host: is given"}},
    {"SMTP_HOST", w255, false, host<text<&OptionState::smtp_host>>,
     {"server", "SMTP host"}},
    {"POP3_HOST", w255, false, names_host<host<text<&OptionState::pop3_host>>, false, true>,
     {"server", "POP3 host"}},
    {"IMAP_HOST", w255, false, names_host<host<text<&OptionState::imap_host>>, true, false>,
     {"server", "IMAP host"}},
    {"NNTP_HOST", w255, false, host<text<&OptionState::nntp_host>>,
     {"server", "NNTP host"}},
    {"CAP_HOST", w255, false, host<text<&OptionState::cap_host>>,
     {"server", "CAP host"}},
    {"LDAP_HOST", w255, false, text<&OptionState::ldap_host>,
     {"server", "LDAP host"}},
    {"SMTP_PORT", w255, false, port<text<&OptionState::smtp_port>>,
     {"service", "SMTP port"}},
    {"SMTP", w255, false, port<text<&OptionState::smtp_port>>,
     {"service", "SMTP port"}},
    {"POP3_PORT", w255, false, port<text<&OptionState::pop3_port>>,
     {"service", "POP3 port"}},
    {"POP3", w255, false, port<text<&OptionState::pop3_port>>,
     {"service", "POP3 port"}},
    {"IMAP_PORT", w255, false, port<text<&OptionState::imap_port>>,
     {"service", "IMAP port"}},
    {"IMAP4", w255, false, port<text<&OptionState::imap_port>>,
     {"service", "IMAP port"}},
    {"NNTP_PORT", w255, false, port<text<&OptionState::nntp_port>>,
     {"service", "NNTP port"}},
    {"NNTP", w255, false, port<text<&OptionState::nntp_port>>,
     {"service", "NNTP port"}},
    {"CAP_PORT", w255, false, port<text<&OptionState::cap_port>>,
     {"service", "CAP port"}},
    {"LDAP_PORT", w255, false, text<&OptionState::ldap_port>,
     {"service", "LDAP port"}},
    {"FIREWALL", w255, false, text<&OptionState::firewall>,
     {"text", "line sent to a firewall before the protocol dialogue"}},
    {"NOFIREWALL", none, false, clear_text<&OptionState::firewall>,
     {"", "no firewall line"}},
    {"BINDDN", w255, false, text<&OptionState::binddn>,
     {"dn", "LDAP bind name"}},
    {"BINDPWD", w255, false, text<&OptionState::bindpwd>,
     {"password", "LDAP bind password"}},
    {"SSL", none, false, [](const OptionArg& a) {
         // SSL and TLS exclude each other, so the later line wins. Unlike -ssl, SSL leaves the
         // ports alone; use_tls_ports is not called.
         a.o.ssl = 1;
         a.o.tls = 0;
     },
     {"", "TLS from the start (the ports stay as they are)"}},
    {"NOSSL", none, false, flag<&OptionState::ssl, 0>,
     {"", "no TLS from the start"}},
    {"TLS", none, false, [](const OptionArg& a) {
         // Clears ssl so that STARTTLS is not combined with TLS from the start.
         a.o.tls = 1;
         a.o.ssl = 0;
     },
     {"", "switch to TLS with STARTTLS"}},
    {"NOTLS", none, false, flag<&OptionState::tls, 0>,
     {"", "no STARTTLS"}},
    {"TLSVERIFY", none, false, flag<&OptionState::tlsverify, 1>,
     {"", "end the connection when the server's certificate fails verification"}},
    {"NOTLSVERIFY", none, false, flag<&OptionState::tlsverify, 0>,
     {"", "warn when the server's certificate fails verification, and go on"}},
    {"PLAINAUTH", none, false, flag<&OptionState::plainauth, 1>,
     {"", "send credentials in clear text to a server that offers no TLS"}},
    {"CAFILE", w1023, false, home_path<&OptionState::cafile>,
     {"file", "PEM file of certificate authorities trusted beside the system's"}},
    {"IPV6", none, false, flag<&OptionState::ipv6, 1>,
     {"", "prefer IPv6 (the sockets stay IPv4)"}},
    {"NOIPV6", none, false, flag<&OptionState::ipv6, 0>,
     {"", "do not prefer IPv6"}},
    {"APOP", none, false, flag<&OptionState::apop, 1>,
     {"", "challenge authentication (APOP, CRAM-MD5)"}},
    {"CRAMMD5", none, false, flag<&OptionState::apop, 1>,
     {"", "challenge authentication (APOP, CRAM-MD5)"}},
    {"NOAPOP", none, false, flag<&OptionState::apop, 0>,
     {"", "no challenge authentication"}},
    {"NOCRAMMD5", none, false, flag<&OptionState::apop, 0>,
     {"", "no challenge authentication"}},
    {"PREAUTH", w255, false, number<&OptionState::preauth>,
     {"number", "the IMAP connection is already authenticated when not 0"}},
    {"USER", w1023, false, text<&OptionState::user>,
     {"name", "account name"}},
    {"PASS", w1023, false, text<&OptionState::pass>,
     {"password", "account password"}},
    {"PASSCMD", w1023, false, text<&OptionState::passcmd>,
     {"command", "the password (or token) is the first line this command prints"}},
    {"PASSFILE", w1023, false, home_path<&OptionState::passfile>,
     {"file", "the password (or token) is the first line of this file, which only its owner may read"}},
    {"DKIM", w1023, false, [](const OptionArg& a) { a.o.dkim.emplace_back(a.value.c_str(), a.value.length()); },
     {"domain:selector:keyfile", "sign every message sent with this DKIM key (RSA or Ed25519, PEM; may be repeated)"}},
    {"OAUTH2", none, false, flag<&OptionState::oauth2, 1>,
     {"", "the password is an OAuth 2.0 access token (OAUTHBEARER or XOAUTH2)"}},
    {"NOOAUTH2", none, false, flag<&OptionState::oauth2, 0>,
     {"", "the password is a password"}},
    {"JSON", w1023, false, text<&OptionState::json_file>,
     {"file", "write a JSON record of the run to this file (- for standard output)"}},
    {"NOUSER", none, false, clear_text<&OptionState::user>,
     {"", "no account name"}},
    {"NOPASS", none, false, clear_text<&OptionState::pass>,
     {"", "no password"}},
    {"ESMTP", none, false, flag<&OptionState::esmtp, 1>,
     {"", "use ESMTP"}},
    {"NOESMTP", none, false, flag<&OptionState::esmtp, 0>,
     {"", "plain SMTP, no ESMTP"}},
    {"MX", w255, false, number<&OptionState::mx>,
     {"number", "deliver straight to the recipients' mail exchangers when not 0"}},
    {"NOMX", none, false, flag<&OptionState::mx, 0>,
     {"", "deliver through the SMTP host"}},
    {"RETRIES", w1023, false, number<&OptionState::retries>,
     {"number", "retries"}},
    {"NORETRIES", none, false, flag<&OptionState::retries, 0>,
     {"", "no retries"}},
    {"DIALER", w255, false, text<&OptionState::dialer>,
     {"program", "dial-up program run with the connect and disconnect commands"}},
    {"CONNECT", w255, true, text<&OptionState::connect>,
     {"command", "dial-up connect command"}},
    {"DISCONNECT", w255, true, [](const OptionArg& a) { set_disconnect(a.o, a.value); },
     {"command", "dial-up disconnect command"}},

    // Transport and reader selection
    {"IMAP", none, false, names_protocol<use_imap>,
     {"", "use IMAP for reading and uploading"}},
    {"NOIMAP", none, false, names_protocol<use_pop3_and_smtp>,
     {"", "use POP3 and SMTP"}},
    {"MAIL", none, false, names_protocol<use_mail_files>,
     {"", "read mail from local files"}},
    {"NOMAIL", none, false, names_protocol<use_pop3_and_smtp>,
     {"", "read mail with POP3"}},
    {"MF", none, false, [](const OptionArg& a) { select_transport(a.run, TransportKind::file); },
     {"", "write messages to a file instead of sending them"}},
    {"NOMF", none, false, [](const OptionArg& a) { select_transport(a.run, TransportKind::smtp); },
     {"", "send with SMTP"}},
    {"NEWS", none, false, [](const OptionArg& a) {
         // NEWS selects only the transport; the reader stays as it was.
         select_transport(a.run, TransportKind::news);
         a.o.imap = 0;
         a.o.news = 1;
         // Posting to news turns quoted-printable off; NONEWS turns it back on with qp = 1.
         a.o.qp = 0;
     },
     {"", "post to a news server"}},
    {"NONEWS", none, false, [](const OptionArg& a) {
         // Back to SMTP, with quoted-printable restored to level 1. imap is not touched here, so
         // an earlier NEWS line's imap = 0 stays.
         select_transport(a.run, TransportKind::smtp);
         a.o.news = 0;
         a.o.qp = 1;
     },
     {"", "send with SMTP"}},
    {"CAP", none, false, [](const OptionArg& a) {
         // noop is set with cap, which is what makes the run do nothing else; NOCAP clears both.
         a.o.cap = a.o.noop = 1;
         // imap and news are turned off, but the reader and transport selected earlier are left as
         // they are.
         a.o.imap = a.o.news = 0;
     },
     {"", "accepted and stored; the run does nothing else"}},
    {"NOCAP", none, false, [](const OptionArg& a) { a.o.cap = a.o.noop = 0; },
     {"", "undo CAP"}},
    {"NOOP", none, false, flag<&OptionState::noop, 1>,
     {"", "send and receive nothing"}},
    {"NONOOP", none, false, flag<&OptionState::noop, 0>,
     {"", "undo NOOP"}},

    // Addresses and message
    {"FROM", w255, false, text<&OptionState::from>,
     {"address", "sender"}},
    {"NOFROM", none, false, clear_text<&OptionState::from>,
     {"", "no sender"}},
    {"TO", w1023, false, [](const OptionArg& a) { a.o.to = a.o.saved_to = a.value; },
     {"addresses", "recipients; -to: options add to them"}},
    {"NOTO", none, false, [](const OptionArg& a) {
         // saved_to is cleared along with to, so no recipient from an earlier TO line is kept
         // anywhere.
         a.o.to.clear();
         a.o.saved_to.clear();
     },
     {"", "no recipients"}},
    {"CC", w1023, false, text<&OptionState::cc>,
     {"addresses", "copy recipients"}},
    {"BCC", w1023, false, text<&OptionState::bcc>,
     {"addresses", "blind copy recipients"}},
    {"NOCC", none, false, clear_text<&OptionState::cc>,
     {"", "no copy recipients"}},
    {"NOBCC", none, false, clear_text<&OptionState::bcc>,
     {"", "no blind copy recipients"}},
    {"TOLIST", w1023, false, text<&OptionState::tolist>,
     {"file", "file of To recipients"}},
    {"CCLIST", w1023, false, text<&OptionState::cclist>,
     {"file", "file of Cc recipients"}},
    {"BCCLIST", w1023, false, text<&OptionState::bcclist>,
     {"file", "file of Bcc recipients"}},
    {"NOTOLIST", none, false, clear_text<&OptionState::tolist>,
     {"", "no To list file"}},
    {"NOCCLIST", none, false, clear_text<&OptionState::cclist>,
     {"", "no Cc list file"}},
    {"NOBCCLIST", none, false, clear_text<&OptionState::bcclist>,
     {"", "no Bcc list file"}},
    {"REPLY-TO", w255, false, text<&OptionState::replyto>,
     {"address", "Reply-To header"}},
    {"REPLYTO", w255, false, text<&OptionState::replyto>,
     {"address", "Reply-To header"}},
    {"NOREPLY-TO", none, false, clear_text<&OptionState::replyto>,
     {"", "no Reply-To header"}},
    {"NOREPLYTO", none, false, clear_text<&OptionState::replyto>,
     {"", "no Reply-To header"}},
    {"SUBJECT", w1023, false, text<&OptionState::subject>,
     {"text", "Subject header"}},
    {"NOSUBJECT", none, false, clear_text<&OptionState::subject>,
     {"", "no subject"}},
    {"ORG", w1023, false, text<&OptionState::org>,
     {"text", "Organization header"}},
    {"SENS", w1023, false, text<&OptionState::sens>,
     {"text", "Sensitivity header"}},
    {"NOORG", none, false, clear_text<&OptionState::org>,
     {"", "no Organization header"}},
    {"NOSENS", none, false, clear_text<&OptionState::sens>,
     {"", "no Sensitivity header"}},
    {"HDR", w255, true, text<&OptionState::hdr>,
     {"text", "header line written in place of the X-Mailer line"}},
    {"DOMAIN", w255, false, text<&OptionState::domain>,
     {"domain", "mail domain; the SMTP host when no host is set"}},
    {"NODOMAIN", none, false, clear_text<&OptionState::domain>,
     {"", "no mail domain"}},
    {"MSG", w255, false, [](const OptionArg& a) {
         // MSG moves the first message along with the message number. A FIRST line given before it
         // is therefore replaced, and one given after counts from this number.
         a.o.msg_number = a.o.first = static_cast<int32_t>(a.number);
     },
     {"number", "message number to read"}},
    {"NOMSG", none, false, [](const OptionArg& a) {
         // NOMSG and NOFIRST give first different values, -1 here and INT32_MAX there, so the two
         // keywords do not leave the same state.
         a.o.msg_number = 1;
         a.o.first = -1;
     },
     {"", "message number 1"}},
    {"FIRST", w255, false, first_message,
     {"number", "first message to read, counted from the message number"}},
    {"NOFIRST", none, false, [](const OptionArg& a) { a.o.first = INT32_MAX; },
     {"", "no first message"}},
    {"HIGH", none, false, flag<&OptionState::priority, 1>,
     {"", "high priority"}},
    {"LOW", none, false, flag<&OptionState::priority, 2>,
     {"", "low priority"}},
    {"NORMAL", none, false, flag<&OptionState::priority, 3>,
     {"", "normal priority"}},
    {"NOTIFY", none, false, [](const OptionArg& a) { a.o.notify = a.o.dsn = 1; },
     {"", "ask for delivery status notification"}},
    {"NONOTIFY", none, false, [](const OptionArg& a) { a.o.notify = a.o.dsn = 0; },
     {"", "no delivery status notification"}},
    {"MDN", none, false, [](const OptionArg& a) { a.o.notify = a.o.receipt = 1; },
     {"", "ask for a read receipt and notification"}},
    {"NOMDN", none, false, [](const OptionArg& a) { a.o.notify = a.o.receipt = 0; },
     {"", "no read receipt"}},
    {"DSN", none, false, flag<&OptionState::dsn, 1>,
     {"", "ask for delivery status notification"}},
    {"NODSN", none, false, flag<&OptionState::dsn, 0>,
     {"", "no delivery status notification"}},
    {"RECEIPT", none, false, flag<&OptionState::receipt, 2>,
     {"", "ask for a read receipt"}},
    {"NORECEIPT", none, false, flag<&OptionState::receipt, 0>,
     {"", "no read receipt"}},
    {"MSGID", none, false, flag<&OptionState::msgid, 1>,
     {"", "show the Message-ID of each message sent"}},
    {"GMT", none, false, flag<&OptionState::time_style, 1>,
     {"", "Date header in GMT"}},
    {"UTC", none, false, flag<&OptionState::time_style, 2>,
     {"", "Date header in UTC"}},
    {"NOGMT", none, false, flag<&OptionState::time_style, 0>,
     {"", "Date header in local time"}},
    {"NOUTC", none, false, flag<&OptionState::time_style, 0>,
     {"", "Date header in local time"}},
    {"LIMIT", w1023, false, number<&OptionState::limit>,
     {"number", "recipients per SMTP transaction (0: no limit)"}},
    {"NOLIMIT", none, false, flag<&OptionState::limit, 0>,
     {"", "no limit of recipients per transaction"}},
    {"MSGLEN", w1023, false, number<&OptionState::msglen>,
     {"number", "send only that many characters of the message text"}},
    {"NOMSGLEN", none, false, flag<&OptionState::msglen, 0>,
     {"", "send the whole message text"}},
    {"INLINE", none, false, flag<&OptionState::inline_parts, 1>,
     {"", "attachments marked inline rather than as attachments"}},
    {"NOINLINE", none, false, flag<&OptionState::inline_parts, 0>,
     {"", "attachments marked as attachments"}},
    {"HTML", none, false, flag<&OptionState::html, 1>,
     {"", "HTML message body; HTML output when reading"}},
    {"NOHTML", none, false, flag<&OptionState::html, 0>,
     {"", "plain message body"}},
    {"VPIM", none, false, flag<&OptionState::vpim, 1>,
     {"", "VPIM voice message"}},
    {"NOVPIM", none, false, flag<&OptionState::vpim, 0>,
     {"", "no VPIM voice message"}},
    {"UNIQUE", none, false, flag<&OptionState::unique, 1>,
     {"", "unique names for output files"}},
    {"NOUNIQUE", none, false, flag<&OptionState::unique, 0>,
     {"", "output files keep their names"}},
    {"ALT", none, false, [](const OptionArg& a) {
         // The alternative's file and text are cleared, so a new ALT line starts without any
         // earlier alternative.
         a.o.alt_file.clear();
         a.o.alt_text.clear();
         a.o.alt = 1;
     },
     {"", "add a plain-text alternative to the HTML body"}},
    {"NOALT", none, false, [](const OptionArg& a) {
         // Clears the same two fields as ALT, so no leftover alternative is kept once it is turned
         // off.
         a.o.alt_file.clear();
         a.o.alt_text.clear();
         a.o.alt = 0;
     },
     {"", "no plain-text alternative"}},
    {"A ", w1023, false, attach_config_file,
     {"file", "attach the file (with VPIM: file|name)"}},
    {"URLMAX", w1023, false, byte_count<&OptionState::url_max>,
     {"bytes", "the most bytes a URL document may have (default 1073741824); a longer one is not attached"}},
    {"URL", w1023, false, document<UrlSource::configuration>,
     {"url[|name]", "fetch the document over HTTP or HTTPS and attach it"}},
    {"NOURL", none, false, clear_text<&OptionState::url>,
     {"", "no document to fetch"}},
    {"TRAIN", none, false, flag<&OptionState::train, 1>,
     {"", "with -dir: or -rdir:, one message for every file"}},
    {"NOTRAIN", none, false, flag<&OptionState::train, 0>,
     {"", "all the files in one message"}},
    {"FILE", w255, false, [](const OptionArg& a) {
         // The path also goes into the run's file list. NOFILE clears only o.file, so a path added
         // here stays in the list.
         a.o.file = a.value;
         a.run.file_list.add(a.value);
     },
     {"path", "message body from this file when sending; output file when receiving"}},
    {"NOFILE", none, false, clear_text<&OptionState::file>,
     {"", "no file"}},
    {"SEP", w1023, true, text<&OptionState::sep>,
     {"text", "separator written between retrieved messages"}},

    // Encoding
    {"MIME", w255, false, text<&OptionState::mime>,
     {"type", "content type of the message body"}},
    {"NOMIME", none, false, clear_text<&OptionState::mime>,
     {"", "no content type"}},
    {"CHARSET", w255, false, charset_text,
     {"name", "character set"}},
    {"NOCHARSET", none, false, clear_text<&OptionState::charset>,
     {"", "no character set"}},
    {"QP", w255, false, number_if_any<&OptionState::qp>,
     {"number", "quoted-printable level"}},
    {"NOQP", none, false, flag<&OptionState::qp, 0>,
     {"", "no quoted-printable"}},
    {"DH", none, false, flag<&OptionState::dh, 1>,
     {"", "decode encoded header words when reading"}},
    {"NODH", none, false, flag<&OptionState::dh, 0>,
     {"", "leave encoded header words as they are"}},
    {"EH", none, false, flag<&OptionState::eh, 1>,
     {"", "encode header words that need it when sending"}},
    {"NOEH", none, false, flag<&OptionState::eh, 0>,
     {"", "write header words unencoded"}},
    {"BINARY", none, false, flag<&OptionState::binary, 1>,
     {"", "attach files as binary"}},
    {"NOBINARY", none, false, flag<&OptionState::binary, 0>,
     {"", "do not attach files as binary"}},
    {"TEXT", none, false, flag<&OptionState::text, 1>,
     {"", "attach files as text"}},
    {"NOTEXT", none, false, flag<&OptionState::text, 0>,
     {"", "do not attach files as text"}},

    // Retrieval
    {"EXTRACT", w1023, false, [](const OptionArg& a) {
         // An empty value leaves extract_path empty but still turns extraction on.
         a.o.extract_path = a.value;
         a.o.extract = 1;
     },
     {"path", "extract attachments, into this directory when one is given"}},
    {"NOEXTRACT", none, false, [](const OptionArg& a) {
         // Both the path and the flag are reset, so a later EXTRACT with no value does not reuse
         // an old directory.
         a.o.extract_path.clear();
         a.o.extract = 0;
     },
     {"", "do not extract attachments"}},
    {"NOATT", none, false, [](const OptionArg& a) {
         // Extraction is turned on but with attachments_wanted off.
         a.o.attachments_wanted = 0;
         a.o.extract = 1;
     },
     {"", "leave attachments out when extracting"}},
    {"BR", none, false, flag<&OptionState::brief, 1>,
     {"", "brief output"}},
    {"NOBR", none, false, flag<&OptionState::brief, 0>,
     {"", "full output"}},
    {"FULL", none, false, flag<&OptionState::full, 1>,
     {"", "also show the Message-Id, Mime-Version and Content-Type lines"}},
    {"NOFULL", none, false, flag<&OptionState::full, 0>,
     {"", "leave those header lines out"}},
    {"HASH", none, false, flag<&OptionState::hash, 1>,
     {"", "in list files, lines beginning with # are addresses, not comments"}},
    {"NOHASH", none, false, flag<&OptionState::hash, 0>,
     {"", "in list files, lines beginning with # are comments"}},
    {"KBS", none, false, flag<&OptionState::kbs, 1>,
     {"", "report transfer rates"}},
    {"NOKBS", none, false, flag<&OptionState::kbs, 0>,
     {"", "no transfer rates"}},
    {"QUIET", none, false, flag<&OptionState::quiet, 1>,
     {"", "quiet: no summaries"}},
    {"NOQUIET", none, false, flag<&OptionState::quiet, 0>,
     {"", "with summaries"}},
    {"SIZE", none, false, flag<&OptionState::size, 1>,
     {"", "show a size line for every message"}},
    {"NOSIZE", none, false, flag<&OptionState::size, 0>,
     {"", "no size lines"}},
    {"UID", none, false, flag<&OptionState::uid, 1>,
     {"", "use IMAP unique identifiers"}},
    {"NOUID", none, false, flag<&OptionState::uid, 0>,
     {"", "use IMAP message numbers"}},
    {"NS", none, false, flag<&OptionState::ns, 1>,
     {"", "go on after a refused recipient or a failed relay"}},
    {"NONS", none, false, flag<&OptionState::ns, 0>,
     {"", "stop at a refused recipient or a failed relay"}},
    {"IMPORT", none, false, flag<&OptionState::import, 1>,
     {"", "send the messages described in the file"}},
    {"NOIMPORT", none, false, flag<&OptionState::import, 0>,
     {"", "no message description file"}},
    {"RAW", none, false, flag<&OptionState::raw, 1>,
     {"", "raw mode: whole messages, no extraction of attachments"}},
    {"NORAW", none, false, flag<&OptionState::raw, 0>,
     {"", "no raw mode"}},
    {"RM", none, false, [](const OptionArg& a) { a.o.rm = a.o.quiet = a.o.brief = 1; },
     {"", "delete the selected messages"}},
    {"NORM", none, false, flag<&OptionState::rm, 0>,
     {"", "delete nothing"}},
    {"ONLYNEW", none, false, flag<&OptionState::new_only, 1>,
     {"", "fetch only the messages no earlier run stored (-new)"}},
    {"NOONLYNEW", none, false, flag<&OptionState::new_only, 0>,
     {"", "fetch every selected message"}},
    {"PU", none, false, flag<&OptionState::purge, 1>,
     {"", "expunge deleted messages"}},
    {"NOPU", none, false, flag<&OptionState::purge, 0>,
     {"", "do not expunge"}},
    {"RMLIST", none, false, flag<&OptionState::rmlist, 1>,
     {"", "remove the list files after sending"}},
    {"RMFILE", w1023, false, text<&OptionState::rmfile>,
     {"file", "remove this file after the job"}},
    {"NORMFILE", none, false, clear_text<&OptionState::rmfile>,
     {"", "remove no file after the job"}},
    {"ARCHIVE", none, false, flag<&OptionState::noarchive, 0>,
     {"", "keep an archive copy"}},
    {"NOARCHIVE", none, false, flag<&OptionState::noarchive, 1>,
     {"", "keep no archive copy"}},
    {"IDLE", none, false, flag<&OptionState::idle, INT_MAX>,
     {"", "wait for new mail with IMAP IDLE without end"}},
    {"NOIDLE", none, false, flag<&OptionState::idle, 0>,
     {"", "no IMAP IDLE"}},
    {"SORT", w1023, false, text<&OptionState::sort>,
     {"criteria", "IMAP SORT criteria"}},
    {"SEARCH", w1023, false, [](const OptionArg& a) {
         // The LDAP copy is built from a.raw, not a.value. The cut happens before unquote, so the
         // 255 characters include any quote marks. NOSEARCH clears only ldap_search; search keeps
         // its value.
         a.o.search = a.value;
         // The LDAP filter takes the same value, cut at 255 characters.
         a.o.ldap_search = unquote(string(a.raw).substr(0, 255), '"');
     },
     {"criteria", "IMAP SEARCH criteria and LDAP search filter"}},
    {"NOSEARCH", none, false, clear_text<&OptionState::ldap_search>,
     {"", "no LDAP search filter"}},
    {"LOG", w255, false, text<&OptionState::log>,
     {"text", "log field; while it is set no password is asked for"}},
    {"HARVEST", w255, false, text<&OptionState::harvest>,
     {"file", "append the reply address of every message shown to this file"}},
    {"NOLOG", none, false, clear_text<&OptionState::log>,
     {"", "no log field"}},
    {"NOHARVEST", none, false, clear_text<&OptionState::harvest>,
     {"", "no harvest file"}},
    {"EVERY", w255, false, [](const OptionArg& a) {
         // The product is taken in long long so minutes beyond INT_MAX / 60 do not overflow an
         // int. It is then clamped. For example, EVERY 40000000 gives 2400000000 seconds, which is
         // above INT_MAX, so every becomes INT_MAX; a large negative count gives INT_MIN.
         long long seconds = 60LL * a.number;
         a.o.every = seconds > INT_MAX ? INT_MAX : seconds < INT_MIN ? INT_MIN : static_cast<int>(seconds);
     },
     {"minutes", "repeat the job every that many minutes"}},
    {"SEVERY", w255, false, number<&OptionState::every>,
     {"seconds", "repeat the job every that many seconds"}},

    // Directory and PGP
    {"ATTRIB", w255, false, text<&OptionState::attrib>,
     {"name", "LDAP attribute that holds the address"}},
    {"NOATTRIB", none, false, [](const OptionArg& a) { a.o.attrib = "mail"; },
     {"", "LDAP attribute mail"}},
    {"LDAPASDNS", none, false, flag<&OptionState::ldapasdns, 1>,
     {"", "in MX mode, ask the directory on the name server found"}},
    {"LDAPCC", none, false, flag<&OptionState::ldapcc, 1>,
     {"", "the directory's addresses go to Cc"}},
    {"LDAPBCC", none, false, flag<&OptionState::ldapbcc, 1>,
     {"", "the directory's addresses go to Bcc"}},
    {"NOLDAPASDNS", none, false, flag<&OptionState::ldapasdns, 0>,
     {"", "the directory keeps its own host in MX mode"}},
    {"NOLDAPCC", none, false, flag<&OptionState::ldapcc, 0>,
     {"", "the directory's addresses do not go to Cc"}},
    {"NOLDAPBCC", none, false, flag<&OptionState::ldapbcc, 0>,
     {"", "the directory's addresses do not go to Bcc"}},
    {"PGP", w255, false, [](const OptionArg& a) {
         // An empty value keeps the program set earlier; PGP is turned on either way.
         if (!a.value.empty()) a.o.pgp_program = a.value;
         a.o.pgp = 1;
     },
     {"program", "use PGP, with this program when one is given"}},
    {"PGPPASS", w255, false, [](const OptionArg& a) {
         // An empty value keeps the pass phrase set earlier rather than clearing it.
         if (!a.value.empty()) a.o.pgppass = a.value;
     },
     {"text", "PGP pass phrase"}},
    {"SIGN", none, false, [](const OptionArg& a) {
         // Has effect only when a PGP line was applied before it. NOPGP clears sign and encrypt as
         // well, so a later PGP line does not bring them back.
         if (a.o.pgp) a.o.sign = 1;
     },
     {"", "PGP-sign (after a PGP line)"}},
    {"ENCRYPT", none, false, [](const OptionArg& a) {
         // Like SIGN, this depends on pgp already being set when the line is applied; otherwise
         // nothing changes.
         if (a.o.pgp) a.o.encrypt = 1;
     },
     {"", "PGP-encrypt (after a PGP line)"}},
    {"NOSIGN", none, false, flag<&OptionState::sign, 0>,
     {"", "do not sign"}},
    {"NOENCRYPT", none, false, flag<&OptionState::encrypt, 0>,
     {"", "do not encrypt"}},
    {"NOPGP", none, false, [](const OptionArg& a) { a.o.pgp = a.o.sign = a.o.encrypt = 0; },
     {"", "no PGP"}},
    {"FETCH_MAILDIR", w1023, false, home_path<&OptionState::maildir>,
     {"folder", "store each message fetched whole in this Maildir (made when missing)"}},
    {"FETCH_MBOXRD", w1023, false, home_path<&OptionState::mboxrd>,
     {"file", "append each message fetched whole to this mbox file (mboxrd quoting, locked)"}},
    {"SCRIPTS", w1023, false, text<&OptionState::scripts>,
     {"path", "script path of the web-mail pages"}},
    {"PAGESIZE", w255, false, number<&OptionState::page_size>,
     {"count", "messages on a page of the web mail's list (default 50)"}},
    {"WEBHOSTS", w1023, false, text<&OptionState::webhosts>,
     {"hosts", "other mail hosts a web-mail request may name, besides the one HOST names (* for any)"}},
};

// The count comes from the array's size, so adding a row needs no other change.
const size_t config_row_count = sizeof config_rows / sizeof config_rows[0];

// Lines that begin with one of these are not offered to the label reader.
const char* const config_label_exceptions[] = {
    "SEARCH", "SEP", "SCRIPTS", "DIALER", "CONNECT", "DISCONNECT", "LOG", "NOLOG", "HARVEST",
    "NOHARVEST", "FILE", "NOFILE", "MX", "NOMX", "ESMTP", "NOESMTP", "HDR",
};

// Counted the same way; a keyword added to the exception list is counted automatically.
const size_t config_label_exception_count = sizeof config_label_exceptions / sizeof config_label_exceptions[0];

// The keywords whose value is a program to run.
const char* const config_program_keywords[] = {"PASSCMD", "DIALER", "CONNECT", "DISCONNECT", "PGP"};

// Counted from the array the same way, so a keyword added to the list needs no count change.
const size_t config_program_keyword_count = sizeof config_program_keywords / sizeof config_program_keywords[0];
