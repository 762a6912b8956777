// The web mail's session records: what opens a session, what does not, and
// what the files on the disk give away.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../support/file_text.h"
#include "engine/webmail/session_store.h"
#include "engine/webmail/web_session.h"

namespace {

class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-sessions-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    SessionRecord made(long long now)
    {
        SessionRecord r;
        r.user = "jo\xc3\xa9 \"x\"";
        r.password = "p\nw:\x01%";  // bytes a line-based file must not take as its own
        r.host = "127.0.0.1";
        r.imap = 1;
        EXPECT_TRUE(store().create(r, now, id, secret));
        return r;
    }
    SessionStore store() const { return SessionStore(dir); }
    std::string file() const { return dir + "/session." + id; }

    std::string dir, id, secret;
};

}  // namespace

TEST_F(Sessions, AValidSessionGivesBackWhatLoggingInAgainNeeds)
{
    SessionRecord r = made(1000);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(r.form_token.size(), 64u);
    EXPECT_NE(r.form_token, secret);
    SessionRecord got;
    ASSERT_EQ(store().open(id, secret, 1000 + 60, got), SessionCheck::valid);
    EXPECT_EQ(got.user, r.user);
    EXPECT_EQ(got.password, r.password);
    EXPECT_EQ(got.host, "127.0.0.1");
    EXPECT_EQ(got.imap, 1);
    EXPECT_EQ(got.form_token, r.form_token);
    // Two sessions never share an id, a secret or a form token.
    std::string id1 = id, secret1 = secret;
    SessionRecord r2 = made(1000);
    EXPECT_NE(id, id1);
    EXPECT_NE(secret, secret1);
    EXPECT_NE(r2.form_token, r.form_token);
}

// The notice of the last change goes with the record, any bytes of it,
// cut at its bound; a record without one has none.
TEST_F(Sessions, TheNoticeIsKeptWithTheRecordAndBounded)
{
    SessionRecord r = made(1000), got;
    ASSERT_EQ(store().open(id, secret, 1001, got), SessionCheck::valid);
    EXPECT_EQ(got.notice, "");
    r.notice = "2 messages moved to \"Ar\nchive\" \xc3\xa9";
    ASSERT_TRUE(store().touch(id, secret, r, 1002));
    ASSERT_EQ(store().open(id, secret, 1003, got), SessionCheck::valid);
    EXPECT_EQ(got.notice, r.notice);
    EXPECT_EQ(got.form_token, r.form_token);
    r.notice = std::string(SessionRecord::max_notice + 100, 'x');
    ASSERT_TRUE(store().touch(id, secret, r, 1004));
    ASSERT_EQ(store().open(id, secret, 1005, got), SessionCheck::valid);
    EXPECT_EQ(got.notice, std::string(SessionRecord::max_notice, 'x'));
}

TEST_F(Sessions, IdleTimeEndsASessionAndEveryUseStartsItAgain)
{
    made(1000);
    const long long idle = SessionStore::idle_seconds;
    SessionRecord got;
    EXPECT_EQ(store().open(id, secret, 1000 + idle, got), SessionCheck::valid);
    ASSERT_TRUE(store().touch(id, secret, got, 1000 + idle));
    EXPECT_EQ(store().open(id, secret, 1000 + 2 * idle, got), SessionCheck::valid);
    EXPECT_EQ(store().open(id, secret, 1000 + 3 * idle + 1, got), SessionCheck::expired);
    EXPECT_NE(::access(file().c_str(), F_OK), 0) << "an expired session's file stays";
    EXPECT_EQ(store().open(id, secret, 1000 + 2 * idle, got), SessionCheck::missing);
    // A clock set back far does not make a session young.
    made(100000);
    EXPECT_EQ(store().open(id, secret, 1000, got), SessionCheck::expired);
}

TEST_F(Sessions, AWrongSecretOrIdOpensNothing)
{
    made(1000);
    SessionRecord got;
    std::string other = secret;
    other.back() = other.back() == '0' ? '1' : '0';
    std::string first = secret;
    first[0] = first[0] == '0' ? '1' : '0';
    const struct {
        std::string id, secret;
        SessionCheck expected;
    } cases[] = {
        {id, other, SessionCheck::bad_secret},
        {id, first, SessionCheck::bad_secret},
        {id, secret.substr(0, 63), SessionCheck::bad_secret},
        {id, "", SessionCheck::bad_secret},
        {std::string(32, '0'), secret, SessionCheck::missing},
        {"../" + id.substr(3), secret, SessionCheck::missing},
        {id + "0", secret, SessionCheck::missing},
    };
    for (const auto& c : cases) EXPECT_EQ(store().open(c.id, c.secret, 1000, got), c.expected) << c.id << " " << c.secret;
    EXPECT_EQ(store().open(id, secret, 1000, got), SessionCheck::valid);
}

TEST_F(Sessions, TheFileIsTheUsersAloneAndHoldsNoSecret)
{
    made(1000);
    struct stat st;
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = slurp(file());
    EXPECT_EQ(text.find(secret), std::string::npos) << "the cookie's secret is stored as it is";
    // A file others could read (or write), a link, or a record that was
    // edited into something else is no session.
    SessionRecord got;
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    EXPECT_EQ(store().open(id, secret, 1000, got), SessionCheck::missing);
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    std::string target = dir + "/elsewhere";
    ASSERT_EQ(::rename(file().c_str(), target.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), file().c_str()), 0);
    EXPECT_EQ(store().open(id, secret, 1000, got), SessionCheck::missing);
    ASSERT_EQ(::unlink(file().c_str()), 0);
    {
        std::ofstream(file()) << text.substr(0, text.find("\nused"));  // cut short
    }
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    EXPECT_EQ(store().open(id, secret, 1000, got), SessionCheck::missing);
}

TEST_F(Sessions, SweepRemovesOnlyExpiredSessions)
{
    made(1000);
    std::string old_id = id;
    made(1000 + SessionStore::idle_seconds);
    store().sweep(1000 + SessionStore::idle_seconds + 10);
    EXPECT_NE(::access((dir + "/session." + old_id).c_str(), F_OK), 0);
    EXPECT_EQ(::access(file().c_str(), F_OK), 0);
}

TEST(SessionTokens, CompareWholeTextsOnly)
{
    // Equal only when every byte is: differences at the front, the end, in
    // length, or after a NUL all count. (The loop visits every byte with no
    // early exit, so the time depends on the length alone.)
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"abcdef", "abcdef", true},  {"", "", true},
        {"abcdef", "xbcdef", false}, {"abcdef", "abcdex", false},
        {"abcdef", "abcde", false},  {std::string("ab\0c", 4), std::string("ab\0d", 4), false},
        {"abcdef", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(SessionCookie, OnlyAWellFormedCookieNamesASession)
{
    const std::string id(32, 'a'), secret(64, 'b');
    const std::string value = session_cookie_value("jo\xc3\xa9", id, secret);
    EXPECT_EQ(value, "6a6fc3a9." + id + "." + secret);
    const struct {
        std::string header;
        bool parsed;
    } cases[] = {
        {"tavrin_session=" + value, true},
        {"a=1; other=2;  tavrin_session=" + value + " ; z=3", true},
        {"xtavrin_session=" + value, false},
        {"tavrin_session=" + value.substr(0, value.size() - 1), false},   // short secret
        {"tavrin_session=6a6fc3a9." + id + "." + std::string(64, 'B'), false},  // not lower-case hex
        {"tavrin_session=6a6g." + id + "." + secret, false},              // the user is not hex
        {"tavrin_session=." + id + "." + secret, false},                  // no user
        {"tavrin_session=6a6f" + id + "." + secret, false},               // one part missing
        {"tavrin_session=6a6f.." + id + "." + secret, false},
        {std::string(9000, 'x') + "; tavrin_session=" + value, false},    // past what is looked at
        {"tavrin_session", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::string user, got_id, got_secret;
        EXPECT_EQ(parse_session_cookie(c.header.c_str(), user, got_id, got_secret), c.parsed) << c.header;
        if (c.parsed) {
            EXPECT_EQ(user, "jo\xc3\xa9");
            EXPECT_EQ(got_id, id);
            EXPECT_EQ(got_secret, secret);
        }
    }
}
