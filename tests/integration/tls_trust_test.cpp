// What each TLS client of tavrin trusts, and where its credentials go:
// - against Postfix, Dovecot and lighttpd, whose certificate the fixtures'
//   test authority signed: trusted with "-cafile:", one warning without it,
//   refused in strict mode ("-tlsverify") before the server saw a login;
// - against scripted peers (tests/support/mail_peer.h) that present a
//   certificate for another name, an expired or a self-signed one, record
//   every byte and the server name asked for, strip or refuse STARTTLS, or
//   send a referral to another host.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/mail_peer.h"
#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

// The lines of standard error about TLS, line ends taken off.
std::vector<std::string> tls_lines(const std::string& err)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < err.size()) {
        size_t end = err.find('\n', from);
        std::string line = err.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("SSL ", 0) == 0 || line.find("TLS was asked for") != std::string::npos) lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

std::vector<std::string> one(const std::string& line) { return {line}; }
const std::vector<std::string> none;

// How a run of tavrin reaches a server: the client, its host and port, the
// account, and options of the test.
struct Target {
    std::string host, port, account, extra;
};

struct Client {
    const char* name;
    PeerProtocol protocol;
    bool implicit;  // TLS from the start (the keyword SSL), else STARTTLS ("-tls")
    std::function<std::string(const std::string& work, const Target&)> arguments;
};

std::string tavrin_in(const std::string& work, const Client& c, const Target& r)
{
    std::string config = c.implicit && c.protocol != PeerProtocol::http ? "TAVRIN_CONFIG=" + work + "/ssl.cfg " : "";
    // The test's options come first: "-url:" fetches as it is read, with
    // the options given before it.
    return "cd " + work + " && " + config + TAVRIN_BINARY + " " + r.extra + " " + c.arguments(work, r) +
           " -tmo:20 </dev/null";
}

std::string at(const Target& r) { return "-host:" + r.host + " -port:" + r.port + " " + r.account; }

const Client smtp_starttls{"SMTP STARTTLS", PeerProtocol::smtp, false, [](const std::string&, const Target& r) {
                               return "-tls " + at(r) + " -to:u@test.example -from:u@test.example -s:Trust -msg:hello";
                           }};
const Client smtp_implicit{"SMTP implicit TLS", PeerProtocol::smtp, true, [](const std::string&, const Target& r) {
                               return at(r) + " -to:u@test.example -from:u@test.example -s:Trust -msg:hello";
                           }};
const Client pop3_stls{"POP3 STLS", PeerProtocol::pop3, false,
                       [](const std::string&, const Target& r) { return "-tls " + at(r); }};
const Client imap_starttls{"IMAP STARTTLS", PeerProtocol::imap, false,
                           [](const std::string&, const Target& r) { return "-imap -tls " + at(r); }};
const Client imap_upload{"IMAP upload STARTTLS", PeerProtocol::imap, false, [](const std::string&, const Target& r) {
                             return "-imap -tls " + at(r) +
                                    " -mbox:INBOX -from:me@test.example -to:you@test.example -s:Uploaded -msg:hello";
                         }};
const Client nntp_implicit{"NNTP implicit TLS", PeerProtocol::nntp, true, [](const std::string&, const Target& r) {
                               return "-news " + at(r) + " -from:me@test.example -to:test.one -s:Trust -msg:hello";
                           }};
const Client nntp_starttls{"NNTP STARTTLS", PeerProtocol::nntp, false, [](const std::string&, const Target& r) {
                               return "-news -tls " + at(r) + " -from:me@test.example -to:test.one -s:Trust -msg:hello";
                           }};
const Client https_url{"HTTPS -url:", PeerProtocol::http, true, [](const std::string& work, const Target& r) {
                           return "-mf -host:" + work + "/out.eml -from:me@test.example -to:you@test.example "
                                  "-s:Fetched -msg:body '-url:https://" + r.host + ":" + r.port + "/page.txt|page.txt'";
                       }};

std::string base64(const std::string& s)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        unsigned long n = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) n |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (i + 2 < s.size()) n |= static_cast<unsigned char>(s[i + 2]);
        for (size_t k = 0; k < 4; ++k) out += i + k <= s.size() ? digits[(n >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The word at index of a line, in capitals.
std::string word(const std::string& line, size_t index)
{
    size_t from = 0;
    for (size_t i = 0;; ++i) {
        from = line.find_first_not_of(' ', from);
        if (from == std::string::npos) return "";
        size_t end = line.find_first_of(" \r\n", from);
        if (i == index) {
            std::string w = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
            for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return w;
        }
        if (end == std::string::npos) return "";
        from = end;
    }
}

// What of a login reached a peer: the password in any of the forms the
// clients send it, or a command that carries a credential. Empty when none.
std::string credential_traces(const std::string& bytes, const std::string& user, const std::string& password)
{
    std::string found;
    const std::string forms[] = {password, base64(password), base64(std::string(1, '\0') + user + '\0' + password),
                                 base64(user + '\0' + user + '\0' + password)};
    for (const std::string& f : forms)
        if (bytes.find(f) != std::string::npos) found += "[" + f + "] ";
    size_t from = 0;
    while (from < bytes.size()) {
        size_t end = bytes.find('\n', from);
        std::string line = bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
        for (size_t w = 0; w < 2; ++w)  // IMAP puts a tag first
            for (const char* verb : {"AUTH", "AUTHENTICATE", "LOGIN", "PASS", "USER", "APOP", "AUTHINFO"})
                if (word(line, w) == verb) found += line + " ";
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return found;
}

}  // namespace

// Against the real servers: Postfix and Dovecot (tools/fixtures/mail_servers)
// and lighttpd (tools/fixtures/web_server), each with a certificate for
// localhost, mail.test.example and 127.0.0.1 signed by the fixture's test
// authority (DIR/ca.pem).
class TlsTrustServers : public MailSuite<TlsTrustServers> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(), {"u:secret"});
        // This suite says itself what is trusted: the system's store alone.
        ::unsetenv("SSL_CERT_FILE");
        if (!fixtures::have_program("lighttpd")) return;
        web = fixtures::temp_folder();
        http = closed_port();
        https = closed_port();
        while (https == http) https = closed_port();
        web_started = std::system((fixtures::script("web_server") + " start " + web + " " + http + " " + https + " >" +
                                   web + "/fixture.log 2>&1")
                                      .c_str()) == 0;
        std::ofstream(web + "/www/page.txt") << "a page\n";
    }
    static void TearDownTestSuite()
    {
        MailSuite<TlsTrustServers>::TearDownTestSuite();
        if (web.empty()) return;
        std::system((fixtures::script("web_server") + " stop " + web).c_str());
        std::system(("rm -rf " + web).c_str());
        web.clear();
    }
    void SetUp() override
    {
        MailSuite<TlsTrustServers>::SetUp();
        REQUIRE_PROGRAM("lighttpd");
        ASSERT_TRUE(web_started) << fixtures::slurp(web + "/fixture.log");
        std::ofstream(work + "/ssl.cfg") << "SSL\n";
    }

    // The server's port for a client, and the authority that signed its certificate.
    static std::string port_for(const Client& c)
    {
        if (c.protocol == PeerProtocol::http) return https;
        if (c.protocol == PeerProtocol::pop3) return pop3;
        if (c.protocol == PeerProtocol::imap) return imap;
        return c.implicit ? smtps : smtp;
    }
    static std::string ca_for(const Client& c) { return (c.protocol == PeerProtocol::http ? web : dir) + "/ca.pem"; }

    // How many logins the server has written to its log: Dovecot's for
    // POP3 and IMAP, Postfix's for SMTP (-1: a server that logs none).
    static int logins(const Client& c)
    {
        std::string log, mark;
        if (c.protocol == PeerProtocol::smtp) {
            log = fixtures::slurp(dir + "/postfix/maillog");
            mark = "sasl_username=u";
        } else if (c.protocol == PeerProtocol::pop3 || c.protocol == PeerProtocol::imap) {
            log = fixtures::slurp(dir + "/dovecot.log");
            mark = "Login: user=<u>";
        } else {
            return -1;
        }
        int n = 0;
        for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos; at += mark.size()) ++n;
        return n;
    }
    // Waits up to ten seconds for the count to reach at least n.
    static int logins_reaching(const Client& c, int n)
    {
        int got = logins(c);
        for (int i = 0; i < 100 && got < n; ++i) {
            LoopbackPeer::pause_ms(100);
            got = logins(c);
        }
        return got;
    }

    Result tavrin(const Client& c, const std::string& host, const std::string& extra) const
    {
        std::string account = c.protocol == PeerProtocol::http ? "" : "-user:u -pass:secret";
        return run_command_line(tavrin_in(work, c, {host, port_for(c), account, extra}));
    }

    static std::string web, http, https;
    static bool web_started;
};

std::string TlsTrustServers::web, TlsTrustServers::http, TlsTrustServers::https;
bool TlsTrustServers::web_started = false;

TEST_F(TlsTrustServers, TrustedWithTheTestAuthorityWarnedWithoutItRefusedWhenStrict)
{
    const std::string unknown = "' not trusted: unable to get local issuer certificate";
    for (const Client* c : {&smtp_starttls, &smtp_implicit, &pop3_stls, &imap_starttls, &imap_upload, &https_url}) {
        for (const char* host : {"localhost", "127.0.0.1"}) {
            SCOPED_TRACE(std::string(c->name) + " to " + host);
            const std::string cafile = " -cafile:" + ca_for(*c);

            Result trusted = tavrin(*c, host, cafile);
            EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
            EXPECT_EQ(tls_lines(trusted.err), none) << trusted.err;

            Result warned = tavrin(*c, host, "");
            EXPECT_EQ(warned.status, 0) << warned.out << warned.err;
            EXPECT_EQ(tls_lines(warned.err), one(std::string("SSL WARNING: certificate for '") + host + unknown))
                << warned.err;

            // Refused: the login count stays; the strict run that follows
            // with the authority logs in once, so the log is read after
            // anything the refused run could have left there.
            int before = logins(*c);
            Result refused = tavrin(*c, host, "-tlsverify");
            EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
            EXPECT_EQ(tls_lines(refused.err), one(std::string("SSL ERROR: certificate for '") + host + unknown))
                << refused.err;

            Result strict = tavrin(*c, host, "-tlsverify" + cafile);
            EXPECT_EQ(strict.status, 0) << strict.out << strict.err;
            EXPECT_EQ(tls_lines(strict.err), none) << strict.err;
            if (before >= 0) {
                EXPECT_EQ(logins_reaching(*c, before + 1), before + 1) << "a login in the refused run";
            }
        }
    }
}

// One warning for each connection, naming the host that one went to.
TEST_F(TlsTrustServers, EachConnectionSaysItsOwnWarning)
{
    Result r = run_command_line("cd " + work + " && " + TAVRIN_BINARY + " -mf -host:" + work +
                                "/out.eml -from:me@test.example -to:you@test.example -s:Fetched -msg:body "
                                "'-url:https://localhost:" + https + "/page.txt|one.txt' '-url:https://127.0.0.1:" +
                                https + "/page.txt|two.txt' -tmo:20 </dev/null");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string unknown = "' not trusted: unable to get local issuer certificate";
    EXPECT_EQ(tls_lines(r.err), (std::vector<std::string>{"SSL WARNING: certificate for 'localhost" + unknown,
                                                          "SSL WARNING: certificate for '127.0.0.1" + unknown}))
        << r.err;
}

// Against scripted peers with the certificates of tools/fixtures/make_cert.
class TlsTrustPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = fixtures::temp_folder();
        if (std::system((fixtures::script("make_cert") + " " + certs).c_str()) != 0) return;
        good = std::make_unique<TlsIdentity>(certs + "/cert.pem", certs + "/key.pem");
        other = std::make_unique<TlsIdentity>(certs + "/other.pem", certs + "/other-key.pem");
        expired = std::make_unique<TlsIdentity>(certs + "/expired.pem", certs + "/expired-key.pem");
        self = std::make_unique<TlsIdentity>(certs + "/self.pem", certs + "/self-key.pem");
    }
    static void TearDownTestSuite()
    {
        good.reset();
        other.reset();
        expired.reset();
        self.reset();
        if (!certs.empty()) std::system(("rm -rf " + certs).c_str());
        certs.clear();
    }
    void SetUp() override
    {
        for (const auto* id : {&good, &other, &expired, &self})
            ASSERT_TRUE(*id && (*id)->context()) << "the test certificates could not be made in " << certs;
        work = fixtures::temp_folder();
        std::ofstream(work + "/ssl.cfg") << "SSL\n";
    }
    void TearDown() override { std::system(("rm -rf " + work).c_str()); }

    static std::string cafile() { return " -cafile:" + certs + "/ca.pem"; }

    Result tavrin(const Client& c, const std::string& host, const MailPeer& peer, const std::string& extra,
                  bool with_account = true) const
    {
        std::string account = with_account && c.protocol != PeerProtocol::http ? "-user:u -pass:" + password : "";
        return run_command_line(tavrin_in(work, c, {host, peer.port(), account, extra}));
    }

    const std::string password = "Pw-7s3cret";
    std::string work;
    static std::string certs;
    static std::unique_ptr<TlsIdentity> good, other, expired, self;
};

std::string TlsTrustPeers::certs;
std::unique_ptr<TlsIdentity> TlsTrustPeers::good, TlsTrustPeers::other, TlsTrustPeers::expired, TlsTrustPeers::self;

const Client* const every_client[] = {&smtp_starttls, &smtp_implicit, &pop3_stls,     &imap_starttls,
                                      &imap_upload,   &nntp_implicit, &nntp_starttls, &https_url};

TEST_F(TlsTrustPeers, UntrustedCertificateWarnsOnceOrIsRefusedBeforeAnyCommand)
{
    const struct {
        const char* what;
        const std::unique_ptr<TlsIdentity>& server;
        const char* reason;
    } certificates[] = {
        {"another name", other, "hostname mismatch"},
        {"expired", expired, "certificate has expired"},
        {"self-signed", self, "self-signed certificate"},
    };
    for (const Client* c : every_client) {
        for (const auto& k : certificates) {
            for (bool strict : {false, true}) {
                SCOPED_TRACE(std::string(c->name) + ", " + k.what + (strict ? ", strict" : ""));
                MailPeer peer(c->protocol, c->implicit ? PeerTls::implicit : PeerTls::starttls, k.server.get());
                Result r = tavrin(*c, "localhost", peer, cafile() + (strict ? " -tlsverify" : ""));
                peer.join();
                std::string line = std::string(strict ? "SSL ERROR" : "SSL WARNING") +
                                   ": certificate for 'localhost' not trusted: " + k.reason;
                EXPECT_EQ(tls_lines(r.err), one(line)) << r.err;
                if (strict) {
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    EXPECT_EQ(peer.secured(), "");
                    EXPECT_EQ(credential_traces(peer.everything(), "u", password), "");
                } else {
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    EXPECT_NE(peer.secured(), "") << "nothing went over the connection";
                }
            }
        }
    }
}

TEST_F(TlsTrustPeers, ServerNameIsTheHostNameNeverTheAddress)
{
    for (const Client* c : every_client) {
        for (bool by_name : {true, false}) {
            const char* host = by_name ? "localhost" : "127.0.0.1";
            SCOPED_TRACE(std::string(c->name) + " to " + host);
            MailPeer peer(c->protocol, c->implicit ? PeerTls::implicit : PeerTls::starttls, good.get());
            Result r = tavrin(*c, host, peer, cafile() + " -tlsverify");
            peer.join();
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(tls_lines(r.err), none) << r.err;
            EXPECT_TRUE(peer.handshake_done());
            EXPECT_EQ(peer.sni_sent(), by_name);
            EXPECT_EQ(peer.server_name(), by_name ? "localhost" : "");
        }
    }
}

// "-tls" and a server that does not take STARTTLS: a run with a login stops
// before any credential goes out; one without goes on in the clear with a
// warning.
TEST_F(TlsTrustPeers, StrippedStarttlsNeverCarriesCredentialsInTheClear)
{
    const struct {
        const Client* client;
        PeerTls tls;
        const char* what;
    } cases[] = {
        {&smtp_starttls, PeerTls::not_offered, "not offered"},
        {&smtp_starttls, PeerTls::refused, "refused"},
        {&smtp_starttls, PeerTls::no_extensions, "EHLO refused, HELO taken"},
        {&pop3_stls, PeerTls::not_offered, "not offered"},
        {&pop3_stls, PeerTls::refused, "refused"},
        {&pop3_stls, PeerTls::no_extensions, "CAPA refused"},
        {&imap_starttls, PeerTls::not_offered, "not offered"},
        {&imap_starttls, PeerTls::refused, "refused"},
        {&imap_upload, PeerTls::not_offered, "not offered"},
        {&imap_upload, PeerTls::refused, "refused"},
        {&nntp_starttls, PeerTls::not_offered, "not known"},
        {&nntp_starttls, PeerTls::refused, "refused"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.client->name) + ", " + k.what);
        MailPeer peer(k.client->protocol, k.tls, good.get());
        Result r = tavrin(*k.client, "localhost", peer, cafile());
        peer.join();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("TLS was asked for but the server does not offer it"), std::string::npos) << r.err;
        EXPECT_FALSE(peer.handshake_done());
        EXPECT_EQ(credential_traces(peer.everything(), "u", password), "") << peer.everything();
    }
    for (PeerTls tls : {PeerTls::not_offered, PeerTls::refused}) {
        SCOPED_TRACE(std::string("SMTP without a login") + (tls == PeerTls::refused ? ", refused" : ", not offered"));
        MailPeer peer(PeerProtocol::smtp, tls, good.get());
        Result r = tavrin(smtp_starttls, "localhost", peer, cafile(), false);
        peer.join();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines = tls_lines(r.err);
        EXPECT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines.empty() ? 1 : lines[0].rfind("SSL WARNING: TLS was asked for but the server does not offer it", 0),
                  0u)
            << r.err;
        EXPECT_NE(peer.clear().find("DATA\r\n"), std::string::npos) << peer.clear();
        EXPECT_NE(peer.clear().find("\r\nhello\r\n.\r\n"), std::string::npos) << peer.clear();
    }
}

// Without "-tls" a login still takes the STARTTLS a server offers, and
// every credential goes inside it; a server that offers none, or refuses
// it, is on this machine (a loopback address), so the login goes on in
// the clear there, as it always did.
TEST_F(TlsTrustPeers, ALoginTakesOfferedStarttlsWithoutBeingAsked)
{
    auto without_tls = [](const Client& c) {
        Client bare = c;
        bare.arguments = [c](const std::string& work, const Target& r) {
            std::string args = c.arguments(work, r);
            return args.replace(args.find("-tls "), 5, "");
        };
        return bare;
    };
    for (const Client* c : {&smtp_starttls, &pop3_stls, &imap_starttls, &imap_upload, &nntp_starttls}) {
        for (PeerTls tls : {PeerTls::starttls, PeerTls::not_offered, PeerTls::refused}) {
            bool taken = tls == PeerTls::starttls;
            SCOPED_TRACE(std::string(c->name) + " without -tls, " +
                         (taken ? "offered" : tls == PeerTls::refused ? "refused" : "not offered"));
            MailPeer peer(c->protocol, tls, good.get());
            Result r = tavrin(without_tls(*c), "localhost", peer, cafile() + " -tlsverify");
            peer.join();
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(tls_lines(r.err), none) << r.err;
            EXPECT_EQ(peer.handshake_done(), taken);
            // The news peer takes posts without asking for AUTHINFO.
            bool logs_in = c->protocol != PeerProtocol::nntp;
            if (taken) {
                EXPECT_EQ(credential_traces(peer.clear(), "u", password), "") << peer.clear();
                if (logs_in) {
                    EXPECT_NE(credential_traces(peer.secured(), "u", password), "") << peer.secured();
                }
            } else if (logs_in) {
                EXPECT_NE(credential_traces(peer.clear(), "u", password), "") << peer.clear();
            }
        }
    }
}

// The configuration keywords do what the options do: the reason given
// for the wrong name shows that the authority of CAFILE was taken.
TEST_F(TlsTrustPeers, ConfigurationKeywordsCafileAndTlsverify)
{
    std::ofstream(work + "/trust.cfg") << "CAFILE " << certs << "/ca.pem\nTLSVERIFY\n";
    for (bool right_name : {true, false}) {
        SCOPED_TRACE(right_name ? "good certificate" : "another name");
        MailPeer peer(PeerProtocol::smtp, PeerTls::starttls, right_name ? good.get() : other.get());
        Result r = run_command_line("cd " + work + " && TAVRIN_CONFIG=" + work + "/trust.cfg " + TAVRIN_BINARY + " " +
                                    smtp_starttls.arguments(work, {"localhost", peer.port(), "-user:u -pass:" + password, ""}) +
                                    " -tmo:20 </dev/null");
        peer.join();
        if (right_name) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(tls_lines(r.err), none) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(tls_lines(r.err), one("SSL ERROR: certificate for 'localhost' not trusted: hostname mismatch"))
                << r.err;
            EXPECT_EQ(peer.secured(), "");
        }
    }
}

// "-url:" fetches while the options are read: "-cafile:" and "-tlsverify"
// after it hold all the same.
TEST_F(TlsTrustPeers, TrustOptionsAfterUrlHoldForIt)
{
    MailPeer peer(PeerProtocol::http, PeerTls::implicit, other.get());
    Result r = run_command_line("cd " + work + " && " + TAVRIN_BINARY + " " +
                                https_url.arguments(work, {"localhost", peer.port(), "", ""}) + cafile() +
                                " -tlsverify -tmo:20 </dev/null");
    peer.join();
    EXPECT_EQ(tls_lines(r.err), one("SSL ERROR: certificate for 'localhost' not trusted: hostname mismatch")) << r.err;
    EXPECT_EQ(peer.secured(), "");
}

// An IMAP referral to another host (in the login's answer, or in the
// greeting of a server that takes no logins): the same TLS (STARTTLS or
// from the start), the same checks for the new name, sent as its server
// name; in strict mode a host that fails them gets no password.
TEST_F(TlsTrustPeers, ReferralsKeepTheTlsSettings)
{
    const struct {
        const char* what;
        const Client& client;
        bool implicit, in_greeting;
        const std::unique_ptr<TlsIdentity>& second;
        bool strict;
        std::vector<std::string> says;
    } cases[] = {
        {"STARTTLS, trusted", imap_starttls, false, false, good, true, none},
        {"STARTTLS, another name", imap_starttls, false, false, other, false,
         one("SSL WARNING: certificate for 'localhost' not trusted: hostname mismatch")},
        {"STARTTLS, another name, strict", imap_starttls, false, false, other, true,
         one("SSL ERROR: certificate for 'localhost' not trusted: hostname mismatch")},
        {"implicit TLS, trusted", imap_starttls, true, false, good, true, none},
        {"implicit TLS, self-signed, strict", imap_starttls, true, false, self, true,
         one("SSL ERROR: certificate for 'localhost' not trusted: self-signed certificate")},
        {"greeting, implicit TLS, trusted", imap_starttls, true, true, good, true, none},
        {"greeting, implicit TLS, expired, strict", imap_starttls, true, true, expired, true,
         one("SSL ERROR: certificate for 'localhost' not trusted: certificate has expired")},
        {"upload, STARTTLS, trusted", imap_upload, false, false, good, true, none},
        {"upload, STARTTLS, another name, strict", imap_upload, false, false, other, true,
         one("SSL ERROR: certificate for 'localhost' not trusted: hostname mismatch")},
        {"upload, greeting, implicit TLS, trusted", imap_upload, true, true, good, true, none},
        {"upload, greeting, implicit TLS, another name, strict", imap_upload, true, true, other, true,
         one("SSL ERROR: certificate for 'localhost' not trusted: hostname mismatch")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PeerTls tls = k.implicit ? PeerTls::implicit : PeerTls::starttls;
        MailPeer second(PeerProtocol::imap, tls, k.second.get());
        std::string referral = "[REFERRAL imap://u;AUTH=PLAIN@localhost:" + second.port() + "/]";
        MailPeer first(PeerProtocol::imap, tls, good.get(),
                       k.in_greeting ? "" : "NO " + referral + " Try this server instead.",
                       k.in_greeting ? "* BYE " + referral + " Go there.\r\n" : "");
        Client reader = k.client;
        if (k.implicit) {
            // TLS from the start: the keyword SSL, "-tls" left out.
            reader.implicit = true;
            const Client& given = k.client;
            reader.arguments = [&given](const std::string& work, const Target& r) {
                std::string a = given.arguments(work, r);
                return a.replace(a.find("-tls "), 5, "");
            };
        }
        Result r = tavrin(reader, "127.0.0.1", first, cafile() + (k.strict ? " -tlsverify" : ""));
        first.join();
        second.join();
        EXPECT_EQ(tls_lines(r.err), k.says) << r.err;
        EXPECT_FALSE(first.sni_sent());
        EXPECT_EQ(second.server_name(), "localhost");
        if (!k.implicit) {
            EXPECT_NE(second.clear().find(" STARTTLS\r\n"), std::string::npos) << second.clear();
        }
        EXPECT_EQ(credential_traces(second.clear(), "u", password), "") << second.clear();
        bool refused = k.strict && !k.says.empty();
        EXPECT_EQ(r.status, refused ? 1 : 0) << r.out << r.err;
        if (refused) {
            EXPECT_EQ(second.secured(), "");
        } else {
            EXPECT_NE(credential_traces(second.secured(), "u", password), "") << "no login at the second server";
        }
    }
}
