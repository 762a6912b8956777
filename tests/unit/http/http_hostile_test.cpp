// The HTTP client against peers and URLs that mean harm or are broken: a
// peer that falls silent, heads and bodies cut short, numbers too large for
// their fields, lines longer than the client's buffer, ports past 16 bits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>

#include "../../support/loopback_peer.h"
#include "../../support/tls_peer.h"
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

// Holds the connection open, saying nothing, until the client closes it.
void until_closed(int s)
{
    char buf[256];
    while (::recv(s, buf, sizeof buf, 0) > 0) {
    }
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempPath {
    std::string path = make_temp_file("http-hostile").c_str();
    ~TempPath() { std::remove(path.c_str()); }
};

std::string url_of(const std::string& scheme, const std::string& port)
{
    return scheme + "://127.0.0.1:" + port + "/doc";
}

bool cancelled_text(const HttpClient& client)
{
    return std::string(client.status_text).find("CANCELLED") != std::string::npos;
}

}  // namespace

// The socket's time-out, far below the 300-second silence limit, ends a
// request whose peer says nothing: before the head, and inside a body that
// has no length (where silence is not the end of the document either).
TEST(HttpHostile, APeerThatFallsSilentEndsOnTheSocketTimeOut)
{
    const char* answers[] = {"", "HTTP/1.0 200 OK\r\n\r\npart of it"};
    for (const char* answer : answers) {
        TempPath out;
        LoopbackPeer peer([answer](int s) {
            read_request(s);
            LoopbackPeer::send_text(s, answer);
            until_closed(s);
        });
        HttpClient client;
        client.set_timeout(1);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.fetch_url(url_of("http", peer.port()).c_str(), out.path.c_str(), 0), -1) << answer;
        EXPECT_TRUE(cancelled_text(client)) << client.status_text;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << answer;
    }
}

// A head that ends by the close or a reset, not by its empty line, is no
// answer, whatever its status line said.
TEST(HttpHostile, AHeadCutBeforeItsEndIsNoAnswer)
{
    struct Case {
        const char* sent;
        bool reset;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Ty", false},
        {"HTTP/1.0 200 OK\r\n", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n", true},
    };
    for (const Case& c : cases) {
        TempPath out;
        LoopbackPeer peer([&c](int s) {
            read_request(s);
            LoopbackPeer::send_text(s, c.sent);
            if (c.reset) {
                linger hard{1, 0};
                ::setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
        });
        HttpClient client;
        client.set_timeout(5);
        EXPECT_EQ(client.fetch_url(url_of("http", peer.port()).c_str(), out.path.c_str(), 0), -1) << c.sent;
        EXPECT_TRUE(cancelled_text(client)) << c.sent;
    }
}

// Over TLS, a stream cut without close_notify is a truncation, not the end
// of a body that has no length; a body whose length came whole stands.
TEST(HttpHostile, ATlsStreamCutWithoutCloseNotifyEndsNoBodyWhole)
{
    struct Case {
        const char* answer;
        int result;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nabc", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 1},
    };
    for (const Case& c : cases) {
        TempPath out;
        TlsPeer peer([&c](TlsPeer::Session& s) {
            s.read_line();
            s.write(c.answer);
            s.cut();
        });
        HttpsClient client;
        client.set_timeout(5);
        EXPECT_EQ(client.fetch_url(url_of("https", peer.port()).c_str(), out.path.c_str(), 0), c.result) << c.answer;
        EXPECT_EQ(client.bytes_received, 3);
    }
}

// The progress figure for a length near 2^60, given while the body is read,
// stays within 0 to 100 and does not overflow (the sanitizer build stops on
// signed overflow).
TEST(HttpHostile, AHugeContentLengthKeepsTheProgressFiguresInRange)
{
    const int64_t announced = 999999999999999999;
    TempPath out;
    LoopbackPeer peer([announced](int s) {
        read_request(s);
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\nab");
        until_closed(s);  // silent: the body loop asks for progress while it waits
    });
    // Keeps the first figure given for the announced length and cancels
    // there. The fetch is cancelled only when that figure came while the
    // body was read: the closing figure after it cancels nothing.
    struct Watch : HttpClient {
        int64_t announced;
        int figure = INT_MIN;
        explicit Watch(int64_t length) : announced(length) {}
        int progress(int percent, long, int64_t total) override
        {
            if (total != announced || figure != INT_MIN) return 1;
            figure = percent;
            return 0;
        }
    } client(announced);
    client.set_timeout(5);
    EXPECT_EQ(client.fetch_url(url_of("http", peer.port()).c_str(), out.path.c_str(), 0), -1);
    EXPECT_EQ(client.cancelled, 1) << client.status_text;
    EXPECT_EQ(client.bytes_received, 2);
    EXPECT_GE(client.figure, 0);
    EXPECT_LE(client.figure, 100);
}

// A status number past 32 bits is held at the bound, not wrapped into
// another status (2^32 + 200 would read as 200).
TEST(HttpHostile, StatusNumbersPast32BitsAreNoSuccess)
{
    struct Case {
        const char* line;
        int32_t code;
    } cases[] = {
        {"HTTP/1.0 4294967496 OK", INT32_MAX},
        {"HTTP/1.1 99999999999999999999999999 OK", INT32_MAX},
        {"HTTP/1.0 -4294967096 OK", INT32_MIN},
        {"HTTP/1.0 204", 204},
    };
    for (const Case& c : cases) {
        HttpClient client;
        HttpClient::ResponseHead head;
        client.take_head_line(c.line, "h", head);
        EXPECT_EQ(client.status_code, c.code) << c.line;
        EXPECT_EQ(head.failed, c.code != 204) << c.line;
    }
}

// A header line longer than the client's line buffer is read in pieces; a
// short last piece is neither a header nor the end of the head, so the rest
// of the head does not land in the document.
TEST(HttpHostile, ALongHeaderLineDoesNotEndTheHeadEarly)
{
    TempPath out;
    // "X-Long: " and its value fill the 1023-byte line buffer exactly; its
    // CR LF comes as a piece of its own.
    std::string long_line = "X-Long: " + std::string(HttpClient::head_line_size - 1 - 8, 'a') + "\r\n";
    LoopbackPeer peer([&long_line](int s) {
        read_request(s);
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\n" + long_line + "Location: /x\r\nContent-Length: 4\r\n\r\nbody");
    });
    HttpClient client;
    client.set_timeout(5);
    EXPECT_EQ(client.fetch_url(url_of("http", peer.port()).c_str(), out.path.c_str(), 0), 1);
    EXPECT_EQ(file_text(out.path), "body");
}

// A port given as a number outside 1 to 65535, or with text after its
// digits, reaches no port at all (not the one it comes to in 16 bits).
TEST(HttpHostile, PortsThatAreNo16BitNumberConnectNowhere)
{
    std::atomic<bool> reached{false};
    LoopbackPeer peer([&reached](int s) {
        reached = true;
        read_request(s);
        LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\n\r\nx");
    });
    TempPath out;
    int p = std::stoi(peer.port());
    for (std::string port : {std::to_string(p + 65536), std::to_string(p) + "x", std::string("0"), std::string("-1")}) {
        HttpClient client;
        client.set_timeout(5);
        EXPECT_EQ(client.fetch_url(url_of("http", port).c_str(), out.path.c_str(), 0), -1) << port;
        EXPECT_EQ(std::string(client.status_text), "500 127.0.0.1:" + port + " CONNECTION FAILED");
    }
    EXPECT_FALSE(reached);
}
