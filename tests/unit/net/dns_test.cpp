/*
 * Drives the DNS client against canned messages: a hand-built response is either served over
 * loopback by a one-shot name server or given straight to parse_response, and the hosts that come
 * back, as "host/preference" strings, are compared with what the message should yield. The
 * dns_messages helpers build the header, the answer records and their names, so each test only
 * adds the records it cares about. The malformed cases check that parsing stops at the message's
 * end rather than trusting its counts and lengths.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/dns_messages.h"
#include "../../support/loopback_peer.h"
#include "../../support/server_list.h"
#include "net/dns.h"
#include "platform/name_servers.h"

namespace {

using namespace dns_messages;

// A name server on loopback that answers one query with the given message.
std::vector<std::string> ask(const Bytes& answer, int type = 15, bool announce_more = false)
{
    // The query arrives with a two-byte big-endian length in front, so the peer reads that first
    // and then exactly that many bytes before it answers.
    LoopbackPeer peer([&](int s) {
        std::string length = LoopbackPeer::receive(s, 2);
        if (length.size() < 2) return;
        // For example, the bytes 0x00 0x2A give a query body of 42 bytes.
        size_t n = (static_cast<unsigned char>(length[0]) << 8) | static_cast<unsigned char>(length[1]);
        LoopbackPeer::receive(s, n);
        LoopbackPeer::send_text(s, framed(answer, announce_more ? 100 : 0));
    });
    DNS dns;
    EXPECT_EQ(dns.connect(string("127.0.0.1"), string(peer.port().c_str())), 1);
    dns.timeout = 5;
    List<Server> servers;
    int n = dns.query(servers, "test.example", type);
    std::vector<std::string> found = hosts(servers);
    // The value query returns is the number of servers it added, so it must equal the number of
    // hosts listed.
    EXPECT_EQ(n, static_cast<int>(found.size()));
    return found;
}

}  // namespace

TEST(Dns, EqualPreferencesStandInReverseArrival)
{
    Bytes m = response_head(3);
    put_mx(m, 20, name_bytes("mx20.test.example"));
    put_mx(m, 10, name_bytes("first.test.example"));
    put_mx(m, 10, name_bytes("second.test.example"));
    // Lower preference comes first; of the two records with preference 10, the one that arrived
    // later stands first.
    EXPECT_EQ(ask(m), (std::vector<std::string>{"second.test.example/10", "first.test.example/10",
                                                "mx20.test.example/20"}));
}

TEST(Dns, CompressionPointerIntoTheQuestion)
{
    Bytes m = response_head(1);
    // 0xC0 0x0C is a compression pointer to offset 12, where the question name starts right after
    // the 12-byte header, so the name decodes as "mail" followed by "test.example".
    Bytes exchange{4, 'm', 'a', 'i', 'l', 0xC0, 0x0C};  // "mail" + the question's name
    put_mx(m, 5, exchange);
    EXPECT_EQ(ask(m), (std::vector<std::string>{"mail.test.example/5"}));
}

TEST(Dns, ErrorCodeWithAnswersStillGivesThem)
{
    // The second argument puts an error code in the header, yet the answer record is still taken.
    Bytes m = response_head(1, 3);
    put_mx(m, 7, name_bytes("mx.test.example"));
    EXPECT_EQ(ask(m), (std::vector<std::string>{"mx.test.example/7"}));
}

TEST(Dns, TruncatedResponseGivesWhatWasRead)
{
    Bytes m = response_head(2);
    put_mx(m, 1, name_bytes("whole.test.example"));
    put_mx(m, 2, name_bytes("cut.test.example"));
    // Dropping the last 6 bytes leaves the second record incomplete, so only the first one is
    // returned.
    m.resize(m.size() - 6);  // the second answer ends early
    EXPECT_EQ(ask(m, 15, true), (std::vector<std::string>{"whole.test.example/1"}));
}

TEST(Dns, UndecodableExchangeNameGivesAnEmptyHost)
{
    struct Case {
        const char* what;
        Bytes (*exchange)(const Bytes& head);
    } cases[] = {
        {"pointer to itself", [](const Bytes& m) { return self_pointer(m); }},
        {"labels then a pointer back to them",
         [](const Bytes& m) {
             Bytes e{3, 'a', 'b', 'c'};
             Bytes p = self_pointer(m);  // points at the "abc" label
             e.insert(e.end(), p.begin(), p.end());
             return e;
         }},
        {"pointer past the message", [](const Bytes&) { return Bytes{0xC3, 0xFF}; }},
        {"label past the message", [](const Bytes&) { return Bytes{9, 'a', 'b'}; }},
        {"no terminating zero", [](const Bytes&) { return Bytes{3, 'a', 'b', 'c'}; }},
    };
    for (const Case& c : cases) {
        Bytes m = response_head(1);
        // Each exchange name is built from the message as it stands, so pointers can aim at
        // offsets inside it.
        put_mx(m, 1, c.exchange(m));
        DNS dns;
        List<Server> servers;
        // A name that cannot be decoded does not drop the record: it still counts as one answer,
        // with an empty host.
        EXPECT_EQ(dns.parse_response(m.data(), m.size(), servers), 1) << c.what;  // still an answer
        EXPECT_EQ(hosts(servers), (std::vector<std::string>{"/1"})) << c.what;
    }
}

TEST(Dns, ARecordAndLiteral)
{
    Bytes m = response_head(1);
    // An A record built by hand: a pointer to the question's name, type 1, class 1, a TTL written
    // as two 16-bit halves (0 and 60), data length 4, then the address.
    put16(m, 0xC00C);
    put16(m, 1);
    put16(m, 1);
    put16(m, 0);
    put16(m, 60);
    put16(m, 4);
    m.insert(m.end(), {127, 0, 0, 9});
    EXPECT_EQ(ask(m, 1), (std::vector<std::string>{"127.0.0.9/0"}));

    DNS offline;
    List<Server> servers;
    // A bracketed address literal is answered without any server and gets preference -1.
    EXPECT_EQ(offline.query(servers, "[192.0.2.1]", 15), 1);
    EXPECT_EQ(hosts(servers), (std::vector<std::string>{"192.0.2.1/-1"}));
    EXPECT_EQ(offline.query(servers, "example.com", 15), -1);  // not connected
}

TEST(Dns, MalformedMessagesNeverReadOutside)
{
    DNS dns;
    List<Server> servers;
    // Twelve 0xFF bytes claim 65535 entries in every section, but no record follows, so nothing is
    // parsed.
    Bytes header_only(12, 0xFF);  // claims 65535 questions and answers
    EXPECT_EQ(dns.parse_response(header_only.data(), header_only.size(), servers), 0);
    Bytes m = response_head(1);
    put16(m, 0xC00C);
    put16(m, 15);
    put16(m, 1);
    put16(m, 0);
    put16(m, 1);
    // The claimed data length of 200 runs far past the one byte that follows.
    put16(m, 200);  // data length past the end
    put16(m, 1);
    EXPECT_EQ(dns.parse_response(m.data(), m.size(), servers), 0);
    // Five bytes do not even hold the 12-byte header.
    EXPECT_EQ(dns.parse_response(m.data(), 5, servers), 0);
    EXPECT_EQ(servers.count(), 0);
}

TEST(Dns, ConfigurationFromResolverFile)
{
    std::string path = "/tmp/tavrin-resolv-test.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    // Three nameserver lines are given, but only the first two are kept, and the domain comes from
    // the first entry of the search line.
    std::fputs("# comment\nsearch corp.example other.example\nnameserver 10.1.1.1\nnameserver 10.1.1.2\n"
               "nameserver 10.1.1.3\n", f);
    std::fclose(f);
    string primary, secondary, domain;
    read_name_servers_from(path.c_str(), primary, secondary, domain);
    EXPECT_STREQ(primary.c_str(), "10.1.1.1");
    EXPECT_STREQ(secondary.c_str(), "10.1.1.2");
    EXPECT_STREQ(domain.c_str(), "corp.example");
    // When the file cannot be read, the values set by the earlier call are cleared.
    read_name_servers_from("/nonexistent/resolv.conf", primary, secondary, domain);
    EXPECT_STREQ(primary.c_str(), "");
    std::remove(path.c_str());
}

// A TXT record's strings are joined; a string whose length runs past the
// record's data ends the text there, and nothing past the record is read.
TEST(Dns, TxtRecordsJoinTheirStrings)
{
    auto txt = [](Bytes& m, const std::vector<std::string>& strings, int cut = 0) {
        Bytes data;
        for (const std::string& s : strings) {
            // A nonzero cut makes each length byte claim more than the string actually has.
            data.push_back(static_cast<unsigned char>(s.size() + cut));
            data.insert(data.end(), s.begin(), s.end());
        }
        put16(m, 0xC00C);
        put16(m, 16);
        put16(m, 1);
        put16(m, 0);
        put16(m, 60);
        put16(m, static_cast<unsigned>(data.size()));
        m.insert(m.end(), data.begin(), data.end());
    };
    Bytes m = response_head(2);
    txt(m, {"v=DMARC1; ", "p=reject"});
    // The length byte says 13 but only "cut" follows within the record's 4 data bytes, so the text
    // ends at "cut".
    txt(m, {"cut"}, 10);
    DNS dns;
    List<Server> servers;
    EXPECT_EQ(dns.parse_response(m.data(), m.size(), servers), 2);
    std::vector<std::string> texts;
    Server s;
    while (servers.take_first(s)) texts.push_back(s.host.c_str());
    EXPECT_EQ(texts, (std::vector<std::string>{"cut", "v=DMARC1; p=reject"}));  // equal keys: the later first
}
