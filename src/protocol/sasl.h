// One SASL client for every protocol that logs in with it (SMTP's AUTH,
// IMAP's AUTHENTICATE): which mechanism to use, and what each step answers.
// A protocol only carries the steps: it supplies a SaslCarrier that sends
// the command that starts a mechanism, reads the server's next step and
// sends a response. A mechanism is one row of a table and one answering
// function: the OAuth 2.0 bearer-token mechanisms (OAUTHBEARER of RFC 7628
// and XOAUTH2) are two more rows.
#pragma once

#include <string>
#include <vector>

enum class SaslMechanism { cram_md5, plain, login, oauthbearer, xoauth2 };

// The name a protocol sends ("CRAM-MD5", "PLAIN", "LOGIN", "OAUTHBEARER",
// "XOAUTH2").
const char* sasl_name(SaslMechanism mechanism);

// What the server announced.
struct SaslOffer {
    bool cram_md5 = false, plain = false, login = false;
    bool oauthbearer = false, xoauth2 = false;
};

// The challenge of a server's line: the text after its first word ("334",
// "+") and the blanks after that, up to the line end.
std::string sasl_challenge_text(const char* line);

// The mechanisms to try, best first: CRAM-MD5 when offered and the user
// asked for challenge authentication, then PLAIN, then LOGIN, each when
// offered. With a bearer token (the secret is an OAuth 2.0 access token)
// only one: OAUTHBEARER when offered, else XOAUTH2 when offered, else
// none; a token never goes by a password mechanism, and a password never
// by a token mechanism.
std::vector<SaslMechanism> sasl_choice(const SaslOffer& offer, bool challenge_wanted, bool bearer_token = false);

// The answers of one login with one mechanism.
class SaslClient {
public:
    SaslClient(SaslMechanism mechanism, std::string user, std::string secret);
    SaslMechanism mechanism() const { return mechanism_; }
    // The answer to the server's next challenge (its bytes, decoded): the
    // bytes to send, before the protocol encodes them. False when the
    // mechanism has nothing more to say (a further challenge is the
    // server's error).
    bool respond(const std::string& challenge, std::string& response);
    // What a token mechanism's server sent as its error (the JSON of an
    // error challenge, decoded), or empty.
    const std::string& server_error() const { return server_error_; }

private:
    SaslMechanism mechanism_;
    std::string user_, secret_;
    int step_ = 0;
    std::string server_error_;
};

// How a server answers a step.
enum class SaslStep {
    challenge,  // it asks for more (SMTP 334, IMAP "+")
    accepted,   // the login succeeded
    refused,    // it said no (the connection is usable)
    failed,     // the connection failed or the answer made no sense
};

class SaslCarrier {
public:
    virtual ~SaslCarrier() = default;
    // Whether the mechanism's first answer goes with the command that
    // starts it (an initial response), rather than after a first challenge.
    virtual bool initial_response(SaslMechanism) const { return false; }
    // Sends the command that starts the mechanism, with the initial
    // response (base64) when there is one. False when it could not be sent.
    virtual bool start(const char* name, const std::string* initial_base64) = 0;
    // Reads the server's next step; a challenge's base64 text into
    // challenge_base64.
    virtual SaslStep next(std::string& challenge_base64) = 0;
    // Sends one response (base64, without its line end).
    virtual bool respond(const std::string& base64) = 0;
};

// Logs in with one mechanism: accepted, refused or failed. A challenge the
// mechanism cannot answer is cancelled with "*" and counts as refused; a
// login of more steps than any mechanism has fails. When refused, the
// server's error (a token mechanism's) goes into server_error when given.
SaslStep sasl_login(SaslCarrier& carrier, SaslMechanism mechanism, const std::string& user,
                    const std::string& secret, std::string* server_error = nullptr);

// A server's error text as it may be shown on one line: controls become
// blanks, and it is cut at most bytes.
std::string sasl_error_line(const std::string& text, size_t most = 1000);
