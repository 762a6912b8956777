#include "protocol/sasl.h"

#include <utility>

#include "base/base64.h"
#include "base/digests.h"

namespace {

struct MechanismRow {
    SaslMechanism mechanism;
    const char* name;
    bool SaslOffer::*offered;
};

// In the order of preference.
const MechanismRow mechanism_rows[] = {
    {SaslMechanism::cram_md5, "CRAM-MD5", &SaslOffer::cram_md5},
    {SaslMechanism::plain, "PLAIN", &SaslOffer::plain},
    {SaslMechanism::login, "LOGIN", &SaslOffer::login},
    {SaslMechanism::oauthbearer, "OAUTHBEARER", &SaslOffer::oauthbearer},
    {SaslMechanism::xoauth2, "XOAUTH2", &SaslOffer::xoauth2},
};

bool takes_token(SaslMechanism mechanism)
{
    return mechanism == SaslMechanism::oauthbearer || mechanism == SaslMechanism::xoauth2;
}

// The user name in a GS2 header: ',' and '=' written as "=2C" and "=3D".
std::string gs2_name(const std::string& user)
{
    std::string out;
    for (char c : user) {
        if (c == ',') out += "=2C";
        else if (c == '=') out += "=3D";
        else out += c;
    }
    return out;
}

const MechanismRow& row_of(SaslMechanism mechanism)
{
    for (const MechanismRow& row : mechanism_rows)
        if (row.mechanism == mechanism) return row;
    return mechanism_rows[0];
}

// Base64 on one line, without a line end.
std::string base64_text(const std::string& bytes)
{
    std::string encoded = base64_encode(bytes.data(), bytes.size(), 0);
    while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.pop_back();
    return encoded;
}

// The most steps of any mechanism, and a few more for servers that send
// an empty challenge before the real one.
constexpr int max_steps = 8;

// The most of a server's error kept (one is a short JSON object).
constexpr size_t max_server_error = 4096;

}  // namespace

const char* sasl_name(SaslMechanism mechanism) { return row_of(mechanism).name; }

std::string sasl_challenge_text(const char* line)
{
    const char* p = line;
    while (*p && *p != ' ' && *p != '\r' && *p != '\n') ++p;
    while (*p == ' ') ++p;
    std::string text = p;
    return text.substr(0, text.find_first_of("\r\n"));
}

std::vector<SaslMechanism> sasl_choice(const SaslOffer& offer, bool challenge_wanted, bool bearer_token)
{
    std::vector<SaslMechanism> chosen;
    for (const MechanismRow& row : mechanism_rows) {
        if (takes_token(row.mechanism) != bearer_token) continue;
        if (row.mechanism == SaslMechanism::cram_md5 && !challenge_wanted) continue;
        if (offer.*row.offered) chosen.push_back(row.mechanism);
    }
    // One token mechanism: a refused token is not offered again another way.
    if (bearer_token && chosen.size() > 1) chosen.resize(1);
    return chosen;
}

SaslClient::SaslClient(SaslMechanism mechanism, std::string user, std::string secret)
    : mechanism_(mechanism), user_(std::move(user)), secret_(std::move(secret))
{
}

bool SaslClient::respond(const std::string& challenge, std::string& response)
{
    int step = step_++;
    switch (mechanism_) {
    case SaslMechanism::cram_md5: {
        if (step > 0) return false;
        // The challenge ends at the first blank or line end.
        std::string text = challenge.substr(0, challenge.find_first_of(" \t\r\n"));
        unsigned char digest[16];
        hmac_md5(text.data(), text.size(), secret_.data(), secret_.size(), digest);
        char hex[33];
        digest_to_hex(digest, hex);
        response = user_ + " " + hex;
        return true;
    }
    case SaslMechanism::plain:
        if (step > 0) return false;
        response = std::string(1, '\0') + user_ + std::string(1, '\0') + secret_;
        return true;
    case SaslMechanism::login:
        if (step > 1) return false;
        response = step == 0 ? user_ : secret_;
        return true;
    case SaslMechanism::oauthbearer:
    case SaslMechanism::xoauth2:
        // The first answer carries the token; a challenge after it is the
        // server's error (JSON), answered as RFC 7628 says (a lone ^A for
        // OAUTHBEARER, an empty line for XOAUTH2) so the server ends the
        // exchange with its refusal.
        if (step == 0) {
            response = mechanism_ == SaslMechanism::oauthbearer
                           ? "n,a=" + gs2_name(user_) + ",\x01" "auth=Bearer " + secret_ + "\x01\x01"
                           : "user=" + user_ + "\x01" "auth=Bearer " + secret_ + "\x01\x01";
            return true;
        }
        if (step > 1) return false;
        server_error_ = challenge.substr(0, max_server_error);
        response = mechanism_ == SaslMechanism::oauthbearer ? "\x01" : "";
        return true;
    }
    return false;
}

namespace {

SaslStep exchange(SaslCarrier& carrier, SaslClient& client)
{
    SaslMechanism mechanism = client.mechanism();
    std::string response;
    bool initial = carrier.initial_response(mechanism) && client.respond(std::string(), response);
    std::string initial_text = initial ? base64_text(response) : std::string();
    if (!carrier.start(sasl_name(mechanism), initial ? &initial_text : nullptr)) return SaslStep::failed;
    for (int steps = 0; steps < max_steps; ++steps) {
        std::string challenge_base64;
        SaslStep step = carrier.next(challenge_base64);
        if (step != SaslStep::challenge) return step;
        std::string challenge = base64_decode(challenge_base64.data(), challenge_base64.size());
        if (!client.respond(challenge, response)) {
            // Nothing more to say: the exchange is cancelled, and the
            // server's answer to that ends it.
            if (!carrier.respond("*")) return SaslStep::failed;
            std::string ignored;
            SaslStep end = carrier.next(ignored);
            return end == SaslStep::failed ? SaslStep::failed : SaslStep::refused;
        }
        if (!carrier.respond(base64_text(response))) return SaslStep::failed;
    }
    return SaslStep::failed;
}

}  // namespace

SaslStep sasl_login(SaslCarrier& carrier, SaslMechanism mechanism, const std::string& user, const std::string& secret,
                    std::string* server_error)
{
    SaslClient client(mechanism, user, secret);
    SaslStep end = exchange(carrier, client);
    if (server_error) *server_error = end == SaslStep::accepted ? std::string() : client.server_error();
    return end;
}

std::string sasl_error_line(const std::string& text, size_t most)
{
    std::string line = text.substr(0, most);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return line;
}
