// The HTTP client's pieces (URL splitting, the request head, the response
// head lines) and scripted answers no real server gives on demand: a body
// cut short, a head without end, a proxy that checks the request line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/socket.h>

#include "../../support/loopback_peer.h"
#include "base/text_stream.h"
#include "http/http_client.h"
#include "platform/temp_file.h"

namespace {

std::string read_request(int s)
{
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) got += c;
    return got;
}

// Reads the whole file in binary; a missing file gives an empty string.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An output file for one fetch, deleted when the holder leaves scope.
struct TempPath {
    std::string path = make_temp_file("http-test").c_str();
    ~TempPath() { std::remove(path.c_str()); }
};

}  // namespace

TEST(HttpSplitUrl, TakesTheUrlApart)
{
    // Each field is an empty string where the URL has no such part.
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        const char* fragment;
    } cases[] = {
        {"http://example.test/a/b.html", "http", "example.test", "", "a/b.html", ""},
        {"https://example.test:8443/x?q=1#top", "https", "example.test", "8443", "x?q=1", "top"},
        {"http://example.test", "http", "example.test", "", "", ""},
        {"http://example.test:81", "http", "example.test", "81", "", ""},
        {"http://example.test/a:b?t=1:2", "http", "example.test", "", "a:b?t=1:2", ""},
        {"page.html#n", "", "", "", "page.html", "n"},
        {"/abs/path", "", "", "", "/abs/path", ""},
    };
    // The path drops the '/' after the host ("a/b.html") but a relative URL keeps what it has
    // ("/abs/path"); a ':' after that slash is never read as a port.
    for (const Case& c : cases) {
        string scheme, host, port, path, fragment;
        EXPECT_EQ(HttpClient::split_url(c.url, scheme, host, port, path, fragment), 1) << c.url;
        EXPECT_STREQ(scheme.c_str(), c.scheme) << c.url;
        EXPECT_STREQ(host.c_str(), c.host) << c.url;
        EXPECT_STREQ(port.c_str(), c.port) << c.url;
        EXPECT_STREQ(path.c_str(), c.path) << c.url;
        EXPECT_STREQ(fragment.c_str(), c.fragment) << c.url;
    }
    string a, b, c, d, e;
    // An empty URL is the one case split_url returns 0 for.
    EXPECT_EQ(HttpClient::split_url("", a, b, c, d, e), 0);
}

TEST(HttpRequestHead, HostCookiesAuthorizationAndPost)
{
    HttpClient client;
    client.referer = "http://from.test/";
    client.set_credentials("user", "secret");
    HttpClient::ResponseHead head;
    // The first cookie names example.test, a domain of the setting host, and path /docs; the third
    // names other.test and is expected in no request.
    client.take_head_line("Set-Cookie: a=1; path=/docs; domain=example.test", "www.example.test", head);
    client.take_head_line("Set-Cookie: b=2", "www.example.test", head);
    client.take_head_line("Set-Cookie: c=3; domain=other.test", "www.example.test", head);
    client.post_data = "x=1&y=2";

    // Mode 0 builds a GET; the path gets its leading '/'; lines follow in the order Referer,
    // Authorization, Cookie, Host, User-Agent, Connection, with cookies joined by "; " in the
    // order they were set.
    std::string get = client.request_head("http", "www.example.test", "80", "docs/index.html", 0).c_str();
    EXPECT_EQ(get,
              "GET /docs/index.html HTTP/1.0\r\n"
              "Referer: http://from.test/\r\n"
              "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
              "Cookie: a=1; b=2\r\n"
              "Host: www.example.test\r\n"
              "User-Agent: Ostrelin-LIB\r\n"
              "Connection: close\r\n\r\n");

    // Mode 1 builds a POST; port 8080 is not the default, so Host carries it; Content-Length 7 is
    // the length of "x=1&y=2".
    std::string post = client.request_head("http", "www.example.test", "8080", "form", 1).c_str();
    EXPECT_NE(post.find("POST /form HTTP/1.0\r\n"), std::string::npos);
    EXPECT_NE(post.find("Cookie: b=2\r\n"), std::string::npos);  // the path /docs does not match
    EXPECT_NE(post.find("Host: www.example.test:8080\r\n"), std::string::npos);
    EXPECT_NE(post.find("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"),
              std::string::npos);

    client.post_content_type = "text/xml";
    // Mode 2 uses post_content_type as the Content-Type.
    std::string typed = client.request_head("http", "other.test", "80", "", 2).c_str();
    EXPECT_EQ(typed.find("Cookie:"), std::string::npos) << "www.example.test may not set other.test's cookies";
    EXPECT_NE(typed.find("Content-Type: text/xml\r\n"), std::string::npos);

    client.set_proxy("proxy.test", "3128");
    // Through a proxy the request line holds the absolute URL, port 443 included even though it is
    // the https default.
    std::string proxied = client.request_head("https", "www.example.test", "443", "a", 0).c_str();
    EXPECT_EQ(proxied.rfind("GET https://www.example.test:443/a HTTP/1.0\r\n", 0), 0u);
}

TEST(HttpRequestHead, RefusesLineBreaksInFieldsAndHeadsPastTheBound)
{
    HttpClient client;
    // A CR LF in the path makes request_head return an empty head instead of one with an added
    // line.
    EXPECT_TRUE(client.request_head("http", "h.test", "80", "a\r\nX-Injected: 1", 0).empty());
    // A lone LF in the Referer is refused the same way.
    client.referer = "r\nX: y";
    EXPECT_TRUE(client.request_head("http", "h.test", "80", "a", 0).empty());
    client.referer = string();
    // Extra headers that alone fill max_request_head push the head past the bound once the other
    // lines are added.
    client.extra_headers = std::string(HttpClient::max_request_head, 'x').c_str();
    EXPECT_TRUE(client.request_head("http", "h.test", "80", "a", 0).empty());
}

TEST(HttpResponseHead, StatusDatesTypeLengthAndHostileLengths)
{
    HttpClient client;
    HttpClient::ResponseHead head;
    client.take_head_line("HTTP/1.1 200 OK", "h", head);
    // Header names match without regard to case, and content_type keeps only the media type,
    // dropping everything from ';'.
    client.take_head_line("content-type: text/plain; charset=utf-8", "h", head);
    client.take_head_line("Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", "h", head);
    // Spaces after the colon are skipped, giving 1234.
    client.take_head_line("Content-Length:   1234", "h", head);
    client.take_head_line("LOCATION: /next", "h", head);
    EXPECT_EQ(client.status_code, 200);
    EXPECT_FALSE(head.failed);
    EXPECT_STREQ(client.content_type.c_str(), "text/plain");
    EXPECT_STREQ(client.last_modified.c_str(), "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(head.length, 1234);
    EXPECT_STREQ(head.location.c_str(), "/next");

    // A negative, a 23-digit overflowing and a non-numeric length all leave length at -1.
    for (const char* bad : {"Content-Length: -5", "Content-Length: 99999999999999999999999", "Content-Length: x"}) {
        HttpClient::ResponseHead h;
        client.take_head_line(bad, "h", h);
        EXPECT_EQ(h.length, -1) << bad;
    }
    HttpClient::ResponseHead missing;
    // A 404 status marks the head failed and still updates status_code.
    client.take_head_line("HTTP/1.0 404 Not Found", "h", missing);
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(client.status_code, 404);

    // The cookie list has a bound.
    for (int i = 0; i < HttpClient::max_cookies + 50; ++i) client.take_head_line("Set-Cookie: n=v", "h", missing);
    EXPECT_EQ(client.cookies.count(), HttpClient::max_cookies);
}

TEST(HttpFetch, ABodyCutShortFailsAndAWholeOneSucceeds)
{
    TempPath out;
    {
        LoopbackPeer peer([](int s) {
            read_request(s);
            // The head promises 100 bytes but only the 9 of "only part" come before the peer
            // closes.
            LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
        });
        HttpClient client;
        client.set_timeout(10);
        EXPECT_EQ(client.fetch_url(("http://127.0.0.1:" + peer.port() + "/doc").c_str(), out.path.c_str(), 0), -1);
        EXPECT_NE(std::string(client.status_text).find("CANCELLED"), std::string::npos);
        // bytes_received counts the 9 bytes that did arrive, and the fetch reports CANCELLED.
        EXPECT_EQ(client.bytes_received, 9);
    }
    {
        std::string request;
        LoopbackPeer peer([&request](int s) {
            request = read_request(s);
            // The head declares 5 bytes and 14 follow.
            LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello and more");
        });
        HttpClient client;
        client.set_timeout(10);
        EXPECT_EQ(client.fetch_url(("http://127.0.0.1:" + peer.port() + "/doc").c_str(), out.path.c_str(), 0), 1);
        // Joining the peer ensures request holds everything it read before it is examined.
        peer.join();
        EXPECT_EQ(file_text(out.path), "hello");  // no byte past the length
        EXPECT_EQ(request.rfind("GET /doc HTTP/1.0\r\n", 0), 0u);
        EXPECT_NE(request.find("Host: 127.0.0.1:" + peer.port() + "\r\n"), std::string::npos);
        // transcript keeps the response head as received.
        EXPECT_NE(std::string(client.transcript.c_str()).find("Content-Length: 5\r\n"), std::string::npos);
    }
}

// A body larger than the socket's buffer, its first bytes in the head's
// packet and the rest in pieces after pauses: what the head read kept,
// then what comes while the client waits, lands in the file in order.
TEST(HttpFetch, ABodyInPiecesAfterPausesIsStoredByteForByte)
{
    std::string body;
    // The body grows line by line to just past 3 MiB plus 12345 bytes, above the 1 MiB body limit
    // of the third case.
    for (int i = 0; body.size() < (3u << 20) + 12345; ++i) body += "line " + std::to_string(i) + " of the body\n";
    struct Case {
        const char* name;
        // length chooses whether the head sends Content-Length; limit is body_limit, where 0 sets
        // none; result is the fetch result expected.
        bool length;
        int64_t limit;
        int result;
    } cases[] = {
        {"with Content-Length", true, 0, 1},
        {"to the close", false, 0, 1},
        {"past the body limit", true, 1 << 20, -1},
    };
    for (const Case& c : cases) {
        TempPath out;
        LoopbackPeer peer([&](int s) {
            read_request(s);
            std::string head = "HTTP/1.0 200 OK\r\n";
            if (c.length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            // The first 1000 body bytes go in the same send as the head.
            LoopbackPeer::send_text(s, head + "\r\n" + body.substr(0, 1000));
            size_t at = 1000;
            // Pieces of 70000 bytes and 1 MiB follow, then the rest: 1000 + 70000 + 1048576 =
            // 1119576 bytes are sent before the last piece.
            for (size_t piece : {size_t(70000), size_t(1) << 20, body.size()}) {
                // Each 30 ms pause lets the client drain everything and wait for more.
                LoopbackPeer::pause_ms(30);
                size_t n = std::min(piece, body.size() - at);
                LoopbackPeer::send_text(s, body.substr(at, n));
                at += n;
            }
        });
        HttpClient client;
        client.set_timeout(10);
        client.body_limit = c.limit;
        EXPECT_EQ(client.fetch_url(("http://127.0.0.1:" + peer.port() + "/big").c_str(), out.path.c_str(), 0), c.result)
            << c.name << ": " << client.status_text;
        // A case expected to fail checks only its result.
        if (c.result != 1) continue;
        EXPECT_EQ(client.bytes_received, static_cast<int64_t>(body.size())) << c.name;
        // Compares with == so a mismatch does not print both 3 MB strings.
        EXPECT_TRUE(file_text(out.path) == body) << c.name;
    }
}

TEST(HttpFetch, AHeadWithoutEndIsRefused)
{
    TempPath out;
    LoopbackPeer peer([](int s) {
        read_request(s);
        // The status line, then max_head_lines + 10 header lines and never the blank line that
        // ends a head.
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\n");
        std::string lines;
        for (int i = 0; i < HttpClient::max_head_lines + 10; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";
        LoopbackPeer::send_text(s, lines);
    });
    HttpClient client;
    client.set_timeout(10);
    // The client stops with -1 and CANCELLED instead of reading the lines forever.
    EXPECT_EQ(client.fetch_url(("http://127.0.0.1:" + peer.port() + "/").c_str(), out.path.c_str(), 0), -1);
    EXPECT_NE(std::string(client.status_text).find("CANCELLED"), std::string::npos);
}

TEST(HttpFetch, ThroughAProxyTheRequestLineIsAbsolute)
{
    TempPath out;
    std::string request;
    LoopbackPeer proxy([&request](int s) {
        request = read_request(s);
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\n\r\nvia proxy");
    });
    HttpClient client;
    client.set_timeout(10);
    // Every connection goes to the peer, whatever host the URL names.
    client.set_proxy("127.0.0.1", proxy.port().c_str());
    EXPECT_EQ(client.fetch_url("http://docs.test/guide/page.html", out.path.c_str(), 0), 1);
    proxy.join();
    // The request line holds the absolute URL with ":80" added, while Host names docs.test without
    // a port.
    EXPECT_EQ(request.rfind("GET http://docs.test:80/guide/page.html HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(request.find("Host: docs.test\r\n"), std::string::npos);
    EXPECT_EQ(file_text(out.path), "via proxy");  // no length: to the close
}

TEST(HttpFetch, FailuresBeforeAnAnswer)
{
    TempPath out;
    HttpClient client;
    // Only http and https are fetched; any other scheme fails before any connection.
    EXPECT_EQ(client.fetch_url("ftp://h.test/x", out.path.c_str(), 0), -1);
    EXPECT_STREQ(client.status_text, "500 ftp UNSUPPORTED PROTOCOL");
    EXPECT_EQ(client.fetch_url("", out.path.c_str(), 0), -1);
    EXPECT_STREQ(client.status_text, "500 PARSE ERROR");
    // The port comes from closed_port, and the connection to it is expected to fail.
    std::string port = closed_port();
    EXPECT_EQ(client.fetch_url(("http://127.0.0.1:" + port + "/").c_str(), out.path.c_str(), 0), -1);
    EXPECT_EQ(std::string(client.status_text), "500 127.0.0.1:" + port + " CONNECTION FAILED");
    // fetch_to_string returns the status text itself as its string when the fetch fails.
    string text = client.fetch_to_string(("http://127.0.0.1:" + port + "/").c_str(), 0);
    EXPECT_EQ(std::string(text.c_str()), "500 127.0.0.1:" + port + " CONNECTION FAILED");
}

TEST(HttpFetch, ToStringKeepsToTheBodyLimit)
{
    // Limit 0 sets no bound; 4 is below the 6 bytes of "<doc/>".
    for (int limit : {0, 4}) {
        LoopbackPeer peer([](int s) {
            read_request(s);
            LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\n\r\n<doc/>");
        });
        HttpClient client;
        client.set_timeout(10);
        client.body_limit = limit;
        string text = client.fetch_to_string(("http://127.0.0.1:" + peer.port() + "/e.xml").c_str(), 0);
        // Over the limit the returned string is the status text, which names CANCELLED.
        if (limit == 0) EXPECT_STREQ(text.c_str(), "<doc/>");
        else EXPECT_NE(std::string(text.c_str()).find("CANCELLED"), std::string::npos);
    }
}

TEST(HttpFetch, TheServersHeadLinesAreShownWithoutControls)
{
    // "-v" shows the head and the redirect: a server's escape sequences
    // (C0 and C1) never reach the user's terminal.
    LoopbackPeer peer([](int s) {
        read_request(s);
        // Escape, the two-byte sequence before "31m" and BEL are controls; the checks expect each
        // replaced by one '?'.
        LoopbackPeer::send_text(s, "HTTP/1.0 302 Found\r\nX-Note: a\x1b[2Jb\xc2\x9b" "31mc\r\n"
                                   "Location: http://127.0.0.1:1/\x1b]0;x\x07\r\n\r\n");
    });
    HttpClient client;
    client.set_timeout(10);
    // verbose sends the head lines and the redirect target to error_stream.
    client.verbose = 1;
    // Cleared before and after, so only this fetch's text is searched and none is left for other
    // tests.
    error_stream.clear();
    // The Location names port 1 and the result is not checked; only what was shown matters.
    client.fetch_to_string(("http://127.0.0.1:" + peer.port() + "/").c_str(), 0);
    const std::string& said = error_stream.contents();
    EXPECT_NE(said.find("X-Note: a?[2Jb?31mc\r\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Redirect to 'http://127.0.0.1:1/?]0;x?'"), std::string::npos) << said;
    error_stream.clear();
}

TEST(HttpRedirect, LocationsLeadFromTheServersRoot)
{
    struct Case {
        const char* location;
        const char* target;
    } cases[] = {
        {"new.html", "http://h.test:8080/new.html"},
        {"/dir/new.html", "http://h.test:8080/dir/new.html"},
        {"../up.html", "http://h.test:8080/up.html"},
        {"HTTPS://other.test/x", "HTTPS://other.test/x"},
    };
    // The location is resolved against scheme, host and port of the page that redirected.
    for (const Case& c : cases)
        EXPECT_STREQ(HttpClient::redirect_target(c.location, "http", "h.test", "8080").c_str(), c.target)
            << c.location;
}

// Credentials and Secure cookies follow a redirect only where they were
// meant to go: the first server answers 302 to the second, which records
// what it was sent.
TEST(HttpRedirect, CredentialsStayWithTheServerTheyWereGivenFor)
{
    // The second server differs from the first by port, or by host name while reaching the same
    // address.
    const char* second_hosts[] = {"127.0.0.1" /* another port */, "localhost" /* another name */};
    for (const char* second_host : second_hosts) {
        TempPath out;
        std::string second_request;
        LoopbackPeer second([&second_request](int s) {
            second_request = read_request(s);
            LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\n\r\nmoved");
        });
        std::string location = std::string("http://") + second_host + ":" + second.port() + "/moved";
        // location is captured by value, a copy the callback can use after this line.
        LoopbackPeer first([location](int s) {
            read_request(s);
            LoopbackPeer::send_text(s, "HTTP/1.0 302 Found\r\nLocation: " + location +
                                           "\r\nSet-Cookie: plain=1; path=/\r\nSet-Cookie: token=2; Secure; "
                                           "path=/\r\n\r\n");
        });
        HttpClient client;
        client.set_timeout(10);
        client.set_credentials("user", "secret");
        // The fetch follows the 302 and succeeds with the second server's body.
        EXPECT_EQ(client.fetch_url(("http://127.0.0.1:" + first.port() + "/doc").c_str(), out.path.c_str(), 0), 1);
        // Join so second_request is complete before it is checked.
        second.join();
        EXPECT_EQ(second_request.find("Authorization:"), std::string::npos) << second_request;
        EXPECT_EQ(second_request.find("token=2"), std::string::npos) << second_request;  // Secure: https only
        // The next fetch of the same client has its credentials again.
        EXPECT_STRNE(client.authorization.c_str(), "");
    }
}

// RFC 6265 5.3: a cookie whose Domain the setting host does not match is
// ignored; a Domain's leading dot is dropped; a Domain that is an IP
// address must be the host, and so must a Domain of one label (a top-level
// domain); attribute names are read without regard to case; a cookie
// without a Domain goes back to its own host only.
TEST(HttpRequestHead, CookieDomainsAreCheckedAgainstTheHost)
{
    const struct {
        const char* set_by;
        const char* line;
        std::vector<const char*> sent_to;  // hosts the cookie goes to
        std::vector<const char*> not_to;
    } cases[] = {
        {"www.example.test", "Set-Cookie: a=1; Domain=example.test",
         {"example.test", "www.example.test", "x.EXAMPLE.test"}, {"badexample.test", "other.test"}},
        {"www.example.test", "Set-Cookie: a=1; DOMAIN=.example.test; PATH=/", {"example.test", "mail.example.test"},
         {"test"}},
        {"www.example.test", "Set-Cookie: a=1; domain = www.example.test ", {"www.example.test", "a.www.example.test"},
         {"example.test"}},
        {"www.example.test", "Set-Cookie: a=1; Domain=other.test", {}, {"other.test", "www.example.test"}},
        {"www.example.test", "Set-Cookie: a=1; Domain=ample.test", {}, {"ample.test", "www.example.test"}},
        {"example.test", "Set-Cookie: a=1; Domain=www.example.test", {}, {"www.example.test", "example.test"}},
        {"www.example.test", "Set-Cookie: a=1", {"www.example.test"}, {"a.www.example.test", "example.test"}},
        {"www.example.test", "Set-Cookie: a=1; xdomain=other.test", {"www.example.test"}, {"other.test"}},
        {"192.168.1.1", "Set-Cookie: a=1; Domain=192.168.1.1", {"192.168.1.1"}, {"10.192.168.1.1"}},
        {"10.192.168.1.1", "Set-Cookie: a=1; Domain=192.168.1.1", {}, {"192.168.1.1", "10.192.168.1.1"}},
        {"10.0.0.1", "Set-Cookie: a=1; Domain=0.0.1", {}, {"0.0.1", "10.0.0.1"}},
        // A whole top-level domain is no site's: the cookie is ignored.
        {"www.example.test", "Set-Cookie: a=1; Domain=.test", {}, {"other.test", "www.example.test"}},
        {"localhost", "Set-Cookie: a=1; Domain=localhost", {"localhost"}, {"a.localhost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set_by) + ": " + c.line);
        HttpClient client;
        HttpClient::ResponseHead head;
        // A fresh client per case, so no cookie carries over between cases.
        client.take_head_line(c.line, c.set_by, head);
        // Builds a GET head for host on port 80 and looks for the exact line "Cookie: a=1".
        auto sends = [&client](const char* host) {
            std::string h = client.request_head("http", host, "80", "", 0).c_str();
            return h.find("Cookie: a=1\r\n") != std::string::npos;
        };
        for (const char* host : c.sent_to) EXPECT_TRUE(sends(host)) << host;
        for (const char* host : c.not_to) EXPECT_FALSE(sends(host)) << host;
    }
}

TEST(HttpRequestHead, SecureCookiesGoOverHttpsOnly)
{
    HttpClient client;
    HttpClient::ResponseHead head;
    // The attribute is written in lower case.
    client.take_head_line("Set-Cookie: token=2; Path=/; secure", "h.test", head);
    client.take_head_line("Set-Cookie: insecure=1; path=/", "h.test", head);
    // The same client and host; only the scheme differs between the two heads.
    std::string plain = client.request_head("http", "h.test", "80", "x", 0).c_str();
    std::string encrypted = client.request_head("https", "h.test", "443", "x", 0).c_str();
    EXPECT_NE(plain.find("Cookie: insecure=1\r\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("token=2"), std::string::npos) << plain;
    // Over https both cookies go, in the order they were set.
    EXPECT_NE(encrypted.find("Cookie: token=2; insecure=1\r\n"), std::string::npos) << encrypted;
}
