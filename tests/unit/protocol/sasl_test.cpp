// The SASL client over a scripted carrier: which mechanism is chosen, what
// each step sends, and how an exchange that goes wrong ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "protocol/sasl.h"

namespace {

std::string b64(const std::string& bytes)
{
    std::string e = base64_encode(bytes.data(), bytes.size(), 0);
    while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
    return e;
}

// Plays the server: each step of the script is a challenge (its bytes) or
// the end ("OK" accepted, "NO" refused, "" a lost connection).
class Script : public SaslCarrier {
public:
    Script(std::vector<std::string> steps, bool initial = false) : steps_(std::move(steps)), initial_(initial) {}
    bool initial_response(SaslMechanism) const override { return initial_; }
    bool start(const char* name, const std::string* initial) override
    {
        sent.push_back(std::string("START ") + name + (initial ? " " + *initial : ""));
        return true;
    }
    SaslStep next(std::string& challenge) override
    {
        if (at_ >= steps_.size()) return SaslStep::failed;
        const std::string& s = steps_[at_++];
        if (s == "OK") return SaslStep::accepted;
        if (s == "NO") return SaslStep::refused;
        if (s.empty()) return SaslStep::failed;
        challenge = b64(s.substr(1));  // "?" + the challenge's bytes
        return SaslStep::challenge;
    }
    bool respond(const std::string& base64) override
    {
        sent.push_back(base64 == "*" ? "*" : base64_decode(base64.data(), base64.size()));
        return true;
    }
    std::vector<std::string> sent;

private:
    std::vector<std::string> steps_;
    bool initial_;
    size_t at_ = 0;
};

}  // namespace

TEST(Sasl, ChoiceFollowsTheOfferAndTheWishForChallenges)
{
    SaslOffer all;
    all.cram_md5 = all.plain = all.login = true;
    EXPECT_EQ(sasl_choice(all, true),
              (std::vector<SaslMechanism>{SaslMechanism::cram_md5, SaslMechanism::plain, SaslMechanism::login}));
    EXPECT_EQ(sasl_choice(all, false), (std::vector<SaslMechanism>{SaslMechanism::plain, SaslMechanism::login}));
    SaslOffer cram_only;
    cram_only.cram_md5 = true;
    EXPECT_TRUE(sasl_choice(cram_only, false).empty());
    EXPECT_STREQ(sasl_name(SaslMechanism::cram_md5), "CRAM-MD5");
}

TEST(Sasl, EachMechanismAnswersItsChallenges)
{
    struct Case {
        const char* name;
        SaslMechanism mechanism;
        bool initial;
        std::vector<std::string> server;
        std::vector<std::string> sent;
    } cases[] = {
        {"plain", SaslMechanism::plain, false, {"?", "OK"}, {"START PLAIN", std::string("\0tim\0tanstaaftanstaaf", 21)}},
        {"login", SaslMechanism::login, false, {"?Username:", "?Password:", "OK"},
         {"START LOGIN", "tim", "tanstaaftanstaaf"}},
        {"login with the user name first", SaslMechanism::login, true, {"?Password:", "OK"},
         {"START LOGIN " + b64("tim"), "tanstaaftanstaaf"}},
        // The example of RFC 2195.
        {"cram-md5", SaslMechanism::cram_md5, false, {"?<1896.697170952@postoffice.reston.mci.net>", "OK"},
         {"START CRAM-MD5", "tim b913a602c7eda7a495b4e6e7334d3890"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script server(c.server, c.initial);
        EXPECT_EQ(sasl_login(server, c.mechanism, "tim", "tanstaaftanstaaf"), SaslStep::accepted);
        EXPECT_EQ(server.sent, c.sent);
    }
}

TEST(Sasl, ExchangesThatGoWrongEnd)
{
    // Refused at once, and refused after the answer.
    Script at_once({"NO"});
    EXPECT_EQ(sasl_login(at_once, SaslMechanism::plain, "u", "p"), SaslStep::refused);
    Script after({"?", "NO"});
    EXPECT_EQ(sasl_login(after, SaslMechanism::plain, "u", "p"), SaslStep::refused);
    // A challenge more than the mechanism has: cancelled with "*".
    Script more({"?", "?again", "NO"});
    EXPECT_EQ(sasl_login(more, SaslMechanism::plain, "u", "p"), SaslStep::refused);
    EXPECT_EQ(more.sent.back(), "*");
    // The connection lost in the middle.
    Script lost({"?Username:", ""});
    EXPECT_EQ(sasl_login(lost, SaslMechanism::login, "u", "p"), SaslStep::failed);
    // Empty challenges without end do not hold the login for ever.
    Script endless(std::vector<std::string>(100, "?"));
    EXPECT_NE(sasl_login(endless, SaslMechanism::cram_md5, "u", "p"), SaslStep::accepted);
}

TEST(Sasl, ATokenGoesOnlyByATokenMechanismAndAPasswordNeverDoes)
{
    SaslOffer every;
    every.cram_md5 = every.plain = every.login = every.oauthbearer = every.xoauth2 = true;
    SaslOffer xoauth2_and_passwords = every;
    xoauth2_and_passwords.oauthbearer = false;
    SaslOffer passwords_only = every;
    passwords_only.oauthbearer = passwords_only.xoauth2 = false;
    const struct {
        const char* name;
        SaslOffer offer;
        bool token;
        std::vector<SaslMechanism> chosen;
    } cases[] = {
        {"token, both offered", every, true, {SaslMechanism::oauthbearer}},
        {"token, XOAUTH2 offered", xoauth2_and_passwords, true, {SaslMechanism::xoauth2}},
        {"token, only password mechanisms", passwords_only, true, {}},
        {"password, every mechanism offered", every, false,
         {SaslMechanism::cram_md5, SaslMechanism::plain, SaslMechanism::login}},
    };
    for (const auto& c : cases) EXPECT_EQ(sasl_choice(c.offer, true, c.token), c.chosen) << c.name;
    EXPECT_STREQ(sasl_name(SaslMechanism::oauthbearer), "OAUTHBEARER");
    EXPECT_STREQ(sasl_name(SaslMechanism::xoauth2), "XOAUTH2");
}

TEST(Sasl, TokenMechanismsSendTheTokenAndKeepTheServersError)
{
    const std::string error = R"({"status":"invalid_token","schemes":"bearer","scope":"mail"})";
    const struct {
        const char* name;
        SaslMechanism mechanism;
        std::string first;   // the first answer, with the token
        std::string closing; // the answer to the error challenge
    } cases[] = {
        // RFC 7628: a GS2 header with the user (',' and '=' escaped), then
        // ^A-separated pairs.
        {"OAUTHBEARER", SaslMechanism::oauthbearer, std::string("n,a=a=3Db=2Cc,\x01" "auth=Bearer t0k\x01\x01"), "\x01"},
        {"XOAUTH2", SaslMechanism::xoauth2, std::string("user=a=b,c\x01" "auth=Bearer t0k\x01\x01"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script good({"?", "OK"});
        std::string why = "stale";
        EXPECT_EQ(sasl_login(good, c.mechanism, "a=b,c", "t0k", &why), SaslStep::accepted);
        EXPECT_EQ(good.sent, (std::vector<std::string>{std::string("START ") + c.name, c.first}));
        EXPECT_TRUE(why.empty());

        // A refused token: the JSON challenge is answered as the mechanism
        // says, and the server's refusal ends the login.
        Script refused({"?", "?" + error, "NO"});
        EXPECT_EQ(sasl_login(refused, c.mechanism, "a=b,c", "t0k", &why), SaslStep::refused);
        EXPECT_EQ(refused.sent, (std::vector<std::string>{std::string("START ") + c.name, c.first, c.closing}));
        EXPECT_EQ(why, error);
        // A server that keeps challenging is cancelled, not answered again.
        Script endless({"?", "?" + error, "?more", "NO"});
        EXPECT_EQ(sasl_login(endless, c.mechanism, "a=b,c", "t0k"), SaslStep::refused);
        EXPECT_EQ(endless.sent.back(), "*");
    }
    EXPECT_EQ(sasl_error_line(std::string("a\r\nb\x01") + std::string(5000, 'x')).size(), 1000u);
    EXPECT_EQ(sasl_error_line("a\r\nb\x01"), "a  b ");
}
