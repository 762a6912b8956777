// The HTTP client against lighttpd (tools/fixtures/web_server, with the CGI
// scripts of tests/support/cgi), in-process and through "-url:" of the
// tavrin program; and a scripted proxy peer for the absolute request line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../support/command.h"
#include "../support/fixtures.h"
#include "../support/loopback_peer.h"
#include "http/http_client.h"

namespace {

// Copies through the pointer and the length rather than stopping at the first NUL, so bodies and
// headers with NUL bytes compare whole against std::string values.
std::string text(const string& s) { return std::string(s.c_str(), s.length()); }

// What a CGI script of the echo kind printed for one header ("Name: value").
std::string echoed(const std::string& page, const std::string& name)
{
    // A newline goes in front so a header on the page's very first line still matches the same
    // "\nName: " search as every later one.
    std::string lines = "\n" + page;
    // The match needs the name, a colon and a space right after a line start, so "Host" does not
    // match inside a longer header name or a value.
    size_t at = lines.find("\n" + name + ": ");
    if (at == std::string::npos) return "<missing>";
    // Skips the newline, the name and ": ". For "Host" found at 0, from = 0 + 1 + 4 + 2 = 7, the
    // first byte of the value.
    size_t from = at + 1 + name.size() + 2;
    // With no newline after the value, find gives npos, and the count npos - from makes substr
    // take the rest of the page.
    return lines.substr(from, lines.find('\n', from) - from);
}

// Everything the script printed after its "Body:" line, or "<missing>" when that line is absent.
std::string echoed_body(const std::string& page)
{
    size_t at = page.find("\nBody:\n");
    // The marker "\nBody:\n" is 7 characters, so at + 7 is the first byte of the echoed body; an
    // empty body gives "".
    return at == std::string::npos ? "<missing>" : page.substr(at + 7);
}

// The body the no_length script sends.
std::string no_length_body()
{
    std::string body;
    // Sixteen bytes hold the 11 characters of a line plus snprintf's terminating NUL.
    char line[16];
    for (int i = 1; i <= 27272; ++i) {
        std::snprintf(line, sizeof line, "line %05d\n", i);
        body += line;
    }
    return body + "end\n";
}

// True when something accepts connections on 127.0.0.1:port.
bool accepting(int port)
{
    // A throwaway probe: a connect that succeeds means some listener is there, and the socket is
    // closed either way.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Only a connect that returns 0 counts; a refusal or any other error gives false.
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

// One lighttpd serves every test of the suite on two ports, one for http and one for https; each
// test gets its own work folder for stored files.
class HttpLighttpd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without lighttpd the suite starts nothing: dir stays empty, so TearDownTestSuite does
        // nothing, and started stays false.
        if (!fixtures::have_program("lighttpd")) return;
        dir = fixtures::temp_folder();
        // The two ports come as strings from closed_port and are pasted into the start command and
        // into every URL.
        http = closed_port();
        // A second draw that equals the first is drawn again, so the http and https listeners
        // never ask for the same port.
        https = closed_port();
        while (https == http) https = closed_port();
        // started is true only when the start script exits with 0; its output goes to fixture.log,
        // which SetUp prints when a test finds the server down.
        started = std::system((fixtures::script("web_server") + " start " + dir + " " + http + " " + https + " >" +
                               dir + "/fixture.log 2>&1")
                                  .c_str()) == 0;
        // Every byte value, line ends of both kinds and NULs included.
        std::mt19937 rng(7);
        // The fixed seed gives the same 200000 bytes on every run, so a failure can be repeated.
        blob.resize(200000);
        for (char& c : blob) c = static_cast<char>(rng());
        // The first eight bytes are set by hand so that CR, LF, lone CR and NUL appear whatever
        // the generator gives. The two-argument constructor is needed because the literal holds
        // NULs, and a plain constructor would stop at the first one.
        blob.replace(0, 8, std::string("\r\n\n\r\0\0.\r", 8));
        write_doc("blob.bin", blob);
        write_doc("new.html", "<html>the new place</html>\n");
        // Every 404 in these tests is expected to carry this text as its body.
        write_doc("status-404.html", "no such document here\n");
    }
    static void TearDownTestSuite()
    {
        // Nothing was started when setup returned early, so there is nothing to stop or remove.
        if (dir.empty()) return;
        std::system((fixtures::script("web_server") + " stop " + dir).c_str());
        std::system(("rm -rf " + dir).c_str());
        dir.clear();
    }
    void SetUp() override
    {
        // Tests skip here when lighttpd is absent; the assertion below is reached only when it is
        // present.
        REQUIRE_PROGRAM("lighttpd");
        // A failed start stops each test with the server's own log as the message.
        ASSERT_TRUE(started) << fixtures::slurp(dir + "/fixture.log");
        work = fixtures::temp_folder();
    }
    void TearDown() override { std::system(("rm -rf " + work).c_str()); }

    static void write_doc(const std::string& name, const std::string& bytes)
    {
        // Binary mode keeps every byte of the document as given, line ends included.
        std::ofstream(dir + "/www/" + name, std::ios::binary) << bytes;
    }
    static std::string url(const std::string& path, bool tls = false)
    {
        return (tls ? "https://127.0.0.1:" + https : "http://127.0.0.1:" + http) + "/" + path;
    }
    // out names a file in this test's work folder; got reads that file back.
    std::string out(const std::string& name = "got") const { return work + "/" + name; }
    std::string got(const std::string& name = "got") const { return slurp(out(name)); }
    static std::string slurp(const std::string& path)
    {
        // Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& path)
    {
        struct stat st;
        // Any successful stat counts, whatever the kind of file.
        return ::stat(path.c_str(), &st) == 0;
    }
    // tavrin writing one message to WORK/out.eml with the arguments after
    // the addresses.
    CommandResult tavrin_to_file(const std::string& args) const
    {
        // Standard input comes from /dev/null so the program never waits on the terminal; -tmo:20
        // bounds each network wait.
        return run_command_line(std::string(TAVRIN_BINARY) + " -mf -host:" + out("out.eml") +
                                " -from:me@test.example -to:you@test.example -s:Fetched -msg:body -tmo:20 " + args +
                                " </dev/null");
    }
    // The named parts of WORK/out.eml as Python's email package reads them
    // (stored in WORK/parts): one "name<TAB>size<TAB>type<TAB>kind" line each.
    std::string python_parts() const
    {
        // The parts folder is made before the script runs, since the script writes each part into
        // it.
        std::system(("mkdir -p " + work + "/parts").c_str());
        // Only the script's standard output is returned: the "name<TAB>size<TAB>type<TAB>kind"
        // lines.
        return run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                "/tests/support/python_parts.py " + out("out.eml") + " " + work + "/parts")
            .out;
    }

    // Per test: made in SetUp, removed in TearDown.
    std::string work;
    // Shared by the whole suite and set once in SetUpTestSuite: the server folder, both ports as
    // strings, and the random document.
    static std::string dir, http, https, blob;
    static bool started;
};

// The static members of the fixture are defined here, outside the class.
std::string HttpLighttpd::dir, HttpLighttpd::http, HttpLighttpd::https, HttpLighttpd::blob;
bool HttpLighttpd::started = false;

TEST_F(HttpLighttpd, GetOverHttpAndHttpsStoresTheDocumentByteForByte)
{
    // HttpsClient fetches both schemes, so one loop body covers plain http and TLS.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        HttpsClient client;
        client.set_timeout(20);
        // A result of 1 is a stored 2xx document; status_text explains anything else.
        ASSERT_EQ(client.fetch_url(url("blob.bin", tls).c_str(), out().c_str(), 0), 1) << client.status_text;
        EXPECT_EQ(client.status_code, 200);
        // Compared with == rather than EXPECT_EQ so a mismatch prints two sizes instead of 200000
        // bytes of binary.
        EXPECT_TRUE(got() == blob) << "stored " << got().size() << " bytes of " << blob.size();
        EXPECT_EQ(client.bytes_received, static_cast<int64_t>(blob.size()));
        EXPECT_EQ(text(client.content_type), "application/octet-stream");
        EXPECT_NE(text(client.last_modified), "none");
        EXPECT_EQ(text(client.expires), "none");
        // The request goes out as HTTP/1.0 with only the path on the request line.
        EXPECT_NE(text(client.transcript).find("GET /blob.bin HTTP/1.0\r\n"), std::string::npos);

        // The parameters of the type are dropped.
        ASSERT_EQ(client.fetch_url(url("new.html", tls).c_str(), out().c_str(), 0), 1) << client.status_text;
        EXPECT_EQ(got(), "<html>the new place</html>\n");
        EXPECT_EQ(text(client.content_type), "text/html");
    }
}

// The Host header carries the explicit port, and the User-Agent must be the client's fixed name.
TEST_F(HttpLighttpd, HostLineAndDefaultPorts)
{
    HttpClient client;
    ASSERT_EQ(client.fetch_url(url("cgi-bin/echo").c_str(), out().c_str(), 0), 1) << client.status_text;
    EXPECT_EQ(echoed(got(), "Host"), "127.0.0.1:" + http);
    EXPECT_EQ(echoed(got(), "User-Agent"), "Ostrelin-LIB");
    EXPECT_EQ(echoed(got(), "Method"), "GET");

    // Without a port the scheme's own is used: seen in the failure, as
    // nothing here listens on 80 or 443 (unless something does: then the
    // case is left out).
    struct Case {
        // The URL to fetch, the port it should fall back to, and the status text the failure must
        // show.
        const char* url;
        int port;
        const char* status;
    } cases[] = {
        {"http://127.0.0.1/x.html", 80, "500 127.0.0.1:80 CONNECTION FAILED"},
        {"https://127.0.0.1/x.html", 443, "500 127.0.0.1:443 CONNECTION FAILED"},
        {"http://127.0.0.1", 80, "500 127.0.0.1:80 CONNECTION FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A listener on the default port would turn the expected refusal into a real fetch, so the
        // case is skipped with a printed note.
        if (accepting(c.port)) {
            std::printf("something listens on 127.0.0.1:%d here: %s left out\n", c.port, c.url);
            continue;
        }
        HttpsClient failing;
        // A refused connection gives -1, and the port named in status_text proves which default
        // was chosen.
        EXPECT_EQ(failing.fetch_url(c.url, out("none").c_str(), 0), -1);
        EXPECT_STREQ(failing.status_text, c.status);
    }
}

TEST_F(HttpLighttpd, RedirectsResolveAgainstTheServerRoot)
{
    struct Case {
        std::string location;
        // The follow-up request must contain this line, which shows where the location was
        // resolved.
        std::string request_line;  // of the request that followed
        std::string body;
        // The expected result of fetch_url: 1 for the 200 document, 0 for the 404 page.
        int result;
    } cases[] = {
        {"new.html", "GET /new.html HTTP/1.0\r\n", "<html>the new place</html>\n", 1},
        {"../new.html", "GET /new.html HTTP/1.0\r\n", "<html>the new place</html>\n", 1},
        {"/new.html", "GET /new.html HTTP/1.0\r\n", "<html>the new place</html>\n", 1},
        {"http://127.0.0.1:" + http + "/new.html", "GET /new.html HTTP/1.0\r\n", "<html>the new place</html>\n", 1},
        // Across to the other scheme, on the other port.
        {"https://127.0.0.1:" + https + "/new.html", "GET /new.html HTTP/1.0\r\n", "<html>the new place</html>\n", 1},
        // Followed to a document that is not there: its status counts.
        {"gone.html", "GET /gone.html HTTP/1.0\r\n", "no such document here\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        HttpsClient client;
        client.set_timeout(20);
        // The redirect script takes the Location it answers with from its query string.
        EXPECT_EQ(client.fetch_url(url("cgi-bin/redirect?" + c.location).c_str(), out().c_str(), 0), c.result)
            << client.status_text;
        // Whether the redirect led to the document or to the missing page shows in the final
        // status.
        EXPECT_EQ(client.status_code, c.result == 1 ? 200 : 404);
        // The transcript holds the follow-up requests, so the resolved path can be checked there.
        EXPECT_NE(text(client.transcript).find(c.request_line), std::string::npos) << text(client.transcript);
        EXPECT_EQ(got(), c.body);
    }
}

TEST_F(HttpLighttpd, RedirectAfterAPostIsAGetThatKeepsTheSettingsAndTheNewCookie)
{
    HttpClient client;
    // The password holds a colon, so only the first colon may split the pair in the Basic header.
    client.set_credentials("user", "pa:ss");
    client.referer = "http://ref.test.example/";
    client.post_data = "a=1";
    // The last argument 1 sends post_data as a POST; the redirect script answers it with a
    // redirect to echo.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/redirect?/cgi-bin/echo").c_str(), out().c_str(), 1), 1)
        << client.status_text;
    // The POST became a GET on the redirect, and no body went with it.
    EXPECT_EQ(echoed(got(), "Method"), "GET");
    EXPECT_EQ(echoed_body(got()), "");
    // The Basic header made from the credentials set above survives the redirect.
    EXPECT_EQ(echoed(got(), "Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(echoed(got(), "Referer"), "http://ref.test.example/");
    // The cookie set by the redirect answer goes with the follow-up request.
    EXPECT_EQ(echoed(got(), "Cookie"), "moved=yes");
}

// Basic credentials go with a redirect only to the same scheme, host and
// port; to any other place the Authorization header stays behind.
TEST_F(HttpLighttpd, CredentialsFollowARedirectToTheSameServerOnly)
{
    // The header the echo script should show when the credentials went along; an empty string
    // means the header was absent.
    const std::string basic = "Basic dXNlcjpwYTpzcw==";
    const struct {
        const char* what;
        bool from_tls;
        std::string location;
        std::string authorization;
    } cases[] = {
        {"a path on the same server", false, "/cgi-bin/echo", basic},
        {"the same server named in full", false, "http://127.0.0.1:" + http + "/cgi-bin/echo", basic},
        {"another host name", false, "http://localhost:" + http + "/cgi-bin/echo", ""},
        {"https on another port", false, "https://127.0.0.1:" + https + "/cgi-bin/echo", ""},
        {"from https down to http", true, "http://127.0.0.1:" + http + "/cgi-bin/echo", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpsClient client;
        client.set_timeout(20);
        client.set_credentials("user", "pa:ss");
        // from_tls picks the scheme of the first request; the Location then sets the scheme of the
        // second.
        ASSERT_EQ(client.fetch_url(url("cgi-bin/redirect?" + c.location, c.from_tls).c_str(), out().c_str(), 0), 1)
            << client.status_text;
        // The echo page shows the request reached echo, so the redirect was followed before
        // Authorization is checked.
        EXPECT_EQ(echoed(got(), "Uri"), "/cgi-bin/echo");
        EXPECT_EQ(echoed(got(), "Authorization"), c.authorization);
    }
    // The same through "-url:" with "-user:" and "-pass:".
    CommandResult r = tavrin_to_file("-extract:" + work + " -user:user -pass:pa:ss '-url:" +
                                     url("cgi-bin/redirect?http://localhost:" + http + "/cgi-bin/echo") + "|moved.txt'");
    // The command line takes the same credentials and drops them on the redirect to localhost, as
    // the client objects do above.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(echoed(got("moved.txt"), "Uri"), "/cgi-bin/echo");
    EXPECT_EQ(echoed(got("moved.txt"), "Authorization"), "");
}

// A cookie marked Secure goes over https only: not with a redirect down to
// http, nor with a later plain request; the unmarked one goes everywhere.
TEST_F(HttpLighttpd, SecureCookiesNeverGoOverPlainHttp)
{
    HttpsClient client;
    client.set_timeout(20);
    // Over https the secure_cookie script sets its cookies and redirects down to plain http echo.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/secure_cookie?http://127.0.0.1:" + http + "/cgi-bin/echo", true).c_str(),
                               out().c_str(), 0),
              1)
        << client.status_text;
    // Only the unmarked cookie went with the redirect down to http.
    EXPECT_EQ(echoed(got(), "Cookie"), "plain=1");
    // The same client object asks over https, where both stored cookies go.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/echo", true).c_str(), out().c_str(), 0), 1) << client.status_text;
    std::string over_tls = echoed(got(), "Cookie");
    EXPECT_NE(over_tls.find("token=s3cret"), std::string::npos) << over_tls;
    EXPECT_NE(over_tls.find("plain=1"), std::string::npos) << over_tls;
    // A later plain request from the same object again carries only the unmarked cookie.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/echo").c_str(), out().c_str(), 0), 1) << client.status_text;
    EXPECT_EQ(echoed(got(), "Cookie"), "plain=1");
}

TEST_F(HttpLighttpd, RedirectLoopEndsAfterTenRedirectsWithTheLastAnswerAsItIs)
{
    HttpClient client;
    // The redirect chain gives up with 0, and the last answer's 302 stays as the status.
    EXPECT_EQ(client.fetch_url(url("cgi-bin/loop").c_str(), out().c_str(), 0), 0) << client.status_text;
    EXPECT_EQ(client.status_code, 302);
    // The first request and ten redirects: loop?10 was the last one asked for.
    std::string transcript = text(client.transcript);
    // The request for loop?10 exists and no request for loop?11 does, so the count of redirects is
    // exactly ten.
    EXPECT_NE(transcript.find("GET /cgi-bin/loop?10 HTTP/1.0\r\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("GET /cgi-bin/loop?11 HTTP/1.0\r\n"), std::string::npos) << transcript;
    // The body of the last redirect answer is stored as the document.
    EXPECT_EQ(got(), "loop 10\n");
}

TEST_F(HttpLighttpd, BodyWithoutLengthIsReadUntilTheClose)
{
    const std::string expected = no_length_body();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        HttpsClient client;
        client.set_timeout(20);
        // With no length given, the client reads until the connection ends, over plain and TLS
        // alike.
        ASSERT_EQ(client.fetch_url(url("cgi-bin/no_length", tls).c_str(), out().c_str(), 0), 1) << client.status_text;
        // The server really sent no length.
        EXPECT_EQ(text(client.transcript).find("Content-Length"), std::string::npos) << text(client.transcript);
        // Compared with == so a mismatch prints sizes instead of about 300000 bytes of lines.
        EXPECT_TRUE(got() == expected) << "stored " << got().size() << " bytes of " << expected.size();
        EXPECT_EQ(client.bytes_received, static_cast<int64_t>(expected.size()));
    }
}

TEST_F(HttpLighttpd, NotFoundGivesZeroWithTheBodyStored)
{
    HttpClient client;
    // A 404 is a completed exchange: the result is 0 rather than -1, and the body is still written
    // to the file.
    EXPECT_EQ(client.fetch_url(url("missing.txt").c_str(), out().c_str(), 0), 0);
    EXPECT_EQ(client.status_code, 404);
    EXPECT_STREQ(client.status_text, "404 NOT FOUND");
    EXPECT_EQ(got(), "no such document here\n");
}

TEST_F(HttpLighttpd, CookiesGoToTheMatchingHostAndPathOnly)
{
    HttpClient client;
    // One answer from set_cookies sets several cookies with different paths and one domain the
    // client must refuse.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/set_cookies").c_str(), out().c_str(), 0), 1) << client.status_text;
    std::vector<std::string> stored;
    ListIterator<Cookie> it(client.cookies);
    Cookie c;
    // first and next fill c and return nonzero while a cookie is left; the loop ends at 0.
    for (int more = it.first(c); more; more = it.next(c))
        stored.push_back(text(c.domain) + " " + text(c.path) + " " + text(c.value) + " [" + text(c.expires) + "]");
    EXPECT_EQ(stored, (std::vector<std::string>{
                          "127.0.0.1 /cgi-bin session=abc123 []",
                          "127.0.0.1 / plain=1 []",
                          "127.0.0.1 /private hidden=no []",
                      }))
        << "a cookie for other.example from 127.0.0.1 is ignored";

    // The next request of the same object, to the same host under /cgi-bin.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/show_cookie").c_str(), out().c_str(), 0), 1) << client.status_text;
    // Both cookies whose path covers /cgi-bin/show_cookie go in one header; the /private cookie
    // stays behind.
    EXPECT_EQ(got(), "Cookie: session=abc123; plain=1\n");

    // Another host name for the same server: none of them.
    ASSERT_EQ(client.fetch_url(("http://localhost:" + http + "/cgi-bin/show_cookie").c_str(), out().c_str(), 0), 1)
        << client.status_text;
    // The script still prints its label, but with an empty value.
    EXPECT_EQ(got(), "Cookie: \n");
    // The request itself held no Cookie header at all.
    EXPECT_EQ(text(client.transcript).find("Cookie:"), std::string::npos) << text(client.transcript);

    // Another object has none either.
    HttpClient fresh;
    ASSERT_EQ(fresh.fetch_url(url("cgi-bin/show_cookie").c_str(), out().c_str(), 0), 1) << fresh.status_text;
    EXPECT_EQ(got(), "Cookie: \n");
}

TEST_F(HttpLighttpd, AuthorizationRefererAndPostBodiesReachTheScript)
{
    HttpClient client;
    client.set_credentials("user", "pa:ss");
    client.referer = "http://ref.test.example/from.html";
    // The query string goes into the request line unchanged.
    ASSERT_EQ(client.fetch_url(url("cgi-bin/echo?q=1").c_str(), out().c_str(), 0), 1) << client.status_text;
    EXPECT_EQ(echoed(got(), "Method"), "GET");
    EXPECT_EQ(echoed(got(), "Uri"), "/cgi-bin/echo?q=1");
    EXPECT_EQ(echoed(got(), "Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(echoed(got(), "Referer"), "http://ref.test.example/from.html");
    EXPECT_EQ(echoed_body(got()), "");
    // (the server gives CGI a length of 0 for a GET; the head itself has none)
    std::string head = text(client.transcript);
    // The head ends at the first blank line; the + 4 keeps that CRLF CRLF in the text checked.
    head = head.substr(0, head.find("\r\n\r\n") + 4);
    // A GET carries neither Content-Type nor Content-Length.
    EXPECT_EQ(head.find("Content-"), std::string::npos) << head;

    // A large body with every byte value must arrive whole.
    std::string big(100000, '\0');
    // Because 7 is odd, i * 7 alone takes all 256 byte values in every run of 256 indexes, so NULs
    // and CRs are included; adding i / 256 shifts the pattern from one block to the next.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 256);
    struct Case {
        // Passed as the last argument of fetch_url to pick how post_data is sent.
        int kind;
        std::string data;
        // The type set on the client; empty for kind 1, where the form type is expected to be sent
        // anyway.
        const char* type;
        const char* expected_type;
    } cases[] = {
        {1, "a=1&b=two+words", "", "application/x-www-form-urlencoded"},
        {2, "<doc>text</doc>", "text/xml", "text/xml"},
        {2, big, "application/octet-stream", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.expected_type + " " + std::to_string(c.data.size()));
        // Built from pointer and length so the NULs in the large body are kept.
        client.post_data = string(c.data.data(), c.data.size());
        client.post_content_type = c.type;
        ASSERT_EQ(client.fetch_url(url("cgi-bin/echo").c_str(), out().c_str(), c.kind), 1) << client.status_text;
        EXPECT_EQ(echoed(got(), "Method"), "POST");
        EXPECT_EQ(echoed(got(), "Content-Type"), c.expected_type);
        // The length the server saw equals the data's size, so nothing was cut or added.
        EXPECT_EQ(echoed(got(), "Content-Length"), std::to_string(c.data.size()));
        EXPECT_EQ(echoed(got(), "Authorization"), "Basic dXNlcjpwYTpzcw==");
        // Compared with == so a mismatch prints sizes instead of the raw body.
        EXPECT_TRUE(echoed_body(got()) == c.data) << "echoed " << echoed_body(got()).size() << " bytes";
    }
}

TEST_F(HttpLighttpd, CancelledFromTheStartStoresNothing)
{
    struct Cancelling : HttpClient {
        // Returning 0 at the first progress report cancels the fetch before any data is kept.
        int progress(int, long, int64_t) override { return 0; }
    } client;
    // A cancel fails with -1, as a refused connection does.
    EXPECT_EQ(client.fetch_url(url("blob.bin").c_str(), out().c_str(), 0), -1);
    EXPECT_EQ(std::string(client.status_text), "500 127.0.0.1:" + http + " CANCELLED");
    EXPECT_TRUE(client.cancelled);
    // A cancelled fetch leaves no output file behind.
    EXPECT_FALSE(exists(out()));
}

TEST_F(HttpLighttpd, FetchToStringGivesTheDocumentOrTheStatusText)
{
    HttpsClient client;
    // On success the document itself is returned.
    EXPECT_EQ(text(client.fetch_to_string(url("new.html", true).c_str(), 0)), "<html>the new place</html>\n");
    std::string closed = closed_port();
    // On failure the status text is returned in place of a document.
    EXPECT_EQ(text(client.fetch_to_string(("http://127.0.0.1:" + closed + "/x").c_str(), 0)),
              "500 127.0.0.1:" + closed + " CONNECTION FAILED");
    // A scheme other than http or https fails before any connection, with the scheme named in the
    // text.
    EXPECT_EQ(text(client.fetch_to_string("ftp://127.0.0.1/x", 0)), "500 ftp UNSUPPORTED PROTOCOL");
}

TEST_F(HttpLighttpd, UrlOptionStoresUnderTheNameInTheExtractFolderAndAttaches)
{
    std::system(("mkdir -p " + work + "/x").c_str());
    // The first -url names its file after "|"; the second has no name and must take one from its
    // path.
    CommandResult r = tavrin_to_file("-extract:" + work + "/x '-url:" + url("blob.bin") + "|copy.bin' '-url:" +
                                     url("cgi-bin/echo?x=1") + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Both fetches worked, so no warning may appear.
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    // Under the name given, and under the path's last name cut at '?'.
    EXPECT_TRUE(slurp(work + "/x/copy.bin") == blob);
    // Named from the last path segment with the query cut off: "echo?x=1" becomes "echo".
    std::string echo_page = slurp(work + "/x/echo");
    EXPECT_EQ(echoed(echo_page, "Uri"), "/cgi-bin/echo?x=1");

    std::string parts = python_parts();
    // The attachment sizes equal the fetched documents, so each went into the message whole.
    EXPECT_NE(parts.find("copy.bin\t" + std::to_string(blob.size()) + "\t"), std::string::npos) << parts;
    EXPECT_NE(parts.find("echo\t" + std::to_string(echo_page.size()) + "\t"), std::string::npos) << parts;
    // The decoded parts equal the files fetched.
    EXPECT_TRUE(slurp(work + "/parts/copy.bin") == blob);
    EXPECT_EQ(slurp(work + "/parts/echo"), echo_page);
}

TEST_F(HttpLighttpd, UrlOptionPostsTheFileWithTheTypeRefererAndCredentials)
{
    // The file mixes LF and CRLF line ends and has no final line end.
    std::ofstream(out("form.txt"), std::ios::binary) << "first line\nsecond line\r\nthird";
    // -mime sets the type of the posted body; the -url target gets the POST.
    CommandResult r = tavrin_to_file("-extract:" + work + " -user:user -pass:pa:ss -referer:http://ref.test.example/ "
                                     "-mime:text/plain -post:" + out("form.txt") + " '-url:" + url("cgi-bin/echo") +
                                     "|posted.txt'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string page = got("posted.txt");
    EXPECT_EQ(echoed(page, "Method"), "POST");
    EXPECT_EQ(echoed(page, "Content-Type"), "text/plain");
    EXPECT_EQ(echoed(page, "Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(echoed(page, "Referer"), "http://ref.test.example/");
    // Every line end of the file goes as CR LF.
    EXPECT_EQ(echoed_body(page), "first line\r\nsecond line\r\nthird");
}

TEST_F(HttpLighttpd, UrlThatCannotBeFetchedWarnsAndTheMessageGoesWithoutIt)
{
    std::string closed = closed_port();
    std::string bad = "http://127.0.0.1:" + closed + "/gone.txt";
    std::string missing = url("missing.txt");
    // Three URLs: a port with no listener, a 404 on the real server, and one that works.
    CommandResult r = tavrin_to_file("-extract:" + work + " '-url:" + bad + "' '-url:" + missing + "' '-url:" +
                                     url("new.html") + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A failed connection has no status, so 0 is shown.
    EXPECT_NE(r.err.find("WARNING: URL '" + bad + "' does not exist! (0)\r\n"), std::string::npos) << r.err;
    // A status outside 2xx is not attached either: its body is an error page.
    EXPECT_NE(r.err.find("WARNING: URL '" + missing + "' does not exist! (404)\r\n"), std::string::npos) << r.err;
    ASSERT_TRUE(exists(out("out.eml")));
    std::string parts = python_parts();
    // The one part left is the document that could be fetched.
    EXPECT_EQ(parts.rfind("new.html\t", 0), 0u) << parts;
    // Exactly one line, so only one part was attached.
    EXPECT_EQ(std::count(parts.begin(), parts.end(), '\n'), 1) << parts;
    // A text part: its line ends are the message's.
    std::string page = slurp(work + "/parts/new.html");
    // CRs are dropped before comparing, since the stored part may carry CRLF line ends.
    page.erase(std::remove(page.begin(), page.end(), '\r'), page.end());
    EXPECT_EQ(page, "<html>the new place</html>\n");
}

// A fetch that does not come whole (an error page, a redirect loop, a body
// past "-urlmax:" or URLMAX, with or without a length) leaves a file of the
// same name as it was, leaves no file of its own behind and attaches
// nothing; one that comes whole replaces the file.
TEST_F(HttpLighttpd, UrlThatFailsLeavesAFileOfTheSameNameAsItWas)
{
    std::string folder = work + "/x";
    std::system(("mkdir -p " + folder).c_str());
    // The config file sets URLMAX to 1000 for the fifth case.
    std::ofstream(work + "/urlmax.cfg") << "URLMAX 1000\n";
    const struct {
        std::string url, args, warning;
    } failures[] = {
        {url("missing.txt"), "", "(404)\r\n"},
        {url("cgi-bin/loop"), "", "(302)\r\n"},
        {url("blob.bin"), "-urlmax:199999", "(200): longer than 199999 bytes (-urlmax:)\r\n"},
        {url("cgi-bin/no_length"), "-urlmax:1000", "(200): longer than 1000 bytes (-urlmax:)\r\n"},
        {url("blob.bin", true), "-config:" + work + "/urlmax.cfg", "(200): longer than 1000 bytes (-urlmax:)\r\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.url + " " + f.args);
        // keep.txt is written again before each case so each run starts from the same file.
        std::ofstream(folder + "/keep.txt") << "mine\n";
        // The message file of the previous case is removed, so python_parts reads only what this
        // run wrote.
        std::remove(out("out.eml").c_str());
        CommandResult r = tavrin_to_file("-extract:" + folder + " " + f.args + " '-url:" + f.url + "|keep.txt'");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("WARNING: URL '" + f.url + "' does not exist! " + f.warning), std::string::npos) << r.err;
        EXPECT_EQ(slurp(folder + "/keep.txt"), "mine\n");
        // No temporary file may be left beside keep.txt after the failure.
        EXPECT_EQ(run_command_line("ls -A " + folder).out, "keep.txt\n");
        EXPECT_EQ(python_parts(), "");
    }
    // A limit equal to the blob's size passes, so a body exactly at the limit is accepted.
    CommandResult whole = tavrin_to_file("-extract:" + folder + " -urlmax:200000 '-url:" + url("blob.bin") + "|keep.txt'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err.find("WARNING"), std::string::npos) << whole.err;
    EXPECT_TRUE(slurp(folder + "/keep.txt") == blob);
    // The whole fetch replaced keep.txt in place and left no other file behind.
    EXPECT_EQ(run_command_line("ls -A " + folder).out, "keep.txt\n");
    std::string parts = python_parts();
    EXPECT_EQ(parts.rfind("keep.txt\t", 0), 0u) << parts;
}

// A body shorter than its Content-Length: no server gives one on demand.
TEST(HttpShortBodyPeer, UrlCutShortLeavesAFileOfTheSameNameAsItWas)
{
    std::string folder = fixtures::temp_folder();
    std::ofstream(folder + "/keep.txt") << "mine\n";
    LoopbackPeer server([](int s) {
        // The peer reads the request one byte at a time until the blank line, up to 8192 bytes,
        // then announces 100000 bytes and sends only a few.
        std::string head;
        char ch;
        while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos && ::recv(s, &ch, 1, 0) == 1) head += ch;
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nonly the beginning");
    });
    // The test stops here if the peer could not open its listening socket.
    ASSERT_TRUE(server.listening());
    std::string doc = "http://127.0.0.1:" + server.port() + "/doc";
    CommandResult r = run_command_line(std::string(TAVRIN_BINARY) + " -mf -host:" + folder +
                                       "/out.eml -from:me@test.example -to:you@test.example -s:Cut -msg:body -tmo:20"
                                       " -extract:" + folder + " '-url:" + doc + "|keep.txt' </dev/null");
    // The command has run by now; join waits for the peer's thread before the checks.
    server.join();
    EXPECT_EQ(r.status, 0) << r.err;
    // The cut-short body counts as a fetch that does not exist.
    EXPECT_NE(r.err.find("WARNING: URL '" + doc + "' does not exist!"), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::slurp(folder + "/keep.txt"), "mine\n");
    // Only keep.txt, unchanged, and the message file remain in the folder.
    EXPECT_EQ(run_command_line("ls -A " + folder).out, "keep.txt\nout.eml\n");
    std::system(("rm -rf " + folder).c_str());
}

// A proxy played by the test: it takes the request head and answers a
// small document.
TEST(HttpProxyPeer, RequestLineIsAbsoluteAndTheHostLineKeepsTheRule)
{
    struct Case {
        const char* url;
        const char* request_line;
        const char* host_line;
    } cases[] = {
        {"http://origin.test.example:8080/dir/doc.txt?x=1", "GET http://origin.test.example:8080/dir/doc.txt?x=1 HTTP/1.0\r\n",
         "\r\nHost: origin.test.example:8080\r\n"},
        {"http://origin.test.example/doc.txt", "GET http://origin.test.example:80/doc.txt HTTP/1.0\r\n",
         "\r\nHost: origin.test.example\r\n"},
    };
    // mkdtemp replaces the XXXXXX in place, so t then holds the folder's name.
    char t[] = "/tmp/tvproxyXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string file = std::string(t) + "/doc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string head;
        // head is taken by reference and read only after join, when the peer's thread is done with
        // it.
        LoopbackPeer proxy([&head](int s) {
            char ch;
            while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos && ::recv(s, &ch, 1, 0) == 1)
                head += ch;
            LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\nproxied\n");
        });
        ASSERT_TRUE(proxy.listening());
        HttpClient client;
        client.set_timeout(20);
        // With a proxy set, the client connects to the peer and sends the full URL on the request
        // line.
        client.set_proxy("127.0.0.1", proxy.port().c_str());
        EXPECT_EQ(client.fetch_url(c.url, file.c_str(), 0), 1) << client.status_text;
        proxy.join();
        // rfind with position 0 tests for a prefix: the head must begin with the expected request
        // line.
        EXPECT_EQ(head.rfind(c.request_line, 0), 0u) << head;
        // The leading CRLF in host_line makes it match only a whole Host line.
        EXPECT_NE(head.find(c.host_line), std::string::npos) << head;
        EXPECT_EQ(fixtures::slurp(file), "proxied\n");
    }
    std::system((std::string("rm -rf ") + t).c_str());
}
