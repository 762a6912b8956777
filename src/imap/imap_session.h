// One IMAP conversation over a connection, for the reader and the upload
// client alike: the tags, the command in progress with the function that
// judges its completion, every response read through the ImapParser,
// untagged responses handed to a handler by their keyword, the server's
// capabilities, STARTTLS with the connection's TLS settings, logging in
// (a SASL mechanism or the LOGIN command) and the referrals that answers
// carry.
//
//   session.on("EXISTS", [&](const ImapResponse& r) { ... });
//   session.command({}, "SELECT %s\r\n", name);   // "7 SELECT ..."
//   session.finish(response);                      // untagged ones dispatched
//   session.complete(response);                    // 1 OK, else 0
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_parser.h"
#include "imap/imap_response.h"
#include "protocol/referral.h"
#include "protocol/sasl.h"

class Connection;

class ImapSession {
public:
    // Judges the tagged answer of a command: what the command's caller gets.
    using Completion = std::function<int(const ImapResponse&)>;
    using Handler = std::function<void(const ImapResponse&)>;

    explicit ImapSession(Connection& connection);
    virtual ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // A new connection (or a referral's, or TLS just started): no tag used
    // yet, no capabilities known, a fresh parser.
    void reset();

    // Literals of at least threshold bytes that the sink wants go to it
    // (imap/imap_parser.h), on this connection and the ones after a reset.
    // When the sink has stopped, read_response closes the connection and
    // returns -1 without a word: the sink's owner says why.
    void set_literal_sink(ImapLiteralSink* sink, uint64_t threshold);

    // The tag of the command last sent (0 before the first).
    uint64_t tag() const { return tag_; }

    // Sends "tag command" under the next tag, formatted as the
    // connection's send_command formats (and refuses) a command. done
    // judges its tagged answer; without one, judge() does.
    // The send's result; a command that was not sent takes no tag.
    int command(Completion done, const char* pattern, ...) __attribute__((format(printf, 3, 4)));
    int command_list(Completion done, const char* pattern, va_list args) __attribute__((format(printf, 3, 0)));

    // Bytes after a continuation request (a literal, a SASL response): sent
    // as they are, never echoed.
    int send_data(const char* bytes, size_t count);

    // Reads from the connection into the parser until one response is
    // whole; each read waits at most the connection's time-out. 1 with it in
    // out, its first line (cut to the reply buffer, without its line end)
    // in the connection's reply buffer and echoed at a trace level, an
    // untagged one also handed to its handler. Else the failed read's
    // result, or -1 for a response the parser refused (why: error(), also
    // in the reply buffer); the connection is then closed.
    int read_response(ImapResponse& out);
    const std::string& error() const { return error_; }

    // Reads up to the tagged answer or a continuation request (1, in out),
    // each untagged response on the way handed to its handler; 0 when more
    // than max_untagged() came first (nothing said, the connection left
    // open), else the read's failure.
    int await(ImapResponse& out);
    // await, with the caller's words for what went wrong: by default past
    // the bound -1, with the reason in the reply buffer.
    virtual int finish(ImapResponse& out);
    // The result of the command in progress for the response finish()
    // gave: its completion's judgement of a tagged answer; 1 for a
    // continuation request.
    int complete(const ImapResponse& response);
    // command, finish and complete: the result of a command whose answer
    // needs no more than its untagged responses.
    int run(Completion done, const char* pattern, ...) __attribute__((format(printf, 3, 4)));

    // The handler of untagged responses with this keyword (the first word
    // after "*", or the one after the number: "EXISTS", "FETCH"), in any
    // case. A later one for the same keyword replaces it; an empty one
    // leaves the keyword to no handler.
    void on(std::string_view keyword, Handler handler);
    // Hands an untagged response to its handler (and takes capabilities
    // from it), as read_response does.
    void dispatch(const ImapResponse& response);

    // Capabilities: from CAPABILITY responses always, from a response's
    // [CAPABILITY ...] code when take_capability_code is called with it.
    bool capabilities_known() const { return capabilities_known_; }
    bool has(std::string_view capability) const;
    // The capability or one of its forms ("SORT" for SORT=DISPLAY too).
    bool has_form_of(std::string_view capability) const;
    SaslOffer sasl_offer() const;
    void forget_capabilities();
    bool take_capability_code(const ImapResponse& response);
    int capability() { return run({}, "CAPABILITY\r\n"); }

    // STARTTLS, then TLS with the certificate and level given (those the
    // connection was opened with): 1 when TLS is up (capabilities and the
    // parser start again), 0 when the server refused it (the connection
    // goes on in clear text), -1 when the handshake failed (the connection
    // is closed, and handshake_failed() says so), else the command's failure.
    int starttls(const char* cert, int level);
    bool handshake_failed() const { return handshake_failed_; }

    // Logs in (what the server offered before is forgotten once the
    // mechanism is chosen: the offer changes with the login): with the
    // first SASL mechanism of sasl_choice for the server's offer, else with
    // "LOGIN" and login_words (the user and the secret as the caller quotes
    // them). 1 when accepted; else the
    // completion's judgement of the refusal or the failure, -1 for a SASL
    // exchange that failed. The last answer is in answer (its first line
    // in the reply buffer). With bearer_token the secret is an OAuth 2.0
    // access token: only a token mechanism is tried (never LOGIN), 0 when
    // the server offers none; a refusal's error goes into the connection's
    // sasl_error.
    int login(const std::string& user, const std::string& secret, bool challenge_wanted,
              const std::string& login_words, ImapResponse& answer, bool bearer_token = false);

    // The referral a response's code names: false when none or no host.
    bool referral(const ImapResponse& response, const std::string& default_port, ImapReferral& out) const;

    // A tagged answer judged when its command named no completion: 1 for
    // OK with the tag of the command in progress, else 0.
    virtual int judge(const ImapResponse& response);

protected:
    // The most untagged responses before the answer that completes a
    // command.
    virtual long long max_untagged() const;
    // Told when read_response failed, with its result.
    virtual void read_failed(int) {}

    Connection& connection_;

private:
    class Sasl;
    int fail(const char* why);

    ImapParser parser_;
    // Literal bytes are taken in pieces of at most this size.
    static constexpr int block_size = 1 << 20;
    ImapLiteralSink* literal_sink_ = nullptr;
    uint64_t literal_threshold_ = 0;
    uint64_t tag_ = 0;
    // The command in progress.
    uint64_t command_tag_ = 0;
    Completion done_;
    struct Route {
        std::string keyword;
        Handler handler;
    };
    std::vector<Route> handlers_;
    std::vector<std::string> capabilities_;
    bool capabilities_known_ = false;
    bool handshake_failed_ = false;
    std::string error_;
};
