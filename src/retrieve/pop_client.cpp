// The POP3 reader: one mailbox on a server, read with the commands of
// RFC 1939 (and STLS of RFC 2595). Deletions take effect when the server
// accepts QUIT.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/digests.h"
#include "base/nocase.h"
#include "protocol/command_pipeline.h"
#include "protocol/sasl.h"
#include "retrieve/read_mail.h"

namespace {

// The greeting's time stamp, brackets included: the text from the first
// '<' to the '>' after it (at most 255 characters between them). A '<'
// without its '>' is no time stamp.
string timestamp_of(const char* greeting)
{
    const char* open = std::strchr(greeting, '<');
    if (!open) return string();
    const char* close = std::strchr(open + 1, '>');
    if (!close || close - open - 1 > 255 || close == open + 1) return string();
    return string(open, static_cast<size_t>(close - open + 1));
}

// A decimal number at text (blanks before it are skipped); text moves past
// it. A number too large for a long long is no number: a conversion that
// cut it would turn "4294967297" into some other message's number.
bool read_number(const char*& text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    text = end;
    return true;
}

}  // namespace

PopClient::PopClient() { size_is_exact = 0; }

PopClient::~PopClient()
{
    if (connected()) disconnect();
}

int PopClient::quit()
{
    set_timeout(30);
    if (!connected() || drop_read_ahead() < 0) return -1;
    int r = send_command("QUIT\r\n");
    if (r <= 0) return r;
    return read_reply();
}

int PopClient::disconnect()
{
    if (connected()) quit();
    message_sizes_.clear();
    message_sizes_.shrink_to_fit();
    return ReadMail::disconnect();
}

// The lines of a CAPA answer up to its "." line; STLS among them is noted.
// A list of more than max_reply_lines lines is refused.
int PopClient::read_capabilities()
{
    for (int lines = 0; lines < max_reply_lines; ++lines) {
        const char* line = nullptr;
        int n = read_listed(line);
        if (n < 1) return n;
        if (!line) {
            capabilities_read_ = 1;
            return n;
        }
        if (line[0] == '+') continue;
        if (std::strncmp(line, "STLS", 4) == 0) stls_offered = 1;
        if (std::strncmp(line, "PIPELINING", 10) == 0) pipelining = 1;
        if (std::strncmp(line, "SASL ", 5) == 0) {
            for (const char* word = line + 5; *word;) {
                size_t n = std::strcspn(word, " \t\r\n");
                if (n == 11 && nocase_compare_n(word, "OAUTHBEARER", n) == 0) sasl_oauthbearer = 1;
                if (n == 7 && nocase_compare_n(word, "XOAUTH2", n) == 0) sasl_xoauth2 = 1;
                word += n;
                word += std::strspn(word, " \t\r\n");
            }
        }
    }
    close();
    return -1;
}

int PopClient::open_connection(const string& host, const string& port, const char* cert, int verify)
{
    if (connected()) disconnect();
    trace_level = debug_level;
    apop_timestamp.clear();
    stls_offered = pipelining = capabilities_read_ = ahead_first_ = ahead_last_ = 0;
    retrievals_.reset();
    sasl_oauthbearer = sasl_xoauth2 = 0;
    held_.clear();
    held_at_ = 0;
    int r = ReadMail::open_connection(host, port, cert, verify);
    if (r <= 0) return r;
    r = read_reply();
    if (r < 0) {
        if (!connected()) note_wrong_greeting("POP3", "");
        return r;
    }
    if (!firewall_line.empty()) {
        // The firewall may say things of its own before the server greets.
        for (int lines = 0; r == 0 && lines < max_reply_lines; ++lines)
            if ((r = read_reply()) < 0) return r;
        if (r == 0) {
            close();
            return -1;
        }
    }
    // A greeting neither "+OK" nor "-ERR" is some other protocol's.
    if (r == 0) note_wrong_greeting("POP3", reply);
    apop_timestamp = timestamp_of(reply);
    // Credentials go over TLS whenever the server offers it, "-tls" or not;
    // without "-tls" a server that does not leaves the choice to the login.
    if (!wants_starttls(use_starttls, login_follows)) return r;
    auto in_clear = [this, r]() { return use_starttls ? refuse_clear_text() : r; };

    if ((r = send_command("CAPA\r\n")) <= 0) return r;
    if (read_status(PopReply::Body::lines) <= 0) return connected() ? in_clear() : -1;  // no CAPA, so no STLS
    if ((r = read_capabilities()) < 1) return r;
    if (!stls_offered) return in_clear();

    if ((r = send_command("STLS\r\n")) <= 0) return r;
    if ((r = read_reply()) <= 0) return connected() ? in_clear() : r;
    if (!start_tls(tls_cert(), tls_level)) {
        close();
        return -1;
    }
    // What was said in clear text counts no more.
    stls_offered = pipelining = capabilities_read_ = sasl_oauthbearer = sasl_xoauth2 = 0;
    if ((r = send_command("CAPA\r\n")) <= 0) return r;
    if (read_status(PopReply::Body::lines) <= 0) return connected() ? 1 : -1;
    return read_capabilities();
}

int PopClient::login(const char* user, const char* password)
{
    if (!connected()) return -1;
    if (!credentials_allowed(use_starttls)) return -1;
    int r = 0;
    bool in = false;
    if (oauth2) {
        if ((r = token_login(user, password)) <= 0) return r;
        in = true;
    } else if (!apop_timestamp.empty() && challenge_auth) {
        char digest[33];
        apop_digest((std::string(apop_timestamp.c_str()) + password).c_str(), digest);
        if ((r = send_command("APOP %s %s\r\n", user, digest)) <= 0) return r;
        in = read_reply() > 0;
        if (!connected()) return -1;
    }
    if (!in) {
        // Refused APOP, or none offered: USER and PASS on the same connection.
        if ((r = send_command("USER %s\r\n", user)) <= 0) return r;
        if ((r = read_reply()) <= 0) return r;
        if ((r = send_command("PASS %s\r\n", password)) <= 0) return r;
        if ((r = read_reply()) <= 0) return r;
    }
    logged_in = 1;
    message_count = 0;
    body_length = 0;
    message_sizes_.clear();
    unique_ids_.clear();
    if ((r = send_command("STAT\r\n")) <= 0) return r;
    if ((r = read_reply()) > 0) {
        // "+OK count size": a count that is not a number of messages counts none.
        const char* p = reply + std::strcspn(reply, " \t\r\n");
        long long count = 0;
        if (read_number(p, count) && count > 0 && count <= INT32_MAX) message_count = static_cast<int>(count);
    }
    if (r <= 0 || message_count == 0) return r;
    if ((r = send_command("LIST\r\n")) <= 0) return r;
    if ((r = read_status(PopReply::Body::lines)) <= 0) return r;
    if ((r = read_sizes()) <= 0) return r;
    // The unique ids, when wanted and the server knows UIDL: a refusal
    // leaves them unknown, nothing more.
    if (want_unique_ids) {
        if ((r = send_command("UIDL\r\n")) <= 0) return r;
        if (read_status(PopReply::Body::lines) > 0 && (r = read_unique_ids()) <= 0) return r;
        if (!connected()) return -1;
        r = 1;
    }
    // Whether messages may be asked for ahead: only worth a question when
    // there are several to read in turn.
    if (read_ahead_until > 1 && message_count > 1 && !capabilities_read_) {
        int asked = send_command("CAPA\r\n");
        if (asked <= 0) return asked;
        if (read_status(PopReply::Body::lines) > 0 && read_capabilities() <= 0) return -1;
        if (!connected()) return -1;
    }
    return r;
}

namespace {

// POP3's AUTH: a challenge is a "+" line, a response a base64 line.
class PopSasl : public SaslCarrier {
public:
    explicit PopSasl(PopClient& pop) : pop_(pop) {}
    bool start(const char* name, const std::string*) override { return pop_.send_command("AUTH %s\r\n", name) > 0; }
    SaslStep next(std::string& challenge) override
    {
        int r = pop_.read_reply();
        if (!pop_.connected()) return SaslStep::failed;
        const char* line = pop_.reply;
        if (line[0] == '+' && (line[1] == ' ' || line[1] == '\r' || line[1] == '\n' || line[1] == 0)) {
            challenge = sasl_challenge_text(line);
            return SaslStep::challenge;
        }
        return r > 0 ? SaslStep::accepted : SaslStep::refused;
    }
    bool respond(const std::string& base64) override
    {
        std::string line = base64 + "\r\n";
        return pop_.send(line.data(), line.size()) > 0;
    }

private:
    PopClient& pop_;
};

}  // namespace

int PopClient::token_login(const char* user, const char* token)
{
    sasl_error.clear();
    if (!capabilities_read_) {
        int r = send_command("CAPA\r\n");
        if (r <= 0) return r;
        if (read_status(PopReply::Body::lines) > 0 && (r = read_capabilities()) < 1) return r;
        if (!connected()) return -1;
    }
    SaslOffer offer;
    offer.oauthbearer = sasl_oauthbearer != 0;
    offer.xoauth2 = sasl_xoauth2 != 0;
    std::vector<SaslMechanism> mechanisms = sasl_choice(offer, false, true);
    if (mechanisms.empty()) {
        std::snprintf(reply, sizeof reply, "the server offers neither OAUTHBEARER nor XOAUTH2");
        return 0;
    }
    PopSasl carrier(*this);
    SaslStep step = sasl_login(carrier, mechanisms.front(), user, token, &sasl_error);
    if (step == SaslStep::failed) return -1;
    return step == SaslStep::accepted ? 1 : 0;
}

// The lines of a LIST answer up to its "." line. Every size counts in the
// total (which stops at the largest the summary can show); only a number
// in 1 to message_count is kept. A server may send a line for each message
// and some more, not an endless list.
int PopClient::read_sizes()
{
    long long most_lines = static_cast<long long>(message_count) + max_reply_lines;
    sizes_sorted_ = true;
    for (long long lines = 0; lines < most_lines; ++lines) {
        const char* line = nullptr;
        int n = read_listed(line);
        if (n < 1) return n;
        if (!line) {
            if (!sizes_sorted_)
                std::stable_sort(message_sizes_.begin(), message_sizes_.end(),
                                 [](const Size& a, const Size& b) { return a.number < b.number; });
            return n;
        }
        if (line[0] == '+') continue;
        const char* p = line;
        long long number = 0, size = 0;
        if (!read_number(p, number) || !read_number(p, size) || size < 0) continue;
        uint64_t room = static_cast<uint64_t>(INT64_MAX) - body_length;
        body_length += static_cast<uint64_t>(size) < room ? static_cast<uint64_t>(size) : room;
        if (number < 1 || number > message_count) continue;
        int kept = static_cast<int>(number);
        if (!message_sizes_.empty() && message_sizes_.back().number >= kept) sizes_sorted_ = false;
        message_sizes_.push_back({kept, static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size)});
    }
    close();
    return -1;
}

// The lines of a UIDL answer up to its "." line, bounded as LIST's are;
// an id is at most 70 characters (RFC 1939), a longer one is cut.
int PopClient::read_unique_ids()
{
    unique_ids_.assign(static_cast<size_t>(message_count), std::string());
    long long most_lines = static_cast<long long>(message_count) + max_reply_lines;
    for (long long lines = 0; lines < most_lines; ++lines) {
        const char* line = nullptr;
        int n = read_listed(line);
        if (n < 1) return n;
        if (!line) return n;
        const char* p = line;
        long long number = 0;
        if (!read_number(p, number) || number < 1 || number > message_count) continue;
        p += std::strspn(p, " \t");
        unique_ids_[static_cast<size_t>(number - 1)] = std::string(p, std::min<size_t>(std::strcspn(p, " \t\r\n"), 70));
    }
    close();
    return -1;
}

std::string PopClient::unique_id(int n)
{
    return n >= 1 && static_cast<size_t>(n) <= unique_ids_.size() ? unique_ids_[static_cast<size_t>(n - 1)] : std::string();
}

int PopClient::message_size(int n)
{
    if (n < 1 || n > message_count) return 0;
    size_t at = static_cast<size_t>(n - 1);
    if (at < message_sizes_.size() && message_sizes_[at].number == n &&
        (at + 1 == message_sizes_.size() || message_sizes_[at + 1].number != n))
        return message_sizes_[at].size;
    // The last line LIST gave for n, when it gave one.
    auto after = std::upper_bound(message_sizes_.begin(), message_sizes_.end(), n,
                                  [](int number, const Size& s) { return number < s.number; });
    if (after == message_sizes_.begin() || (after - 1)->number != n) return 0;
    return (after - 1)->size;
}

int PopClient::delete_message(int n)
{
    if (n < 1 || n > message_count || !connected() || drop_read_ahead() < 0) return -1;
    int r = send_command("DELE %d\r\n", n);
    if (r <= 0) return r;
    return read_reply();
}

CommandPipeline& PopClient::retrievals()
{
    if (!retrievals_) {
        CommandPipeline::Output output;
        output.queue = [this](const std::string& command) {
            echo(command.data(), command.size());
            return queue(command.data(), command.size());
        };
        output.flush = [this] { return flush(); };
        retrievals_.reset(new CommandPipeline(output, 1, CommandPipeline::Refill::when_room));
    }
    return *retrievals_;
}

// Message m's RETR (or TOP): its completion parses the message when it is
// the one being read, or drops it once cancel() said nobody wants it. A
// refused message leaves the others on their way; a connection that went
// ends them all.
void PopClient::submit_retrieval(int m, bool top)
{
    char command[48];
    std::snprintf(command, sizeof command, top ? "TOP %d 1\r\n" : "RETR %d\r\n", m);
    retrievals().submit(command, [this, m](const CommandTurn& turn) {
        if (!turn.wanted) return drop_message();
        retrieved_ = retrieve_answer(m);
        answered_ = true;
        return connected() ? 1 : -1;
    });
}

int PopClient::retrieve(int n)
{
    if (n < 1 || n > message_count || !connected()) return -1;
    bool asked = ahead_first_ == n && retrieve_mode != 1;
    if (!asked && drop_read_ahead() < 0) return -1;
    int last = n;
    if (pipelining && retrieve_mode != 1) {
        int until = read_ahead_until < message_count ? read_ahead_until : message_count;
        last = until - n > ahead_window ? n + ahead_window : until > n ? until : n;
    }
    // The ones not asked for yet go out together, before n's answer is read.
    for (long long m = asked ? ahead_last_ + 1LL : n; m <= last; ++m)  // wide: n may be INT_MAX
        submit_retrieval(static_cast<int>(m), m == n && retrieve_mode == 1);
    ahead_first_ = last > n ? n + 1 : 0;
    ahead_last_ = last > n ? last : 0;
    // The window PIPELINING allows: this message and those asked ahead.
    retrievals().set_window(pipelining && retrieve_mode != 1 ? ahead_window + 1 : 1);
    answered_ = false;
    int r = retrievals().complete_next();
    // A pipeline that failed has forgotten what was asked ahead: so do we.
    if (r <= 0) ahead_first_ = ahead_last_ = 0;
    return answered_ ? retrieved_ : r;
}

int PopClient::drop_read_ahead()
{
    ahead_first_ = ahead_last_ = 0;
    if (!retrievals_) return 1;
    retrievals_->cancel();
    return retrievals_->run() > 0 ? 1 : -1;
}
