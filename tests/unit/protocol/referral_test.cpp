// IMAP referrals as servers write them, read once for the reader and the
// upload client.
#include <gtest/gtest.h>

#include "protocol/referral.h"

TEST(ImapReferral, TheServerItNamesAndWhoToLogInAs)
{
    // Each case gives a server line, whether a referral should be found in it, and the user, host
    // and port it should yield.
    struct Case {
        const char* text;
        bool found;
        const char* user;
        const char* host;
        const char* port;
    } cases[] = {
        {"1 NO [REFERRAL imap://u;AUTH=PLAIN@127.0.0.1:1143/] Try this server instead.", true, "u", "127.0.0.1", "1143"},
        {"* OK [referral IMAP://ann@mail.example.com/] go there", true, "ann", "mail.example.com", "143"},
        {"1 NO [REFERRAL imap://mail.example.com/] no user, no at sign", false, "", "", ""},
        {"1 NO [REFERRAL imap://u@/] no host", false, "", "", ""},
        {"1 NO plain refusal", false, "", "", ""},
    };
    for (const Case& c : cases) {
        ImapReferral to;
        // When the URL names no port, the "143" passed here is used, as in the second case.
        EXPECT_EQ(read_imap_referral(c.text, "143", to), c.found) << c.text;
        // When no referral is found, the fields of "to" are left unchecked.
        if (!c.found) continue;
        EXPECT_EQ(to.user, c.user);
        EXPECT_EQ(to.host, c.host);
        EXPECT_EQ(to.port, c.port);
    }
}
