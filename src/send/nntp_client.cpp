/*
 * Posts articles over NNTP on top of TpClient's connection and message writing. open_connection
 * may upgrade to TLS, asking CAPABILITIES first when "-tls" was not given. login stores the
 * credentials and runs AUTHINFO, and read_reply wraps the base reader so that a 480 refusal logs
 * in and resends the refused command once. Both send paths check the sender and recipients, issue
 * POST through that wrapper and hand the article to TpClient::send_message. The authenticating_
 * flag, shared by authenticate and read_reply, stops the login's own replies from starting another
 * login.
 */
#include "send/nntp_client.h"

#include <cstring>
#include <string>

#include "send/smtp_client.h"

int NntpClient::offers_starttls()
{
    int r = send_command("CAPABILITIES\r\n");
    // A send that wrote nothing (0) is reported as -1, so callers can treat anything at or below
    // zero as no answer.
    if (r <= 0) return r < 0 ? r : -1;
    r = TpClient::read_reply();
    if (!connected()) return r < 0 ? r : -1;
    if (std::strncmp(reply, "101", 3) != 0) return 0;  // no list: nothing is known to be offered
    bool offered = false;
    for (int lines = 0; lines < max_reply_lines; ++lines) {
        int n = read_reply_line();
        if (n <= 0) return n < 0 ? n : -1;
        // A lone "." followed by CR or LF ends the list; a line such as ".." or ".x" does not.
        if (reply[0] == '.' && (reply[1] == '\r' || reply[1] == '\n')) return offered ? 1 : 0;
        // Only the whole word counts: "STARTTLS" or "STARTTLS tls-arg" match, but "STARTTLSX" does
        // not.
        offered = offered || (std::strncmp(reply, "STARTTLS", 8) == 0 && (reply[8] == '\r' || reply[8] == '\n' ||
                                                                           reply[8] == ' '));
    }
    // More than max_reply_lines lines without the terminating "." drops the connection instead of
    // reading on.
    close();  // a list that never ends
    return -1;
}

// A failed greeting, a connection that is already SSL, or no need for STARTTLS returns the
// greeting result untouched.
int NntpClient::open_connection(const char* host_text, const char* port_text, const char* cert, int level)
{
    int greeting = TpClient::open_connection(host_text, port_text, cert, level);
    if (greeting <= 0 || ssl || !wants_starttls(starttls, login_follows)) return greeting;
    if (!starttls) {
        // Credentials go over TLS whenever the server offers it, "-tls" or
        // not: its capabilities say whether it does.
        int offered = offers_starttls();
        // A server that does not list STARTTLS leaves the connection in plain text and returns the
        // greeting; only a connection failure is passed on.
        if (offered <= 0) return offered < 0 ? offered : greeting;
    }
    int r = send_command("STARTTLS\r\n");
    if (r <= 0) return r;
    r = TpClient::read_reply();
    if (r < 0 && !connected()) return r;
    // Only a 382 answer starts the handshake, and a failed handshake closes the connection. Any
    // other answer falls through unencrypted.
    if (r > 0 && std::strncmp(reply, "382", 3) == 0 && !start_tls(cert, level)) {
        close();
        return -1;
    }
    // When "-tls" was given, go_on_without_tls decides whether the connection may continue; a
    // false answer closes it.
    if (starttls && !go_on_without_tls(login_follows)) {
        close();
        return -1;
    }
    return greeting;
}

// Sends AUTHINFO USER and, only after a 381 answer, AUTHINFO PASS. A positive answer to USER alone
// therefore also counts as logged in.
int NntpClient::authenticate()
{
    if (!credentials_allowed(starttls)) return -1;
    // Set for the whole exchange so that read_reply does not answer a 480 here with a nested
    // login.
    authenticating_ = true;
    int r = send_command("AUTHINFO USER %s\r\n", user.c_str());
    if (r > 0) r = TpClient::read_reply();
    if (r > 0 && std::strncmp(reply, "381", 3) == 0) {
        r = send_command("AUTHINFO PASS %s\r\n", password.c_str());
        if (r > 0) r = TpClient::read_reply();
    }
    authenticating_ = false;
    // Any positive reply result becomes 1; zero and negative results pass through.
    return r <= 0 ? r : 1;
}

// Null arguments become empty strings. An empty user later turns off the automatic re-login in
// read_reply.
int NntpClient::login(const char* u, const char* p)
{
    user = u ? u : "";
    password = p ? p : "";
    return authenticate();
}

int NntpClient::read_reply()
{
    int r = TpClient::read_reply();
    // Only a negative result with a 480 code, outside a login and with a user name stored, leads
    // to a retry; everything else is returned as read.
    if (r >= 0 || authenticating_ || std::strncmp(reply, "480", 3) != 0 || user.empty()) return r;
    // Authentication required: log in, then the refused command once more.
    std::string refused = last_command().c_str();
    while (!refused.empty() && (refused.back() == '\n' || refused.back() == '\r')) refused.pop_back();
    // Without a stored command text there is nothing to resend, so the 480 result stands.
    if (refused.empty()) return r;
    int a = authenticate();
    if (a <= 0) return a;
    if ((r = send_command("%s\r\n", refused.c_str())) <= 0) return r;
    // The resend's reply goes through the base reader, so a second 480 is returned rather than
    // retried again.
    return TpClient::read_reply();
}

// Uses this class's read_reply, so a POST refused with 480 logs in and is sent once more.
int NntpClient::post()
{
    int r = send_command("POST\r\n");
    if (r <= 0) return r;
    return read_reply();
}

int NntpClient::send_message(const Envelope& envelope, const char* body, size_t length)
{
    // A missing sender or recipient is refused before anything goes to the server.
    if (envelope.from.empty() || envelope.to.empty()) return -1;
    int r = post();
    if (r <= 0) return r;
    return TpClient::send_message(envelope, body, length);
}

namespace {

// Joins the entries with bare commas: ["a.b", "c.d"] gives "a.b,c.d", and an empty list gives "".
string joined(const List<string>& list)
{
    string text;
    ListIterator<string> it(const_cast<List<string>&>(list));
    string entry;
    for (int more = it.first(entry); more; more = it.next(entry)) {
        if (!text.empty()) text += ",";
        text += entry;
    }
    return text;
}

}  // namespace

// Flattens the to, cc and bcc lists into text fields of a copy, then follows the same steps as
// send_message.
int NntpClient::send_message_lists(const Envelope& envelope, const char* body, size_t length)
{
    Envelope texts = envelope;
    texts.to = joined(envelope.to_list);
    texts.cc = joined(envelope.cc_list);
    texts.bcc = joined(envelope.bcc_list);
    if (texts.from.empty() || texts.to.empty()) return -1;
    int r = post();
    if (r <= 0) return r;
    return TpClient::send_message(texts, body, length);
}
