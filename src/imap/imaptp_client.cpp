#include "imap/imaptp_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/byte_sink.h"
#include "imap/imap_items.h"
#include "imap/imap_quoting.h"
#include "imap/mailbox_names.h"
#include "protocol/referral.h"
#include "send/smtp_client.h"

namespace {

// One surrounding pair of double quotes removed, then quoted for IMAP.
std::string login_word(const string& value)
{
    std::string v = value.c_str();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return imap_quoted(v.c_str());
}

}  // namespace

void ImaptpClient::note_capabilities()
{
    cap_starttls = session_.has("STARTTLS");
    cap_uidplus = session_.has("UIDPLUS");
    SaslOffer offer = session_.sasl_offer();
    cap_auth_login = offer.login;
    cap_auth_plain = offer.plain;
    cap_auth_cram = offer.cram_md5;
    capabilities_seen = session_.capabilities_known();
}

bool ImaptpClient::set_folder(const char* name)
{
    if (!name || !*name) return false;
    folder = name;
    return true;
}

// The greeting, else what completes the command in progress: 1 for its
// OK or a continuation request, 0 for another answer (it stays in the
// reply buffer), or the failure.
int ImaptpClient::read_reply()
{
    if (tag < 0) {
        int r = session_.read_response(answer_);
        if (r <= 0) return r < 0 ? r : -1;
        tag = 0;
        return 1;
    }
    int r = session_.finish(answer_);
    note_capabilities();
    return r <= 0 ? r : session_.complete(answer_);
}

int ImaptpClient::command(const char* verb, ImapSession::Completion done)
{
    int r = session_.command(std::move(done), "%s\r\n", verb);
    tag = static_cast<int64_t>(session_.tag());
    if (r <= 0) return r;
    return read_reply();
}

int ImaptpClient::capability()
{
    int r = command("CAPABILITY");
    if (r < 0) close();
    return r;
}

int ImaptpClient::open_connection(const char* host_text, const char* port_text, const char* cert, int level)
{
    return open_with_referrals(host_text, port_text, cert, level, 0);
}

int ImaptpClient::open_with_referrals(const char* host_text, const char* port_text, const char* cert, int level,
                                      int hops)
{
    if (connected()) disconnect();
    tag = -1;
    session_.reset();
    note_capabilities();
    int r = TpClient::open_connection(host_text, port_text, cert, level);
    if (r <= 0) return r;
    // Another protocol's greeting gets no command.
    if (!answer_.is_greeting()) {
        note_wrong_greeting("IMAP", reply);
        close();
        return -1;
    }
    session_.take_capability_code(answer_);
    note_capabilities();
    ImapReferral to;
    if (hops < max_referrals && session_.referral(answer_, "143", to)) {
        close();
        return open_with_referrals(to.host.c_str(), to.port.c_str(), cert, level, hops + 1);
    }
    if (!capabilities_seen && (r = capability()) < 0) return r;
    if (wants_starttls(starttls, login_follows) && cap_starttls) {
        r = session_.starttls(cert, level);
        tag = static_cast<int64_t>(session_.tag());
        note_capabilities();
        if (session_.handshake_failed()) return -1;
        if (r > 0 && (r = capability()) < 0) return r;
    }
    if (starttls && !go_on_without_tls(login_follows)) {
        close();
        return -1;
    }
    return 1;
}

// 1 logged in, 0 refused (the tagged answer in the reply buffer), else the
// connection's failure.
int ImaptpClient::authenticate()
{
    std::string words = login_word(user) + " " + login_word(password);
    int r = session_.login(user.c_str(), password.c_str(), apop != 0, words, answer_, oauth2 != 0);
    tag = static_cast<int64_t>(session_.tag());
    note_capabilities();
    return r;
}

int ImaptpClient::login(const char* u, const char* p)
{
    return login_with_referrals(u, p, 0);
}

int ImaptpClient::login_with_referrals(const char* u, const char* p, int hops)
{
    user = u ? u : "";
    password = p ? p : "";
    if (!credentials_allowed(starttls)) return -1;
    int r = authenticate();
    if (r < 0) return r;
    ImapReferral to;
    if (hops < max_referrals && session_.referral(answer_, "143", to)) {
        // Leave this server without disconnect(): the message's
        // attachments stay with the transport for the next one.
        std::string saved = p ? p : "";
        std::string next_user = to.user.empty() ? std::string(user.c_str()) : to.user;  // the URL's, else the same
        quit();
        close();
        // The referral's server gets the same TLS as this one: STARTTLS
        // or TLS from the start, the same certificate checks.
        std::string cert = tls_cert_file;
        int c = open_with_referrals(to.host.c_str(), to.port.c_str(), cert.empty() ? nullptr : cert.c_str(), tls_level,
                                    hops + 1);
        if (c <= 0) return c;
        return login_with_referrals(next_user.c_str(), saved.c_str(), hops + 1);
    }
    // The refused login's reply stays for "Login failed: ".
    if (r > 0 && !capabilities_seen) {
        if (session_.take_capability_code(answer_)) {
            note_capabilities();
        } else {
            int c = capability();
            if (c < 0) return c;
        }
    }
    return r;
}

int ImaptpClient::upload(const Envelope& envelope, bool lists, const char* body, size_t length)
{
    data_sent = 0;
    composer.begin_message();
    if (composer.sign(envelope, lists, body, length) <= 0) return composer_failure(-1);
    // The whole message first, so the literal's size is known; the buffer
    // grows as the composer writes. Nothing is dot-stuffed: a literal goes
    // as it is.
    MemorySink message;
    int r = composer.write_message(envelope, lists, body, length, message, false);
    if (r <= 0) return composer_failure(r);
    const std::string& bytes = message.bytes();
    std::string mailbox = imap_quoted(mailbox_for_command(folder.c_str()).c_str());
    // With UIDPLUS, the OK says where the message went.
    auto appended = [this](const ImapResponse& answer) {
        if (cap_uidplus) {
            ImapArg code = response_code(answer, "APPENDUID");
            uint32_t validity = 0, uid = 0;
            if (bounded_number(code[1], 0, UINT32_MAX, validity) && bounded_number(code[2], 0, UINT32_MAX, uid)) {
                append_uid_validity = validity;
                append_uid = uid;
            }
        }
        return session_.judge(answer);
    };
    r = session_.command(appended, "APPEND %s (\\Seen) {%lu}\r\n", mailbox.c_str(),
                         static_cast<unsigned long>(bytes.size()));
    tag = static_cast<int64_t>(session_.tag());
    if (r <= 0) return r;
    // The server asks for the literal with "+"; a tagged answer instead
    // (NO, BAD) refuses it, and the bytes must not follow as commands.
    if ((r = session_.finish(answer_)) <= 0) return r;
    if (answer_.kind() != ImapResponse::Kind::continuation) return 0;
    if (queue(bytes.data(), bytes.size()) <= 0 && !bytes.empty()) return -1;
    if ((r = send("\r\n", 2)) <= 0) return r;
    data_sent = 1;
    return read_reply();
}

int ImaptpClient::send_message(const Envelope& envelope, const char* body, size_t length)
{
    if (envelope.from.empty() || envelope.to.empty()) return -1;
    return upload(envelope, false, body, length);
}

int ImaptpClient::send_message_lists(const Envelope& envelope, const char* body, size_t length)
{
    return upload(envelope, true, body, length);
}

int ImaptpClient::quit()
{
    if (!connected()) return -1;
    set_timeout(30);
    return command("LOGOUT");
}

int ImaptpClient::disconnect()
{
    int r = TpClient::disconnect();
    folder = "INBOX";
    user = password = string();
    tag = -1;
    session_.reset();
    note_capabilities();
    return r;
}
