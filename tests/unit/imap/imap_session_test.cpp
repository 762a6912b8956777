// The IMAP session against scripted servers, for what a real server does
// not give on demand: responses whose literals hold line ends, untagged
// responses without end, a line past the bound, a literal cut by a close,
// a wrong tag; and the upload client on the session: a refused APPEND
// sends no message, APPENDUID is kept, logging in by SASL or LOGIN as the
// greeting's capabilities say, a greeting's referral followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../support/imap_peer.h"
#include "imap/imap_items.h"
#include "imap/imap_session.h"
#include "imap/imaptp_client.h"
#include "net/connection.h"

namespace {

using Lines = std::vector<std::string>;
using Session = ImapPeer::Session;

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Both the host and the port go to connect_host_list as strings, and only a positive return counts
// as connected.
bool connect(Connection& c, const ImapPeer& peer)
{
    c.timeout = 10;
    return c.connect_host_list("127.0.0.1", peer.port().c_str()) > 0;
}

TEST(ImapSession, ResponsesAreReadWholeAndUntaggedOnesGoToTheirHandlers)
{
    // The FETCH answer's literal {12} is exactly "Subject: a\r\n" (10 + 2 bytes), so the CR LF
    // inside it must not end the response. The untagged responses that follow are read before the
    // tagged OK.
    ImapPeer peer([](Session& s) -> std::string {
        if (s.is("FETCH"))
            return "* 1 FETCH (UID 7 BODY[] {12}\r\nSubject: a\r\n FLAGS (\\Seen))\r\n* 3 exists\r\n"
                   "* CAPABILITY IMAP4rev1 UIDPLUS AUTH=PLAIN\r\n" +
                   s.ok("[UIDNEXT 9] done");
        return s.standard();
    });
    Connection c;
    ASSERT_TRUE(connect(c, peer));
    ImapSession session(c);
    ImapResponse greeting;
    // Returns 1 for the greeting, and c.reply then holds the greeting line without its CR LF.
    ASSERT_EQ(session.read_response(greeting), 1);
    EXPECT_STREQ(c.reply, "* OK IMAP4rev1 ready");

    std::vector<std::string> seen;
    uint32_t uid = 0, exists = 0;
    session.on("FETCH", [&](const ImapResponse& r) {
        uint32_t n;
        bounded_number(fetch_item(fetch_items(r, n), "UID"), 1, UINT32_MAX, uid);
        seen.emplace_back(fetch_item(fetch_items(r, n), "BODY[]").text());
    });
    // The untagged line is written "exists" in lower case, yet it still reaches this handler.
    session.on("EXISTS", [&](const ImapResponse& r) { numbered_response(r, "EXISTS", exists); });
    uint32_t next = 0;
    // The completion callback gets the tagged reply, and run returns whatever that callback
    // returns. The untagged CAPABILITY, which has no handler, still sets what has() and
    // sasl_offer() report.
    int r = session.run([&](const ImapResponse& a) { return code_number(a, "UIDNEXT", 1, UINT32_MAX, next) ? 5 : 0; },
                        "FETCH 1 (UID BODY[])\r\n");
    EXPECT_EQ(r, 5);  // the command's own completion judged its answer
    EXPECT_EQ(next, 9u);
    EXPECT_EQ(uid, 7u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Subject: a\r\n"}));
    EXPECT_EQ(exists, 3u);
    EXPECT_TRUE(session.capabilities_known());
    EXPECT_TRUE(session.has("uidplus"));
    EXPECT_TRUE(session.sasl_offer().plain);
    EXPECT_FALSE(session.sasl_offer().login);
    EXPECT_STREQ(c.reply, "1 OK [UIDNEXT 9] done");
    EXPECT_EQ(session.tag(), 1u);
    // With no completion callback, a tagged OK gives 1. Tags count up from 1 per command, as the
    // peer's logged lines show.
    EXPECT_EQ(session.run({}, "NOOP\r\n"), 1);
    EXPECT_EQ(peer.lines(), (Lines{"1 FETCH 1 (UID BODY[])", "2 NOOP"}));
}

// The referral of a greeting or a login's answer: its code, in any case,
// read once for the reader and the upload client.
TEST(ImapSession, TheServerAReferralNamesAndWhoToLogInAs)
{
    struct Case {
        const char* text;
        bool found;
        const char* user;
        const char* host;
        const char* port;
    } cases[] = {
        {"1 NO [REFERRAL imap://u;AUTH=PLAIN@127.0.0.1:1143/] Try this server instead.\r\n", true, "u", "127.0.0.1",
         "1143"},
        {"* OK [referral IMAP://ann@mail.example.com/] go there\r\n", true, "ann", "mail.example.com", "143"},
        {"* BYE [REFERRAL imap://bob@mail.example.com] no slash\r\n", true, "bob", "mail.example.com", "143"},
        {"1 NO [REFERRAL imap://mail.example.com/] no user, no at sign\r\n", false, "", "", ""},
        {"1 NO [REFERRAL imap://u@/] no host\r\n", false, "", "", ""},
        {"1 NO see [REFERRAL imap://u@h/] not a code\r\n", false, "", "", ""},
        {"1 NO plain refusal\r\n", false, "", "", ""},
    };
    // referral only reads an already parsed response, so this session's connection is never
    // opened.
    Connection unused;
    ImapSession session(unused);
    // The cases show the rules: REFERRAL and the scheme match in any case; a ";AUTH=..." part is
    // dropped from the user; the port given ("143") fills in a missing one; and a user, an '@' and
    // a host are all required. Referral text outside a response code is not followed.
    for (const Case& c : cases) {
        ImapParser parser;
        parser.feed(c.text, std::strlen(c.text));
        ImapResponse response;
        ASSERT_EQ(parser.next(response), ParseResult::response) << c.text;
        ImapReferral to;
        EXPECT_EQ(session.referral(response, "143", to), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_EQ(to.user, c.user);
        EXPECT_EQ(to.host, c.host);
        EXPECT_EQ(to.port, c.port);
    }
}

TEST(ImapSession, HostileAnswersFailWithAReason)
{
    struct Case {
        const char* name;
        std::string answer;  // to the command "1 NOOP"
        int result;
        const char* reply;  // the reply buffer begins with it
        bool still_connected;
    } cases[] = {
        {"a wrong tag", "7 OK done\r\n", 0, "7 OK done", true},
        {"a refusal", "1 NO [ALERT] later\r\n", 0, "1 NO [ALERT] later", true},
        {"untagged without end", repeated("* 1 RECENT\r\n", 1001), -1, "more than 1000 lines before the tagged reply",
         true},
        {"a line past the bound", "* OK " + std::string(size_t{1} << 20, 'x') + "\r\n1 OK done\r\n", -1,
         "a response of more than 1048576 bytes outside its literals", false},
        {"a literal cut by the close", "* 1 FETCH (BODY[] {100}\r\nshort", -1, "", false},
        {"a bare CR", "* OK a\rb\r\n1 OK done\r\n", -1, "a CR not followed by LF", false},
    };
    for (const Case& c : cases) {
        ImapPeer peer([&](Session& s) -> std::string {
            // The peer drops the connection only in cases that expect both a failure and a lost
            // connection.
            s.closing = c.result < 0 && !c.still_connected;
            return c.answer;
        });
        Connection conn;
        ASSERT_TRUE(connect(conn, peer));
        ImapSession session(conn);
        ImapResponse greeting;
        ASSERT_EQ(session.read_response(greeting), 1);
        EXPECT_EQ(session.run({}, "NOOP\r\n"), c.result) << c.name;
        // rfind at position 0 tests that reply is a prefix. The empty prefix of the cut-literal
        // case matches any reply.
        EXPECT_EQ(std::string(conn.reply).rfind(c.reply, 0), 0u) << c.name << ": " << conn.reply;
        EXPECT_EQ(conn.connected() != 0, c.still_connected) << c.name;
    }
}

// An upload server: CAPABILITY as the greeting says, LOGIN, AUTHENTICATE
// PLAIN, APPEND of a literal (answered with APPENDUID, or refused), LOGOUT.
struct UploadServer {
    // Set when the test wants the APPEND command refused instead of asking for the message.
    bool refuse_append = false;
    std::string caps = "IMAP4rev1 UIDPLUS";
    // Bytes of the APPEND literal still expected. While append_tag is non-empty, each incoming
    // line is treated as message data, not as a command.
    size_t literal_left = 0;
    std::string append_tag, auth_tag;
    std::string received;

    std::string operator()(Session& s)
    {
        if (!append_tag.empty()) {
            // Each line arrives without its CR LF, so 2 is added back. The subtraction is clamped
            // so it cannot wrap below zero.
            size_t line = s.line.size() + 2;
            if (literal_left > 0) {
                received += s.line + "\r\n";
                literal_left -= line < literal_left ? line : literal_left;
                return "";
            }
            // With the literal used up, the next line ends the APPEND command and gets its tagged
            // OK with APPENDUID.
            std::string tag = append_tag;
            append_tag.clear();
            return tag + " OK [APPENDUID 1700 42] appended\r\n";
        }
        if (s.is("CAPABILITY")) return "* CAPABILITY " + caps + "\r\n" + s.ok();
        // The tag is saved because the line that finishes the exchange carries no tag of its own.
        if (s.is("AUTHENTICATE PLAIN")) {
            auth_tag = s.tag();
            return "+ \r\n";
        }
        if (s.line == "AHUAcA==") return auth_tag + " OK logged in\r\n";
        if (s.is("APPEND")) {
            if (refuse_append) return s.no("[TRYCREATE] no such folder");
            // stoul reads the digits after the last '{' and stops at the first byte that is not a
            // digit.
            literal_left = std::stoul(s.line.substr(s.line.rfind('{') + 1));
            append_tag = s.tag();
            return "+ go on\r\n";
        }
        return s.standard();
    }
};

Envelope envelope()
{
    Envelope e;
    e.from = "me@example.com";
    e.to = "you@example.com";
    e.subject = "hello";
    return e;
}

TEST(ImapUploadSession, TheMessageGoesOnlyAfterTheServerAsksForIt)
{
    for (bool refuse : {false, true}) {
        UploadServer server;
        server.refuse_append = refuse;
        ImapPeer peer(std::ref(server));
        ImaptpClient upload;
        upload.timeout = 10;
        ASSERT_EQ(upload.open_connection("127.0.0.1", peer.port().c_str(), nullptr, 0), 1);
        ASSERT_EQ(upload.login("u", "p"), 1);
        const char body[] = "the body\r\n";
        EXPECT_EQ(upload.send_message(envelope(), body, sizeof body - 1), refuse ? 0 : 1) << upload.reply;
        std::string reply = upload.reply;
        upload.disconnect();
        peer.join();
        if (refuse) {
            EXPECT_EQ(reply, "4 NO [TRYCREATE] no such folder");  // for "Status: "
            // No message line followed the refusal: the next is a command.
            ASSERT_EQ(peer.lines().size(), 5u);
            EXPECT_EQ(peer.lines()[4], "5 LOGOUT");
            EXPECT_EQ(upload.append_uid, 0u);
        } else {
            EXPECT_NE(server.received.find("Subject: hello"), std::string::npos);
            EXPECT_NE(server.received.find("the body"), std::string::npos);
            EXPECT_EQ(upload.append_uid_validity, 1700u);
            EXPECT_EQ(upload.append_uid, 42u);
            EXPECT_EQ(reply, "4 OK [APPENDUID 1700 42] appended");
        }
        Lines lines = peer.lines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "1 CAPABILITY");
        EXPECT_EQ(lines[1], "2 LOGIN \"u\" \"p\"");
        EXPECT_EQ(lines[2], "3 CAPABILITY");
        EXPECT_EQ(lines[3].rfind("4 APPEND \"INBOX\" (\\Seen) {", 0), 0u);
    }
}

TEST(ImapUploadSession, TheGreetingsCapabilitiesChooseTheLoginAndItsReferralIsFollowed)
{
    UploadServer server;
    ImapPeer target(std::ref(server), "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    // The referring peer only greets with BYE and a referral. The client must go to target without
    // sending the referring peer a single line.
    ImapPeer referring([](Session& s) { return s.standard(); },
                       "* BYE [REFERRAL imap://u;AUTH=*@127.0.0.1:" + target.port() + "/] go there\r\n");
    ImaptpClient upload;
    upload.timeout = 10;
    ASSERT_EQ(upload.open_connection("127.0.0.1", referring.port().c_str(), nullptr, 0), 1);
    EXPECT_EQ(upload.cap_auth_plain, 1);
    ASSERT_EQ(upload.login("u", "p"), 1) << upload.reply;
    upload.disconnect();
    target.join();
    EXPECT_EQ(referring.lines(), Lines{});
    // The target's greeting lists AUTH=PLAIN, so login uses AUTHENTICATE PLAIN at once, with no
    // CAPABILITY or LOGIN before it. CAPABILITY is asked only after logging in.
    EXPECT_EQ(target.lines(), (Lines{"1 AUTHENTICATE PLAIN", "AHUAcA==", "2 CAPABILITY", "3 LOGOUT"}));
}

TEST(ImapUploadSession, ATokenGoesNowhereWithoutATokenMechanismAndAHugeErrorIsRefused)
{
    // Only password mechanisms on offer: nothing is sent, not even LOGIN.
    {
        ImapPeer peer([](Session& s) { return s.standard(); },
                      "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=LOGIN] ready\r\n");
        ImaptpClient upload;
        upload.timeout = 10;
        upload.oauth2 = 1;
        ASSERT_EQ(upload.open_connection("127.0.0.1", peer.port().c_str(), nullptr, 0), 1);
        // With oauth2 set and only password mechanisms offered, login gives 0 and sends nothing.
        // The one logged line is LOGOUT from disconnect.
        EXPECT_EQ(upload.login("u", "token"), 0);
        EXPECT_STREQ(upload.reply, "the server offers neither OAUTHBEARER nor XOAUTH2");
        upload.disconnect();
        peer.join();
        EXPECT_EQ(peer.lines(), (Lines{"1 LOGOUT"}));
    }
    // An error challenge of megabytes ends the login, bounded.
    ImapPeer peer(
        [](Session& s) -> std::string {
            if (s.is("AUTHENTICATE")) return "+ \r\n";
            // The client's SASL answer is the only line without a blank, since tagged commands
            // have one. It gets a 3 MiB continuation (3u << 20 bytes) as its error challenge.
            if (s.line.find(' ') == std::string::npos) {
                s.send("+ " + std::string(3u << 20, 'A') + "\r\n");
                return "";
            }
            return s.standard();
        },
        "* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] ready\r\n");
    ImaptpClient upload;
    upload.timeout = 10;
    upload.oauth2 = 1;
    ASSERT_EQ(upload.open_connection("127.0.0.1", peer.port().c_str(), nullptr, 0), 1);
    // login must fail and keep at most 4096 bytes of the huge challenge in sasl_error.
    EXPECT_LT(upload.login("u", "token"), 1);
    EXPECT_LE(upload.sasl_error.size(), 4096u);
    upload.disconnect();
    peer.join();
    ASSERT_GE(peer.lines().size(), 2u);
    EXPECT_EQ(peer.lines()[0], "1 AUTHENTICATE OAUTHBEARER");
}

}  // namespace
