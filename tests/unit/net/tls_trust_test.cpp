// What the TLS client trusts, against in-process peers with certificates
// made in memory: the authorities of a CA file, the name or address checked
// against the certificate, the one warning line or, in strict mode, the
// refusal before a byte of protocol; the server name sent for names only;
// and hostile peers (closing mid-handshake, silent mid-handshake, a chain of
// 100 certificates, a certificate of 1 MB) that must fail the start cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../support/loopback_peer.h"
#include "../../support/test_certificates.h"
#include "../../support/tls_peer.h"
#include "base/text_stream.h"
#include "net/ssl_sock.h"

namespace {

class Client : public SSL_SockClient {
public:
    Client() : SSL_SockClient(0, '\n', 0) {}
};

// The lines of a stream, line ends taken off.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

const char* const good_names = "DNS:localhost,DNS:mail.test.example,IP:127.0.0.1";

// An authority (written to a file for tls_ca_file) and the server
// certificates of the tests, made once.
struct Certificates {
    TestCertificate authority = TestCertificate::self_signed("Unit Test CA", "", true);
    TestCertificate good = TestCertificate::issued(authority, "mail.test.example", good_names);
    TestCertificate other = TestCertificate::issued(authority, "other.test.example", "DNS:other.test.example");
    TestCertificate expired =
        TestCertificate::issued(authority, "mail.test.example", good_names, -10 * 24 * 3600, -9 * 24 * 3600);
    TestCertificate self = TestCertificate::self_signed("mail.test.example", good_names);
    TlsIdentity good_id{good.x509(), good.key()}, other_id{other.x509(), other.key()},
        expired_id{expired.x509(), expired.key()}, self_id{self.x509(), self.key()};
    std::string ca_file;
    Certificates()
    {
        char name[] = "/tmp/tavrin-ca-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) ::close(fd);
        ca_file = name;
        authority.write_pem(ca_file);
    }
    ~Certificates() { std::remove(ca_file.c_str()); }
};

Certificates& certificates()
{
    static Certificates made;
    return made;
}

class TlsTrust : public testing::Test {
protected:
    void SetUp() override
    {
        release_tls_context();
        clear_report();
    }
    void TearDown() override { release_tls_context(); }
};

// The peer takes what comes after the handshake until the client closes.
TlsPeer::Script take_all = [](TlsPeer::Session& s) { s.read_all(); };

}  // namespace

TEST_F(TlsTrust, OutcomeByCertificateHostAndMode)
{
    Certificates& c = certificates();
    const std::string warn = "SSL WARNING: certificate for '", fail = "SSL ERROR: certificate for '";
    const struct Case {
        const char* what;
        const TlsIdentity& server;
        const char* host;
        bool with_ca, strict;
        int started;
        std::string says;  // the one line on the error stream, or ""
    } cases[] = {
        {"trusted, by name", c.good_id, "localhost", true, false, 1, ""},
        {"trusted, by address, strict", c.good_id, "127.0.0.1", true, true, 1, ""},
        {"unknown authority", c.good_id, "localhost", false, false, 1,
         warn + "localhost' not trusted: unable to get local issuer certificate"},
        {"unknown authority, strict", c.good_id, "127.0.0.1", false, true, 0,
         fail + "127.0.0.1' not trusted: unable to get local issuer certificate"},
        {"other name", c.other_id, "localhost", true, false, 1, warn + "localhost' not trusted: hostname mismatch"},
        {"other name, strict", c.other_id, "localhost", true, true, 0,
         fail + "localhost' not trusted: hostname mismatch"},
        {"other name, by address, strict", c.other_id, "127.0.0.1", true, true, 0,
         fail + "127.0.0.1' not trusted: IP address mismatch"},
        {"expired", c.expired_id, "localhost", true, false, 1, warn + "localhost' not trusted: certificate has expired"},
        {"expired, strict", c.expired_id, "localhost", true, true, 0,
         fail + "localhost' not trusted: certificate has expired"},
        {"self-signed", c.self_id, "127.0.0.1", true, false, 1, warn + "127.0.0.1' not trusted: self-signed certificate"},
        {"self-signed, strict", c.self_id, "localhost", false, true, 0,
         fail + "localhost' not trusted: self-signed certificate"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        clear_report();
        TlsPeer peer(take_all, 0, "", nullptr, &k.server);
        Client client;
        client.timeout = 10;
        client.tls_ca_file = k.with_ca ? c.ca_file : "";
        client.tls_strict = k.strict;
        ASSERT_EQ(client.connect(k.host, peer.port().c_str()), 1);
        EXPECT_EQ(client.start_tls(nullptr, 0), k.started);
        if (k.started) {
            EXPECT_EQ(client.write("NOOP\r\n", 6), 6);
        }
        client.close();
        peer.join();
        EXPECT_EQ(lines_of(error_stream.contents()), k.says.empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{k.says});
        // Refused: not a byte after the handshake. Started: the connection is used.
        EXPECT_EQ(peer.received(), k.started ? "NOOP\r\n" : "");
    }
}

// The process keeps one TLS context: what one connection trusts must not
// carry over to the next, in either direction.
TEST_F(TlsTrust, EachConnectionTrustsWhatItWasGiven)
{
    Certificates& c = certificates();
    for (bool with_ca : {true, false, true}) {
        SCOPED_TRACE(with_ca ? "with the CA file" : "without it");
        clear_report();
        TlsPeer peer(take_all, 0, "", nullptr, &c.good_id);
        Client client;
        client.timeout = 10;
        client.tls_strict = true;
        if (with_ca) client.tls_ca_file = c.ca_file;
        ASSERT_EQ(client.connect("localhost", peer.port().c_str()), 1);
        EXPECT_EQ(client.start_tls(nullptr, 0), with_ca ? 1 : 0) << error_stream.contents();
        client.close();
    }
}

TEST_F(TlsTrust, AnUnreadableCaFileFailsTheStart)
{
    TlsPeer peer(take_all, 0, "", nullptr, &certificates().good_id);
    Client client;
    client.timeout = 10;
    client.tls_ca_file = "/nonexistent/ca.pem";
    ASSERT_EQ(client.connect("localhost", peer.port().c_str()), 1);
    EXPECT_EQ(client.start_tls(nullptr, 0), 0);
    EXPECT_NE(error_stream.contents().find("SSL ERROR: "), std::string::npos) << error_stream.contents();
    client.close();
    peer.join();
    EXPECT_EQ(peer.received(), "");
}

// SNI carries a host name, never an address; a name set before the start
// (a tunnel's host behind the proxy) is the one sent and checked.
TEST_F(TlsTrust, ServerNameIndicationNamesTheHostOnly)
{
    Certificates& c = certificates();
    const struct {
        const char* host;
        const char* set_name;  // tls_peer_name set after connect, or null
        bool sent;
        const char* name;
    } cases[] = {
        {"localhost", nullptr, true, "localhost"},
        {"127.0.0.1", nullptr, false, ""},
        {"127.0.0.1", "mail.test.example", true, "mail.test.example"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.host) + " " + (k.set_name ? k.set_name : ""));
        clear_report();
        TlsPeer peer(take_all, 0, "", nullptr, &c.good_id);
        Client client;
        client.timeout = 10;
        client.tls_ca_file = c.ca_file;
        client.tls_strict = true;
        ASSERT_EQ(client.connect(k.host, peer.port().c_str()), 1);
        if (k.set_name) client.tls_peer_name = k.set_name;
        EXPECT_EQ(client.start_tls(nullptr, 0), 1) << error_stream.contents();
        client.close();
        peer.join();
        EXPECT_EQ(peer.sni_sent(), k.sent);
        EXPECT_EQ(peer.server_name(), k.name);
        EXPECT_EQ(error_stream.contents(), "");
    }
}

// Hostile peers: whatever they do, start_tls comes back, with 0 or with the
// connection up and one warning; in strict mode only with 0.
class TlsHostilePeer : public TlsTrust, public testing::WithParamInterface<bool> {
protected:
    // Starts TLS to port in the mode of the test; what the client said comes
    // back in err.
    int start(const std::string& port, std::string& err, int timeout = 10)
    {
        clear_report();
        Client client;
        client.timeout = timeout;
        client.tls_strict = GetParam();
        if (client.connect("127.0.0.1", port.c_str()) != 1) return -99;
        int r = client.start_tls(nullptr, 0);
        err = error_stream.contents();
        client.close();
        return r;
    }
    // Either refused with an error, or (warn mode only) up with the warning.
    void expect_clean_outcome(int started, const std::string& err)
    {
        if (started == 0) {
            EXPECT_NE(err.find("SSL ERROR: "), std::string::npos) << err;
        } else {
            EXPECT_FALSE(GetParam()) << "strict mode let an unverified peer in: " << err;
            EXPECT_EQ(started, 1);
            std::vector<std::string> lines = lines_of(err);
            ASSERT_EQ(lines.size(), 1u) << err;
            EXPECT_EQ(lines[0].rfind("SSL WARNING: certificate for '127.0.0.1' not trusted: ", 0), 0u) << err;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(WarnAndStrict, TlsHostilePeer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "strict" : "warn"; });

TEST_P(TlsHostilePeer, ClosingMidHandshakeFails)
{
    const struct {
        const char* what;
        std::string sends;  // after reading the client's hello, then it closes
    } cases[] = {
        {"nothing", ""},
        {"a record header announcing more than comes", std::string("\x16\x03\x03\x00\x80\x02\x00\x00\x7c\x03\x03", 11)},
        {"a handshake alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LoopbackPeer peer([&k](int s) {
            char hello[5];
            LoopbackPeer::receive(s, sizeof hello);
            LoopbackPeer::send_text(s, k.sends);
            ::shutdown(s, SHUT_WR);
        });
        std::string err;
        int r = start(peer.port(), err);
        EXPECT_EQ(r, 0) << err;
        EXPECT_NE(err.find("SSL ERROR: "), std::string::npos) << err;
    }
}

// A peer that reads the hello and says nothing: the socket's own time-out
// ends the handshake, long before the peer would give up and close.
TEST_P(TlsHostilePeer, SilenceMidHandshakeEndsWithTheTimeOut)
{
    std::atomic<bool> released{false}, gave_up{false};
    LoopbackPeer peer([&](int s) {
        char hello[5];
        LoopbackPeer::receive(s, sizeof hello);
        for (int i = 0; i < 3000 && !released; ++i) LoopbackPeer::pause_ms(10);
        gave_up = !released;
    });
    std::string err;
    int r = start(peer.port(), err, 1);
    released = true;
    peer.join();
    EXPECT_EQ(r, 0) << err;
    EXPECT_FALSE(gave_up) << "the handshake waited until the peer closed";
}

TEST_P(TlsHostilePeer, AChainOfAHundredCertificates)
{
    std::vector<TestCertificate> chain = certificate_chain(100, good_names);
    std::vector<X509*> rest;
    for (size_t i = 1; i < chain.size(); ++i) rest.push_back(chain[i].x509());
    TlsIdentity identity(chain[0].x509(), chain[0].key(), rest);
    ASSERT_NE(identity.context(), nullptr);
    TlsPeer peer(take_all, 0, "", nullptr, &identity);
    std::string err;
    int r = start(peer.port(), err);
    peer.join();
    expect_clean_outcome(r, err);
    if (GetParam()) {
        EXPECT_EQ(peer.received(), "");
    }
}

TEST_P(TlsHostilePeer, ACertificateOfOneMegabyte)
{
    TestCertificate authority = TestCertificate::self_signed("Big CA", "", true);
    TestCertificate big = TestCertificate::issued(authority, "mail.test.example", good_names, -3600, 24 * 3600, 1 << 20);
    ASSERT_TRUE(big.valid());
    ASSERT_GT(i2d_X509(big.x509(), nullptr), 1 << 20);
    TlsIdentity identity(big.x509(), big.key());
    ASSERT_NE(identity.context(), nullptr);
    TlsPeer peer(take_all, 0, "", nullptr, &identity);
    std::string err;
    int r = start(peer.port(), err);
    peer.join();
    expect_clean_outcome(r, err);
    if (GetParam()) {
        EXPECT_EQ(peer.received(), "");
    }
}
