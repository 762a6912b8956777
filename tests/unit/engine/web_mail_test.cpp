// The web mail as a web server runs it: the program with no arguments,
// GATEWAY_INTERFACE set and the request in QUERY_STRING, messages read from
// a file (configuration keyword MAIL) or sent into one (MF). Every answer
// is an HTTP head (header lines, one blank line) and then the page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "../../support/imap_peer.h"
#include "../../support/loopback_peer.h"
#include "engine/core/request_folder.h"
#include "engine/webmail/web_files.h"
#include "engine/webmail/web_pages.h"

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

std::string first_match(const std::string& text, const char* pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

std::string post_env(const std::string& body)
{
    return "REQUEST_METHOD=POST CONTENT_LENGTH=" + std::to_string(body.size());
}

// A session begun by the login form: its cookie ("tavrin_session=...") and
// form token.
struct Login {
    Answer answer;
    std::string cookie, token;
};

class WebMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-webmail-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        ASSERT_EQ(std::system(("mkdir " + dir + "/base " + dir + "/cwd").c_str()), 0);
        base_path = dir + "/base";
        write("m.eml", message);
        write("read.txt", "MAIL\r\n");
        write("send.txt", "MF\r\n");
        // The file reader brings an account of its own: the sessions'
        // tests need one that does not.
        write("session.txt", "MAIL\r\nNOUSER\r\nNOPASS\r\n");
        // The web mail bound to its server: Basic authorization is only
        // for a configured one.
        write("bound.txt", "MAIL\r\nNOUSER\r\nNOPASS\r\nHOST " + dir + "/m.eml\r\n");
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    // One request: the query, more environment ("NAME=value ..."), the body.
    // How far the program read its body is kept (read_position).
    Answer request(const std::string& query, const std::string& env = "", const std::string& body = "",
                   const std::string& config = "read.txt")
    {
        write("body", body);
        std::string base = base_path.empty() ? "" : " TAVRIN_PATH=" + base_path;
        return split_answer(run_command_line(
            "cd " + dir + "/cwd && { env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1" + base + " TAVRIN_CONFIG=" +
            dir + "/" + config + " QUERY_STRING='" + query + "' " + env + " " + TAVRIN_BINARY +
            " <&3; status=$?; grep '^pos:' /proc/self/fdinfo/3 > " + dir + "/read; exit $status; } 3< " + dir +
            "/body"));
    }
    Login log_in(const std::string& query, const std::string& config, const std::string& user = "joe")
    {
        const std::string body = "tavrin_user=" + user + "&tavrin_pass=pw";
        Login l{request(query + "&-post&-html&-br", post_env(body), body, config), "", ""};
        for (const std::string& line : l.answer.head)
            if (line.rfind("Set-Cookie: ", 0) == 0) l.cookie = first_match(line, "(tavrin_session=[^;]+)");
        l.token = first_match(l.answer.page, "name=tavrin_token value=\"([0-9a-f]{64})\"");
        return l;
    }
    // The bytes of the last request's body that the program read.
    long read_position() const { return std::atol(slurp(dir + "/read").substr(4).c_str()); }
    std::string base_path;  // TAVRIN_PATH; empty: not set
    std::string read_query(const std::string& tokens) const { return "-cgi:-host:" + dir + "/m.eml" + tokens; }
    // The folder of a user's store (one per mail server and user), empty
    // when there is none or more than one.
    std::string store_of(const std::string& user) const
    {
        CommandResult r = run_command_line("ls -d " + dir + "/base/tavrin.tmp/~" + user + ".* 2>/dev/null");
        std::string found = r.out;
        if (!found.empty() && found.back() == '\n') found.pop_back();
        return found.find('\n') == std::string::npos ? found : std::string();
    }
    std::string dir;
};

}  // namespace

TEST_F(WebMail, AuthorizationRefusalsAreStatusLinesOfTheHead)
{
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
        Answer a = request(read_query("&-auth&-html&-br" + std::string(c.tokens)), c.env, "", "bound.txt");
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
        // A page that names the refusal and nothing else.
        std::string words = std::string(c.status).substr(12);
        EXPECT_EQ(a.page.substr(a.page.find("</head>")),
                  "</head>\r\n<body><main><h1>" + words + "</h1></main></body></html>\r\n")
            << a.page;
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

    // The named parts are in the parts folder of the user's store (a run
    // without a session), each under its mailbox (INBOX in hexadecimal),
    // message (no UID known: its number) and part; "-get:" serves each
    // whole under its own name, also one that has two dots inside it.
    const std::string folder = store_of("joe") + "/parts/";
    ASSERT_NE(folder, "/parts/");
    EXPECT_EQ(slurp(folder + "494e424f58.n1.2.d.bin"), "\x01\x02\x03\r\n");
    EXPECT_EQ(slurp(folder + "494e424f58.n1.3.a_.._b.bin"), "ABC");
    for (const char* name : {"d.bin", "a_.._b.bin"}) {
        const std::string stored = first_match(a.page, (std::string("&amp;-get:([^\"]*\\.") + name + ")\">").c_str());
        EXPECT_NE(a.page.find(std::string("/") + name + "?-cgi:"), std::string::npos) << name;
        Answer got = request(read_query("&-user:joe&-pass:pw&-get:" + stored));
        EXPECT_EQ(got.status, 0) << name << "\n" << shown(got);
        ASSERT_TRUE(got.well_formed) << shown(got);
        EXPECT_TRUE(got.has(std::string("Content-Disposition: attachment; filename=\"") + name + "\""));
        EXPECT_TRUE(got.has(csp));
        EXPECT_TRUE(got.has("Cache-Control: no-store")) << shown(got);
        EXPECT_EQ(got.page, slurp(folder + stored)) << name;
    }
    EXPECT_TRUE(a.has("Cache-Control: no-store")) << shown(a);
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
        {"unknown token with markup", "&-user:joe&-pass:pw&-html&-br&-<b>x</b>", 0, csp, "NOT MATCHED: -&lt;b&gt;x&lt;/b&gt;\r\n<!DOCTYPE html>"},
        // A download is the file's bytes alone.
        {"download with an unknown token", "&-user:joe&-pass:pw&-bogus&-get:494e424f58.n1.2.d.bin", 0,
         "Content-Location: /494e424f58.n1.2.d.bin", "\x01\x02\x03\r\n"},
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
    EXPECT_EQ(request(read_query("&-user:joe&-pass:pw&-bogus&-get:494e424f58.n1.2.d.bin")).page, "\x01\x02\x03\r\n");
}

// Every page is a document in its own character set and language, with
// one heading of the first rank.
TEST_F(WebMail, EveryPageIsADocumentWithOneHeading)
{
    const std::string reply = "tavrin_to=ann%40test.example&tavrin_data=Hi";
    const struct {
        const char* what;
        std::string query, env, body, config;
    } cases[] = {
        {"list", read_query("&-user:joe&-pass:pw&-html&-br"), "", "", "read.txt"},
        {"message", read_query("&-user:joe&-pass:pw&-msg:1&-html&-extract"), "", "", "read.txt"},
        {"compose", read_query("&-user:joe&-pass:pw&-msg:1&-reply&-html&-extract"), "", "", "read.txt"},
        {"deletion", read_query("&-user:joe&-pass:pw&-rm&-msg:1&-br&-html"), "", "", "read.txt"},
        {"login", "", "REQUEST_METHOD=GET", "", "bound.txt"},
        {"authorization needed", read_query("&-auth&-html&-br"), "", "", "bound.txt"},
        {"another server", "-cgi:-host:127.0.0.9&-html&-br", "", "", "bound.txt"},
        {"send result", "-cgi:-host:" + dir + "/out.eml&-from:joe%40test.example&-reply&-post",
         "CONTENT_LENGTH=" + std::to_string(reply.size()), reply, "send.txt"},
    };
    const std::string start = "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    for (const auto& c : cases) {
        Answer a = request(c.query, c.env, c.body, c.config);
        ASSERT_TRUE(a.well_formed) << c.what << "\n" << shown(a);
        EXPECT_TRUE(a.has("Content-Type: text/html; charset=utf-8")) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.page.rfind(start, 0), 0u) << c.what << "\n" << a.page;
        size_t h1 = a.page.find("<h1");
        EXPECT_NE(h1, std::string::npos) << c.what << "\n" << a.page;
        EXPECT_EQ(a.page.find("<h1", h1 + 1), std::string::npos) << c.what << "\n" << a.page;
    }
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


TEST_F(WebMail, AnAttachmentNeverGoesThroughALinkInTheBase)
{
    // A link another local user left in a shared base (TAVRIN_PATH /tmp)
    // would lead into the web mail's own folders, where its users' stored
    // parts are: a name that passes through one refuses the request.
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/base/tavrin.tmp/~ann.1/parts && echo salary > " + dir +
                           "/base/tavrin.tmp/~ann.1/parts/pay.pdf && ln -s tavrin.tmp/~ann.1/parts/pay.pdf " + dir +
                           "/base/pay.pdf && ln -s tavrin.tmp/~ann.1 " + dir + "/base/ann && echo plain > " + dir +
                           "/base/notes.txt")
                              .c_str()),
              0);
    const std::string body = "tavrin_to=ann%40test.example&tavrin_data=Hello";
    for (const char* name : {"pay.pdf", "ann/parts/pay.pdf"}) {
        Answer a = request("-cgi:-host:" + dir + "/out.eml&-from:joe%40test.example&-post&-a:" + name,
                           "CONTENT_LENGTH=" + std::to_string(body.size()), body, "send.txt");
        EXPECT_NE(a.page.find("Attempted path indirection"), std::string::npos) << name << "\n" << shown(a);
        EXPECT_EQ(slurp(dir + "/out.eml").find("salary"), std::string::npos) << name;
        EXPECT_EQ(slurp(dir + "/out.eml").find("c2FsYXJ5"), std::string::npos) << name;
    }
    Answer plain = request("-cgi:-host:" + dir + "/out.eml&-from:joe%40test.example&-post&-a:notes.txt",
                           "CONTENT_LENGTH=" + std::to_string(body.size()), body, "send.txt");
    EXPECT_NE(slurp(dir + "/out.eml").find("notes.txt"), std::string::npos) << shown(plain);
}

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
        ASSERT_EQ(::stat((store_of("joe") + "/session." + id).c_str(), &st), 0) << id;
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
    Login login = log_in(read_query(""), "session.txt");
    const std::string cookie = login.cookie, token = login.token;
    ASSERT_FALSE(cookie.empty()) << shown(login.answer);
    ASSERT_FALSE(token.empty()) << login.answer.page;
    std::string tampered = cookie;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const std::string right = "tavrin_token=" + token, wrong = "tavrin_token=" + std::string(64, '0');
    auto post = post_env;

    const struct {
        const char* what;
        std::string tokens, env, body;
        const char* status;  // nullptr: served
        const char* config = "session.txt";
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
         "REQUEST_METHOD=GET HTTP_AUTHORIZATION='Basic am9lOnB3'", "", "Status: 403 FORBIDDEN", "bound.txt"},
    };
    for (const auto& c : cases) {
        std::string query = std::string(c.what) == "the cookie for another mail server"
                                ? "-cgi:-host:" + dir + "/other.eml" + c.tokens
                                : read_query(c.tokens);
        Answer a = request(query, c.env, c.body, c.config);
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

    // With the token the change is done, answered by the way back to the
    // list; the logout ends the session.
    // The list tokens it keeps are re-encoded (no line end can start a
    // header line of its own); a page that is no number is dropped.
    Answer done = ask(read_query("&-post&-rm&-msg:1&-page:2x&-sort:a%0D%0ASet-Cookie:%20x&-br&-html"),
                      post(right) + " HTTP_COOKIE='" + cookie + "'", right);
    EXPECT_TRUE(done.has("Status: 303 See Other")) << shown(done);
    EXPECT_TRUE(done.has("Location: /cgi-bin/tavrin.exe/?-cgi:-host:" + query_value(dir.c_str()) +
                         "%2Fm.eml&-config&-sort:a%0D%0ASet-Cookie%3A%20x&-html&-br"))
        << shown(done);
    EXPECT_FALSE(done.has("Set-Cookie: x")) << shown(done);
    Answer out = ask(read_query("&-post&-logout"), post(right) + " HTTP_COOKIE='" + cookie + "'", right);
    EXPECT_TRUE(out.has("Set-Cookie: tavrin_session=; Max-Age=0; Path=/cgi-bin/tavrin.exe")) << shown(out);
    ASSERT_NE(store_of("joe"), "");
    EXPECT_EQ(run_command_line("ls " + store_of("joe")).out, "");
    EXPECT_TRUE(ask(read_query("&-html&-br"), "REQUEST_METHOD=GET HTTP_COOKIE='" + cookie + "'").has("Status: 401"));
}

// The program's own address (no query) is the way in: the login page for
// a browser without a session, whose form logs in; the mailbox list with
// one. Bound to its host the form names none; unbound it asks for it.
TEST_F(WebMail, TheProgramsOwnAddressServesTheLoginPage)
{
    auto action_of = [](const std::string& page) {
        std::string action = first_match(page, "<form method=post action=\"([^\"]*)\">");
        return std::regex_replace(action, std::regex("&amp;"), "&");
    };
    Answer door = request("", "REQUEST_METHOD=GET", "", "bound.txt");
    ASSERT_TRUE(door.well_formed) << shown(door);
    EXPECT_EQ(door.status, 0) << shown(door);
    EXPECT_FALSE(door.has("Status:")) << shown(door);
    EXPECT_FALSE(door.has("Set-Cookie:")) << shown(door);
    EXPECT_TRUE(door.has(csp)) << shown(door);
    EXPECT_EQ(action_of(door.page), "/cgi-bin/tavrin.exe/?-cgi:-config&-post&-html&-br") << door.page;
    EXPECT_NE(door.page.find("<label for=\"tavrin_user\">User name</label>"), std::string::npos) << door.page;
    EXPECT_EQ(door.page.find("tavrin_host"), std::string::npos) << door.page;
    EXPECT_EQ(door.page.find(dir), std::string::npos) << door.page;

    const std::string body = "tavrin_user=joe&tavrin_pass=pw";
    std::string query = action_of(door.page).substr(action_of(door.page).find('?') + 1);
    Answer list = request(query, post_env(body), body, "bound.txt");
    EXPECT_EQ(list.status, 0) << shown(list);
    EXPECT_NE(list.page.find("joe@"), std::string::npos) << list.page;
    std::string cookie;
    for (const std::string& line : list.head)
        if (line.rfind("Set-Cookie: ", 0) == 0) cookie = first_match(line, "(tavrin_session=[^;]+)");
    ASSERT_FALSE(cookie.empty()) << shown(list);
    Answer again = request("", "REQUEST_METHOD=GET HTTP_COOKIE='" + cookie + "'", "", "bound.txt");
    EXPECT_NE(again.page.find("joe@"), std::string::npos) << shown(again);
    EXPECT_EQ(again.page.find("tavrin_pass"), std::string::npos) << again.page;

    // A cookie whose session is gone: the form again, as a 401 that says so.
    std::string ended = cookie;
    ended.back() = ended.back() == '0' ? '1' : '0';
    Answer stale = request("", "REQUEST_METHOD=GET HTTP_COOKIE='" + ended + "'", "", "bound.txt");
    EXPECT_EQ(stale.status, 1) << shown(stale);
    EXPECT_TRUE(stale.has("Status: 401 LOGIN NEEDED")) << shown(stale);
    EXPECT_NE(stale.page.find("Your session has ended"), std::string::npos) << stale.page;
    EXPECT_NE(stale.page.find("name=tavrin_pass"), std::string::npos) << stale.page;

    // Not bound to a host: the form asks for the mail server too.
    Answer open = request("", "REQUEST_METHOD=GET", "", "session.txt");
    EXPECT_NE(open.page.find("<input type=text id=\"tavrin_host\" name=tavrin_host required"), std::string::npos)
        << open.page;
    const std::string with_host = body + "&tavrin_host=" + dir + "/m.eml";
    query = action_of(open.page).substr(action_of(open.page).find('?') + 1);
    Answer hosted = request(query, post_env(with_host), with_host, "session.txt");
    EXPECT_NE(hosted.page.find("joe@"), std::string::npos) << shown(hosted);
}

// Hostile requests: a stranger with a mail server of their own (one that
// takes any password), a second web-mail user, links made elsewhere, and
// another local user who got to the web mail's folders first.

namespace {

// An IMAP server that takes any login and has an empty INBOX.
std::string any_password(ImapPeer::Session& s)
{
    if (s.is("SELECT") || s.is("EXAMINE")) return "* 0 EXISTS\r\n* 0 RECENT\r\n" + s.ok("[READ-WRITE] done");
    return s.standard();
}

}  // namespace

TEST_F(WebMail, AStrangersServerNeverReachesAnotherUsersStore)
{
    // The real alice opens her message: its parts are stored for her.
    ASSERT_EQ(request(read_query("&-user:alice&-pass:pw&-msg:1&-html&-extract"), "", "", "session.txt").status, 0);
    ASSERT_NE(store_of("alice"), "");
    ImapPeer evil(any_password, "* OK IMAP4rev1 ready\r\n", 2);
    write("evil.txt", "IMAP_PORT " + evil.port() + "\r\n");
    write("bound_evil.txt", "MAIL\r\nHOST " + dir + "/m.eml\r\nIMAP_PORT " + evil.port() + "\r\n");

    // Without a configured host the stranger logs in as "alice" to a server
    // of their own: that alice has a store of her own, empty.
    const std::string get = "-cgi:-host:127.0.0.1&-imap&-user:alice&-pass:anything&-get:494e424f58.n1.2.d.bin";
    Answer a = request(get, "", "", "evil.txt");
    EXPECT_EQ(a.status, 1) << shown(a);
    EXPECT_TRUE(a.has("Status: 404 NOT FOUND")) << shown(a);
    EXPECT_EQ(a.page, "");
    EXPECT_EQ(evil.lines_with("LOGIN").size(), 1u) << "the stranger's server took the login";
    EXPECT_EQ(run_command_line("ls -d " + dir + "/base/tavrin.tmp/~alice.* | wc -l").out, "1\n");

    // With one the request goes nowhere: refused before any connection.
    Answer bound = request(get, "", "", "bound_evil.txt");
    EXPECT_EQ(bound.status, 1);
    ASSERT_TRUE(bound.well_formed) << shown(bound);
    EXPECT_TRUE(bound.has("Status: 400 BAD REQUEST")) << shown(bound);
    EXPECT_NE(bound.page.find("own server only"), std::string::npos) << bound.page;
    EXPECT_EQ(evil.lines_with("LOGIN").size(), 1u);
}

TEST_F(WebMail, ARequestReadsFromTheConfiguredServerOnly)
{
    write("other.eml", message);
    const std::string other = dir + "/other.eml";
    write("allow.txt", "MAIL\r\nHOST " + dir + "/m.eml\r\nWEBHOSTS mail.example, " + other + "\r\n");
    write("any.txt", "MAIL\r\nHOST " + dir + "/m.eml\r\nWEBHOSTS *\r\n");
    const std::string field = "tavrin_host=" + other;
    const struct {
        const char* what;
        std::string query, config, env, body;
        bool served;
    } cases[] = {
        {"its own host", read_query("&-user:joe&-pass:pw&-html&-br"), "bound.txt", "", "", true},
        {"no host named", "-cgi:-user:joe&-pass:pw&-html&-br", "bound.txt", "", "", true},
        {"another host", "-cgi:-host:" + other + "&-user:joe&-pass:pw&-html&-br", "bound.txt", "", "", false},
        {"another protocol", read_query("&-imap&-user:joe&-pass:pw&-html&-br"), "bound.txt", "", "", false},
        {"another host in the form", read_query("&-user:joe&-pass:pw&-post&-html&-br"), "bound.txt",
         post_env(field), field, false},
        {"a host WEBHOSTS lists", "-cgi:-host:" + other + "&-user:joe&-pass:pw&-html&-br", "allow.txt", "", "", true},
        {"any host allowed", "-cgi:-host:" + other + "&-user:joe&-pass:pw&-html&-br", "any.txt", "", "", true},
    };
    for (const auto& c : cases) {
        Answer a = request(c.query, c.env, c.body, c.config);
        ASSERT_TRUE(a.well_formed) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.status, c.served ? 0 : 1) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.has("Status: 400 BAD REQUEST"), !c.served) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.page.find("joe@") != std::string::npos, c.served) << c.what << "\n" << a.page;
    }
}

TEST_F(WebMail, BasicAuthorizationIsOnlyForTheConfiguredServer)
{
    write("allow.txt", "MAIL\r\nHOST " + dir + "/m.eml\r\nWEBHOSTS evil.example\r\n");
    const std::string credentials = "HTTP_AUTHORIZATION='Basic am9lOnB3'";
    const struct {
        const char* what;
        std::string query, config, env;
        const char* status;
    } cases[] = {
        // The browser would ask for a password on this page and send it to
        // evil.example.
        {"a link to another host", "-cgi:-host:evil.example&-auth&-html", "bound.txt", "", "Status: 400 BAD REQUEST"},
        {"a host WEBHOSTS allows", "-cgi:-host:evil.example&-auth&-html", "allow.txt", credentials,
         "Status: 400 BAD REQUEST"},
        {"no configured host", read_query("&-auth&-html"), "session.txt", credentials, "Status: 400 BAD REQUEST"},
        {"the configured host", read_query("&-auth&-html"), "bound.txt", "", "Status: 401 AUTHORIZATION NEEDED"},
    };
    for (const auto& c : cases) {
        Answer a = request(c.query, c.env, "", c.config);
        ASSERT_TRUE(a.well_formed) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.status, 1) << c.what;
        EXPECT_TRUE(a.has(c.status)) << c.what << "\n" << shown(a);
        EXPECT_EQ(a.has("WWW-Authenticate:"), std::string(c.status).find("401") != std::string::npos)
            << c.what << "\n" << shown(a);
        EXPECT_EQ(a.page.find("joe@"), std::string::npos) << c.what;
    }
}

TEST_F(WebMail, NothingActsBeforeTheLoginIsSettled)
{
    // "-url:" to a server behind the web server: never fetched for a
    // request without a login, nor for a GET of a session (no token).
    std::atomic<bool> fetched{false};
    {
        LoopbackPeer internal([&](int) { fetched = true; });
        ASSERT_TRUE(internal.listening());
        const std::string url = "&-url:http%3A%2F%2F127.0.0.1%3A" + internal.port() + "%2Finternal";
        Answer none = request(read_query(url + "&-html"), "REQUEST_METHOD=GET", "", "session.txt");
        EXPECT_TRUE(none.has("Status: 401 LOGIN NEEDED")) << shown(none);
        Login joe = log_in(read_query(""), "session.txt");
        ASSERT_FALSE(joe.cookie.empty()) << shown(joe.answer);
        Answer get = request(read_query(url + "&-html"), "REQUEST_METHOD=GET HTTP_COOKIE='" + joe.cookie + "'", "",
                             "session.txt");
        EXPECT_TRUE(get.has("Status: 403 FORBIDDEN")) << shown(get);
        // A web server may hand a query over as arguments, split at each
        // '+': the later ones are the request's too, never options of a
        // command line ("-json:" would write a file anywhere).
        CommandResult split = run_command_line(
            "cd " + dir + "/cwd && env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET TAVRIN_PATH=" +
            dir + "/base TAVRIN_CONFIG=" + dir + "/session.txt " + TAVRIN_BINARY + " '" + read_query("&-html") +
            "' '-url:http://127.0.0.1:" + internal.port() + "/internal' '-json:" + dir + "/run.json'");
        EXPECT_NE(split.out.find("Status: 401 LOGIN NEEDED"), std::string::npos) << split.out;
        EXPECT_EQ(::access((dir + "/run.json").c_str(), F_OK), -1) << "a file was written where the request said";
    }
    EXPECT_FALSE(fetched) << "the internal document was fetched";

    // An upload without a session: its body is not read at all.
    const std::string boundary = "----b";
    const std::string upload = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"x.bin\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               std::string(10000, 'x') + "\r\n--" + boundary + "--\r\n";
    const std::string env = "CONTENT_TYPE='multipart/form-data; boundary=" + boundary + "' " + post_env(upload);
    const std::string send = "&-from:joe%40test.example&-upload&-reply&-post&-rm";
    Answer stranger = request(read_query(send), env, upload, "session.txt");
    EXPECT_TRUE(stranger.has("Status: 401 LOGIN NEEDED")) << shown(stranger);
    EXPECT_EQ(read_position(), 0);

    // With the session, a file that comes before the form's token is not
    // stored, and nothing is sent.
    Login joe = log_in(read_query(""), "session.txt");
    const std::string late = upload.substr(0, upload.size() - boundary.size() - 6) + "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"tavrin_token\"\r\n\r\n" + joe.token +
                             "\r\n--" + boundary + "--\r\n";
    Answer tokenless = request(read_query(send), "CONTENT_TYPE='multipart/form-data; boundary=" + boundary + "' " +
                                                     post_env(late) + " HTTP_COOKIE='" + joe.cookie + "'",
                               late, "session.txt");
    EXPECT_EQ(tokenless.status, 1) << shown(tokenless);
    EXPECT_NE(tokenless.page.find("Could not store the uploaded file"), std::string::npos) << tokenless.page;
    EXPECT_EQ(tokenless.page.find("Sent "), std::string::npos) << tokenless.page;
    EXPECT_EQ(slurp(dir + "/m.eml"), message);
}

TEST_F(WebMail, ADownloadServesOnlyStoredParts)
{
    Login joe = log_in(read_query(""), "session.txt");
    ASSERT_FALSE(joe.cookie.empty()) << shown(joe.answer);
    const std::string id = first_match(joe.cookie, "\\.([0-9a-f]{32})\\.");
    const std::string cookie = "REQUEST_METHOD=GET HTTP_COOKIE='" + joe.cookie + "'";
    ASSERT_EQ(request(read_query("&-msg:1&-html&-extract"), cookie, "", "session.txt").status, 0);
    EXPECT_EQ(request(read_query("&-get:494e424f58.n1.2.d.bin"), cookie, "", "session.txt").page, "\x01\x02\x03\r\n");
    for (const std::string& name : {"session." + id, std::string("parts"), "..%2Fsession." + id, std::string("d.bin")}) {
        Answer a = request(read_query("&-get:" + name), cookie, "", "session.txt");
        EXPECT_EQ(a.status, 1) << name;
        EXPECT_TRUE(a.has("Status: 404 NOT FOUND") || a.has("Status: 400 BAD REQUEST")) << name << "\n" << shown(a);
        EXPECT_EQ(a.page.find("tavrin-session"), std::string::npos) << name << "\n" << a.page;
    }
}

TEST_F(WebMail, StoredPartsBelongToTheirSessionAndLeaveWithIt)
{
    const std::string key = "494e424f58.n1.2.d.bin";
    struct Session {
        Login login;
        std::string id, env, parts;
    };
    auto begin = [&]() {
        Session s{log_in(read_query(""), "session.txt"), "", "", ""};
        s.id = first_match(s.login.cookie, "\\.([0-9a-f]{32})\\.");
        s.env = "REQUEST_METHOD=GET HTTP_COOKIE='" + s.login.cookie + "'";
        Answer page = request(read_query("&-msg:1&-html&-extract"), s.env, "", "session.txt");
        EXPECT_TRUE(page.has("Cache-Control: no-store")) << shown(page);
        EXPECT_NE(page.page.find("&amp;-get:" + key + "\">"), std::string::npos) << page.page;
        s.parts = store_of("joe") + "/parts." + s.id;
        EXPECT_EQ(slurp(s.parts + "/" + key), "\x01\x02\x03\r\n");
        return s;
    };
    auto gone = [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) != 0;
    };
    Session one = begin(), two = begin();
    ASSERT_FALSE(one.id.empty() || two.id.empty() || one.id == two.id);
    auto get = [&](const Session& s) { return request(read_query("&-get:" + key), s.env, "", "session.txt"); };
    Answer got = get(one);
    EXPECT_EQ(got.page, "\x01\x02\x03\r\n") << shown(got);
    EXPECT_TRUE(got.has("Cache-Control: no-store")) << shown(got);

    // Logged out: the session's parts are gone, the other session's stay.
    const std::string body = "tavrin_token=" + one.login.token;
    request(read_query("&-post&-logout"), post_env(body) + " HTTP_COOKIE='" + one.login.cookie + "'", body,
            "session.txt");
    EXPECT_TRUE(gone(one.parts)) << one.parts;
    EXPECT_TRUE(get(one).has("Status: 401 LOGIN NEEDED"));
    EXPECT_EQ(get(two).page, "\x01\x02\x03\r\n");

    // Expired (its last use an hour ago): the first request that meets it
    // removes its parts with it.
    const std::string record = store_of("joe") + "/session." + two.id;
    std::string text = slurp(record);
    const std::string used = first_match(text, "\n(used [0-9]+)\n");
    ASSERT_FALSE(used.empty()) << text;
    text.replace(text.find(used), used.size(), "used " + std::to_string(std::time(nullptr) - 3600));
    std::ofstream(record, std::ios::binary) << text;
    EXPECT_TRUE(get(two).has("Status: 401 LOGIN NEEDED"));
    EXPECT_TRUE(gone(two.parts)) << two.parts;
    EXPECT_EQ(run_command_line("ls " + store_of("joe")).out, "");
}

TEST_F(WebMail, EveryStoredPartIsFetchedByItsOwnDownloadLink)
{
    // A blank in a stored name must not start a token of the link's own
    // (the browser fetches an image's link on its own, with the session),
    // and a name as long as a stored name may be is still found whole (40
    // ideographs are 120 bytes, 360 characters in the link).
    std::string ideographs;
    for (int i = 0; i < 40; ++i) ideographs += "=E6=97=A5";
    const std::string written[] = {"report -logout", "=?utf-8?q?" + ideographs + ".pdf?="};
    Login joe = log_in(read_query(""), "session.txt");
    ASSERT_FALSE(joe.cookie.empty()) << shown(joe.answer);
    const std::string cookie = "REQUEST_METHOD=GET HTTP_COOKIE='" + joe.cookie + "'";
    for (const std::string& name : written) {
        write("m.eml",
              "From: Mallory <m@test.example>\r\nTo: joe@test.example\r\nSubject: Notes\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
              "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                  name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n");
        Answer page = request(read_query("&-msg:1&-html&-extract"), cookie, "", "session.txt");
        const std::string get = first_match(page.page, "&amp;(-get:[^\"]*)\">");
        ASSERT_FALSE(get.empty()) << page.page;
        Answer got = request(read_query("&" + get), cookie, "", "session.txt");
        EXPECT_EQ(got.status, 0) << name << "\n" << shown(got);
        EXPECT_EQ(got.page, "ABC") << name << "\n" << shown(got);
        EXPECT_FALSE(got.has("Set-Cookie")) << name << "\n" << shown(got);
    }
}

TEST_F(WebMail, FoldersAnotherUserMadeFirstAreNeverUsed)
{
    const std::string top = dir + "/base/tavrin.tmp";
    auto refused = [&](const Answer& a, const char* what) {
        EXPECT_EQ(a.status, 1) << what << "\n" << shown(a);
        EXPECT_TRUE(a.has("Status: 500 INTERNAL SERVER ERROR")) << what << "\n" << shown(a);
        EXPECT_EQ(a.page.find("joe@"), std::string::npos) << what << "\n" << a.page;
        EXPECT_NE(a.page.find("The folder of the web mail cannot be used."), std::string::npos) << what << "\n" << a.page;
    };
    // The top folder, made open by another: a login keeps nothing there.
    ASSERT_EQ(std::system(("mkdir -m 0777 " + top).c_str()), 0);
    Login open_top = log_in(read_query(""), "session.txt");
    refused(open_top.answer, "an open top folder");
    EXPECT_EQ(open_top.cookie, "");
    EXPECT_EQ(run_command_line("ls -A " + top).out, "");
    if (::geteuid() == 0) {
        ASSERT_EQ(std::system(("chmod 0700 " + top + " && chown 65534 " + top).c_str()), 0);
        refused(log_in(read_query(""), "session.txt").answer, "another user's top folder");
    }
    ASSERT_EQ(std::system(("rm -rf " + top).c_str()), 0);

    // What the web mail makes is closed.
    Login joe = log_in(read_query(""), "session.txt");
    ASSERT_FALSE(joe.cookie.empty()) << shown(joe.answer);
    const std::string cookie = "REQUEST_METHOD=GET HTTP_COOKIE='" + joe.cookie + "'";
    ASSERT_EQ(request(read_query("&-msg:1&-html&-extract"), cookie, "", "session.txt").status, 0);
    const std::string store = store_of("joe");
    const std::string id = first_match(joe.cookie, "\\.([0-9a-f]{32})\\.");
    for (const std::string& folder : {top, store, store + "/parts." + id}) {
        struct stat st;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    // The user's folder opened to others, or put back as a link: nothing
    // is served from it.
    ASSERT_EQ(::chmod(store.c_str(), 0777), 0);
    refused(request(read_query("&-html&-br"), cookie, "", "session.txt"), "an open store");
    refused(request(read_query("&-user:joe&-pass:pw&-get:d.bin"), "", "", "session.txt"), "a download from it");
    ASSERT_EQ(std::system(("chmod 0700 " + store + " && mv " + store + " " + dir + "/moved && ln -s " + dir +
                           "/moved " + store)
                              .c_str()),
              0);
    refused(request(read_query("&-html&-br"), cookie, "", "session.txt"), "a store that is a link");
}

TEST_F(WebMail, WithoutTavrinPathTheWebMailKeepsItsFilesInAFolderOfItsOwn)
{
    base_path.clear();
    ASSERT_EQ(std::system(("mkdir " + dir + "/home").c_str()), 0);
    Answer a = request(read_query("&-user:joe&-pass:pw&-msg:1&-html&-extract"), "HOME=" + dir + "/home", "",
                       "session.txt");
    ASSERT_EQ(a.status, 0) << shown(a);
    const std::string state = dir + "/home/.local/state/tavrin";
    struct stat st;
    ASSERT_EQ(::lstat(state.c_str(), &st), 0) << shown(a);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(run_command_line("ls -d " + state + "/tavrin.tmp/~joe.*/parts/*.d.bin | wc -l").out, "1\n");
}

TEST(WebMailBase, TheDefaultFollowsTheStateFolderThenHome)
{
    const struct {
        const char* state;  // XDG_STATE_HOME, nullptr: unset
        const char* home;
        const char* base;
    } cases[] = {
        {"/srv/state", "/home/joe", "/srv/state/tavrin"},
        {"relative", "/home/joe", "/home/joe/.local/state/tavrin"},  // only an absolute one counts
        {nullptr, "/home/joe", "/home/joe/.local/state/tavrin"},
        {nullptr, nullptr, "/var/lib/tavrin"},  // a CGI program without HOME
    };
    const char* saved_home = std::getenv("HOME");
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    std::string home = saved_home ? saved_home : "", state = saved_state ? saved_state : "";
    for (const auto& c : cases) {
        if (c.state) setenv("XDG_STATE_HOME", c.state, 1);
        else unsetenv("XDG_STATE_HOME");
        if (c.home) setenv("HOME", c.home, 1);
        else unsetenv("HOME");
        EXPECT_STREQ(web_default_base_path().c_str(), c.base) << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
    if (saved_state) setenv("XDG_STATE_HOME", state.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
    if (saved_home) setenv("HOME", home.c_str(), 1);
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
    std::string image = first_match(message, "<img src=\"([^\"]*)\"");
    EXPECT_NE(image.find("/logo.png?-cgi:"), std::string::npos) << message;
    EXPECT_NE(image.find("&amp;-get:494e424f58.n1.2.logo.png"), std::string::npos) << message;
    EXPECT_EQ(slurp(store_of("joe") + "/parts/494e424f58.n1.2.logo.png"), "\x89PNG\r\n\x1a\n");
}
