#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/fixtures.h"
#include "../support/loopback_peer.h"
#include "../support/server_list.h"
#include "net/dns.h"

namespace {

// dnsmasq on 127.0.0.2 answering for test.example only (or for domain).
class NameServer : public fixtures::FixtureServer {
public:
    explicit NameServer(const std::string& records, const std::string& port = closed_port(),
                        const std::string& domain = "test.example")
        : FixtureServer("dns_server", "dnsmasq.pid", port, "127.0.0.2 " + port + " " + records + domain_for(domain))
    {
    }

private:
    // The fixture takes the domain from its environment: set for its start.
    static std::string domain_for(const std::string& domain)
    {
        setenv("DNS_DOMAIN", domain.c_str(), 1);
        return "";
    }
};

}  // namespace

TEST(DnsAgainstDnsmasq, MxLowestPreferenceFirstThenAddresses)
{
    REQUIRE_PROGRAM("dnsmasq");
    NameServer server("mx20.test.example:20:127.0.0.3 mx10.test.example:10:127.0.0.4");
    ASSERT_TRUE(server.started());
    DNS dns;
    ASSERT_EQ(dns.connect(string("127.0.0.2"), string(server.port().c_str())), 1);
    dns.timeout = 10;
    List<Server> mx;
    EXPECT_EQ(dns.query(mx, "test.example", dns_mx), 2);
    EXPECT_EQ(hosts(mx), (std::vector<std::string>{"mx10.test.example/10", "mx20.test.example/20"}));

    List<Server> a;
    EXPECT_EQ(dns.query(a, "mx10.test.example", dns_a), 1);
    EXPECT_EQ(hosts(a), (std::vector<std::string>{"127.0.0.4/0"}));

    List<Server> none;
    EXPECT_EQ(dns.query(none, "mx10.test.example", dns_aaaa), 0);
    EXPECT_EQ(dns.query(none, "unknown.test.example", dns_mx), 0);
    dns.disconnect();
    EXPECT_EQ(dns.disconnect(), 1);
}

// An international domain is asked for by its A-labels: dnsmasq knows the
// domain only in that form, as every name server does.
TEST(DnsAgainstDnsmasq, InternationalDomainIsAskedForByItsALabels)
{
    REQUIRE_PROGRAM("dnsmasq");
    NameServer server("mx.xn--bcher-kva.example:10:127.0.0.5", closed_port(), "xn--bcher-kva.example");
    unsetenv("DNS_DOMAIN");
    ASSERT_TRUE(server.started());
    DNS dns;
    ASSERT_EQ(dns.connect(string("127.0.0.2"), string(server.port().c_str())), 1);
    dns.timeout = 10;
    List<Server> mx;
    EXPECT_EQ(dns.query(mx, "b\xc3\xbc" "cher.example", dns_mx), 1);
    EXPECT_EQ(hosts(mx), (std::vector<std::string>{"mx.xn--bcher-kva.example/10"}));
    List<Server> none;
    EXPECT_EQ(dns.query(none, "b\xfc" "cher.example", dns_mx), -1);  // not UTF-8, so no name: not asked
    EXPECT_EQ(none.count(), 0);
    dns.disconnect();
}
