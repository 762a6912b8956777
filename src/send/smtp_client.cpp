/*
 * Carries the SMTP side of a send. It parses address texts into RCPT entries and greets with EHLO,
 * falling back to HELO. Capability flags are recorded as reply lines pass through read_reply, and
 * the connection can be upgraded with STARTTLS and logged in through SASL via SmtpSasl. Before
 * run_transactions takes over, choose_address_form, check_headers and size_message must run in
 * that order. They set sender_, smtputf8_, composer.utf8_headers and size_known_, which
 * mail_command and rcpt_command then read. The cap_* flags are only ever set by parse_capability,
 * so clear_capabilities runs before each fresh EHLO.
 */
#include "send/smtp_client.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/domain_names.h"
#include "base/heap_text.h"
#include "base/line_reader.h"
#include "base/text_stream.h"
#include "net/dns.h"
#include "protocol/reply.h"
#include "protocol/sasl.h"

namespace {

// Blanks and tabs (a folded header line keeps its tab) around an address.
std::string trim_blanks(const std::string& s)
{
    // A text that is empty or made only of blanks and tabs gives "".
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// An empty prefix matches any text.
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool positive(int r) { return r > 0; }

// The longest address the envelope takes.
constexpr size_t max_address = 1023;

// The ORCPT value of a recipient: "rfc822;" and the address, or for an
// address with 8-bit bytes "utf-8;" and the address with '+', '=', '\\'
// and controls written as \x{HH} (RFC 6533).
std::string original_recipient(const std::string& address)
{
    // An all-ASCII address is passed through as is, so "a+b@x" gives "rfc822;a+b@x".
    if (!has_non_ascii(address)) return "rfc822;" + address;
    std::string out = "utf-8;";
    for (unsigned char c : address) {
        // Bytes above 127 and printable ASCII other than '+', '=' and '\\' are kept. Space,
        // controls and those three are escaped, so '+' becomes "\x{2B}".
        if (c > 127 || (c > 32 && c < 127 && c != '+' && c != '=' && c != '\\')) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            // "\x{HH}" is seven characters plus the terminator, which fits the eight-byte buffer.
            std::snprintf(escape, sizeof escape, "\\x{%02X}", c);
            out += escape;
        }
    }
    return out;
}

}  // namespace

std::string reduce_address(const char* text)
{
    if (!text) return "";
    // An angle bracket wins even after a comment: "Ann <a@b>" gives "a@b". A missing '>' takes the
    // rest of the text.
    if (const char* open = std::strchr(text, '<')) return std::string(open + 1, std::strcspn(open + 1, ">"));
    // "a@b (Ann)" gives "a@b". Text after the comment is dropped.
    if (const char* paren = std::strchr(text, '(')) return trim_blanks(std::string(text, static_cast<size_t>(paren - text)));
    return trim_blanks(text);
}

// Splits on commas that are not inside a leading quoted name or a comment. For example, "\"Doe,
// J\" <j@x>, k@y (K, L), !s" gives "\"Doe, J\" <j@x>" and "k@y (K, L)", while "!s" is dropped.
// Entries keep their trailing blanks for reduce_address to remove.
std::vector<std::string> rcpt_entries(const char* text)
{
    std::vector<std::string> entries;
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ') ++p;
        const char* scan = p;
        if (*scan == '"') {
            const char* q = std::strchr(scan + 1, '"');
            // An unclosed quote makes the rest of the text one entry.
            scan = q ? q + 1 : scan + std::strlen(scan);
        }
        const char* comma = std::strchr(scan, ',');
        const char* paren = std::strchr(scan, '(');
        if (paren && (!comma || paren < comma)) {
            const char* close = std::strchr(paren, ')');
            comma = close ? std::strchr(close, ',') : nullptr;  // an open comment takes the rest
        }
        const char* end = comma ? comma : p + std::strlen(p);
        std::string entry(p, static_cast<size_t>(end - p));
        // Empty entries, such as from ",,", are skipped, as are entries starting with '!' or '\\'.
        if (!entry.empty() && entry[0] != '!' && entry[0] != '\\') entries.push_back(entry);
        p = comma ? comma + 1 : end;
    }
    return entries;
}

SmtpClient::~SmtpClient() { free_texts(extra_recipients); }

// A name set by a script is used first. Otherwise the machine's name is looked up once per process
// and, when it has no dot, joined to the DNS domain, e.g. "host" and "lan" give "host.lan".
const char* SmtpClient::greeting_name()
{
    if (!greeting.empty()) return greeting.c_str();
    // The machine's own name does not change while the process runs.
    static std::string name;
    // The cached name is a function-local static shared by every SmtpClient in the process, so its
    // pointer stays valid.
    if (!name.empty()) return name.c_str();
    name = local_address_name(*this).c_str();
    if (name.find('.') == std::string::npos) {
        string primary, secondary, domain;
        find_dns_config(primary, secondary, domain);
        if (!domain.empty() && domain != "unknown") name += std::string(".") + domain.c_str();
    }
    return name.c_str();
}

void SmtpClient::clear_capabilities()
{
    cap_etrn = cap_dsn = cap_onex = cap_8bitmime = cap_chunking = cap_starttls = 0;
    cap_auth_login = cap_auth_plain = cap_auth_cram = 0;
    cap_auth_oauthbearer = cap_auth_xoauth2 = 0;
    cap_smtputf8 = 0;
    cap_pipelining = 0;
    cap_size = 0;
    size_limit = 0;
}

void SmtpClient::parse_capability(const char* line)
{
    // Only lines that start with "250" and hold at least five characters are read; the keyword
    // starts after the code and its separator, e.g. "250-DSN".
    if (!starts_with(line, "250") || std::strlen(line) < 5) return;
    const char* text = line + 4;
    struct Capability {
        const char* name;
        int SmtpClient::*flag;
    };
    static const Capability capabilities[] = {
        {"ETRN", &SmtpClient::cap_etrn},         {"DSN", &SmtpClient::cap_dsn},
        {"ONEX", &SmtpClient::cap_onex},         {"8BITMIME", &SmtpClient::cap_8bitmime},
        {"CHUNKING", &SmtpClient::cap_chunking}, {"STARTTLS", &SmtpClient::cap_starttls},
        {"SMTPUTF8", &SmtpClient::cap_smtputf8}, {"PIPELINING", &SmtpClient::cap_pipelining},
    };
    // The keywords are matched as prefixes of the text after the code.
    for (const Capability& c : capabilities)
        if (starts_with(text, c.name)) this->*c.flag = 1;
    // SIZE must end at a space or line end, so a longer word that begins with SIZE does not set
    // it.
    if (starts_with(text, "SIZE") && (text[4] == 0 || text[4] == ' ' || text[4] == '\r' || text[4] == '\n')) {
        cap_size = 1;
        // "SIZE 10240000": the limit; none, or 0, or what is no number: no limit.
        unsigned long long limit = 0;
        // "250-SIZE 10240000" gives 10240000; "250 SIZE" or a non-number gives 0, which means no
        // limit.
        size_limit = std::sscanf(text + 4, "%llu", &limit) == 1 ? limit : 0;
    }
    if (starts_with(text, "AUTH")) {
        // The mechanism names are searched in the whole line, in any order.
        if (std::strstr(line, "LOGIN")) cap_auth_login = 1;
        if (std::strstr(line, "PLAIN")) cap_auth_plain = 1;
        if (std::strstr(line, "CRAM-MD5")) cap_auth_cram = 1;
        if (std::strstr(line, "OAUTHBEARER")) cap_auth_oauthbearer = 1;
        if (std::strstr(line, "XOAUTH2")) cap_auth_xoauth2 = 1;
    }
}

namespace {

// SMTP's AUTH: a challenge is a 334 reply, a response is a base64 line;
// LOGIN sends the user name with the command.
class SmtpSasl : public SaslCarrier {
public:
    explicit SmtpSasl(SmtpClient& smtp) : smtp_(smtp) {}
    // Only LOGIN puts its first response on the AUTH line itself.
    bool initial_response(SaslMechanism mechanism) const override { return mechanism == SaslMechanism::login; }
    bool start(const char* name, const std::string* initial) override
    {
        return (initial ? smtp_.send_command("AUTH %s %s\r\n", name, initial->c_str())
                        : smtp_.send_command("AUTH %s\r\n", name)) > 0;
    }
    SaslStep next(std::string& challenge) override
    {
        // A disconnect means failed, a 334 carries the next challenge, and any other positive
        // reply means accepted.
        int r = smtp_.read_reply();
        if (!smtp_.connected()) return SaslStep::failed;
        if (std::strncmp(smtp_.reply, "334", 3) == 0) {
            challenge = sasl_challenge_text(smtp_.reply);
            return SaslStep::challenge;
        }
        return r > 0 ? SaslStep::accepted : SaslStep::refused;
    }
    bool respond(const std::string& base64) override
    {
        std::string line = base64 + "\r\n";
        // The response goes out as a bare base64 line, not as a command.
        return smtp_.send(line.data(), line.size()) > 0;
    }

private:
    SmtpClient& smtp_;
};

}  // namespace

int SmtpClient::read_reply()
{
    // Every reply line read, on any command, is offered to parse_capability, which is why the
    // flags are cleared before each EHLO.
    return read_line_reply(*this, smtp_reply, [this](const char* line) { parse_capability(line); });
}

int SmtpClient::hello()
{
    // esmtp_active is set from esmtp only when this first greeting succeeds. After a HELO fallback
    // it keeps the value the caller set, which open_connection makes 0.
    int r = send_command("%s %s\r\n", esmtp ? "EHLO" : "HELO", greeting_name());
    if (r <= 0) return r;
    r = read_reply();
    if (positive(r)) {
        esmtp_active = esmtp;
        return r;
    }
    // The fallback is HELO even when the first command was already HELO.
    if ((r = send_command("HELO %s\r\n", greeting_name())) <= 0) return r;
    return read_reply();
}

int SmtpClient::open_connection(const char* host_text, const char* port_text, const char* cert_file, int tls_level)
{
    // An existing connection is dropped first, and the next send starts a new first transaction.
    if (connected()) disconnect();
    first_transaction = 1;
    int r = TpClient::open_connection(host_text, port_text, cert_file, tls_level);
    if (r < 0) return r;
    // Firewall banners come before the greeting: read until a numbered reply.
    for (int lines = 0; r == 0 && !firewall.empty() && connected() && lines < 100; ++lines) r = read_reply();
    if (!connected()) return r < 0 ? r : -1;
    clear_capabilities();
    esmtp_active = 0;
    r = hello();
    // Credentials go over TLS whenever the server offers it, "-tls" or not.
    if (wants_starttls(starttls, login_follows) && cap_starttls) {
        // Keeps the EHLO result so that a refused STARTTLS returns it unchanged.
        int greeted = r;
        if ((r = send_command("STARTTLS\r\n")) <= 0) return r;
        r = read_reply();
        if (!connected()) return r < 0 ? r : -1;
        if (positive(r)) {
            if (!start_tls(cert_file, tls_level)) {
                close();
                return -1;
            }
            // The list given before the handshake no longer holds, so the flags are cleared and
            // EHLO runs again over TLS.
            clear_capabilities();
            if ((r = send_command("EHLO %s\r\n", greeting_name())) <= 0) return r;
            r = read_reply();
        } else {
            r = greeted;  // refused: the connection is as the greeting left it
        }
    }
    // When "-tls" was given, go_on_without_tls decides whether the connection may continue; a
    // false answer closes it.
    if (starttls && !go_on_without_tls(login_follows)) {
        close();
        return -1;
    }
    return r;
}

int SmtpClient::login(const char* user, const char* password)
{
    if (!credentials_allowed(starttls)) return -1;
    // Without a successful EHLO, AUTH is not available: 0 is returned with a message explaining
    // why.
    if (!esmtp_active) {
        failure_words = std::string("the server at ") + host_name.c_str() + ":" + service_name.c_str() +
                        (esmtp ? " did not take EHLO, so it offers no login (AUTH)" : " was greeted with HELO (NOESMTP), "
                                                                                     "so it offers no login (AUTH)");
        std::snprintf(reply, sizeof reply, "ESMTP not enabled\r\n");
        return 0;
    }
    SaslOffer offer{cap_auth_cram != 0, cap_auth_plain != 0, cap_auth_login != 0, cap_auth_oauthbearer != 0,
                    cap_auth_xoauth2 != 0};
    std::vector<SaslMechanism> mechanisms = sasl_choice(offer, apop != 0, oauth2 != 0);
    sasl_error.clear();
    // OAuth2 needs OAUTHBEARER or XOAUTH2, so when neither is offered it stops at 0 without trying
    // a password.
    if (oauth2 && mechanisms.empty()) {
        std::snprintf(reply, sizeof reply, "the server offers neither OAUTHBEARER nor XOAUTH2");
        return 0;
    }
    // A server that names neither PLAIN nor LOGIN is tried with both.
    if (!oauth2 && !offer.plain && !offer.login)
        mechanisms.insert(mechanisms.end(), {SaslMechanism::plain, SaslMechanism::login});
    SmtpSasl carrier(*this);
    bool authenticated = false;
    // Each mechanism is tried in the order sasl_choice gives. A refusal moves on to the next, and
    // a broken connection ends the login at -1.
    for (SaslMechanism mechanism : mechanisms) {
        SaslStep step = sasl_login(carrier, mechanism, user ? user : "", password ? password : "", &sasl_error);
        if (step == SaslStep::failed) return -1;
        if ((authenticated = step == SaslStep::accepted)) break;
    }
    if (!authenticated) return 0;
    int r;
    // On an encrypted connection no EHLO follows, so the capabilities of the
    // last one still hold.
    if (implicit_tls || starttls || ssl) return 1;
    // These flags are cleared so the new greeting can set them again; flags such as AUTH, SIZE and
    // STARTTLS keep their earlier values.
    cap_onex = cap_etrn = cap_dsn = cap_8bitmime = cap_pipelining = 0;
    if ((r = send_command("%s %s\r\n", esmtp ? "EHLO" : "HELO", greeting_name())) <= 0) return r;
    if (!positive(read_reply())) {
        esmtp_active = 0;
        if ((r = send_command("HELO %s\r\n", greeting_name())) <= 0) return r;
        read_reply();
    }
    // Once authenticated, the result is 1 even if the greetings that follow are refused; only a
    // command that cannot be sent returns something else.
    return 1;
}

std::string SmtpClient::rcpt_command(const Recipient& recipient) const
{
    // DSN parameters go only on recipients marked with_dsn, and only when ESMTP is active, the
    // server offers DSN and a return receipt was asked for. For example: "RCPT TO:<a@b>
    // NOTIFY=DELAY,SUCCESS,FAILURE ORCPT=rfc822;a@b".
    if (recipient.with_dsn && esmtp_active && cap_dsn && composer.return_receipt)
        return "RCPT TO:<" + recipient.address + "> NOTIFY=DELAY,SUCCESS,FAILURE ORCPT=" +
               original_recipient(recipient.address);
    return "RCPT TO:<" + recipient.address + ">";
}

int SmtpClient::send_message(const Envelope& e, const char* body, size_t length)
{
    if (e.from.empty() || e.to.empty()) return -1;
    std::vector<Recipient> recipients;
    // To and cc recipients carry DSN and bcc recipients do not, so a blind copy asks for no
    // delivery notice.
    for (const std::string& entry : rcpt_entries(e.to.c_str())) recipients.push_back({reduce_address(entry.c_str()), true});
    for (const std::string& entry : rcpt_entries(e.cc.c_str())) recipients.push_back({reduce_address(entry.c_str()), true});
    for (const std::string& entry : rcpt_entries(e.bcc.c_str()))
        recipients.push_back({reduce_address(entry.c_str()), false});
    take_extra_recipients(recipients, false);
    // The address form must be chosen before check_headers, because it sets composer.utf8_headers.
    if (choose_address_form(e, false, recipients) <= 0) return -1;
    // A header that cannot be written is refused before the envelope.
    if (composer.check_headers(e, false) <= 0) return composer_failure(-1);
    if (size_message(e, false, body, length) <= 0) return -1;
    return run_transactions(recipients, e, false, body, length);
}

void SmtpClient::take_extra_recipients(std::vector<Recipient>& recipients, bool with_dsn)
{
    void* extra;
    // Drains the list and frees each copied text, so extra recipients go with one send only.
    while (extra_recipients.take_first(extra)) {
        recipients.push_back({reduce_address(static_cast<char*>(extra)), with_dsn});
        delete[] static_cast<char*>(extra);
    }
}

std::string SmtpClient::mail_command() const
{
    // Example: "MAIL FROM:<a@b> BODY=8BITMIME SIZE=2048" when 8BITMIME is offered and the message
    // is 8-bit and measured.
    bool eight = esmtp_active && cap_8bitmime && composer.eight_bit;
    std::string command = "MAIL FROM:<" + sender_ + ">";
    if (eight) command += " BODY=8BITMIME";
    if (smtputf8_) command += " SMTPUTF8";
    if (size_known_) command += " SIZE=" + std::to_string(wire_size);
    return command;
}

int SmtpClient::size_message(const Envelope& e, bool lists, const char* body, size_t length)
{
    // Reset first, so a failure here leaves no stale SIZE= on the next MAIL FROM.
    size_known_ = false;
    bool offered = esmtp_active && cap_size;
    // prepare_message is told whether SIZE is offered; without it, 1 is returned and no size is
    // sent.
    if (prepare_message(e, lists, body, length, offered) <= 0) return -1;
    if (!offered) return 1;
    size_known_ = true;
    // Example: wire_size 12000000 against a limit of 10240000 is refused before MAIL FROM; a limit
    // of 0 never refuses.
    if (size_limit > 0 && wire_size > size_limit) {
        std::snprintf(reply, sizeof reply,
                      "the message is %llu bytes, more than the %llu bytes the server takes (SIZE): not sent",
                      static_cast<unsigned long long>(wire_size), static_cast<unsigned long long>(size_limit));
        failure_words = std::string("the message is too large for the server at ") + host_name.c_str() + ":" +
                        service_name.c_str() + " (SIZE)";
        return -1;
    }
    return 1;
}

int SmtpClient::choose_address_form(const Envelope& e, bool lists, std::vector<Recipient>& recipients)
{
    // The envelope sender is the errors-to address when one is set, else the from address.
    std::string sender = reduce_address(!e.errors_to.empty() ? e.errors_to.c_str() : e.from.c_str());
    // Every address the message names: the envelope's and the header's.
    std::vector<std::string> addresses{sender};
    // The header's from, reply-to and errors-to addresses are checked with the recipients, though
    // only the sender and recipients are converted below.
    for (const Recipient& r : recipients) addresses.push_back(r.address);
    for (const string* single : {&e.from, &e.reply_to, &e.errors_to})
        if (!single->empty()) addresses.push_back(reduce_address(single->c_str()));
    if (lists) {
        for (const List<string>* list : {&e.to_list, &e.cc_list}) {
            ListIterator<string> it(const_cast<List<string>&>(*list));
            string entry;
            for (int more = it.first(entry); more; more = it.next(entry)) addresses.push_back(reduce_address(entry.c_str()));
        }
    } else {
        for (const string* text : {&e.to, &e.cc})
            for (const std::string& entry : rcpt_entries(text->c_str())) addresses.push_back(reduce_address(entry.c_str()));
    }
    // An address too long to be one is refused, never cut into another.
    for (const std::string& a : addresses)
        if (a.size() > max_address) {
            std::snprintf(reply, sizeof reply, "address too long: %.40s... (%zu bytes, at most %zu): not sent", a.c_str(),
                          a.size(), max_address);
            return -1;
        }
    bool eight_bit = false;
    for (const std::string& a : addresses) eight_bit = eight_bit || has_non_ascii(a);
    // SMTPUTF8 is used only when some address has 8-bit bytes and the server offers it over ESMTP.
    smtputf8_ = eight_bit && esmtp_active && cap_smtputf8;
    composer.utf8_headers = smtputf8_;
    sender_ = sender;
    // An all-ASCII message, or one sent as UTF-8, keeps its addresses as written.
    if (smtputf8_ || !eight_bit) return 1;
    std::string ascii;
    for (const std::string& a : addresses) {
        if (local_part_is_utf8(a)) {
            std::snprintf(reply, sizeof reply, "the address %s has a non-ASCII local part, and the server does not offer "
                          "SMTPUTF8: not sent", a.c_str());
            return -1;
        }
        // Each address is only validated here into a scratch string, so nothing is changed until
        // all of them have passed.
        if (!address_to_ascii(a, ascii)) {
            std::snprintf(reply, sizeof reply, "the domain of %s is not a valid international domain name: not sent",
                          a.c_str());
            return -1;
        }
    }
    // The sender and the envelope recipients are rewritten with A-label domains.
    address_to_ascii(sender, sender_);
    for (Recipient& r : recipients) address_to_ascii(r.address, r.address);
    return 1;
}

int SmtpClient::send_message_lists(const Envelope& e, const char* body, size_t length)
{
    std::vector<Recipient> pending;
    // Every list entry, bcc included, is marked for DSN, and the extra recipients are marked too.
    for (const List<string>* list : {&e.to_list, &e.cc_list, &e.bcc_list}) {
        ListIterator<string> it(const_cast<List<string>&>(*list));
        string entry;
        for (int more = it.first(entry); more; more = it.next(entry))
            pending.push_back({reduce_address(entry.c_str()), true});
    }
    take_extra_recipients(pending, true);
    if (choose_address_form(e, true, pending) <= 0) return -1;
    if (composer.check_headers(e, true) <= 0) return composer_failure(-1);
    // The empty check comes after the address and header checks, so those failures are reported
    // first.
    if (pending.empty()) {
        std::snprintf(reply, sizeof reply, "no recipients");
        return -1;
    }
    if (size_message(e, true, body, length) <= 0) return -1;
    return run_transactions(pending, e, true, body, length);
}

int SmtpClient::load_recipients(const char* file)
{
    if (!file || !*file) return 0;
    LineReader reader(file, 255);
    std::string line;
    while (reader.next(line)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Blank lines and lines starting with CR or '#' are skipped. Trailing CR and spaces are
        // cut, but leading blanks are kept.
        if (line.empty() || line[0] == '\r' || line[0] == '#') continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) extra_recipients.add(copy_text(line.c_str()));
    }
    // Always 0, whatever the file held or whether it could be read.
    return 0;
}

int SmtpClient::etrn(const char* domain)
{
    // Without an ETRN capability from the last EHLO, no command is sent.
    if (!cap_etrn) return -1;
    // A queue is named by its domain's A-labels (ETRN takes no UTF-8).
    std::string ascii;
    // A domain that cannot be converted to A-labels is sent as given.
    if (!domain_to_ascii(domain ? domain : "", ascii)) ascii = domain ? domain : "";
    int r = send_command("ETRN %s\r\n", ascii.c_str());
    if (r <= 0) return r;
    return read_reply();
}
