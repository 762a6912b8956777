// The SAP, UDP and raw-socket diagnostics, run as the engine runs them.
// Every datagram these tests send goes to 127.0.0.1; the SAP listener joins
// its group on the loopback interface only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../support/command.h"
#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "engine/run/engine_main.h"

namespace {

int run(std::vector<const char*> args)
{
    args.insert(args.begin(), "tavrin");
    return engine_main(static_cast<int>(args.size()), args.data());
}

size_t count_of(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A UDP port of 127.0.0.1 that nothing holds just now.
uint16_t free_udp_port()
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

void send_datagrams(uint16_t port, const std::vector<std::string>& datagrams)
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    for (const std::string& d : datagrams)
        ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(s);
}

// Tells another thread when the engine, run on this one, has written a
// text to its report (a listener writes its line once its socket is bound):
// the report is echoed into a pipe that a thread of the watch reads to the
// end, so the engine never waits on a full pipe.
class ReportWatch {
public:
    enum class Seen { yes, not_yet, never };

    explicit ReportWatch(std::string awaited) : awaited_(std::move(awaited))
    {
        int ends[2];
        if (::pipe(ends) != 0) {
            over_ = true;
            return;
        }
        echo_ = ::fdopen(ends[1], "w");
        report_stream.set_sink(echo_, report_stream.keeps());
        reader_ = std::thread([this, in = ends[0]] { read_to_the_end(in); });
    }
    ~ReportWatch() { stop(); }

    // Waits until the text was written, the run was stopped without it, or
    // most has passed.
    Seen wait(std::chrono::milliseconds most = std::chrono::minutes(1))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, most, [this] { return seen_ || over_; });
        return seen_ ? Seen::yes : over_ ? Seen::never : Seen::not_yet;
    }
    // The run is over: nothing more is written, and a wait ends.
    void stop()
    {
        if (!echo_) return;
        report_stream.set_sink(previous_, report_stream.keeps());
        std::fclose(echo_);
        echo_ = nullptr;
        reader_.join();
    }

private:
    void read_to_the_end(int in)
    {
        std::string tail;  // what was read, but for the part that cannot hold the text
        char buf[4096];
        ssize_t n;
        while ((n = ::read(in, buf, sizeof buf)) > 0) {
            tail.append(buf, static_cast<size_t>(n));
            if (tail.find(awaited_) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_ = true;
                changed_.notify_all();
            }
            if (tail.size() >= awaited_.size()) tail.erase(0, tail.size() - awaited_.size() + 1);
        }
        ::close(in);
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        changed_.notify_all();
    }

    std::string awaited_;
    FILE* previous_ = report_stream.sink();
    FILE* echo_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false, over_ = false;
};

// "-tmo:" lasts for the process: put it back for the tests that follow.
class Diagnostics : public ::testing::Test {
protected:
    void TearDown() override { process_state().timeout = 300; }
};

}  // namespace

TEST_F(Diagnostics, UdpSenderStopsByItselfAndACountingRunSeesEachDatagram)
{
    uint16_t port = free_udp_port();
    std::string p = std::to_string(port);
    CommandResult sender{};
    ReportWatch listening("waiting on read\r\n");
    std::thread send_run([&] {
        if (listening.wait() != ReportWatch::Seen::yes) return;
        sender = run_command_line(std::string(TAVRIN_BINARY) + " -udp -mcastdump -v:1 -host:127.0.0.1 -port:" + p);
    });
    std::string port_arg = "-port:" + p;
    int result = run({"-udp", "-mcastdump", "-host:127.0.0.1", port_arg.c_str(), "-tmo:3"});
    listening.stop();
    send_run.join();

    EXPECT_EQ(sender.status, 0) << sender.err;
    EXPECT_EQ(sender.out, "Datagram connect: 127.0.0.1:" + p + "\r\nWriting...\r\n");
    EXPECT_EQ(sender.err, "");

    // The listener ends at its time-out, which is no failure.
    EXPECT_EQ(result, 0);
    const std::string& report = report_stream.contents();
    ASSERT_EQ(report.rfind("Datagram connect: 127.0.0.1:" + p + "\r\nwaiting on read\r\nGot 14 bytes\r\n", 0), 0u)
        << report.substr(0, 200);
    size_t got = count_of(report, "Got ");
    EXPECT_GE(got, 1u);
    EXPECT_LE(got, 1000u);  // the sender's bound
    EXPECT_EQ(count_of(report, "Got 14 bytes\r\n"), got);  // one datagram a read
    EXPECT_EQ(count_of(report, "waiting on read\r\n"), got + 1);
    EXPECT_EQ(error_stream.contents(), "Read failed\r\n");
}

TEST_F(Diagnostics, UdpFailuresEndTheRunWithTheirLine)
{
    uint16_t port = free_udp_port();
    std::string port_arg = "-port:" + std::to_string(port);

    // Nothing listens: the first send goes, a later one is refused.
    EXPECT_EQ(run({"-udp", "-mcastdump", "-v:1", "-host:127.0.0.1", port_arg.c_str()}), 1);
    EXPECT_EQ(error_stream.contents(), "Write(14) failed: -10061\r\n");

    // The port is taken by a socket that does not share it.
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = loopback(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(run({"-udp", "-host:127.0.0.1", port_arg.c_str(), "-tmo:1"}), 1);
    ::close(holder);
    const std::string& err = error_stream.contents();
    EXPECT_NE(err.find("*** bind(IPv4) to fd: "), std::string::npos) << err;
    EXPECT_NE(err.find("Connect UDP failure '127.0.0.1:" + std::to_string(port) + "', status = -10048\r\n"),
              std::string::npos)
        << err;
}

TEST_F(Diagnostics, SapWithoutHostAndPortJoinsTheSapGroupOnLoopbackAndEndsAtItsTimeOut)
{
    EXPECT_EQ(run({"-sap", "-mcastdump", "-if:127.0.0.1", "-tmo:1"}), 0);
    EXPECT_EQ(report_stream.contents(),
              "Multicast connect: 224.2.127.254:9875\r\nMulticast join, if=127.0.0.1\r\nwaiting on read\r\n");
    EXPECT_EQ(error_stream.contents(), "Read failed\r\n");
}

TEST_F(Diagnostics, SapListenerShowsTheTextAfterTheHeaderOrCountsTheDatagrams)
{
    // Datagrams reach the listener's port on 127.0.0.1 directly.
    const std::string header("\x20\x00\x00\x00\x7f\x00\x00\x01", 8);
    const std::vector<std::string> datagrams = {header + "v=0\no=tester\n", "short", header,
                                                header + std::string("s=cut\0after", 11)};
    struct Case {
        const char* mode;
        const char* expected;
    } cases[] = {
        {"-noop", "v=0\no=tester\n\r\n\r\n\r\ns=cut\r\n"},
        {"-mcastdump",
         "waiting on read\r\nGot 21 bytes\r\nwaiting on read\r\nGot 5 bytes\r\n"
         "waiting on read\r\nGot 8 bytes\r\nwaiting on read\r\nGot 19 bytes\r\nwaiting on read\r\n"},
    };
    for (const Case& c : cases) {
        uint16_t port = free_udp_port();
        std::string port_arg = "-port:" + std::to_string(port);
        // The socket is bound before the join is announced.
        ReportWatch bound("Multicast join, if=127.0.0.1\r\n");
        std::thread sender([&] {
            if (bound.wait() == ReportWatch::Seen::yes) send_datagrams(port, datagrams);
        });
        int result = run({"-sap", c.mode, "-host:239.255.42.17", port_arg.c_str(), "-if:127.0.0.1", "-tmo:2"});
        bound.stop();
        sender.join();
        EXPECT_EQ(result, 0) << c.mode;
        std::string start = "Multicast connect: 239.255.42.17:" + std::to_string(port) +
                            "\r\nMulticast join, if=127.0.0.1\r\n";
        EXPECT_EQ(report_stream.contents(), start + c.expected) << c.mode;
        EXPECT_EQ(error_stream.contents(), "Read failed\r\n") << c.mode;
    }
}

TEST_F(Diagnostics, SapSenderStopsAtAFailedJoinBeforeSendingAnything)
{
    // A unicast host is no group: the sender never reaches its send loop.
    EXPECT_EQ(run({"-sap", "-mcastdump", "-v:1", "-host:127.0.0.1"}), 1);
    EXPECT_EQ(report_stream.contents(), "Multicast connect: 127.0.0.1:9875\r\nMulticast join, if=default\r\n");
    EXPECT_EQ(error_stream.contents(), "JoinMulticast SAP failure '127.0.0.1:9875', if=, status = -1\r\n");
}

namespace {

bool can_open_raw_sockets()
{
    int s = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s < 0) return false;
    ::close(s);
    return true;
}

uint16_t icmp_checksum(const unsigned char* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Echo requests to 127.0.0.1: 8 bytes of ICMP header and 8 of data.
void ping_loopback(int count)
{
    int s = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    sockaddr_in a = loopback(0);
    for (int i = 0; i < count; ++i) {
        unsigned char echo[16] = {8, 0, 0, 0, 0x12, 0x34, 0, static_cast<unsigned char>(i),
                                  't', 'a', 'v', 'r', 'i', 'n', '!', '!'};
        uint16_t sum = icmp_checksum(echo, sizeof echo);
        echo[2] = static_cast<unsigned char>(sum >> 8);
        echo[3] = static_cast<unsigned char>(sum & 0xff);
        ::sendto(s, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(s);
}

}  // namespace

TEST_F(Diagnostics, RawSocketWithoutTheRightToOpenOneReportsTheConnectFailure)
{
    std::string command = std::string(TAVRIN_BINARY) + " -rawsock -noop -tmo:1";
    if (can_open_raw_sockets()) {
        if (run_command_line("command -v setpriv >/dev/null").status != 0) GTEST_SKIP() << "no setpriv to drop CAP_NET_RAW";
        command = "setpriv --bounding-set=-net_raw --inh-caps=-net_raw " + command;
    }
    CommandResult r = run_command_line(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Connect failed: -1\r\n");
    EXPECT_EQ(r.err, "*** bind(IPv4) to fd: -1, port: 0 failed\n");
}

TEST_F(Diagnostics, RawSocketCountsThePacketsThatArrive)
{
    if (!can_open_raw_sockets()) GTEST_SKIP() << "no CAP_NET_RAW here; the failure is tested above";
    // The listener writes nothing before it reads: a ping is sent again
    // until one is counted (the socket is open), then three more follow.
    ReportWatch counting(" raw bytes\r\n");
    std::thread pinger([&counting] {
        ReportWatch::Seen seen;
        do {
            ping_loopback(1);
        } while ((seen = counting.wait(std::chrono::milliseconds(100))) == ReportWatch::Seen::not_yet);
        if (seen == ReportWatch::Seen::yes) ping_loopback(3);
    });
    int result = run({"-rawsock", "-noop", "-host:127.0.0.1", "-tmo:2"});
    counting.stop();
    pinger.join();
    EXPECT_EQ(result, 0);
    // Each request, with its 20-byte IP header, and each reply.
    EXPECT_GE(count_of(report_stream.contents(), "Got 36 raw bytes\r\n"), 3u) << report_stream.contents();
    EXPECT_EQ(error_stream.contents(), "");
}
