// The delivery's one connect loop, as each caller uses it: which hosts are
// tried how often, what counts as a connection, and the lines each caller
// writes. A transport that plays a result for each attempt stands in for
// the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_stream.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/exchangers.h"

namespace {

class ScriptedTransport : public TpClient {
public:
    explicit ScriptedTransport(std::vector<int> results) : results_(std::move(results)) {}

    int open_connection(const char* host, const char* port, const char* cert, int level) override
    {
        tried.push_back(std::string(host) + ":" + port + " cert=" + (cert ? cert : "-") + " level=" +
                        std::to_string(level));
        int r = next_ < results_.size() ? results_[next_++] : -1;
        failure_words = r < 1 ? "refused" : "";
        std::snprintf(reply, sizeof reply, "%s", r < 1 ? "554 go away" : "");
        return r;
    }
    int login(const char*, const char*) override { return 1; }
    const char* kind() const override { return "scripted"; }

    std::vector<std::string> tried;

private:
    std::vector<int> results_;
    size_t next_ = 0;
};

Server exchanger(const char* host, int16_t preference)
{
    Server s;
    s.host = host;
    s.preference = preference;
    return s;
}

// The exchangers a (5), b (10) and c (20) of the name server ns.test.
Route exchangers()
{
    Route route = one_host("a", "ns.test");
    route.current.preference = 5;
    route.further.add(exchanger("b", 10));
    route.further.add(exchanger("c", 20));
    route.exchangers = true;
    return route;
}

struct Case {
    DeliveryCaller caller;
    std::vector<int> results;  // open_connection's, attempt by attempt
    bool connected;
    std::vector<std::string> tried;
    std::string errors, report;
};

const std::string tls = " cert=client.pem level=2";
const std::string no_tls = " cert=- level=0";

const Case cases[] = {
    // The first exchanger with the run's one retry, then each further one
    // once; a result of 0 is no connection. Every attempt is announced with
    // "-v", every failure said with the words and the server's reply.
    {DeliveryCaller::send,
     {-10061, -10061, 0, 1},
     true,
     {"a:25" + tls, "a:25" + tls, "b:25" + tls, "c:25" + tls},
     "refused\r\nCould not connect to server: a:25, error= -10061\r\nStatus: 554 go away\r\n"
     "refused\r\nCould not connect to server: a:25, error= -10061\r\nStatus: 554 go away\r\n"
     "refused\r\nCould not connect to server: b:25, error= 0\r\nStatus: 554 go away\r\n",
     "[ns.test] MX/A server (5) = 'a'\r\n[ns.test] MX/A server (5) = 'a'\r\n"
     "[ns.test] MX/A server (10) = 'b'\r\n[ns.test] MX/A server (20) = 'c'\r\n"},
    // A description file's message: no certificate, the first exchanger
    // named once, no failure words; all refused is no connection.
    {DeliveryCaller::message_file,
     {-1, -1, -1, -1},
     false,
     {"a:25" + no_tls, "a:25" + no_tls, "b:25" + no_tls, "c:25" + no_tls},
     "Could not connect to server: a:25, error= -1\r\nStatus: 554 go away\r\n"
     "Could not connect to server: a:25, error= -1\r\nStatus: 554 go away\r\n"
     "Could not connect to server: b:25, error= -1\r\nStatus: 554 go away\r\n"
     "Could not connect to server: c:25, error= -1\r\nStatus: 554 go away\r\n",
     "MX server (5) = 'a'\n"},
    // Receipts, relays and list mail: one attempt whatever "-retry:" says.
    {DeliveryCaller::read_receipt, {0}, true, {"a:25" + tls}, "", ""},
    {DeliveryCaller::read_receipt, {-1}, false, {"a:25" + tls}, "Could not connect to: a:25, error= -1\r\n", ""},
    {DeliveryCaller::relay, {-10061}, false, {"a:25" + tls}, "Could not connect to relay: a:25, error= -10061\r\n", ""},
    {DeliveryCaller::list, {0}, false, {"a:25" + tls}, "Could not connect to server: a:25, error= 0\r\n", ""},
    {DeliveryCaller::list, {1}, true, {"a:25" + tls}, "", ""},
};

}  // namespace

TEST(Delivery, EachCallerConnectsAndSpeaksItsOwnWay)
{
    OptionState o;
    o.retries = 1;
    o.verbose = 1;
    o.ssl = 1;
    o.cert = "client.pem";
    o.level = "2";
    o.smtp_host = "a";
    o.smtp_port = "25";
    for (const Case& c : cases) {
        const DeliveryStyle& style = delivery_style(c.caller);
        SCOPED_TRACE(style.connect.connect_failed + std::to_string(static_cast<int>(c.caller)));
        error_stream.clear();
        report_stream.clear();
        ScriptedTransport t(c.results);
        t.login_follows = 1;
        // A receipt, relay or list message goes to the answering transport's host and port.
        bool answer = style.connect.logs_in_nowhere;
        Route route = exchangers();
        EXPECT_EQ(answer ? connect_answer(o, t, c.caller) : connect_route(o, t, route, string("25"), c.caller),
                  c.connected);
        EXPECT_EQ(t.tried, c.tried);
        EXPECT_EQ(error_stream.contents(), c.errors);
        EXPECT_EQ(report_stream.contents(), c.report);
        // A receipt, relay or list message logs in nowhere; a send's login follows.
        EXPECT_EQ(t.login_follows, answer ? 0 : 1);
        if (c.connected && !answer) {
            EXPECT_EQ(t.tried.back().substr(0, 1), std::string(route.current.host.c_str()));
        }
    }
    error_stream.clear();
    report_stream.clear();
}

// The lookup's own lines: a name server that refuses (nothing listens on
// its port 53) is tried once by the send driver, six times by a
// description file's message, and the last line says so in the caller's
// words; a domain that is an address is the host, with nothing asked.
TEST(Delivery, EachCallerLooksUpExchangersWithItsOwnLines)
{
    OptionState o;
    o.verbose = 1;
    o.ns_host = "127.0.53.99";
    struct {
        DeliveryCaller caller;
        int tries;  // "Trying" lines
        std::string failed, report;
    } cases[] = {
        {DeliveryCaller::send, 0, "Could not connect to Domain Name Server: 127.0.53.99, error= -",
         "Check DNS = 127.0.53.99\r\n"},
        {DeliveryCaller::message_file, 6, "Could not connect to Domain Name server: 127.0.53.99, error= -", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed);
        error_stream.clear();
        report_stream.clear();
        Route route;
        EXPECT_FALSE(find_exchangers(o, 5, string("test.example"), c.caller, route));
        const std::string& errors = error_stream.contents();
        int tries = 0;
        for (size_t at = 0; (at = errors.find("Trying 127.0.53.99\r\n", at)) != std::string::npos; ++at) ++tries;
        EXPECT_EQ(tries, c.tries) << errors;
        size_t last = errors.rfind('\n', errors.size() - 3);
        last = last == std::string::npos ? 0 : last + 1;
        EXPECT_EQ(errors.substr(last, c.failed.size()), c.failed) << errors;
        EXPECT_EQ(report_stream.contents(), c.report);

        error_stream.clear();
        report_stream.clear();
        ASSERT_TRUE(find_exchangers(o, 5, string("192.0.2.25"), c.caller, route));
        EXPECT_EQ(route.current.host, string("192.0.2.25"));
        EXPECT_EQ(route.current.preference, -1);
        EXPECT_TRUE(route.exchangers);
        EXPECT_EQ(error_stream.contents() + report_stream.contents(), "");
    }
    error_stream.clear();
    report_stream.clear();
}
