/*
 * Tests the plain socket client against loopback peers that run short scripts of sends and pauses,
 * covering how read_line splits and buffers lines, how peek and read share the incoming data,
 * time-outs, large writes, refused connections and reconnecting. The pauses in each script keep
 * the peer's connection open until the client has read, so that end of stream happens only where a
 * test expects it. Host and port lookups are checked last, on their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "../../support/loopback_peer.h"
#include "base/text_stream.h"
#include "net/sim_sock.h"

namespace {

class Client : public SockClient {
public:
    Client() : SockClient(0, '\n', 0) {}
};

// A zero or negative result, meaning a time-out, the end of data or an error, becomes an empty
// string, so those cases compare as "".
std::string line_of(const char* buffer, int n) { return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : ""; }

}  // namespace

TEST(SockClient, ReadLineSplitsAtCapacity)
{
    LoopbackPeer peer([](int s) { LoopbackPeer::send_text(s, "abcdefgh\nnext\n"); LoopbackPeer::pause_ms(200); });
    Client c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port().c_str()), 1);
    c.timeout = 5;
    char buf[64];
    // With capacity 5, "abcdefgh\n" comes back as "abcde" and then "fgh\n"; the cut-off piece is
    // not counted as a line, so lines_read ends at 2.
    EXPECT_EQ(line_of(buf, c.read_line(buf, 5)), "abcde");
    EXPECT_EQ(line_of(buf, c.read_line(buf, 5)), "fgh\n");
    // A zero wait reports readable because "next\n" is already held in the client's buffer.
    EXPECT_EQ(c.wait_readable(0, 0), 1);  // "next\n" is buffered: no system call needed
    EXPECT_EQ(line_of(buf, c.read_line(buf, 64)), "next\n");
    EXPECT_EQ(c.lines_read, 2u);
}

TEST(SockClient, PeekThenReadLine)
{
    LoopbackPeer peer([](int s) { LoopbackPeer::send_text(s, "+OK ready\r\n"); LoopbackPeer::pause_ms(200); });
    Client c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port().c_str()), 1);
    c.timeout = 5;
    char byte = 0;
    // Peeking does not consume anything: the read_line below still starts at '+'.
    EXPECT_EQ(c.peek_byte(byte), 1);
    EXPECT_EQ(byte, '+');
    char buf[4];
    EXPECT_EQ(c.peek(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "+OK");
    char line[64];
    EXPECT_EQ(line_of(line, c.read_line(line, 64)), "+OK ready\r\n");
}

TEST(SockClient, TimeoutBoundsReadLineAndLeavesTheSocketUsable)
{
    // The peer sends only when the test says so, so the first read cannot
    // get anything in time, however slow the machine is.
    std::promise<void> go;
    // The future is shared so that the peer's lambda can hold its own copy and wait on it.
    std::shared_future<void> told = go.get_future().share();
    LoopbackPeer peer([told](int s) {
        told.wait_for(std::chrono::seconds(10));
        LoopbackPeer::send_text(s, "late\n");
        LoopbackPeer::pause_ms(300);
    });
    Client c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port().c_str()), 1);
    c.timeout = 1;
    char buf[64];
    // A one-second time-out with a silent peer gives 0 while the connection stays up, and the line
    // that comes later can still be read.
    EXPECT_EQ(c.read_line(buf, 64), 0);  // timed out: nothing stored
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(c.lines_read, 0u);
    go.set_value();
    c.timeout = 5;
    EXPECT_EQ(line_of(buf, c.read_line(buf, 64)), "late\n");
    EXPECT_EQ(c.lines_read, 1u);
}

TEST(SockClient, ReadCollectsExactlyTheBytesAskedFor)
{
    LoopbackPeer peer([](int s) {
        LoopbackPeer::send_text(s, "0123");
        LoopbackPeer::pause_ms(50);
        LoopbackPeer::send_text(s, "456789xyz");
    });
    Client c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port().c_str()), 1);
    c.timeout = 5;
    char buf[16];
    // The 10 bytes come from two separate sends 50 ms apart; read waits until it has all of them.
    EXPECT_EQ(c.read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // Sixteen are asked for but only "xyz" remains before the peer closes, so read returns 3.
    EXPECT_EQ(c.read(buf, 16), 3);  // then the peer closes: what there was
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(c.read_line(buf, 16), 0);
}

TEST(SockClient, LargeWriteIsSentOnceAndWhole)
{
    const size_t size = 8 << 20;  // far more than the socket buffers hold
    std::string data(size, '\0');
    // Mixing in i >> 9 means the pattern repeats only every 131072 bytes, so bytes that were lost,
    // repeated or reordered would not match.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
    std::string received;
    {
        LoopbackPeer peer([&](int s) {
            LoopbackPeer::pause_ms(300);  // let the sender's buffers fill first
            // Asking for one byte more than was sent reads until the close, which shows that no
            // extra bytes arrived.
            received = LoopbackPeer::receive(s, size + 1);
        });
        Client c;
        ASSERT_EQ(c.connect("127.0.0.1", peer.port().c_str()), 1);
        c.timeout = 30;
        EXPECT_EQ(c.write(data.data(), static_cast<int>(data.size())), static_cast<int>(size));
        c.close();
    }
    EXPECT_EQ(received, data);
}

TEST(SockClient, RefusedConnectionGivesTheNegatedNumberAndTheText)
{
    Client c;
    std::string port = closed_port();
    // The streams are cleared first, so the text checked below comes only from this connect.
    clear_report();
    // A refused connection returns the negated error number, 10061.
    EXPECT_EQ(c.connect("127.0.0.1", port.c_str()), -10061);
    // On the error stream, not the process's stderr (which the library's host owns).
    std::string text = error_stream.contents();
    // The cause in words first, then the numbers.
    EXPECT_EQ(text.rfind("Could not connect to 127.0.0.1:" + port + ": connection refused\r\n"
                         "*** connect(IPv4) to '127.0.0.1' fd ", 0),
              0u)
        << text;
    EXPECT_NE(text.find(" failed: 10061\n"), std::string::npos);
    EXPECT_FALSE(c.connected());
    char buf[4];
    // After a failed connect, reading, writing and waiting each return -1.
    EXPECT_EQ(c.read_line(buf, 4), -1);
    EXPECT_EQ(c.write("x", 1), -1);
    EXPECT_EQ(c.wait_readable(0, 0), -1);
}

TEST(SockClient, ConnectAgainAfterClose)
{
    LoopbackPeer first([](int s) { LoopbackPeer::send_text(s, "one\n"); LoopbackPeer::pause_ms(100); });
    LoopbackPeer second([](int s) { LoopbackPeer::send_text(s, "two\n"); LoopbackPeer::pause_ms(100); });
    Client c;
    c.timeout = 5;
    char buf[16];
    ASSERT_EQ(c.connect("127.0.0.1", first.port().c_str()), 1);
    EXPECT_EQ(line_of(buf, c.read_line(buf, 16)), "one\n");
    // Connecting on an open client goes to the second peer, and service_name takes the new port.
    ASSERT_EQ(c.connect(string("127.0.0.1"), string(second.port().c_str())), 1);
    EXPECT_EQ(line_of(buf, c.read_line(buf, 16)), "two\n");
    EXPECT_STREQ(c.service_name.c_str(), second.port().c_str());
}

TEST(NameResolution, HostsAndPorts)
{
    uint32_t address = 0;
    EXPECT_EQ(resolve_host("10.0.0.1", address), 1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    // The address is stored in network order: the first byte in memory is 10 and the last is 1.
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(resolve_host("localhost", address), 1);  // looked up
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(resolve_host("no-such-host.invalid", address), 0);
    EXPECT_EQ(resolve_host(nullptr, address), 0);
    EXPECT_EQ(resolve_port("25"), 25);
    // An empty, null or unknown service name all give port 0.
    EXPECT_EQ(resolve_port(""), 0);
    EXPECT_EQ(resolve_port(nullptr), 0);
    EXPECT_EQ(resolve_port("no-such-service"), 0);
    EXPECT_STRNE(local_host_name(), "");
}
