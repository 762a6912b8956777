// The IMAP reader's connection and retrieval (RFC 3501): commands with
// their tags, the response reader, logging in, selecting, searching and
// sorting, fetching messages and parts, IDLE, CLOSE and LOGOUT.
#include "imap/imap_client.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/nocase.h"
#include "base/report_text.h"
#include "base/text_stream.h"
#include "imap/imap_body_feed.h"
#include "imap/imap_session.h"
#include "imap/mailbox_names.h"
#include "imap/search_key.h"
#include "protocol/referral.h"
#include "retrieve/message_stream.h"

namespace {

// The most hops a referral may send the client on.
constexpr int max_referrals = 3;

}  // namespace

// The reader's session: its bound on untagged responses, its words when
// an answer fails, its judgement of a tagged answer.
class ImapClient::Session : public ImapSession {
public:
    explicit Session(ImapClient& client) : ImapSession(client), client_(client) {}

    int finish(ImapResponse& out) override
    {
        int r = await(out);
        if (r > 0) return r;
        if (r == 0) client_.close();
        report_stream << "IMAP OK() didn't complete\r\n";
        return r == 0 ? -1 : r;
    }
    int judge(const ImapResponse& response) override
    {
        std::string status(response.status());
        client_.note_tag();
        return client_.final_status(std::strtoul(response.tag().c_str(), nullptr, 10), status.c_str(), true);
    }

protected:
    // A reply may have a line for every message and more; not without end.
    long long max_untagged() const override { return static_cast<long long>(client_.message_count) + 1000000; }
    // Inside a message's literal, the fetch says why.
    void read_failed(int r) override
    {
        if (!client_.body_cut_short()) report_stream << "No response data: " << r << "\r\n";
    }

private:
    ImapClient& client_;
};

ImapClient::ImapClient() : session_(new Session(*this))
{
    add_handlers();
    start_body_feed();
}

ImapClient::~ImapClient()
{
    if (connected()) disconnect();
}

void ImapClient::note_tag() { tag = static_cast<uint32_t>(session_->tag()); }

void ImapClient::note_capabilities()
{
    struct Flag {
        const char* word;
        int ImapClient::*flag;
    };
    static const Flag flags[] = {
        {"STARTTLS", &ImapClient::has_starttls},     {"IDLE", &ImapClient::has_idle},
        {"SORT=", &ImapClient::has_sort},             {"ACL", &ImapClient::has_acl},
        {"USERLOGOUT", &ImapClient::has_userlogout}, {"AUTH=LOGIN", &ImapClient::has_auth_login},
        {"AUTH=PLAIN", &ImapClient::has_auth_plain}, {"AUTH=CRAM-MD5", &ImapClient::has_auth_cram_md5},
        {"LIST-STATUS", &ImapClient::has_list_status}, {"STATUS=SIZE", &ImapClient::has_status_size},
    };
    // "SORT=": SORT or one of its forms (SORT=DISPLAY).
    for (const Flag& f : flags) {
        std::string word = f.word;
        bool forms = word.back() == '=';
        if (forms) word.pop_back();
        this->*f.flag = forms ? session_->has_form_of(word) : session_->has(word);
    }
    capabilities_known = session_->capabilities_known();
}

int ImapClient::send_line(const std::string& text)
{
    if (!connected()) return -1;
    echo(text.data(), text.size());
    return send(text.data(), text.size());
}

int ImapClient::command(const char* pattern, ...)
{
    if (!connected() || (range_.open() && drop_range() < 0)) return -1;
    removed_ = false;
    va_list args;
    va_start(args, pattern);
    int r = session_->command_list({}, pattern, args);
    va_end(args);
    note_tag();
    return r;
}

ImapClient::Entry* ImapClient::entry(uint32_t n, bool create)
{
    if (n < 1 || n > static_cast<uint32_t>(message_count)) return nullptr;
    if (n <= entries_.size()) return &entries_[n - 1];
    auto it = scattered_.find(n);
    if (n == entries_.size() + 1 && create) {
        // The dense part reaches a number that came early: it moves over.
        entries_.push_back(it != scattered_.end() ? it->second : Entry());
        if (it != scattered_.end()) scattered_.erase(it);
        return &entries_.back();
    }
    if (it != scattered_.end()) return &it->second;
    return create ? &scattered_[n] : nullptr;
}

int ImapClient::final_status(unsigned long number, const char* status, bool with_line)
{
    if (number == tag) return nocase_compare(status, "OK") == 0 ? 1 : -1;
    report_stream << "Sequence error, got: " << static_cast<long long>(number) << ", expected: "
                  << static_cast<long long>(tag);
    if (with_line) report_stream << " [" << report_safe_reply(reply) << "]";
    report_stream << "\r\n";
    return -1;
}

int ImapClient::read_reply()
{
    int r = session_->finish(answer_);
    if (r <= 0) return r;
    // A continuation request is no command's completion.
    if (answer_.kind() == ImapResponse::Kind::continuation) return final_status(0, "", true);
    return session_->complete(answer_);
}

void ImapClient::reset_mailbox_state()
{
    first_unseen_ = recent_count_ = 0;
    message_count = 0;
    body_length = 0;
    entries_.clear();
    scattered_.clear();
    uid_sizes_.clear();
    search_results_.clear();
    numbers_.reset(0);
}

int ImapClient::removed(uint32_t id, bool by_uid)
{
    removed_ = true;
    std::snprintf(reply, sizeof reply, by_uid ? "the message with UID %" PRIu32 " was removed by another session"
                                              : "message %" PRIu32 " was removed by another session", id);
    return -1;
}

// The server greets with a referral: the connection goes to the host it
// names (the port of the URL, else the one asked for), a few hops at most.
int ImapClient::referral_from_greeting(const ImapReferral& to, const char* cert, int verify)
{
    if (++referrals_ > max_referrals) {
        report_stream << "Too many referrals\r\n";
        close();
        return -1;
    }
    close();
    following_referral_ = true;
    int r = open_connection(string(to.host.c_str()), string(to.port.c_str()), cert, verify);
    following_referral_ = false;
    return r == 0 ? -1 : r;
}

int ImapClient::open_connection(const string& host, const string& port, const char* cert, int verify)
{
    if (connected()) disconnect();
    session_->reset();
    note_tag();
    note_capabilities();
    // A connection asked for anew starts a chain of referrals of its own.
    if (!following_referral_) referrals_ = 0;
    trace_level = debug_level;
    int r = ReadMail::open_connection(host, port, cert, verify);
    if (r <= 0) return r;
    reset_mailbox_state();
    idling = 0;
    range_.close();
    if ((r = session_->read_response(answer_)) <= 0) {
        note_wrong_greeting("IMAP", connected() ? reply : "");
        return r;
    }
    // The greeting is untagged: "* OK", "* PREAUTH" or "* BYE". Anything
    // else is another protocol's, and no command goes to it.
    if (!answer_.is_greeting()) {
        note_wrong_greeting("IMAP", reply);
        close();
        return -1;
    }
    ImapReferral to;
    if (session_->referral(answer_, port.c_str(), to)) {
        int hop = referral_from_greeting(to, cert, verify);
        if (hop != 0) return hop;
    }
    if (nocase_compare(std::string(answer_.status()).c_str(), "BYE") == 0) {
        close();
        return -1;
    }
    logged_in = 0;
    if ((r = capabilities_if_unknown()) <= 0) return r;
    // Credentials go over TLS whenever the server offers it, "-tls" or not.
    if (wants_starttls(use_starttls, login_follows) && has_starttls) {
        r = session_->starttls(tls_cert(), tls_level);
        note_tag();
        note_capabilities();
        if (session_->handshake_failed()) return -1;
        if (r <= 0 && !connected()) return r;
        if (r > 0) {
            r = session_->capability();
            note_tag();
        } else {
            r = 1;  // refused: the login decides whether clear text may do
        }
    }
    if (use_starttls && !ssl) return refuse_clear_text();
    return r;
}

// Asks for the capabilities when no answer has brought them: 1 when known.
int ImapClient::capabilities_if_unknown()
{
    if (capabilities_known) return 1;
    int r = session_->capability();
    note_tag();
    if (r < 0) close();
    return r;
}

int ImapClient::authenticate(const char* user_name, const char* secret)
{
    if (!credentials_allowed(use_starttls)) return -1;
    // Without a mechanism, the LOGIN command: one pair of enclosing quotes
    // is taken off each value, and the values are sent as quoted strings.
    auto bare = [](const char* v) {
        std::string s = v;
        if (!s.empty() && s.front() == '"') s.erase(0, 1);
        if (!s.empty() && s.back() == '"') s.pop_back();
        return imap_quoted(s.c_str());
    };
    std::string words = bare(user_name) + " " + bare(secret);
    int r = session_->login(user_name, secret, challenge_auth != 0, words, answer_, oauth2 != 0);
    note_tag();
    note_capabilities();
    return r > 0 ? 1 : r < 0 ? r : -1;
}

int ImapClient::login(const char* user_name, const char* secret)
{
    logged_in = 0;
    if (!connected()) return -1;
    reset_mailbox_state();
    answer_ = ImapResponse();
    int r = authenticate(user_name, secret);
    ImapReferral to;
    if (session_->referral(answer_, "143", to)) {
        if (++referrals_ <= max_referrals) {
            // The referral's server gets the same TLS as this one (STARTTLS
            // or TLS from the start, the same certificate checks).
            std::string cert = tls_cert_file;
            int level = tls_level;
            disconnect();
            following_referral_ = true;
            int opened = open_connection(string(to.host.c_str()), string(to.port.c_str()),
                                         cert.empty() ? nullptr : cert.c_str(), level);
            following_referral_ = false;
            if (opened <= 0) return opened < 0 ? opened : -1;
            return login(to.user.empty() ? user_name : to.user.c_str(), secret);
        }
    }
    if (r < 0) return r;
    if ((r = capabilities_if_unknown()) <= 0) return r;
    logged_in = 1;
    logout_unneeded = 0;
    referrals_ = 0;
    user = user_name;
    password = secret;
    return 1;
}

int ImapClient::select_mailbox(const char* name, int examine)
{
    if (!connected()) return -1;
    reset_mailbox_state();
    uid_next_ = 0;
    search_done = 0;
    selecting = 1;
    int r = command("%s %s\r\n", examine ? "EXAMINE" : "SELECT",
                    imap_quoted(mailbox_for_command(name ? name : "").c_str()).c_str());
    if (r > 0) r = read_reply();
    selecting = 0;
    if (r < 0) return r;
    selected_mailbox = name ? name : "";
    numbers_.reset(static_cast<uint32_t>(message_count));
    return 1;
}

int ImapClient::open_mailbox(const char* name, int examine)
{
    int r = select_mailbox(name, examine);
    return r > 0 ? fetch_sizes(1, 0) : r;
}

int ImapClient::fetch_sizes(int first, int last)
{
    if (message_count == 0) return 0;
    if (!connected()) return -1;
    body_length = 0;
    int r = command("FETCH %d:%d (UID RFC822.SIZE)\r\n", first, last ? last : message_count);
    if (r <= 0) return r;
    summing_sizes_ = true;
    r = read_reply();
    summing_sizes_ = false;
    return r;
}

int ImapClient::message_size(int n)
{
    Entry* e = entry(static_cast<uint32_t>(n), false);
    return e ? static_cast<int>(e->size > INT32_MAX ? INT32_MAX : e->size) : 0;
}

int ImapClient::uid_size(uint32_t uid) const
{
    auto it = uid_sizes_.find(uid);
    return it == uid_sizes_.end() ? 0 : static_cast<int>(it->second > INT32_MAX ? INT32_MAX : it->second);
}

int ImapClient::message_uid(int n)
{
    Entry* e = entry(static_cast<uint32_t>(n), false);
    return e ? static_cast<int>(e->uid) : 0;
}

int ImapClient::result_uid(int i)
{
    if (i < 1 || i > message_count) return 0;
    if (!search_done) return message_uid(i);
    return static_cast<size_t>(i) <= search_results_.size() ? static_cast<int>(search_results_[i - 1]) : 0;
}

int ImapClient::sort_messages(const char* criteria, const char* key)
{
    if (!has_sort || search_done) return 0;
    if (!connected()) return -1;
    bool utf8 = false;
    std::string searched = imap_search_key(key && *key ? key : "ALL", utf8);
    int r = command("UID SORT (%s) %s %s\r\n", criteria && *criteria ? criteria : "ARRIVAL",
                    utf8 ? "UTF-8" : "US-ASCII", searched.c_str());
    return r > 0 ? search_answer() : r;
}

int ImapClient::search_messages(const char* key)
{
    if (search_done) return 0;
    if (!connected()) return -1;
    bool utf8 = false;
    std::string searched = imap_search_key(key && *key ? key : "ALL", utf8);
    int r = command("UID SEARCH %s%s\r\n", utf8 ? "CHARSET UTF-8 " : "", searched.c_str());
    return r > 0 ? search_answer() : r;
}

// The results of a SEARCH or SORT (at most as many as there are messages)
// become the messages of the run.
int ImapClient::search_answer()
{
    search_results_.clear();
    int r = read_reply();
    message_count = r < 0 ? 0 : static_cast<int>(search_results_.size());
    if (r < 0) return r;
    search_done = 1;
    return 1;
}

int ImapClient::start_idle()
{
    if (!has_idle) return 0;
    if (!connected()) return -1;
    int r = command("IDLE\r\n");
    if (r <= 0) return r;
    // Untagged responses before the server's "+" are taken as any others.
    if ((r = session_->await(answer_)) == 0) close();
    if (r <= 0) return r < 0 ? r : -1;
    if (answer_.kind() != ImapResponse::Kind::continuation) return 0;
    idling = 1;
    return 1;
}

int ImapClient::idle_wait(int seconds)
{
    if (!idling) return 0;
    for (int left = seconds; left > 0; --left) {
        if (!connected()) return -1;
        if (wait_readable(1, 0) <= 0) continue;
        int r = session_->read_response(answer_);
        if (r <= 0) return r;
        if (answer_.kind() == ImapResponse::Kind::tagged) {
            // The IDLE's completion: the server ended it, and no DONE is due.
            idling = 0;
            session_->judge(answer_);
            return -1;
        }
        return left;
    }
    return 0;
}

int ImapClient::end_idle()
{
    bool was_idling = idling != 0;
    idling = 0;
    if (!connected()) return -1;
    if (!was_idling) return 0;
    // DONE ends the IDLE command, whose completion follows.
    if (send_line("DONE\r\n") <= 0) return -1;
    return read_reply();
}

int ImapClient::close_mailbox()
{
    if (!connected()) return -1;
    int r = command("CLOSE\r\n");
    selected_mailbox.clear();
    logged_in = 0;
    return r > 0 ? read_reply() : r;
}

int ImapClient::logout(bool use_userlogout)
{
    logged_in = 0;
    if (!connected()) return -1;
    if (idling) end_idle();
    bool closing = purge != 0;
    int r = closing ? command("CLOSE\r\n") : 1;
    if (logout_unneeded) return closing && r > 0 ? read_reply() : r;
    if (closing && r > 0) read_reply();
    r = command(use_userlogout && has_userlogout ? "USERLOGOUT\r\n" : "LOGOUT\r\n");
    return r > 0 ? read_reply() : r;
}

int ImapClient::disconnect()
{
    if (connected()) logout(false);
    entries_.clear();
    scattered_.clear();
    search_results_.clear();
    return ReadMail::disconnect();
}
