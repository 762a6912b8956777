#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_stream.h"
#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "engine/run/engine_main.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_message.h"
#include "engine/webmail/web_options.h"

namespace {

// Runs the web-mail reader alone over a request, state left in place.
class WebRequest {
public:
    explicit WebRequest(std::vector<const char*> args) : clients_("")
    {
        RunState& rs = run_state();
        rs.clients = &clients_;
        select_transport(rs, TransportKind::smtp);
        select_reader(rs, ReaderKind::pop3);
        reset_run_options();
        clear_report();
        call_state().base_path = "/srv/mail";
        call_state().config_file = "/nonexistent/tavrin.txt";
        args.insert(args.begin(), "tavrin");
        OptionTarget target{options(), rs, process_state()};
        result = read_web_options(target, static_cast<int>(args.size()), args.data());
        end_web_head();
    }
    ~WebRequest()
    {
        run_state().attachment_list.clear();
        run_state().clients = nullptr;
        reset_run_options();
    }
    OptionState& o() { return options(); }
    ClientObjects& clients() { return clients_; }
    int result;

private:
    ClientObjects clients_;
};

int run(std::vector<const char*> args)
{
    args.insert(args.begin(), "tavrin");
    return engine_main(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(WebOptions, NothingUnlessTheFirstArgumentIsCgi)
{
    WebRequest r({"-to:a@example.com", "-cgi"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.o().web_mode, 0);
    EXPECT_EQ(report_stream.contents(), "");
}

TEST(WebOptions, TokensSetTheirFields)
{
    WebRequest r({"-cgi?-to=\"joe%40example.com\"&amp;-cc=\"Ann Lee\"&-from=me%40example.com&-s=Hello+there"
                  "&-host=mail.example.com&-user=joe&-msg=4&-auth&-html&-a=report.pdf&-bufsiz=0&-bogus=1"});
    OptionState& o = r.o();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(o.web_mode, 1);
    EXPECT_STREQ(o.to.c_str(), "joe@example.com");
    EXPECT_STREQ(o.cc.c_str(), "Ann");   // a blank ends a token's value
    EXPECT_STREQ(o.from.c_str(), "me@example.com");
    EXPECT_STREQ(o.subject.c_str(), "Hello there");
    EXPECT_STREQ(o.imap_host.c_str(), "mail.example.com");
    EXPECT_STREQ(o.user.c_str(), "joe");
    EXPECT_EQ(o.msg_number, 4);
    EXPECT_EQ(o.auth, 1);
    EXPECT_EQ(o.html, 1);
    EXPECT_EQ(o.bufsiz, 1024);
    // Only recorded: the run attaches it once the request's login is settled.
    ASSERT_EQ(o.attachment_requests.size(), 1u);
    EXPECT_STREQ(o.attachment_requests[0].value.c_str(), "/srv/mail/report.pdf");
    EXPECT_EQ(run_state().attachment_list.count(), 0);
    EXPECT_STREQ(call_state().saved_web_base.c_str(), "/srv/mail/");
    const std::string& report = report_stream.contents();
    // The head's lines, its blank line, then what the reader had to say.
    size_t blank = report.find("\r\n\r\n");
    EXPECT_LT(report.find("Content-Type: text/html; charset=utf-8\r\n"), blank);
    EXPECT_LT(report.find("Content-Security-Policy: script-src 'none'"), blank);
    EXPECT_EQ(report.find("NOT MATCHED: -bogus\r\n"), blank + 4);
    EXPECT_EQ(report.find("Pragma"), std::string::npos);  // "-html" leaves it out
}

TEST(WebOptions, HyphensInsideValuesStartNoToken)
{
    WebRequest r({"-cgi&-to:mary-ann@example.com&-s:x-ray"});
    EXPECT_STREQ(r.o().to.c_str(), "mary-ann@example.com");
    EXPECT_STREQ(r.o().subject.c_str(), "x-ray");
    EXPECT_EQ(report_stream.contents().find("NOT MATCHED"), std::string::npos);
}

TEST(WebOptions, PathIndirectionRefusesTheRequest)
{
    for (const char* token : {"-file:../etc/passwd", "-a:x/../../y", "-tolist:..", "-bcclist:a..b", "-get:%2E%2E/x",
                              "-get:a/b", "-get:a%5Cb", "-a:tavrin.tmp/~ann/secret.pdf", "-file:x/tavrin.upload.1x/f",
                              "-tolist:tavrin.tmp%5C~ann%5Cf"}) {
        WebRequest r({"-cgi:x", token});
        EXPECT_EQ(r.result, 0) << token;
        EXPECT_EQ(error_stream.contents(), "Attempted path indirection\r\n") << token;
    }
    // No stored name is longer than 255 bytes: a longer one is no part's.
    const std::string too_long = "-get:" + std::string(256, 'a');
    EXPECT_EQ(WebRequest({"-cgi:x", too_long.c_str()}).result, 0);
    WebRequest ok({"-cgi:x&-file:inbox.txt&-tolist:friends.txt"});
    EXPECT_STREQ(ok.o().file.c_str(), "/srv/mail/inbox.txt");
    EXPECT_STREQ(ok.o().tolist.c_str(), "/srv/mail/friends.txt");
}

TEST(WebOptions, DownloadTypes)
{
    struct Case { const char* token; const char* disposition; const char* type; } cases[] = {
        // A stored HTML part is saved, never shown from the web mail's origin.
        {"-get:page.html", "attachment; ", "text/html; name=\"page.html\""},
        {"-get:photo.jpg", "inline; ", "image/jpeg; name=\"photo.jpg\""},
        {"-get:data.bin", "attachment; ", "application/octet-stream; name=\"data.bin\""},
        {"-get:README", "attachment; ", "application/octet-stream; name=\"README\""},
    };
    for (const auto& c : cases) {
        WebRequest r({"-cgi", c.token});
        const std::string& report = report_stream.contents();
        EXPECT_NE(report.find(std::string("Content-Disposition: ") + c.disposition), std::string::npos) << c.token;
        // Every line in the head, "Pragma" once; the blank line ends it.
        size_t blank = report.find("\r\n\r\n");
        EXPECT_LT(report.find(std::string("Content-Type: ") + c.type + "\r\n"), blank) << report;
        EXPECT_LT(report.find("Pragma: no-cache\r\n"), blank) << report;
        EXPECT_EQ(report.find("Pragma", report.find("Pragma") + 1), std::string::npos) << report;
        EXPECT_EQ(blank + 4, report.size()) << report;
        EXPECT_EQ(r.o().get, 1);
    }
}

TEST(WebOptions, ADownloadKeepsItsOwnTypeAndDisposition)
{
    // A later "-mime:" may not show a stored part as a page of the web
    // mail's own origin.
    WebRequest retyped({"-cgi:-get:x.txt&-mime:text/html"});
    const std::string& report = report_stream.contents();
    EXPECT_NE(report.find("Content-Type: text/plain; name=\"x.txt\"\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("text/html"), std::string::npos) << report;
    // Nor may a second "-get:" serve an HTML part under the first one's
    // inline disposition: the request is refused.
    WebRequest twice({"-cgi:-get:x.txt&-get:y.htm"});
    EXPECT_EQ(twice.result, 0);
    EXPECT_EQ(report_stream.contents().find("y.htm"), std::string::npos) << report_stream.contents();
}

TEST(WebOptions, ProgramRefusesIndirectionAndReportsUnknownTokens)
{
    EXPECT_EQ(run({"-cgi:x", "-file:../etc/passwd"}), 1);
    EXPECT_NE(error_stream.contents().find("Attempted path indirection"), std::string::npos);
    EXPECT_EQ(run({"-cgi:x", "-bogus:1", "-noop"}), 0);
    EXPECT_NE(report_stream.contents().find("NOT MATCHED: -bogus\r\n"), std::string::npos);
    process_state().use_config = 0;
}

TEST(WebOptions, ConfigurationKeysAndPageSettings)
{
    std::string path = "/tmp/tavrin-web-config.txt";
    std::ofstream(path) << "TAVRIN_PATH /var/webmail\nCHARSET \"utf-8\"\nTITLE \"My Mail\"\nBGCOLOR #ffffff\n"
                           "TRAILER <hr>bye\n";
    clear_report();
    {
        ClientObjects clients("");
        run_state().clients = &clients;
        select_transport(run_state(), TransportKind::smtp);
        reset_run_options();
        call_state().config_file = path.c_str();
        call_state().base_path = "/tmp";
        const char* args[] = {"tavrin", "-cgi&-title&-file:x.txt"};
        EXPECT_EQ(read_web_options(OptionTarget{options(), run_state(), process_state()}, 2, args), 1);
        EXPECT_STREQ(options().charset.c_str(), "utf-8");
        EXPECT_STREQ(options().file.c_str(), "/var/webmail/x.txt");
        EXPECT_STREQ(options().page_header.c_str(), "<h2><center>My Mail</center></h2>");
        EXPECT_STREQ(options().bgcolor.c_str(), " bgcolor=\"#ffffff\"");
        EXPECT_STREQ(options().trailer.c_str(), "<hr>bye");
        EXPECT_EQ(process_state().use_config, 1);
        run_state().clients = nullptr;
    }
    // Without the file, "-title" is no token the reader knows.
    call_state().config_file = "/nonexistent/x.txt";
    const char* args[] = {"tavrin", "-cgi&-title"};
    read_web_options(OptionTarget{options(), run_state(), process_state()}, 2, args);
    end_web_head();
    EXPECT_NE(report_stream.contents().find("NOT MATCHED: -title"), std::string::npos);
    process_state().use_config = 0;
    reset_run_options();
    std::remove(path.c_str());
}

TEST(WebMessage, OldBrowsersAreKnownByTheirAgent)
{
    unsetenv("HTTP_USER_AGENT");
    EXPECT_FALSE(is_old_browser());
    setenv("HTTP_USER_AGENT", "Mozilla/2.0 (compatible; msie 3.02; Windows 95)", 1);
    EXPECT_TRUE(is_old_browser());
    setenv("HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64)", 1);
    EXPECT_FALSE(is_old_browser());
    unsetenv("HTTP_USER_AGENT");
}
