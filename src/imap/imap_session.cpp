/*
 * Runs one IMAP conversation over a Connection. Commands go out under rising numeric tags.
 * read_response feeds lines, or literal bytes in place, into the ImapParser until a response is
 * whole, and hands each untagged one to the handler for its keyword, taking CAPABILITY lists on
 * the way. await and finish call read_response repeatedly until a tagged answer or a continuation
 * request comes, and complete judges it with the command's Completion or with judge. run, starttls
 * and login are built on these, and login's SASL exchange goes through the nested carrier class.
 * The tag counters, done_, the capability list and the parser with its literal sink settings are
 * shared by all of them.
 */
#include "imap/imap_session.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/nocase.h"
#include "imap/imap_items.h"
#include "net/connection.h"

namespace {

// Folds only ASCII letters, so other bytes must match exactly; different lengths never match, so
// "OK" against "OKAY" is false.
bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The keyword of an untagged response: its first value, or the one after
// its number ("* 3 EXISTS"; digits past 32 bits too, for the handler to
// judge).
std::string_view keyword_of(const ImapResponse& response)
{
    // On a response with no values, arg(0) is absent and the result is empty. The digits test also
    // skips a leading atom too long for a number, such as an 11-digit count.
    ImapArg first = response.arg(0);
    bool digits = first.is(ImapKind::atom) && first.text().find_first_not_of("0123456789") == std::string_view::npos;
    if (first.is(ImapKind::number) || digits) first = first.next();
    return first.is(ImapKind::atom) ? first.text() : std::string_view();
}

}  // namespace

ImapSession::ImapSession(Connection& connection) : connection_(connection) {}

ImapSession::~ImapSession() = default;

void ImapSession::reset()
{
    // A fresh parser has no literal sink, so the one kept in the session is installed again.
    parser_ = ImapParser();
    parser_.set_literal_sink(literal_sink_, literal_threshold_);
    // The tag restarts at 0, so the next command goes out as "1".
    tag_ = command_tag_ = 0;
    done_ = nullptr;
    error_.clear();
    forget_capabilities();
}

void ImapSession::set_literal_sink(ImapLiteralSink* sink, uint64_t threshold)
{
    literal_sink_ = sink;
    literal_threshold_ = threshold;
    // The sink and threshold are also kept here so that reset and starttls can hand them to the
    // new parsers they make.
    parser_.set_literal_sink(sink, threshold);
}

int ImapSession::command(Completion done, const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    int r = command_list(std::move(done), pattern, args);
    va_end(args);
    return r;
}

int ImapSession::command_list(Completion done, const char* pattern, va_list args)
{
    if (!connection_.connected()) return -1;
    // The text uses tag_ + 1, but tag_ only grows after a successful send. With tag_ at 6 the
    // command goes out as "7 ...", and tag_ becomes 7 only if the send returns more than 0.
    std::string tagged = std::to_string(tag_ + 1) + " " + pattern;
    int r = connection_.send_command_list(tagged.c_str(), args);
    if (r <= 0) return r;
    command_tag_ = ++tag_;
    done_ = std::move(done);
    return r;
}

int ImapSession::send_data(const char* bytes, size_t count)
{
    if (!connection_.connected()) return -1;
    return connection_.send(bytes, count);
}

int ImapSession::fail(const char* why)
{
    // The reason is passed through "%s" so that a '%' in it is copied as it is, and it is cut to
    // the reply buffer.
    error_ = why;
    std::snprintf(connection_.reply, sizeof connection_.reply, "%s", why);
    connection_.close();
    read_failed(-1);
    return -1;
}

int ImapSession::read_response(ImapResponse& out)
{
    char* reply = connection_.reply;
    // Without a connection nothing is read: the reply is emptied and the read_failed hook is
    // called with -1.
    if (!connection_.connected()) {
        reply[0] = 0;
        read_failed(-1);
        return -1;
    }
    // The response's first line, as much of it as the reply buffer holds.
    std::string first;
    // Only the first line of the response is copied into first. read_line may return a long line
    // in several pieces, so pieces are appended until one ends with a newline.
    bool first_whole = false;
    char piece[8192];
    for (;;) {
        ParseResult parsed = parser_.next(out);
        if (parsed == ParseResult::response) break;
        if (parsed == ParseResult::error) return fail(parser_.error().c_str());
        // This is checked before every read, so a sink that stops in the middle of a literal ends
        // the read at the next step.
        if (literal_sink_ && literal_sink_->stopped()) {
            reply[0] = 0;
            connection_.close();
            return -1;
        }
        // Inside a literal, its bytes where the connection received them;
        // else a line at a time.
        uint64_t wanted = parser_.literal_bytes_wanted();
        const char* literal = nullptr;
        // Literal bytes are read in place, at most block_size (1 MiB) at a time: 3,000,000 wanted
        // bytes take at least three reads. Otherwise the connection is read a line at a time into
        // piece.
        int n = wanted ? connection_.read_in_place(literal, wanted < block_size ? static_cast<int>(wanted) : block_size)
                       : connection_.read_line(piece, sizeof piece - 1);
        if (n <= 0) {
            // Closed or timed out, between responses or inside one.
            reply[0] = 0;
            connection_.close();
            read_failed(n < 0 ? n : -1);
            return n < 0 ? n : -1;
        }
        size_t got = static_cast<size_t>(n);
        if (wanted) {
            parser_.feed(literal, got);
            continue;
        }
        if (!first_whole) {
            // Each append is capped by room, so first never grows past reply_size - 1 bytes and
            // this subtraction cannot wrap.
            size_t room = Connection::reply_size - 1 - first.size();
            first.append(piece, got < room ? got : room);
            // n > 0 was checked above, so piece[got - 1] exists.
            first_whole = piece[got - 1] == '\n';
        }
        parser_.feed(piece, got);
    }
    size_t length = first.find_first_of("\r\n");
    if (length == std::string::npos) length = first.size();
    // NUL bytes become blanks so that the reply stays one C string.
    for (size_t i = 0; i < length; ++i) reply[i] = first[i] ? first[i] : ' ';
    reply[length] = 0;
    connection_.echo_reply(reply, length);
    // Tagged answers and continuation requests are not dispatched; they are left to the caller.
    if (out.kind() == ImapResponse::Kind::untagged) dispatch(out);
    return 1;
}

void ImapSession::dispatch(const ImapResponse& response)
{
    std::string_view keyword = keyword_of(response);
    // Capabilities are recorded before any handler runs, and each CAPABILITY response replaces the
    // whole list. For "* CAPABILITY IMAP4rev1 IDLE" the list becomes IMAP4rev1, IDLE.
    if (same_word(keyword, "CAPABILITY")) {
        capabilities_.clear();
        for (ImapArg value = response.arg(1); value; value = value.next())
            capabilities_.emplace_back(value.text());
        capabilities_known_ = true;
    }
    // Only the first route with a matching keyword is used. A route with an empty handler still
    // matches, so its keyword reaches no one.
    for (const Route& route : handlers_)
        if (same_word(route.keyword, keyword)) {
            if (route.handler) route.handler(response);
            return;
        }
}

void ImapSession::on(std::string_view keyword, Handler handler)
{
    // Keywords match without regard to case, so "exists" replaces the handler of "EXISTS" in place
    // and no second route is added.
    for (Route& route : handlers_)
        if (same_word(route.keyword, keyword)) {
            route.handler = std::move(handler);
            return;
        }
    handlers_.push_back(Route{std::string(keyword), std::move(handler)});
}

long long ImapSession::max_untagged() const { return Connection::max_reply_lines; }

int ImapSession::await(ImapResponse& out)
{
    // Reads at most max_untagged() responses. If every one of them is untagged the loop ends with
    // 0; a read returning 0 is passed on as -1.
    for (long long responses = 0, most = max_untagged(); responses < most; ++responses) {
        int r = read_response(out);
        if (r <= 0) return r < 0 ? r : -1;
        if (out.kind() != ImapResponse::Kind::untagged) return 1;
    }
    return 0;
}

int ImapSession::finish(ImapResponse& out)
{
    int r = await(out);
    if (r != 0) return r;
    std::snprintf(connection_.reply, sizeof connection_.reply, "more than %d lines before the tagged reply",
                  Connection::max_reply_lines);
    return -1;
}

int ImapSession::judge(const ImapResponse& response)
{
    // The tag is compared as the decimal text of command_tag_, so an answer carrying another
    // command's tag is judged 0 even when it says OK.
    bool ours = response.tag() == std::to_string(command_tag_);
    return ours && same_word(response.status(), "OK") ? 1 : 0;
}

int ImapSession::complete(const ImapResponse& response)
{
    // A continuation request counts as success, so a caller can go on to send the literal or data
    // it asked for.
    if (response.kind() == ImapResponse::Kind::continuation) return 1;
    // done_ stays set until the next command that is sent replaces it.
    return done_ ? done_(response) : judge(response);
}

int ImapSession::run(Completion done, const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    int r = command_list(std::move(done), pattern, args);
    va_end(args);
    if (r <= 0) return r;
    ImapResponse answer;
    // finish turns "too many untagged responses" into -1, so complete only ever sees a tagged
    // answer or a continuation request.
    if ((r = finish(answer)) <= 0) return r;
    return complete(answer);
}

bool ImapSession::has(std::string_view capability) const
{
    for (const std::string& c : capabilities_)
        if (same_word(c, capability)) return true;
    return false;
}

bool ImapSession::has_form_of(std::string_view capability) const
{
    for (const std::string& c : capabilities_) {
        std::string_view v(c);
        // Only the part before the first '=' is compared. "SORT" matches "SORT=DISPLAY", and
        // "AUTH" matches "AUTH=PLAIN".
        size_t equals = v.find('=');
        if (same_word(v, capability) || (equals != std::string_view::npos && same_word(v.substr(0, equals), capability)))
            return true;
    }
    return false;
}

SaslOffer ImapSession::sasl_offer() const
{
    // Each flag needs the whole capability name, ignoring case, and the flags are in the order of
    // SaslOffer's fields.
    return SaslOffer{has("AUTH=CRAM-MD5"),    has("AUTH=PLAIN"),  has("AUTH=LOGIN"),
                     has("AUTH=OAUTHBEARER"), has("AUTH=XOAUTH2")};
}

void ImapSession::forget_capabilities()
{
    capabilities_.clear();
    capabilities_known_ = false;
}

bool ImapSession::take_capability_code(const ImapResponse& response)
{
    // code[1] is the first value after the word CAPABILITY inside the brackets. An empty code
    // leaves an empty list that still counts as known.
    ImapArg code = response_code(response, "CAPABILITY");
    if (!code) return false;
    capabilities_.clear();
    for (ImapArg value = code[1]; value; value = value.next()) capabilities_.emplace_back(value.text());
    capabilities_known_ = true;
    return true;
}

int ImapSession::starttls(const char* cert, int level)
{
    handshake_failed_ = false;
    // With no completion, judge decides: a NO or BAD answer gives 0, and the connection goes on in
    // clear text.
    int r = run({}, "STARTTLS\r\n");
    if (r <= 0) return r;
    if (!connection_.start_tls(cert, level)) {
        handshake_failed_ = true;
        connection_.close();
        return -1;
    }
    // What the server said in clear text counts no more.
    parser_ = ImapParser();
    // A new parser drops any bytes the server sent before TLS started, and the literal sink is
    // installed again.
    parser_.set_literal_sink(literal_sink_, literal_threshold_);
    forget_capabilities();
    return 1;
}

// AUTHENTICATE: a challenge is a continuation request, a response a base64
// line; untagged responses on the way go to their handlers.
class ImapSession::Sasl : public SaslCarrier {
public:
    Sasl(ImapSession& session, ImapResponse& answer) : session_(session), answer_(answer) {}
    bool start(const char* name, const std::string*) override
    {
        // Only the mechanism name is sent on the command line; the mechanism's data goes in the
        // exchange that follows.
        return session_.command({}, "AUTHENTICATE %s\r\n", name) > 0;
    }
    SaslStep next(std::string& challenge) override
    {
        int r = session_.await(answer_);
        if (r == 0) session_.connection_.close();  // no end to the untagged responses
        // A connection closed by a failed read also ends the exchange, even if await returned 1.
        if (r <= 0 || !session_.connection_.connected()) return SaslStep::failed;
        if (answer_.kind() == ImapResponse::Kind::continuation) {
            challenge = std::string(answer_.text());
            return SaslStep::challenge;
        }
        // The completion's result is kept so that login can return a negative judgement instead of
        // 0.
        judged = session_.complete(answer_);
        return judged > 0 ? SaslStep::accepted : SaslStep::refused;
    }
    bool respond(const std::string& base64) override
    {
        // send_data does not echo, so the base64 response is never written to the trace.
        std::string line = base64 + "\r\n";
        return session_.send_data(line.data(), line.size()) > 0;
    }

    int judged = 0;

private:
    ImapSession& session_;
    ImapResponse& answer_;
};

int ImapSession::login(const std::string& user, const std::string& secret, bool challenge_wanted,
                       const std::string& login_words, ImapResponse& answer, bool bearer_token)
{
    // The mechanism is chosen from the capabilities known before login; they are forgotten right
    // after.
    std::vector<SaslMechanism> mechanisms = sasl_choice(sasl_offer(), challenge_wanted, bearer_token);
    forget_capabilities();
    connection_.sasl_error.clear();
    if (bearer_token && mechanisms.empty()) {
        std::snprintf(connection_.reply, sizeof connection_.reply, "the server offers neither OAUTHBEARER nor XOAUTH2");
        return 0;
    }
    if (!mechanisms.empty()) {
        Sasl carrier(*this, answer);
        SaslStep step = sasl_login(carrier, mechanisms.front(), user, secret, &connection_.sasl_error);
        if (step == SaslStep::accepted) return 1;
        // A refusal gives 0 unless the completion returned a negative result, which is passed on.
        if (step == SaslStep::refused) return carrier.judged < 0 ? carrier.judged : 0;
        return -1;
    }
    // LOGIN is sent only when no SASL mechanism was chosen. A send that returns 0 is reported as
    // -1.
    int r = command({}, "LOGIN %s\r\n", login_words.c_str());
    if (r <= 0) return r < 0 ? r : -1;
    if ((r = finish(answer)) <= 0) return r;
    return complete(answer);
}

bool ImapSession::referral(const ImapResponse& response, const std::string& default_port, ImapReferral& out) const
{
    ImapArg code = response_code(response, "REFERRAL");
    // code[1] is the URL after the word REFERRAL. An absent code stops the check before any URL is
    // read.
    return code && read_imap_referral_url(code[1].text(), default_port, out);
}
