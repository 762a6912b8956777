// The web mail as a web server runs it: the program with no arguments,
// GATEWAY_INTERFACE set and the request in QUERY_STRING, messages read from
// a file (configuration keyword MAIL) or sent into one (MF). Every answer
// is an HTTP head (header lines, one blank line) and then the page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "../../support/loopback_peer.h"

namespace {

const char* const message =
    "From: Ann <ann@test.example>\r\nTo: joe@test.example\r\nSubject: <b>\"Q\" & 'x'</b>\r\n"
    "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/html\r\n\r\n<p>Hi<!--#include virtual=\"/etc/passwd\"--></p>\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"d.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAQIDDQo=\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a\\..\\b.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n";

const char* const csp = "Content-Security-Policy: script-src 'none'; object-src 'none'; base-uri 'none'";

struct Answer {
    int status;
    std::vector<std::string> head;  // the header lines
    std::string page;               // what follows the blank line
    bool well_formed;               // a blank line ends the head; every line "Name: value"
    bool has(const std::string& line) const
    {
        for (const std::string& l : head)
            if (l == line || l.rfind(line, 0) == 0) return true;
        return false;
    }
};

Answer split_answer(const CommandResult& r)
{
    Answer a{r.status, {}, "", false};
    size_t blank = r.out.find("\r\n\r\n");
    if (blank == std::string::npos) {
        a.page = r.out;
        return a;
    }
    a.page = r.out.substr(blank + 4);
    a.well_formed = true;
    static const std::regex header_line("[A-Za-z0-9-]+: [^\r\n]*");
    for (size_t at = 0; at <= blank;) {
        size_t end = r.out.find("\r\n", at);
        std::string line = r.out.substr(at, end - at);
        if (!std::regex_match(line, header_line)) a.well_formed = false;
        a.head.push_back(line);
        at = end + 2;
    }
    return a;
}

std::string shown(const Answer& a)
{
    std::string text;
    for (const std::string& l : a.head) text += l + "\n";
    return text + "\n" + a.page;
}

class WebMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-webmail-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        ASSERT_EQ(std::system(("mkdir " + dir + "/base " + dir + "/cwd").c_str()), 0);
        write("m.eml", message);
        write("read.txt", "MAIL\r\n");
        write("send.txt", "MF\r\n");
        // The file reader brings an account of its own: the sessions'
        // tests need one that does not.
        write("session.txt", "MAIL\r\nNOUSER\r\nNOPASS\r\n");
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    // One request: the query, more environment ("NAME=value ..."), the body.
    Answer request(const std::string& query, const std::string& env = "", const std::string& body = "",
                   const std::string& config = "read.txt")
    {
        write("body", body);
        return split_answer(run_command_line(
            "cd " + dir + "/cwd && env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 TAVRIN_PATH=" + dir +
            "/base TAVRIN_CONFIG=" + dir + "/" + config + " QUERY_STRING='" + query + "' " + env + " " +
            TAVRIN_BINARY + " < " + dir + "/body"));
    }
    std::string read_query(const std::string& tokens) const { return "-cgi:-host:" + dir + "/m.eml" + tokens; }
    std::string dir;
};

}  // namespace

TEST_F(WebMail, AuthorizationRefusalsAreStatusLinesOfTheHead)
{
    const std::string page = "<html><head><title>&nbsp;</title></head><body>&nbsp;</body></html>\r\n";
    const struct {
        const char* env;
        const char* tokens;
        const char* status;  // nullptr: the login is settled and the page follows
    } cases[] = {
        {"", "", "Status: 401 AUTHORIZATION NEEDED"},
        {"AUTH_TYPE=Digest HTTP_AUTHORIZATION='Basic am9lOnB3'", "", "Status: 403 UNSUPPORTED AUTHENTICATION TYPE"},
        {"HTTP_AUTHORIZATION='Basic bm9jb2xvbg=='", "", "Status: 400 BAD REQUEST"},  // "nocolon"
        {"AUTH_TYPE=Basic HTTP_AUTHORIZATION='Basic am9lOnB3'", "&-logout", "Status: 401 ACCESS DENIED"},
        {"AUTH_TYPE=basic HTTP_AUTHORIZATION='Basic am9lOnB3'", "", nullptr},  // "joe:pw"
    };
    for (const auto& c : cases) {
        Answer a = request(read_query("&-auth&-html&-br" + std::string(c.tokens)), c.env);
        ASSERT_TRUE(a.well_formed) << c.env << "\n" << shown(a);
        EXPECT_TRUE(a.has(csp)) << c.env;
        if (!c.status) {
            EXPECT_EQ(a.status, 0) << shown(a);
            EXPECT_FALSE(a.has("Status:")) << shown(a);
            EXPECT_NE(a.page.find("joe@"), std::string::npos) << a.page;
            continue;
        }
        EXPECT_EQ(a.status, 1) << c.env;
        EXPECT_TRUE(a.has(c.status)) << c.env << "\n" << shown(a);
        EXPECT_EQ(a.has("WWW-Authenticate: Basic realm=\"TAVRIN Web Mail\""),
                  std::string(c.status) == "Status: 401 AUTHORIZATION NEEDED")
            << shown(a);
        EXPECT_EQ(a.page.find("Status:"), std::string::npos) << a.page;
        EXPECT_EQ(a.page, page);
    }
}

TEST_F(WebMail, AMessagePageEscapesAndStoresItsPartsForDownload)
{
    Answer a = request(read_query("&-user:joe&-pass:pw&-msg:1&-html&-extract"));
    ASSERT_EQ(a.status, 0) << shown(a);
    ASSERT_TRUE(a.well_formed) << shown(a);
    EXPECT_TRUE(a.has(csp));
    EXPECT_NE(a.page.find("<i>&lt;b&gt;&quot;Q&quot; &amp; 'x'&lt;/b&gt;</i>"), std::string::npos) << a.page;
    EXPECT_EQ(a.page.find("<b>\"Q\""), std::string::npos);
    EXPECT_NE(a.page.find("<p>Hi</p>"), std::string::npos) << a.page;
    EXPECT_EQ(a.page.find("#include"), std::string::npos);

    // The named parts are in the user's folder; "-get:" serves each whole,
    // also one whose stored name has two dots inside it.
    const std::string folder = dir + "/base/tavrin.tmp/~joe/";
    EXPECT_EQ(slurp(folder + "d.bin"), "\x01\x02\x03\r\n");
    EXPECT_EQ(slurp(folder + "a_.._b.bin"), "ABC");
    for (const char* name : {"d.bin", "a_.._b.bin"}) {
        EXPECT_NE(a.page.find(std::string("&amp;-get:") + name + "\">"), std::string::npos) << name;
        Answer got = request(read_query("&-user:joe&-pass:pw&-get:" + std::string(name)));
        EXPECT_EQ(got.status, 0) << name << "\n" << shown(got);
        ASSERT_TRUE(got.well_formed) << shown(got);
        EXPECT_TRUE(got.has(std::string("Content-Disposition: attachment; filename=\"") + name + "\""));
        EXPECT_TRUE(got.has(csp));
        EXPECT_EQ(got.page, slurp(folder + name)) << name;
    }
    Answer missing = request(read_query("&-user:joe&-pass:pw&-get:nothing.bin"));
    EXPECT_EQ(missing.status, 1);
    ASSERT_TRUE(missing.well_formed) << shown(missing);
    EXPECT_TRUE(missing.has("Status: 404 NOT FOUND")) << shown(missing);
    EXPECT_EQ(missing.page, "");
}

TEST_F(WebMail, EveryAnswerHasAWellFormedHead)
{
    const struct {
        const char* what;
        std::string tokens;
        int status;
        const char* head;  // a line of the head
        const char* page;  // how the page begins
    } cases[] = {
        // Without "-html" the page is the plain report, shown as text: a
        // sender's header lines never become lines of the head.
        {"plain report", "&-user:joe&-pass:pw&-msg:1&", 0, "Content-Type: text/html", "<plaintext>There are 1 "},
        {"refused path", "&-user:joe&-file:..%2Fx&-html", 1, "Status: 400 BAD REQUEST", "\r\n<p><b><font color=red>Attempted path indirection"},
        {"refused type", "&-mime:text%2Fhtml%0D%0ASet-Cookie:%20a%3Db", 1, "Content-Type: text/html", "\r\n<p><b><font color=red>Invalid header value"},
        {"unknown token with markup", "&-user:joe&-pass:pw&-html&-br&-<b>x</b>", 0, csp, "NOT MATCHED: -&lt;b&gt;x&lt;/b&gt;\r\n<html>"},
        // A download is the file's bytes alone.
        {"download with an unknown token", "&-user:joe&-pass:pw&-bogus&-get:d.bin", 0, "Content-Location: /d.bin", "\x01\x02\x03\r\n"},
    };
    ASSERT_EQ(request(read_query("&-user:joe&-pass:pw&-msg:1&-html&-extract")).status, 0);
    for (const auto& c : cases) {
        Answer a = request(read_query(c.tokens));
        EXPECT_EQ(a.status, c.status) << c.what;
        ASSERT_TRUE(a.well_formed) << c.what << "\n" << shown(a);
        EXPECT_TRUE(a.has("Content-Type: ")) << c.what << "\n" << shown(a);
        EXPECT_TRUE(a.has(c.head)) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.page.rfind(c.page, 0), 0u) << c.what << "\n" << shown(a);
    }
    EXPECT_EQ(request(read_query("&-user:joe&-pass:pw&-bogus&-get:d.bin")).page, "\x01\x02\x03\r\n");
}

TEST_F(WebMail, SendResultIsTextAndAFetchedDocumentStaysInTheRequestFolder)
{
    const std::string document = "#!/bin/sh\necho owned\n";
    LoopbackPeer http([&](int s) {
        LoopbackPeer::receive(s, 1);  // the request has begun
        LoopbackPeer::pause_ms(100);
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                       std::to_string(document.size()) + "\r\n\r\n" + document);
    });
    ASSERT_TRUE(http.listening());
    const std::string body = "tavrin_to=%3Cb%3Eann%3C%2Fb%3E%40test.example&tavrin_data=Hello";
    Answer a = request("-cgi:-host:" + dir + "/out.eml&-from:joe%40test.example&-post&-url:http%3A%2F%2F127.0.0.1%3A" +
                           http.port() + "%2Frun.cgi",
                       "CONTENT_LENGTH=" + std::to_string(body.size()), body, "send.txt");
    http.join();
    ASSERT_EQ(a.status, 0) << shown(a);
    ASSERT_TRUE(a.well_formed) << shown(a);
    // The recipient is the request's text: after <plaintext> it is no markup.
    EXPECT_EQ(a.page.rfind("<plaintext>Sent ", 0), 0u) << a.page;
    EXPECT_NE(a.page.find("to '<b>ann</b>@test.example'"), std::string::npos) << a.page;
    std::string sent = slurp(dir + "/out.eml");
    EXPECT_NE(sent.find("filename=\"run.cgi\""), std::string::npos) << sent;
    // Nothing of the request is left beside the program or in the base.
    EXPECT_EQ(run_command_line("ls -A " + dir + "/cwd " + dir + "/base").out,
              dir + "/base:\n\n" + dir + "/cwd:\n");
}

namespace {

std::string first_match(const std::string& text, const char* pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

}  // namespace

TEST_F(WebMail, ALoginBeginsASessionAndNoPageCarriesTheLogin)
{
    const std::string body = "tavrin_user=joe&tavrin_pass=s3cr%26t";
    for (const char* https : {"", "HTTPS=on"}) {
        Answer a = request(read_query("&-post&-html&-br"),
                           std::string("REQUEST_METHOD=POST CONTENT_LENGTH=") + std::to_string(body.size()) + " " + https,
                           body, "session.txt");
        ASSERT_EQ(a.status, 0) << shown(a);
        ASSERT_TRUE(a.well_formed) << shown(a);
        std::string cookie;
        for (const std::string& l : a.head)
            if (l.rfind("Set-Cookie: ", 0) == 0) cookie = l;
        EXPECT_TRUE(std::regex_match(cookie, std::regex("Set-Cookie: tavrin_session=6a6f65\\.[0-9a-f]{32}\\.[0-9a-f]{64}; "
                                                        "Path=/cgi-bin/tavrin.exe; HttpOnly; SameSite=Strict" +
                                                        std::string(*https ? "; Secure" : ""))))
            << cookie;
        EXPECT_EQ(a.page.find("s3cr"), std::string::npos) << a.page;
        EXPECT_EQ(a.page.find("-pass"), std::string::npos) << a.page;
        EXPECT_EQ(a.page.find("tavrin_pass"), std::string::npos) << a.page;
        EXPECT_FALSE(first_match(a.page, "<input type=hidden name=tavrin_token value=\"([0-9a-f]{64})\">").empty())
            << a.page;
        std::string id = first_match(cookie, "\\.([0-9a-f]{32})\\.");
        struct stat st;
        ASSERT_EQ(::stat((dir + "/base/tavrin.tmp/~joe/session." + id).c_str(), &st), 0) << id;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(a.has("Referrer-Policy: no-referrer")) << shown(a);
    }
}

TEST_F(WebMail, ThePolicyStopsRemoteImagesAndFormsElsewhereAndAllowsTheStylesheet)
{
    Answer a = request(read_query("&-user:joe&-pass:pw&-html&-br"));
    std::string policy;
    for (const std::string& l : a.head)
        if (l.rfind("Content-Security-Policy: ", 0) == 0) policy = l;
    for (const char* directive :
         {"default-src 'none'", "img-src 'self';", "base-uri 'none'", "form-action 'self'", "script-src 'none'"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << "\n" << policy;
    // The style-src hash is that of the page's own stylesheet.
    std::string style = first_match(a.page, "<style>([^<]*)</style>");
    ASSERT_FALSE(style.empty()) << a.page;
    write("style.css", style);
    std::string hash = run_command_line("openssl dgst -sha256 -binary " + dir + "/style.css | base64 -w0").out;
    EXPECT_NE(policy.find("style-src 'sha256-" + hash + "'"), std::string::npos) << policy << "\n" << hash;
}

TEST_F(WebMail, ChangesNeedTheSessionsFormTokenInAPost)
{
    const std::string login_body = "tavrin_user=joe&tavrin_pass=pw";
    auto ask = [this](const std::string& query, const std::string& env, const std::string& body = "") {
        return request(query, env, body, "session.txt");
    };
    Answer login = ask(read_query("&-post&-html&-br"),
                       "REQUEST_METHOD=POST CONTENT_LENGTH=" + std::to_string(login_body.size()), login_body);
    std::string set_cookie;
    for (const std::string& l : login.head)
        if (l.rfind("Set-Cookie: ", 0) == 0) set_cookie = l;
    const std::string cookie = first_match(set_cookie, "(tavrin_session=[^;]+)");
    const std::string token = first_match(login.page, "name=tavrin_token value=\"([0-9a-f]{64})\"");
    ASSERT_FALSE(cookie.empty()) << shown(login);
    ASSERT_FALSE(token.empty()) << login.page;
    std::string tampered = cookie;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const std::string right = "tavrin_token=" + token, wrong = "tavrin_token=" + std::string(64, '0');
    auto post = [](const std::string& body) { return "REQUEST_METHOD=POST CONTENT_LENGTH=" + std::to_string(body.size()); };

    const struct {
        const char* what;
        std::string tokens, env, body;
        const char* status;  // nullptr: served
    } cases[] = {
        {"the list by its cookie", "&-html&-br", "REQUEST_METHOD=GET HTTP_COOKIE='" + cookie + "'", "", nullptr},
        {"no cookie, no login", "&-html&-br", "REQUEST_METHOD=GET", "", "Status: 401 LOGIN NEEDED"},
        {"a tampered cookie", "&-html&-br", "REQUEST_METHOD=GET HTTP_COOKIE='" + tampered + "'", "", "Status: 401"},
        {"the cookie for another mail server", "&-html&-br", "REQUEST_METHOD=GET HTTP_COOKIE='" + cookie + "'", "",
         "Status: 401"},
        {"deletion by a link", "&-rm&-msg:1&-br&-html", "REQUEST_METHOD=GET HTTP_COOKIE='" + cookie + "'", "",
         "Status: 403 FORBIDDEN"},
        {"deletion without the token", "&-post&-rm&-msg:1&-br&-html", post("") + " HTTP_COOKIE='" + cookie + "'", "",
         "Status: 403 FORBIDDEN"},
        {"deletion with another token", "&-post&-rm&-msg:1&-br&-html", post(wrong) + " HTTP_COOKIE='" + cookie + "'",
         wrong, "Status: 403 FORBIDDEN"},
        {"deletion with the token but no cookie", "&-post&-rm&-msg:1&-br&-html", post(right), right,
         "Status: 401 LOGIN NEEDED"},
        {"a folder made without the token", "&-post&-br&-html", post("tavrin_create=x") + " HTTP_COOKIE='" + cookie + "'",
         "tavrin_create=x", "Status: 403 FORBIDDEN"},
        {"a login that also deletes", "&-post&-rm&-msg:1&-br&-html", post(login_body), login_body,
         "Status: 403 FORBIDDEN"},
        {"sending by a link", "&-from:joe%40test.example&-to:ann%40test.example", "REQUEST_METHOD=GET HTTP_COOKIE='" +
         cookie + "'", "", "Status: 403 FORBIDDEN"},
        {"Basic authorization and a link that deletes", "&-auth&-rm&-msg:1&-br&-html",
         "REQUEST_METHOD=GET HTTP_AUTHORIZATION='Basic am9lOnB3'", "", "Status: 403 FORBIDDEN"},
    };
    for (const auto& c : cases) {
        std::string query = std::string(c.what) == "the cookie for another mail server"
                                ? "-cgi:-host:" + dir + "/other.eml" + c.tokens
                                : read_query(c.tokens);
        Answer a = ask(query, c.env, c.body);
        ASSERT_TRUE(a.well_formed) << c.what << "\n" << shown(a);
        if (!c.status) {
            EXPECT_EQ(a.status, 0) << c.what << "\n" << shown(a);
            EXPECT_NE(a.page.find("joe@"), std::string::npos) << c.what << "\n" << a.page;
            continue;
        }
        EXPECT_EQ(a.status, 1) << c.what << "\n" << shown(a);
        EXPECT_TRUE(a.has(c.status)) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.page.find("joe@"), std::string::npos) << c.what << "\n" << a.page;
    }
    EXPECT_EQ(slurp(dir + "/m.eml"), message) << "the message was changed";

    // With the token the change is done; the logout ends the session.
    Answer done = ask(read_query("&-post&-rm&-msg:1&-br&-html"), post(right) + " HTTP_COOKIE='" + cookie + "'", right);
    EXPECT_FALSE(done.has("Status:")) << shown(done);
    Answer out = ask(read_query("&-post&-logout"), post(right) + " HTTP_COOKIE='" + cookie + "'", right);
    EXPECT_TRUE(out.has("Set-Cookie: tavrin_session=; Max-Age=0; Path=/cgi-bin/tavrin.exe")) << shown(out);
    EXPECT_EQ(run_command_line("ls " + dir + "/base/tavrin.tmp/~joe").out, "");
    EXPECT_TRUE(ask(read_query("&-html&-br"), "REQUEST_METHOD=GET HTTP_COOKIE='" + cookie + "'").has("Status: 401"));
}

// A message that would take the page over: a refresh, another base, and a
// form left open around the page's own buttons (which a browser would then
// send to the message's action, with the page's form token). Its image of
// its own part is shown from the stored part.
TEST_F(WebMail, AHostileHtmlMessageEndsBeforeThePagesOwnForms)
{
    write("m.eml",
          "From: Mallory <m@test.example>\r\nTo: joe@test.example\r\nSubject: Prize\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
          "--r\r\nContent-Type: text/html\r\n\r\n"
          "<meta http-equiv=refresh content=\"0;url=http://127.0.0.2/seen\"><base href=\"http://127.0.0.2/\">"
          "<table><tr><td><img src=\"cid:logo@x\"><form method=post action=\"/cgi-bin/tavrin.exe/"
          "?-cgi:-host:h&amp;-post&amp;-rm&amp;-msg:2\"><input type=hidden name=tavrin_token value=0>"
          "<select name=tavrin_move><option>x\r\n"
          "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
          "Content-Disposition: inline; filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "iVBORw0KGgo=\r\n--r--\r\n");
    Answer a = request(read_query("&-user:joe&-pass:pw&-msg:1&-html&-extract"));
    ASSERT_EQ(a.status, 0) << shown(a);
    size_t row = a.page.find("Prize");
    ASSERT_NE(row, std::string::npos) << a.page;
    // The first form after the message's row is the page's Reply.
    size_t form = a.page.find("<form", row);
    ASSERT_NE(form, std::string::npos) << a.page;
    EXPECT_NE(a.page.substr(form, a.page.find('>', form) - form).find("&amp;-reply"), std::string::npos) << a.page;
    std::string message = a.page.substr(row, form - row);
    for (const char* left_out : {"<meta", "<base", "<select", "<input", "<option", "127.0.0.2"})
        EXPECT_EQ(message.find(left_out), std::string::npos) << left_out << "\n" << message;
    EXPECT_NE(message.find("</td></tr></table>"), std::string::npos) << message;
    std::string image = first_match(message, "<img src=\"([^\"]*)\">");
    EXPECT_NE(image.find("/logo.png?-cgi:"), std::string::npos) << message;
    EXPECT_NE(image.find("&amp;-get:logo.png"), std::string::npos) << message;
    EXPECT_EQ(slurp(dir + "/base/tavrin.tmp/~joe/logo.png"), "\x89PNG\r\n\x1a\n");
}
