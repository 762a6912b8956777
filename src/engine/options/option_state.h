// The engine's option state: one field for every option and configuration
// keyword, named after it. Three lifetimes: per run (OptionState, reset at
// the start of every repetition), per call (CallState) and per process
// (ProcessState).
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text_string.h"
#include "engine/core/call_state.h"
#include "engine/options/attachment_requests.h"

// The SMTP port when no "-port:" is given.
constexpr const char* default_smtp_port = "25";

struct OptionState {
    // Addressing
    string to, cc, bcc, saved_to;
    string from, replyto, masq;
    string tolist, cclist, bcclist;
    int hash = 0;
    string alias;
    int verify = 0;
    string etrn;

    // Servers and connection
    string smtp_host = "localhost", pop3_host = "localhost", imap_host = "localhost", nntp_host = "localhost";
    string ns_host = "localhost", cap_host = "localhost";
    string smtp_port = default_smtp_port, pop3_port = "110", imap_port = "143", nntp_port = "119", cap_port = "5229";
    int host_given = 0;  // "-host:" was given: the file's HOST gives way
    int port_given = 0;  // "-port:" was given: "-ssl" keeps it, and so may the file
    string ldap_host = "localhost", ldap_port = "389", ldap_search, ldap_base, binddn, bindpwd, attrib = "mail";
    int ldapasdns = 0, ldapcc = 0, ldapbcc = 0;
    string interface_address;  // "-if:"
    string firewall;
    string tunnel_host, tunnel_port;
    int ssl = 0, tls = 0, ipv6 = 0;
    string cafile;      // authorities trusted beside the system's
    int tlsverify = 0;  // a certificate that fails verification ends the connection
    int plainauth = 0;  // credentials may go in clear text to a server without TLS
    string cert;
    string level;
    string connect, disconnect, dialer;
    string relay_host;
    int relay = 0;
    int raw = 0;
    int mx = 0;
    int probe = 0;
    int esmtp = 1;
    int apop = 0;  // challenge authentication: "-apop" and "-crammd5"
    int preauth = 0;
    string user, pass;
    // The password comes from the first line a command prints, or from
    // the first line of a file only its owner may read.
    string passcmd, passfile;
    int oauth2 = 0;  // the password is an OAuth 2.0 access token
    // "-dkim:" and DKIM: "domain:selector:keyfile", one a key every message
    // sent is signed with.
    std::vector<std::string> dkim;
    int retries = 0;
    int idle = 0;
    string domain;
    string proxy_host, proxy_port;

    // Transport, reader and mode selection
    int imap = 0, news = 0, import = 0, cap = 0, noop = 0, noarchive = 0, ns = 0, xit = 0;
    int upload = 0;

    // Message content
    string subject;
    string msg;           // message text
    int nomsg = 0;
    int32_t msg_number = 1;
    int32_t first = INT32_MAX;
    string file;
    string maildir, mboxrd;  // the mail client's folder fetched messages go to
    string header;        // "-header:"
    string hdr;           // "-hdr:"
    string org, date, sens;
    int priority = 0;     // 1 high, 2 low, 3 normal
    int notify = 0, dsn = 0, receipt = 0, msgid = 0;
    int mx_preference = -1;
    int time_style = 0;   // 1 GMT, 2 UTC
    int cnt = 1;
    int msglen = 0;
    int limit = 0;
    int hide = 0, inline_parts = 0, html = 0;
    int alt = 0;
    string alt_file, alt_text;
    string sep;
    int unique = 0;

    // MIME and transfer encoding
    string mime = "text/plain";
    string charset = "iso-8859-1";
    // "-charset:" or CHARSET named it: it labels 8-bit text too (otherwise
    // such text is labelled with the locale's character set).
    int charset_given = 0;
    int use_mime = 1;
    int qp = 1;
    int eight_bit = 0;
    int eh = 1, dh = 1;
    int uue = 0, binary = 0, text = 0;
    int wrap = 72;
    string encoding;
    int vpim = 0;
    int bufsiz = 4096;

    // Attachments and fetched documents
    int post = 0;
    string post_body;
    string referer;
    string url;
    int64_t url_max = int64_t(1) << 30;  // "-urlmax:": the most bytes of one document
    int train = 0;
    // The attachments asked for, in order; applied when reading is done.
    std::vector<AttachmentRequest> attachment_requests;

    // Retrieval selection
    string pat;
    int pat_negative = 0;
    string spat;
    int spat_negative = 0;
    int brief = 0, full = 0, extract = 0, attachments_wanted = 1;
    string extract_path;
    int rm = 0, unrm = 0, purge = 0, rmlist = 0;
    // "-new": only the messages no earlier run stored (engine/receive/fetched_state.h)
    int new_only = 0;
    string rmfile;
    string exec, filter, log, harvest;
    int size = 0, bs = 0, uid = 0, kbs = 0;
    int message_count = 0;  // the count the reader gave after login
    int quiet = 0;

    // IMAP folders and access control
    string mbox = "INBOX";
    string move, copy, create, del;
    string list_pattern;
    int list_subscribed = 0;
    int management_only = 0;
    string sort, search;
    string part_name;
    uint32_t part_n = 0, part_m = 0;
    int getacl = 0, myrights = 0;
    string setacl, deleteacl, listrights;

    // List server
    string listserv, fetch = "fetch", owner;
    int open = 0, priv = 0, manual = 0;
    // "-dmarc:": whether a post goes out from the list ("Name via list"):
    // 0 when the poster's domain's DMARC policy asks for it, 1 always, 2
    // never; with dmarc_cc the poster goes into Cc rather than Reply-To.
    int dmarc_mode = 0, dmarc_cc = 0;
    string list_id;     // "-listid:": the List-Id value, else made from the list address
    string unsub_url;   // "-unsuburl:": the web mail's address, for one-click unsubscribe links
    // Confirmed subscriptions and counted failures (list_server.h)
    int noconfirm = 0, confirm_days = 3;
    int bounce_count = 3, bounce_days = 14;

    // PGP
    int pgp = 0;
    string pgp_program = "pgp", pgppass;
    int sign = 0, encrypt = 0;

    // Output, special modes and diagnostics
    int verbose = 0;
    string json_file;  // the run's JSON record ("-" for standard output)
    int xml = 0, sap = 0, udp = 0, mcastdump = 0, rawsock = 0;
    int decode_base64 = 0, encode_base64 = 0;
    int every = 0;  // repeat interval in seconds

    // Web mail
    int web_mode = 0, auth = 0, reply = 0, forward = 0, logout = 0, get = 0;
    string redirect;
    string scripts = "/cgi-bin/tavrin.exe";
    string font, title, page_header, trailer, background, text_color, bgcolor;
    // The configuration file named the mail host (HOST, POP3_HOST,
    // IMAP_HOST) or the protocol (IMAP, NOIMAP, MAIL, NOMAIL): the web mail
    // reads from that server only, and from the hosts WEBHOSTS lists.
    int config_host = 0, config_protocol = 0;
    // The hosts the configuration file named, whatever the command line
    // then chose: the web mail is bound to these.
    string config_imap_host, config_pop3_host;
    string webhosts;
    // A web-mail reply's thread (the compose form's hidden fields): the
    // answered message's Message-ID and the References it gets.
    string in_reply_to, references;
    // A web-mail forward: the stored parts of the forwarded message to
    // attach, their names apart by '/'.
    string forward_parts;
    // The list of a mailbox in the web mail (engine/webmail/web_list.h):
    // the page shown (1 the newest), the messages on a page (PAGESIZE), the
    // sort chosen ("-sort:" with one of the list's choices), the text the
    // search box asked for, and the message a page opens by its UID
    // ("-uid:"). web_list: the request shows the list (settled once the
    // form is read).
    int web_page = 1, page_size = 50, web_list = 0;
    uint32_t web_uid = 0;
    string web_sort, web_search;
};

// The fields a run still changes once its options are read; every other
// field is read-only from then on, and the drivers take a const
// OptionState. engine_main settles its derived values (the list files'
// addresses, saved_to, domain, the name server in exchanger mode, alt_text,
// a password from "-passcmd:" or "-passfile:") before the job starts.
// During the job:
// - user, pass: the browser's credentials ("-auth"), or a password typed
//   at the prompt;
// - message_count: the count the reader gave after login.
// The few places that change them take this view of exactly these fields.
// A received message never goes into the options: whoever answers, relays
// or posts it is handed the message itself (retrieve/parsed_message.h).
struct RunFields {
    explicit RunFields(OptionState& o) : user(o.user), pass(o.pass), message_count(o.message_count) {}
    string &user, &pass;
    int& message_count;
};

struct ProcessState {
    int timeout = 300;
    int use_config = 0;
    string kextra_charset;
    int kextra_binary = 0;
    string kextra_greeting;
};

OptionState& options();
ProcessState& process_state();

// Restores every per-run field to its default.
void reset_run_options();
