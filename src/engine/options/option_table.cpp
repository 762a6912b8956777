// The main option reader's rows, in the order they are tried: run 1, run 2,
// then the attachment options of run 3.
#include "engine/options/option_table.h"

#include <climits>
#include <cstdio>
#include <string>

#include "base/line_reader.h"
#include "base/nocase.h"
#include "base/text_stream.h"
#include "engine/core/run_state.h"
#include "engine/options/client_modes.h"
#include "engine/options/option_setters.h"
#include "engine/options/option_state.h"

namespace {

using namespace setters;

// Short names for the value kinds and groups. Plain and escape values both pass through unquote
// with '"', escape with its third argument true, while verbatim keeps the raw text as typed.
constexpr ValueKind plain = ValueKind::plain;
constexpr ValueKind escape = ValueKind::escape;
constexpr ValueKind verbatim = ValueKind::verbatim;
// Groups decide, against the state earlier arguments left, whether a row is tried at all:
// imap_only after -imap, pgp_only after -pgp or -pgp:, and plain_attach and vpim_attach before and
// after -vpim.
constexpr OptionGroup always = OptionGroup::always;
constexpr OptionGroup imap_only = OptionGroup::imap_only;
constexpr OptionGroup pgp_only = OptionGroup::pgp_only;
constexpr OptionGroup plain_attach = OptionGroup::plain_attach;
constexpr OptionGroup vpim_attach = OptionGroup::vpim_attach;

// "-to:", "-cc:", "-bcc:": a comma, then the value.
template <string OptionState::*Field>
void append_address(const OptionArg& a)
{
    // Each call appends to its own field but copies To into saved_to, so saved_to follows To after
    // any of the three: "-to:a -cc:c -to:b" leaves to and saved_to "a,b" and cc "c".
    string& list = a.o.*Field;
    // The comma goes only between addresses, never before the first.
    if (!list.empty()) list += ',';
    list += a.value;
    a.o.saved_to = a.o.to;
}

// Quiet, brief and management-only: the IMAP folder options.
void management(const OptionArg& a)
{
    // Shared by the folder and access-list rows: output goes quiet and brief, and management_only
    // is set.
    a.o.quiet = 1;
    a.o.brief = 1;
    a.o.management_only = 1;
}

// Stores the value, then sets the same three flags as management; -setacl:, -deleteacl:,
// -listrights:, -create: and -delete: use it.
template <string OptionState::*Field>
void management_text(const OptionArg& a)
{
    a.o.*Field = a.value;
    management(a);
}

// Sets the flag to 1 along with the management flags; -getacl and -myrights use it.
template <int OptionState::*Field>
void management_flag(const OptionArg& a)
{
    a.o.*Field = 1;
    management(a);
}

// Subscribed is 0 for -list: and 1 for -lsub:. The pattern is taken as given, while the bare -list
// and -lsub rows use "%".
template <int Subscribed>
void list_with_pattern(const OptionArg& a)
{
    a.o.list_pattern = a.value;
    a.o.list_subscribed = Subscribed;
    management(a);
}

// Style 1 is GMT, 2 is UTC and 0 is local time; -nogmt and -noutc both give 0, so either one
// undoes -gmt or -utc.
template <int Style>
void time_style(const OptionArg& a)
{
    a.o.time_style = Style;
}

template <int Priority>
void priority(const OptionArg& a)
{
    a.o.priority = Priority;
}

// Only one subject pattern is kept: "-pat:a -nopat:b" leaves pat "b" with pat_negative 1.
template <int Negative>
void subject_pattern(const OptionArg& a)
{
    a.o.pat = a.value;
    a.o.pat_negative = Negative;
}

// The same holds for the sender: the last -spat: or -nospat: wins, with its sense.
template <int Negative>
void sender_pattern(const OptionArg& a)
{
    a.o.spat = a.value;
    a.o.spat_negative = Negative;
}

// Sets the mode's flag and noop together; -cap, -xml, -sap, -udp and the two base64 rows use it.
template <int OptionState::*Flag>
void noop_mode(const OptionArg& a)
{
    a.o.*Flag = 1;
    a.o.noop = 1;
}

// relay and raw go on together; -t sets the same two flags but leaves relay_host alone.
void relay_to(const OptionArg& a, const char* host)
{
    a.o.relay_host = host;
    a.o.relay = 1;
    a.o.raw = 1;
}

void quoted_printable(const OptionArg& a)
{
    // number is the clamped strtol of the raw text, so "-qp:x" gives 0.
    a.o.qp = static_cast<int>(a.number);
    // A nonzero level turns 8-bit off: "-8 -qp:1" ends with qp 1 and eight_bit 0, while "-qp:0"
    // leaves eight_bit as it was.
    if (a.number != 0) a.o.eight_bit = 0;
}

void disconnect_command(const OptionArg& a)
{
    // set_disconnect adds " /disconnect" unless the text already holds it in any case, so "hangup"
    // becomes "hangup /disconnect".
    set_disconnect(a.o, a.value);
    // Like -connect: and -disconnect, this sets ProcessState's use_config, which outlives the
    // run's options.
    a.process.use_config = 1;
}

void subject_from_file(const OptionArg& a)
{
    // The reader is given 255 as its line limit.
    LineReader reader(a.value.c_str(), 255);
    std::string line;
    // Only the first line is read, and its CR and LF ends are stripped below so the subject
    // carries no line break.
    reader.next(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    a.o.subject = string(line.data(), line.size());
}

// "-post:": POST, with the file as the request body (CR LF and lone LF
// both end up as CR LF).
void post_body_from_file(const OptionArg& a)
{
    // post is 2 even when the name is empty or the file cannot be opened.
    a.o.post = 2;
    // An empty name stops here, so msg keeps what it had.
    if (a.value.empty()) return;
    std::string body;
    if (FILE* f = std::fopen(a.value.c_str(), "rb")) {
        int c, previous = 0;
        while ((c = std::fgetc(f)) != EOF) {
            // previous holds the byte before, so a LF that follows a CR is left alone: "a\nb\r\n"
            // becomes "a\r\nb\r\n". Because previous starts at 0, a LF as the first byte also gets
            // its CR.
            if (c == '\n' && previous != '\r') body.push_back('\r');
            body.push_back(static_cast<char>(c));
            previous = c;
        }
        std::fclose(f);
    }
    // The body replaces msg, so a file that fails to open leaves msg empty.
    a.o.msg = string(body.data(), body.size());
}

void part_numbers(const OptionArg& a)
{
    char name[256] = "";
    unsigned long n = 0, m = 0;
    // "TEXT:2:5" gives name TEXT, n 2 and m 5. Fields that fail to parse keep their starting
    // values, so "TEXT" alone gives n and m 0, and a value starting with ':' gives an empty name.
    std::sscanf(a.value.c_str(), "%255[^:]:%lu:%lu", name, &n, &m);
    a.o.part_name = name;
    a.o.part_n = static_cast<uint32_t>(n);
    a.o.part_m = static_cast<uint32_t>(m);
}

// "-dmarc:" words, apart by commas or blanks; an unknown word is named on
// the error stream and changes nothing.
void dmarc_words(const OptionArg& a)
{
    static const struct {
        const char* word;
        int OptionState::*field;
        int value;
    } words[] = {
        {"policy", &OptionState::dmarc_mode, 0}, {"always", &OptionState::dmarc_mode, 1},
        {"never", &OptionState::dmarc_mode, 2},  {"cc", &OptionState::dmarc_cc, 1},
        {"replyto", &OptionState::dmarc_cc, 0},
    };
    std::string text = a.value.c_str();
    // Words are split at each comma or blank, and the empty pieces left by ", " are skipped. A
    // later word overrides an earlier one in the same field: "cc,always never" leaves dmarc_cc 1
    // and dmarc_mode 2.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of(", ", at);
        if (end == std::string::npos) end = text.size();
        std::string w = text.substr(at, end - at);
        // at moves past the separator; at the last word, end is the size, so at becomes size + 1
        // and the loop stops.
        at = end + 1;
        if (w.empty()) continue;
        bool known = false;
        for (const auto& row : words) {
            // Case is ignored, so "ALWAYS" matches always.
            if (nocase_compare(w.c_str(), row.word) != 0) continue;
            a.o.*row.field = row.value;
            known = true;
        }
        // An unknown word is reported, and the other words still apply.
        if (!known) error_stream << "Unknown -dmarc: word '" << w.c_str() << "'\r\n";
    }
}

}  // namespace

// Each argument runs at most the first matching row. A name ending in ':' matches by prefix and
// any other name only whole, so "-v:2" reaches only "-v:" and "-v" reaches only "-v".
const OptionRow option_rows[] = {
    // Run 1
    {"-exec:", plain, always, text<&OptionState::exec>,
     {"command", "pipe each retrieved message to this command instead of showing it"}},
    {"-filter:", plain, always, text<&OptionState::filter>,
     {"text", "retrieve each selected message and do nothing else with it"}},
    {"-hdr:", escape, always, text<&OptionState::hdr>,
     {"text", "header line written in place of the X-Mailer line"}},
    {"-etrn:", plain, always, [](const OptionArg& a) {
         // -etrn: also sets nomsg, so the run sends no message text.
         a.o.etrn = a.value;
         a.o.nomsg = 1;
     },
     {"domain", "ask the SMTP server to start its queue for the domain (ETRN); sends no message"}},
    {"-org:", plain, always, text<&OptionState::org>,
     {"text", "Organization header"}},
    {"-date:", plain, always, text<&OptionState::date>,
     {"text", "Date header text in place of the current time"}},
    {"-sens:", plain, always, text<&OptionState::sens>,
     {"text", "Sensitivity header"}},
    {"-alias:", plain, always, text<&OptionState::alias>,
     {"file", "alias file of name: expansion lines"}},
    {"-tolist:", plain, always, text<&OptionState::tolist>,
     {"file", "file of To recipients"}},
    {"-cclist:", plain, always, text<&OptionState::cclist>,
     {"file", "file of Cc recipients"}},
    {"-bcclist:", plain, always, text<&OptionState::bcclist>,
     {"file", "file of Bcc recipients"}},
    {"-referer:", plain, always, text<&OptionState::referer>,
     {"url", "referer sent with -url: requests"}},
    {"-urlmax:", plain, always, byte_count<&OptionState::url_max>,
     {"bytes", "the most bytes a -url: document may have (default 1073741824); a longer one is not attached"}},
    {"-listserv:", plain, always, [](const OptionArg& a) {
         // -listserv: also sets ns and extract, the same flags -ns and -extract set.
         a.o.listserv = a.value;
         a.o.ns = 1;
         a.o.extract = 1;
     },
     {"address", "serve the mailing list with this address from the mailbox"}},
    {"-fetch:", plain, always, text<&OptionState::fetch>,
     {"directory", "directory from which list subscribers fetch files (default fetch)"}},
    {"-owner:", plain, always, text<&OptionState::owner>,
     {"address", "owner of the mailing list"}},
    {"-dmarc:", plain, always, dmarc_words,
     {"words", "mailing list: posts from the list itself when the poster's domain's DMARC policy asks (policy, "
               "the default), always or never; cc puts the poster in Cc rather than Reply-To"}},
    {"-listid:", plain, always, text<&OptionState::list_id>,
     {"text", "mailing list: the List-Id of posts (default: the list address with a dot for the @)"}},
    {"-unsuburl:", plain, always, text<&OptionState::unsub_url>,
     {"url", "mailing list: the web mail's address, for a one-click unsubscribe link in every post"}},
    {"-to:", plain, always, append_address<&OptionState::to>,
     {"address", "recipient; given again, the addresses are joined with commas"}},
    {"-cc:", plain, always, append_address<&OptionState::cc>,
     {"address", "copy recipient; may be given again"}},
    {"-bcc:", plain, always, append_address<&OptionState::bcc>,
     {"address", "blind copy recipient; may be given again"}},
    {"-from:", plain, always, text<&OptionState::from>,
     {"address", "sender; a sender makes the run send"}},
    {"-replyto:", plain, always, text<&OptionState::replyto>,
     {"address", "Reply-To header"}},
    {"-connect:", escape, always, [](const OptionArg& a) {
         a.o.connect = a.value;
         // The flag lives in ProcessState, so reset_run_options leaves it set.
         a.process.use_config = 1;
     },
     {"command", "dial-up connect command, run with the configured dialer"}},
    {"-disconnect", plain, always, [](const OptionArg& a) {
         // This is a whole-name row: bare "-disconnect" stores just "/disconnect", and
         // "-disconnect:cmd" goes to the prefix row below.
         a.o.disconnect = "/disconnect";
         a.process.use_config = 1;
     },
     {"", "hang up the dial-up line after the run"}},
    {"-disconnect:", escape, always, disconnect_command,
     {"command", "dial-up disconnect command, run with the configured dialer"}},
    {"-log:", plain, always, text<&OptionState::log>,
     {"text", "log field; while it is set no password is asked for"}},
    {"-sort:", plain, imap_only, text<&OptionState::sort>,
     {"criteria", "IMAP SORT criteria (after -imap)"}},
    {"-search:", plain, imap_only, text<&OptionState::search>,
     {"filter", "LDAP search filter: every address found is a recipient; after -imap the IMAP SEARCH criteria instead"}},
    {"-ldapasdns", plain, always, flag<&OptionState::ldapasdns, 1>,
     {"", "in MX mode, ask the directory on the name server found"}},
    {"-ldapcc", plain, always, flag<&OptionState::ldapcc, 1>,
     {"", "the directory's addresses go to Cc"}},
    {"-ldapbcc", plain, always, flag<&OptionState::ldapbcc, 1>,
     {"", "the directory's addresses go to Bcc, unseen by each other: the safe choice for large groups"}},
    {"-uid", plain, always, flag<&OptionState::uid, 1>,
     {"", "use IMAP unique identifiers"}},
    {"-ssl", plain, always, [](const OptionArg& a) {
         a.o.ssl = 1;
         use_tls_ports(a.o);
     },
     {"", "TLS from the start; the POP3, IMAP and SMTP ports left to their defaults become 995, 993 and 465 "
         "(a -port: is kept, before or after -ssl)"}},
    {"-tls", plain, always, flag<&OptionState::tls, 1>,
     {"", "switch to TLS with STARTTLS; without it on offer, no credentials are sent"}},
    {"-tlsverify", plain, always, flag<&OptionState::tlsverify, 1>,
     {"", "end the connection when the server's certificate fails verification"}},
    {"-plainauth", plain, always, flag<&OptionState::plainauth, 1>,
     {"", "send credentials in clear text to a server that offers no TLS (only loopback servers get them without)"}},
    {"-cafile:", plain, always, home_path<&OptionState::cafile>,
     {"file", "PEM file of certificate authorities trusted beside the system's"}},
    {"-hash", plain, always, flag<&OptionState::hash, 1>,
     {"", "in list files, lines beginning with # are addresses, not comments"}},
    {"-gmt", plain, always, time_style<1>,
     {"", "Date header in GMT"}},
    {"-nogmt", plain, always, time_style<0>,
     {"", "Date header in local time"}},
    {"-utc", plain, always, time_style<2>,
     {"", "Date header in UTC"}},
    {"-noutc", plain, always, time_style<0>,
     {"", "Date header in local time"}},
    {"-relay", plain, always, [](const OptionArg& a) { relay_to(a, "localhost"); },
     {"", "relay received messages through localhost"}},
    {"-relay:", plain, always, [](const OptionArg& a) { relay_to(a, a.value.c_str()); },
     {"host", "relay received messages through this host"}},
    {"-file:", plain, always, [](const OptionArg& a) {
         // Besides setting file, each -file: adds its path to the run's file list, so every
         // repeated -file: reaches the list while file keeps only the last.
         a.o.file = a.value;
         a.run.file_list.add(a.value);
     },
     {"path", "message body from this file when sending; output file when receiving"}},
    {"-maildir:", plain, always, text<&OptionState::maildir>,
     {"folder", "store each message fetched whole in this Maildir (made when missing)"}},
    {"-mboxrd:", plain, always, text<&OptionState::mboxrd>,
     {"file", "append each message fetched whole to this mbox file (mboxrd quoting, locked)"}},
    {"-harvest:", plain, always, text<&OptionState::harvest>,
     {"file", "append the reply address of every message shown to this file"}},
    {"-cert:", plain, always, text<&OptionState::cert>,
     {"file", "client certificate file"}},
    {"-level:", verbatim, always, text<&OptionState::level>,
     {"number", "certificate level; 2 with -cert: receives with the certificate"}},
    {"-pat:", plain, always, subject_pattern<0>,
     {"pattern", "select messages whose subject matches"}},
    {"-nopat:", plain, always, subject_pattern<1>,
     {"pattern", "select messages whose subject does not match"}},
    {"-spat:", plain, always, sender_pattern<0>,
     {"pattern", "select messages whose sender matches"}},
    {"-nospat:", plain, always, sender_pattern<1>,
     {"pattern", "select messages whose sender does not match"}},
    {"-mime:", plain, always, text<&OptionState::mime>,
     {"type", "content type of the message body (default text/plain)"}},
    {"-charset:", plain, always, charset_text,
     {"name", "character set (default: the locale's for 8-bit text, else iso-8859-1)"}},
    {"-encoding:", plain, always, text<&OptionState::encoding>,
     {"name", "transfer encoding of a part fetched with -part:"}},
    {"-getacl", plain, imap_only, management_flag<&OptionState::getacl>,
     {"", "show the access control list of the mailbox (after -imap)"}},
    {"-setacl:", plain, imap_only, management_text<&OptionState::setacl>,
     {"text", "set an access control entry (after -imap)"}},
    {"-deleteacl:", plain, imap_only, management_text<&OptionState::deleteacl>,
     {"text", "delete an access control entry (after -imap)"}},
    {"-myrights", plain, imap_only, management_flag<&OptionState::myrights>,
     {"", "show your rights on the mailbox (after -imap)"}},
    {"-listrights:", plain, imap_only, management_text<&OptionState::listrights>,
     {"text", "list the rights that can be granted (after -imap)"}},
    {"-list:", plain, always, list_with_pattern<0>,
     {"pattern", "list the mailboxes that match"}},
    {"-lsub:", plain, always, list_with_pattern<1>,
     {"pattern", "list the subscribed mailboxes that match"}},
    {"-list", plain, always, [](const OptionArg& a) {
         // "%" is the pattern. Bare -list leaves list_subscribed as it was, unlike -list:, which
         // sets it to 0.
         a.o.list_pattern = "%";
         management(a);
     },
     {"", "list the top-level mailboxes"}},
    {"-lsub", plain, always, [](const OptionArg& a) {
         a.o.list_pattern = "%";
         a.o.list_subscribed = 1;
         management(a);
     },
     {"", "list the subscribed top-level mailboxes"}},
    {"-part:", plain, imap_only, part_numbers,
     {"name:n:m", "fetch one body part (after -imap)"}},
    {"-mbox:", plain, imap_only, text<&OptionState::mbox>,
     {"mailbox", "mailbox to work on (after -imap; default INBOX)"}},
    {"-move:", plain, imap_only, text<&OptionState::move>,
     {"mailbox", "move the selected messages to this mailbox (after -imap)"}},
    {"-copy:", plain, imap_only, text<&OptionState::copy>,
     {"mailbox", "copy the selected messages to this mailbox (after -imap)"}},
    {"-create:", plain, imap_only, management_text<&OptionState::create>,
     {"mailbox", "create this mailbox (after -imap)"}},
    {"-delete:", plain, imap_only, management_text<&OptionState::del>,
     {"mailbox", "delete this mailbox (after -imap)"}},
    {"-probe:", verbatim, always, [](const OptionArg& a) {
         // ns_host copies smtp_host as it stands when -probe: is read. The address goes to both to
         // and from, and the row is verbatim, so quotes are kept.
         a.o.ns_host = a.o.smtp_host;
         a.o.to = a.o.from = a.value;
         a.o.probe = a.o.nomsg = a.o.mx = 1;
     },
     {"address", "check the address at its mail exchangers without sending a message"}},
    {"-noatt", plain, always, [](const OptionArg& a) {
         // Turns extract on as well as leaving attachments out.
         a.o.attachments_wanted = 0;
         a.o.extract = 1;
     },
     {"", "leave attachments out when extracting"}},
    {"-mx", plain, always, flag<&OptionState::mx, 1>,
     {"", "deliver straight to the recipients' mail exchangers"}},
    {"-esmtp", plain, always, flag<&OptionState::esmtp, 1>,
     {"", "use ESMTP"}},
    {"-dh", plain, always, flag<&OptionState::dh, 1>,
     {"", "decode encoded header words when reading"}},
    {"-eh", plain, always, flag<&OptionState::eh, 1>,
     {"", "encode header words that need it when sending"}},
    {"-nodh", plain, always, flag<&OptionState::dh, 0>,
     {"", "leave encoded header words as they are"}},
    {"-noeh", plain, always, flag<&OptionState::eh, 0>,
     {"", "write header words unencoded"}},
    {"-size", plain, always, flag<&OptionState::size, 1>,
     {"", "show a size line for every message"}},
    {"-inline", plain, always, flag<&OptionState::inline_parts, 1>,
     {"", "attachments marked inline rather than as attachments"}},
    {"-8", plain, always, [](const OptionArg& a) {
         // -8 turns quoted-printable off; a later -qp: or -map_8bit: with a nonzero level turns
         // eight_bit off again.
         a.o.eight_bit = 1;
         a.o.qp = 0;
     },
     {"", "send 8-bit text without quoted-printable"}},
    {"-msgid", plain, always, flag<&OptionState::msgid, 1>,
     {"", "show the Message-ID of each message sent"}},
    {"-high", plain, always, priority<1>,
     {"", "high priority"}},
    {"-low", plain, always, priority<2>,
     {"", "low priority"}},
    {"-normal", plain, always, priority<3>,
     {"", "normal priority"}},
    {"-notify", plain, always, [](const OptionArg& a) { a.o.notify = a.o.dsn = 1; },
     {"", "ask for delivery status notification"}},
    {"-mdn", plain, always, [](const OptionArg& a) { a.o.notify = a.o.receipt = 1; },
     {"", "ask for a read receipt and notification"}},
    {"-dsn", plain, always, flag<&OptionState::dsn, 1>,
     {"", "ask for delivery status notification"}},
    {"-receipt", plain, always, flag<&OptionState::receipt, 2>,
     {"", "ask for a read receipt"}},
    {"-priv", plain, always, flag<&OptionState::priv, 1>,
     {"", "mailing list: only the owner may post"}},
    {"-open", plain, always, flag<&OptionState::open, 1>,
     {"", "mailing list: non-subscribers may fetch files"}},
    {"-manual", plain, always, flag<&OptionState::manual, 1>,
     {"", "mailing list: subscription commands are not recognised"}},
    {"-noconfirm", plain, always, flag<&OptionState::noconfirm, 1>,
     {"", "mailing list: subscribe and unsubscribe at once, without a confirmation (for a closed list)"}},
    {"-confirmdays:", plain, always, number<&OptionState::confirm_days>,
     {"days", "mailing list: a confirmation is valid on its day and the days after, that many in all (default 3)"}},
    {"-bouncecount:", plain, always, number<&OptionState::bounce_count>,
     {"number", "mailing list: a member is marked after that many permanent failures of different posts (default 3)"}},
    {"-bouncedays:", plain, always, number<&OptionState::bounce_days>,
     {"days", "mailing list: only failures of posts sent within that many days count (default 14)"}},
    {"-news", plain, always, [](const OptionArg& a) {
         // Selects the news transport in the run state as well as setting news; qp goes to 0, but
         // eight_bit is not touched.
         select_transport(a.run, TransportKind::news);
         a.o.news = 1;
         a.o.qp = 0;
     },
     {"", "post to a news server (NNTP)"}},
    {"-bs", plain, always, flag<&OptionState::bs, 1>,
     {"", "with -imap, write every message's body structure"}},
    {"-apop", plain, always, flag<&OptionState::apop, 1>,
     {"", "challenge authentication (APOP, CRAM-MD5)"}},
    {"-crammd5", plain, always, flag<&OptionState::apop, 1>,
     {"", "challenge authentication (APOP, CRAM-MD5)"}},
    {"-imap", plain, always, [](const OptionArg& a) {
         // Setting imap here opens the imap_only rows, such as -sort:, -search: and -mbox:, to
         // every later argument but not to earlier ones.
         select_transport(a.run, TransportKind::imap_upload);
         select_reader(a.run, ReaderKind::imap);
         a.o.imap = 1;
     },
     {"", "use IMAP: read from, or upload to, an IMAP server"}},
    {"-cap", plain, always, noop_mode<&OptionState::cap>,
     {"", "accepted and stored; the run does nothing else"}},
    {"-mail", plain, always, [](const OptionArg& a) {
         // Fills user and pass with the same fixed text and sets preauth while choosing the file
         // reader.
         a.o.pass = a.o.user = "gorse";
         select_reader(a.run, ReaderKind::file);
         a.o.preauth = 1;
     },
     {"", "read mail from local files"}},
    {"-mf", plain, always, [](const OptionArg& a) { select_transport(a.run, TransportKind::file); },
     {"", "write the message to a file instead of sending it"}},
    {"-preauth", plain, always, flag<&OptionState::preauth, 1>,
     {"", "the IMAP connection is already authenticated"}},
    {"-html", plain, always, flag<&OptionState::html, 1>,
     {"", "HTML message body; HTML output when reading"}},
    {"-pgp", plain, always, flag<&OptionState::pgp, 1>,
     {"", "use PGP"}},
    {"-pgp:", plain, always, [](const OptionArg& a) {
         // -pgp: also turns pgp on, which opens the pgp_only rows -sign and -encrypt to later
         // arguments.
         a.o.pgp_program = a.value;
         a.o.pgp = 1;
     },
     {"program", "use PGP with this program (default pgp)"}},
    {"-pgppass:", plain, always, text<&OptionState::pgppass>,
     {"text", "PGP pass phrase"}},
    {"-sign", plain, pgp_only, flag<&OptionState::sign, 1>,
     {"", "PGP-sign (after -pgp)"}},
    {"-encrypt", plain, pgp_only, flag<&OptionState::encrypt, 1>,
     {"", "PGP-encrypt (after -pgp)"}},
    {"-xml", plain, always, noop_mode<&OptionState::xml>,
     {"", "run XML editing commands on the document named by -file:"}},
    {"-sap", plain, always, noop_mode<&OptionState::sap>,
     {"", "SAP multicast test (shows, counts or sends announcements)"}},
    {"-udp", plain, always, noop_mode<&OptionState::udp>,
     {"", "UDP test on -host: and -port: (reads, counts or sends datagrams)"}},
    {"-mcastdump", plain, always, flag<&OptionState::mcastdump, 1>,
     {"", "with -sap or -udp: count datagrams, or send them with a verbose level"}},
    {"-rawsock", plain, always, flag<&OptionState::rawsock, 1>,
     {"", "raw-socket reader: a line for every packet (needs CAP_NET_RAW)"}},
    {"-alt:", plain, always, [](const OptionArg& a) {
         // Both -alt forms clear alt_text; -alt: keeps the file name, while bare -alt clears it.
         a.o.alt_file = a.value;
         a.o.alt_text.clear();
         a.o.alt = 1;
     },
     {"file", "plain-text alternative part from this file"}},
    {"-alt", plain, always, [](const OptionArg& a) {
         a.o.alt_file.clear();
         a.o.alt_text.clear();
         a.o.alt = 1;
     },
     {"", "add a plain-text alternative to the HTML body"}},
    {"-noop", plain, always, flag<&OptionState::noop, 1>,
     {"", "send and receive nothing"}},
    {"-hide", plain, always, flag<&OptionState::hide, 1>,
     {"", "leave a list of more than one To recipient out of the header"}},
    {"-ns", plain, always, flag<&OptionState::ns, 1>,
     {"", "go on after a refused recipient or a failed relay"}},
    {"-xit", plain, always, flag<&OptionState::xit, 1>,
     {"", "count the messages and return the count"}},
    {"-noarchive", plain, always, flag<&OptionState::noarchive, 1>,
     {"", "keep no archive copy"}},
    {"-verify", plain, always, flag<&OptionState::verify, 1>,
     {"", "refuse to send when the sender is not a valid address"}},
    {"-q", plain, always, flag<&OptionState::quiet, 1>,
     {"", "quiet: no summaries"}},
    {"-quiet", plain, always, flag<&OptionState::quiet, 1>,
     {"", "quiet: no summaries"}},
    {"-v:", verbatim, always, number<&OptionState::verbose>,
     {"level", "verbose level; 2 and more also show the protocol dialogue"}},
    {"-v", plain, always, flag<&OptionState::verbose, 1>,
     {"", "verbose level 1"}},

    // Run 2
    {"-raw", plain, always, [](const OptionArg& a) {
         // -raw turns brief off, so a later -rm or folder option that sets brief turns it back on.
         a.o.raw = 1;
         a.o.brief = 0;
     },
     {"", "raw mode: whole messages, no extraction of attachments"}},
    {"-ipv6", plain, always, flag<&OptionState::ipv6, 1>,
     {"", "prefer IPv6 (the sockets stay IPv4)"}},
    {"-kbs", plain, always, flag<&OptionState::kbs, 1>,
     {"", "report transfer rates"}},
    {"-br", plain, always, flag<&OptionState::brief, 1>,
     {"", "brief output"}},
    {"-full", plain, always, flag<&OptionState::full, 1>,
     {"", "also show the Message-Id, Mime-Version and Content-Type lines"}},
    {"-decode:base64", plain, always, noop_mode<&OptionState::decode_base64>,
     {"", "decode base64 from standard input to standard output"}},
    {"-decode:uue", plain, always, flag<&OptionState::noop, 1>,
     {"", "accepted; the run does nothing"}},
    {"-decode:qp", plain, always, flag<&OptionState::noop, 1>,
     {"", "accepted; the run does nothing"}},
    {"-encode:base64", plain, always, noop_mode<&OptionState::encode_base64>,
     {"", "encode standard input as base64 on standard output"}},
    {"-encode:uue", plain, always, flag<&OptionState::noop, 1>,
     {"", "accepted; the run does nothing"}},
    {"-encode:qp", plain, always, flag<&OptionState::noop, 1>,
     {"", "accepted; the run does nothing"}},
    {"-wrap:", plain, always, number<&OptionState::wrap>,
     {"number", "line length of base64 output (default 72)"}},
    {"-unique", plain, always, flag<&OptionState::unique, 1>,
     {"", "unique names for output files"}},
    {"-user:", verbatim, always, text<&OptionState::user>,
     {"name", "account name; a user name makes the run receive"}},
    {"-pass:", verbatim, always, text<&OptionState::pass>,
     {"password", "account password"}},
    {"-passcmd:", verbatim, always, text<&OptionState::passcmd>,
     {"command", "the password (or token) is the first line this command prints (run with /bin/sh -c)"}},
    {"-passfile:", plain, always, home_path<&OptionState::passfile>,
     {"file", "the password (or token) is the first line of this file, which only its owner may read"}},
    {"-dkim:", plain, always, [](const OptionArg& a) { a.o.dkim.emplace_back(a.value.c_str(), a.value.length()); },
     {"domain:selector:keyfile", "sign every message sent with this DKIM key (RSA or Ed25519, PEM; may be repeated)"}},
    {"-oauth2", plain, always, flag<&OptionState::oauth2, 1>,
     {"", "the password is an OAuth 2.0 access token, sent with OAUTHBEARER or XOAUTH2 only"}},
    {"-json:", plain, always, text<&OptionState::json_file>,
     {"file", "write a JSON record of the run to this file (- for standard output)"}},
    {"-use_mime:", plain, always, number<&OptionState::use_mime>,
     {"number", "MIME level (default 1)"}},
    {"-severy:", plain, always, [](const OptionArg& a) {
         // A negative count gives 1 second, and 0 stays 0.
         a.o.every = a.number < 0 ? 1 : static_cast<int>(a.number);
     },
     {"seconds", "repeat the job every that many seconds"}},
    {"-every:", plain, always, [](const OptionArg& a) {
         // Minutes are multiplied by 60 and clamped to one minute and INT_MAX seconds: "-every:0"
         // and "-every:x" give 60, and "-every:5" gives 300. number is already within int range,
         // so the product fits in long long.
         long long seconds = 60LL * a.number;
         a.o.every = seconds < 60 ? 60 : seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
     },
     {"minutes", "repeat the job every that many minutes (at least one)"}},
    {"-qp:", plain, always, quoted_printable,
     {"number", "quoted-printable level (default 1)"}},
    {"-map_8bit:", plain, always, quoted_printable,
     {"number", "quoted-printable level (default 1)"}},
    {"-cnt:", plain, always, number<&OptionState::cnt>,
     {"number", "send the message that many times"}},
    {"-limit:", plain, always, number<&OptionState::limit>,
     {"number", "recipients per SMTP transaction (0: no limit)"}},
    {"-uue", plain, always, [](const OptionArg& a) { a.o.uue = a.o.binary = 1; },
     {"", "attach files UUencoded"}},
    {"-extract:", plain, always, [](const OptionArg& a) {
         // Sets extract too, so the path alone is enough.
         a.o.extract_path = a.value;
         a.o.extract = 1;
     },
     {"path", "extract attachments into this directory"}},
    {"-extract", plain, always, flag<&OptionState::extract, 1>,
     {"", "extract attachments"}},
    {"-purge", plain, always, flag<&OptionState::purge, 1>,
     {"", "expunge deleted messages"}},
    {"-pu", plain, always, flag<&OptionState::purge, 1>,
     {"", "expunge deleted messages"}},
    {"-rm", plain, always, [](const OptionArg& a) {
         // -rm clears unrm and quiets the output; -unrm instead sets both rm and unrm.
         a.o.rm = 1;
         a.o.unrm = 0;
         a.o.quiet = 1;
         a.o.brief = 1;
     },
     {"", "delete the selected messages"}},
    {"-unrm", plain, always, [](const OptionArg& a) { a.o.rm = a.o.unrm = 1; },
     {"", "undelete the selected messages"}},
    {"-new", plain, always, flag<&OptionState::new_only, 1>,
     {"", "fetch only the messages no earlier -new run stored, leaving them on the server"}},
    {"-rmlist", plain, always, flag<&OptionState::rmlist, 1>,
     {"", "remove the -tolist:, -cclist: and -bcclist: files after sending"}},
    {"-rmfile:", plain, always, text<&OptionState::rmfile>,
     {"file", "remove this file after the job"}},
    {"-msglen:", plain, always, number<&OptionState::msglen>,
     {"number", "send only that many characters of the message text"}},
    {"-msg:", escape, always, [](const OptionArg& a) {
         // The same text serves as both number and message: "-msg:3" sets msg_number and first to
         // 3 and msg to "3", while "-msg:hi" sets both numbers to 0.
         a.o.msg_number = a.o.first = static_cast<int32_t>(a.number);
         a.o.msg = a.value;
     },
     {"number|text", "message number to read, or the message text to send"}},
    {"-header:", escape, always, text<&OptionState::header>,
     {"text", "text put before the body of a message that is not HTML"}},
    {"-first:", plain, always, [](const OptionArg& a) {
         // Counted from msg_number as it stands, so "-msg:3 -first:2" gives first 5, while
         // "-first:2 -msg:3" ends with first 3 because -msg: overwrites it.
         a.o.first = static_cast<int32_t>(a.number + a.o.msg_number);
     },
     {"number", "first message to read, counted from the -msg: number"}},
    {"-retries:", plain, always, number<&OptionState::retries>,
     {"number", "retries"}},
    {"-import", plain, always, flag<&OptionState::import, 1>,
     {"", "send the messages described in the -file: file"}},
    {"-t", plain, always, [](const OptionArg& a) { a.o.relay = a.o.raw = 1; },
     {"", "relay mode: send the message as it is"}},
    {"-binary", plain, always, flag<&OptionState::binary, 1>,
     {"", "attach files as binary"}},
    {"-text", plain, always, flag<&OptionState::text, 1>,
     {"", "attach files as text"}},
    {"-idle:", plain, always, number<&OptionState::idle>,
     {"seconds", "wait for new mail with IMAP IDLE"}},
    {"-idle", plain, always, flag<&OptionState::idle, INT_MAX>,
     {"", "wait for new mail with IMAP IDLE without end"}},
    {"-s:", plain, always, text<&OptionState::subject>,
     {"subject", "Subject header"}},
    {"-sfile:", plain, always, subject_from_file,
     {"file", "subject from the first line of the file"}},
    {"-masq:", plain, always, text<&OptionState::masq>,
     {"name", "show only messages whose To name matches"}},
    {"-sep:", escape, always, text<&OptionState::sep>,
     {"text", "separator written between retrieved messages"}},
    {"-nomsg", plain, always, flag<&OptionState::nomsg, 1>,
     {"", "send no message text"}},

    // Run 3: the attachment options record what they ask for, for the
    // current transport (attachment_requests.h)
    {"-a:", plain, plain_attach, request<AttachmentKind::file>,
     {"file", "attach the file (with -vpim: file|name)"}},
    {"-vpim", plain, always, [](const OptionArg& a) {
         // Turns vpim on in the options, which switches later "-a:" arguments to the voice row,
         // and in the current transport's composer.
         a.o.vpim = 1;
         a.run.current_transport().composer.vpim = 1;
     },
     {"", "VPIM voice message"}},
    {"-a:", escape, vpim_attach, request<AttachmentKind::voice>, {}},  // its help is the row above's
    {"-i:", plain, always, request<AttachmentKind::include>,
     {"file[|name]", "include the file as a related inline part"}},
    {"-post", plain, always, flag<&OptionState::post, 1>,
     {"", "fetch -url: documents with POST"}},
    {"-post:", plain, always, post_body_from_file,
     {"file", "fetch -url: documents with POST and this file as the request body"}},
    {"-url:", plain, always, document<UrlSource::option>,
     {"url[|name]", "fetch the document over HTTP or HTTPS and attach it"}},
    {"-train", plain, always, flag<&OptionState::train, 1>,
     {"", "with -dir: or -rdir:, one message for every file"}},
    {"-dir:", plain, always, request<AttachmentKind::directory>,
     {"path", "attach the files of a directory that match the pattern"}},
    {"-rdir:", plain, always, request<AttachmentKind::directory_tree>,
     {"path", "attach the files of a directory tree that match the pattern"}},
};

// The count is taken from the array, and read_options loops up to it.
const size_t option_row_count = sizeof option_rows / sizeof option_rows[0];
