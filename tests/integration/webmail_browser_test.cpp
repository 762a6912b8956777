// The web mail in a real browser: lighttpd runs the tavrin program as its
// CGI program (tools/fixtures/web_mail) against Postfix and Dovecot
// (tools/fixtures/mail_servers), and headless Chromium walks the pages
// (tests/browser/webmail_flow.js): the login page, the mailbox list, a
// message and its attachment, a reply with an uploaded file (threaded
// under its message, a copy kept in Sent), a forward with the message's
// attachments, a new folder and a move into it, deletion and purge, Basic
// authorization; and what a stranger's page or message must not get done: no password in any page
// or logged URL, no deletion by a page of another origin, no remote image
// fetched, no message that takes the page's buttons or leaves the page.
// What each flow did is checked on the servers: downloaded and delivered
// bytes, the Maildir folders, the web server's access log.
//
// Every page of the walk (login, list, message, compose, send result, an
// error page) is checked by axe-core and must not scroll sideways at 360
// pixels. Screenshots (at a desktop's and at a phone's width: list.png and
// list-phone.png, ...) and the pages as they came are kept in
// BUILD/test-artifacts/webmail, with each
// flow's steps (FLOW-flow.log) and responses (FLOW-responses.log) and,
// when a flow fails, the page it failed on (FLOW-failure.png).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/mail_suite.h"

namespace {

std::string json_text(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WebMail : public MailSuite<WebMail> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(), {"u:secret", "bob:bobpass"});
        artifacts = std::string(TAVRIN_BUILD_DIR) + "/test-artifacts/webmail";
        std::system(("rm -rf " + artifacts + " && mkdir -p " + artifacts).c_str());
        if (!started || !fixtures::have_program("lighttpd")) return;
        web = fixtures::temp_folder();
        web_port = closed_port();
        web_started = std::system((fixtures::script("web_mail") + " start " + web + " 127.0.0.1 " + web_port + " " +
                                   TAVRIN_BINARY + " " + imap + " " + pop3 + " " + smtp + " >" + web +
                                   "/fixture.log 2>&1")
                                      .c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (!web.empty()) {
            std::system((fixtures::script("web_mail") + " stop " + web).c_str());
            std::system(("rm -rf " + web).c_str());
            web.clear();
        }
        MailSuite<WebMail>::TearDownTestSuite();
    }
    void SetUp() override
    {
        MailSuite<WebMail>::SetUp();
        REQUIRE_PROGRAM("lighttpd");
        REQUIRE_PROGRAM("chromium");
        REQUIRE_PROGRAM("node");
        for (const char* module : {"playwright-core", "axe-core"}) {
            if (exists(std::string(TAVRIN_SOURCE_DIR) + "/tests/browser/node_modules/" + module)) continue;
            if (fixtures::in_ci()) FAIL() << module << " is not installed in tests/browser (tools/setup installs it)";
            GTEST_SKIP() << module << " is not installed in tests/browser (run tools/setup): skipped";
        }
        ASSERT_TRUE(web_started) << fixtures::slurp(web + "/fixture.log");
    }

    // Runs one flow of webmail_flow.js with these settings (JSON members)
    // besides the site, the account and the artefact folder.
    CommandResult flow(const std::string& name, const std::string& members) const
    {
        std::string settings = work + "/settings.json";
        // The pages address the reply and forward forms absolutely (with
        // the server's name and port): the browser follows them here too.
        std::ofstream(settings) << "{\"site\": " << json_text("http://127.0.0.1:" + web_port)
                                << ", \"user\": \"u\", \"password\": \"secret\", \"artifacts\": " << json_text(artifacts)
                                << ", " << members << "}";
        CommandResult r = run_command_line("node " + std::string(TAVRIN_SOURCE_DIR) + "/tests/browser/webmail_flow.js " +
                                           name + " " + settings + " </dev/null");
        std::ofstream(artifacts + "/" + name + "-flow.log") << r.out << r.err;
        return r;
    }

    // What the web server logged (the program's standard error included).
    static std::string server_log() { return "lighttpd error log:\n" + fixtures::slurp(web + "/log/error.log"); }

    static std::string subject_of(const char* seed)
    {
        return mail_suite::subject_line(fixtures::slurp(dir + "/seeds/" + seed + ".eml")).substr(9);
    }
    static std::string expected_attachment(const std::string& name)
    {
        return bytes_of(dir + "/seeds/expected/" + name);
    }

    // An empty folder named Sent (this Dovecot marks none \\Sent).
    void make_sent_folder() const
    {
        std::string sent = maildir("u", "Sent");
        ASSERT_EQ(std::system(("rm -rf " + sent + " && mkdir -p " + sent + "/cur " + sent + "/new " + sent +
                               "/tmp && chown -R 5000:5000 " + sent)
                                  .c_str()),
                  0);
    }
    // A header's value as it stands in the message (its first line).
    static std::string header_value(const std::string& message, const std::string& name)
    {
        size_t at = message.find("\n" + name + ": ");
        if (at == std::string::npos) return std::string();
        at += name.size() + 3;
        return message.substr(at, message.find_first_of("\r\n", at) - at);
    }

    static std::string web, web_port, artifacts;
    static bool web_started;
};

std::string WebMail::web, WebMail::web_port, WebMail::artifacts;
bool WebMail::web_started = false;

}  // namespace

TEST_F(WebMail, LogsInListsTheMailboxOpensAMessageAndDownloadsItsAttachment)
{
    seed({"plain", "mixed", "utf8"});
    const std::string utf8_subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
    CommandResult r = flow("read", "\"subjects\": [" + json_text(subject_of("plain")) + ", " +
                                       json_text(subject_of("mixed")) + "], \"shownSubjects\": [" +
                                       json_text(utf8_subject) + "], \"subject\": " + json_text(subject_of("mixed")) +
                                       ", \"text\": \"See the files.\", \"attachment\": \"data.bin\"");
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    // The encoded subject is decoded into the page, and the browser shows
    // it as written (the page's character set is known to it).
    EXPECT_NE(bytes_of(artifacts + "/list.raw.html").find(utf8_subject), std::string::npos);
    EXPECT_NE(r.out.find("shown: yes " + utf8_subject), std::string::npos) << r.out;
    // Shown attachments are kept in the session's folder of the user's
    // store and served from there.
    std::string stored = run_command_line("ls " + web + "/base/tavrin.tmp/~u.*/parts.*/*.data.bin").out;
    while (!stored.empty() && stored.back() == '\n') stored.pop_back();
    EXPECT_TRUE(bytes_of(stored) == expected_attachment("data.bin")) << r.out << stored;
    std::string downloaded = bytes_of(artifacts + "/downloaded/data.bin");
    EXPECT_EQ(downloaded.size(), expected_attachment("data.bin").size()) << r.out;
    EXPECT_TRUE(downloaded == expected_attachment("data.bin")) << r.out;
    // Reading leaves the mailbox as it was.
    EXPECT_EQ(remaining(), seeds_but({4, 5}));
    // The password went only into the login form's body: no page, URL or
    // logged request line holds it.
    for (const char* file : {"/list.raw.html", "/message.raw.html", "/list.html", "/message.html", "/read-responses.log"})
        EXPECT_EQ(bytes_of(artifacts + file).find("secret"), std::string::npos) << file;
    // lighttpd writes its access log from a buffer, about once a second:
    // the request that opened the message (by its UID) may not be in the
    // file yet.
    std::string access;
    for (int tries = 0; tries < 100; ++tries) {
        access = fixtures::slurp(web + "/log/access.log");
        if (access.find("-uid:") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(access.find("-uid:"), std::string::npos) << access;
    EXPECT_EQ(access.find("secret"), std::string::npos) << access;
    EXPECT_EQ(access.find("-pass"), std::string::npos) << access;
    // Each page fits: no serious or critical finding of axe-core, nothing
    // to scroll sideways at 360 pixels; kept at 390 and 1366 pixels.
    for (const char* page : {"login", "list", "message", "error"}) {
        EXPECT_NE(r.out.find(std::string("fits ") + page + ": "), std::string::npos) << page << "\n" << r.out;
        for (const char* shot : {"-phone.png", ".png"})
            EXPECT_TRUE(exists(artifacts + "/" + page + shot)) << page << shot;
    }
}

TEST_F(WebMail, LongSubjectsAddressesUrlsAndWideHtmlFitAPhone)
{
    std::string subject, url = "https://downloads.example/";
    for (int i = 0; i < 12; ++i) subject += "Quarterly-figures-for-the-board-";
    for (int i = 0; i < 20; ++i) url += "reports/2026/q4/";
    std::ofstream(dir + "/seeds/wide.eml", std::ios::binary)
        << "From: Annemarie-Wilhelmina-Featherstonehaugh <annemarie.wilhelmina.featherstonehaugh.of.accounts"
           "@subsidiary.department.test.example>\r\nTo: u@test.example\r\nSubject: "
        << subject
        << "\r\nDate: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"w\"\r\n\r\n--w\r\nContent-Type: text/plain\r\n\r\nThe files: "
        << url << "\r\n" << std::string(300, '=') << "\r\n--w\r\nContent-Type: text/html\r\n\r\n"
        << "<table width=900><tr><td width=450><a href=\"" << url << "\">" << url
        << "</a></td><td width=450>Second column</td></tr></table>\r\n--w--\r\n";
    seed({"plain", "wide"});
    CommandResult r = flow("wide", "\"subject\": " + json_text(subject));
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    for (const char* page : {"wide-list", "wide-message"})
        EXPECT_NE(r.out.find(std::string("fits ") + page + ": "), std::string::npos) << page << "\n" << r.out;
}

// Two messages with an attachment of the same name, opened in two tabs one
// after the other: each tab's link downloads its own message's part. A
// name beyond ASCII downloads under that name. Log out removes what the
// session stored, and Back after it shows no mail (no page is cached).
TEST_F(WebMail, EachMessagesAttachmentIsItsOwnAndLeavesWithTheSession)
{
    const std::string head = "From: Ann <ann@test.example>\r\nTo: u@test.example\r\n"
                             "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\nSubject: ";
    auto with_part = [&](const char* seed, const std::string& subject, const std::string& text,
                         const std::string& name, const std::string& base64) {
        std::ofstream(dir + "/seeds/" + seed + ".eml", std::ios::binary)
            << head << subject << "\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" << text
            << "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\""
            << name << "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" << base64 << "\r\n--b--\r\n";
    };
    with_part("march", "Invoice for March", "The March invoice.", "invoice.pdf", "TWFyY2g6IDEwMCBFVVI=");
    with_part("april", "Invoice for April", "The April invoice.", "invoice.pdf", "QXByaWw6IDIwMCBFVVI=");
    with_part("wide", "Rechnung", "Die Rechnung.", "=?utf-8?q?Rechnung_f=C3=BCr_M=C3=A4rz.pdf?=", "TcOkcno=");
    seed({"march", "april", "wide"});
    const std::string wide = "Rechnung f\xc3\xbcr M\xc3\xa4rz.pdf";
    CommandResult r = flow("twins", "\"twins\": [{\"subject\": \"Invoice for March\", \"name\": \"invoice.pdf\", "
                                    "\"text\": \"The March invoice.\"}, {\"subject\": \"Invoice for April\", "
                                    "\"name\": \"invoice.pdf\", \"text\": \"The April invoice.\"}], \"wide\": "
                                    "{\"subject\": \"Rechnung\", \"name\": " +
                                        json_text(wide) + "}");
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    EXPECT_EQ(bytes_of(artifacts + "/downloaded/twin-1"), "March: 100 EUR") << r.out;
    EXPECT_EQ(bytes_of(artifacts + "/downloaded/twin-2"), "April: 200 EUR") << r.out;
    EXPECT_EQ(bytes_of(artifacts + "/downloaded/wide"), "M\xc3\xa4rz") << r.out;
    EXPECT_NE(r.out.find("wide name: as sent"), std::string::npos) << r.out;
    // Logged out: the session's parts are gone, and Back fetched the page
    // again (the session has ended) instead of showing it from a cache.
    EXPECT_EQ(run_command_line("ls " + web + "/base/tavrin.tmp/~u.*/parts.*/ | grep -e invoice -e Rechnung").out, "")
        << r.out;
    EXPECT_NE(r.out.find("mail after Back: none"), std::string::npos) << r.out;
}

TEST_F(WebMail, APageOfAnotherOriginDeletesNothing)
{
    seed({"plain", "mixed"});
    CommandResult r = flow("forgery", "\"attackPort\": " + closed_port());
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    for (const std::string& file : message_files()) {
        size_t at = file.rfind(":2,");
        EXPECT_FALSE(at != std::string::npos && file.find('T', at) != std::string::npos) << file << "\n" << r.out;
    }
    std::vector<std::string> both{"Subject: " + subject_of("mixed"), "Subject: " + subject_of("plain")};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(remaining(), both) << r.out;
}

TEST_F(WebMail, ARemoteImageInAMessageIsNeverFetchedAndItsOwnImageShows)
{
    const std::string port = closed_port();
    std::ofstream(dir + "/seeds/remote.eml", std::ios::binary)
        << "From: Ann <ann@test.example>\r\nTo: u@test.example\r\nSubject: Pictures from the trip\r\n"
           "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
           "<p>Look:</p><img src=\"http://127.0.0.2:"
        << port
        << "/pixel.gif?who=u\" width=20 height=20><img src=\"cid:dot@trip\" alt=\"our dot\"><p>Bye</p>\r\n"
           "--r\r\nContent-Type: image/gif\r\nContent-ID: <dot@trip>\r\n"
           "Content-Disposition: inline; filename=\"dot.gif\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n--r--\r\n";
    seed({"remote"});
    CommandResult r = flow("remote", "\"remotePort\": " + port +
                                         ", \"subject\": \"Pictures from the trip\", \"ownImage\": \"dot.gif\"");
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    // The remote image is left out of the page; the policy would block it
    // too. The image of the message's own part is shown from that part.
    EXPECT_NE(r.out.find("image in the page: no"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("remote requests: 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("own image: 1 px wide"), std::string::npos) << r.out;
}

// Messages that would take the page over: one leaves a form open (moving
// message 1 into the folder Kept and removing that folder) around the
// page's own buttons and form token, one asks for a refresh to another
// site. Reply and Forward on the first lead to their compose pages, the
// second page stays, and the server holds what it held.
TEST_F(WebMail, AHostileMessageNeitherTakesThePagesButtonsNorLeavesThePage)
{
    const std::string port = closed_port();
    const std::string head = "From: Mallory <m@test.example>\r\nTo: u@test.example\r\n"
                             "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: text/html\r\nSubject: ";
    std::ofstream(dir + "/seeds/hijack.eml", std::ios::binary)
        << head << "You have won\r\n\r\n<table><tr><td><p>Claim it below.<form method=post action=\""
        << "/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.1&amp;-imap&amp;-post&amp;-msg:1&amp;-br&amp;-rm&amp;-html\">"
           "<input type=hidden name=tavrin_delete value=Kept><select name=tavrin_move><option>Kept</select>\r\n";
    std::ofstream(dir + "/seeds/refresh.eml", std::ios::binary)
        << head << "A short note\r\n\r\n<meta http-equiv=refresh content=\"1;url=http://127.0.0.2:" << port
        << "/seen?who=u\"><p>Just a note.</p>\r\n";
    seed({"plain", "hijack", "refresh"});
    const std::string kept = maildir("u", "Kept");
    ASSERT_EQ(std::system(("rm -rf " + kept + " && mkdir -p " + kept + "/cur " + kept + "/new " + kept + "/tmp && cp " +
                           dir + "/seeds/mixed.eml " + kept + "/new/1700999999.M1P1.seed && chown -R 5000:5000 " + kept)
                              .c_str()),
              0);

    CommandResult r = flow("hostile", "\"remotePort\": " + port + ", \"hijackSubject\": \"You have won\", " +
                                          "\"refreshSubject\": \"A short note\"");
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    std::vector<std::string> inbox{"Subject: " + subject_of("plain"), "Subject: You have won", "Subject: A short note"};
    std::sort(inbox.begin(), inbox.end());
    EXPECT_EQ(remaining(), inbox) << r.out;
    for (const std::string& file : message_files()) {
        size_t at = file.rfind(":2,");
        EXPECT_FALSE(at != std::string::npos && file.find('T', at) != std::string::npos) << file << "\n" << r.out;
    }
    EXPECT_EQ(remaining("u", "Kept"), std::vector<std::string>{"Subject: " + subject_of("mixed")}) << r.out;
}

TEST_F(WebMail, ReplyWithAnUploadedFileArrivesThroughPostfixWithTheFileThreadedAndKeptInSent)
{
    seed({"mixed"});
    ASSERT_EQ(std::system(("rm -f " + maildir("bob") + "/new/* " + maildir("bob") + "/cur/*").c_str()), 0);
    make_sent_folder();
    // Every byte value, with line ends of both kinds and NULs.
    std::string upload(5000, '\0');
    std::mt19937 rng(11);
    for (char& c : upload) c = static_cast<char>(rng());
    upload.replace(0, 8, std::string("\r\n\n\r\0\0.\r", 8));
    std::string upload_path = work + "/figures.bin";
    std::ofstream(upload_path, std::ios::binary) << upload;

    CommandResult r = flow("reply", "\"subject\": " + json_text(subject_of("mixed")) +
                                        ", \"text\": \"Thanks, the figures are attached.\", \"upload\": " +
                                        json_text(upload_path));
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();

    std::vector<std::string> got = arrived("bob", 1);
    ASSERT_EQ(got.size(), 1u) << r.out << server_log() << fixtures::slurp(dir + "/postfix/maillog");
    std::vector<std::string> files = message_files("bob");
    std::string message = fixtures::slurp(files[0]);
    EXPECT_EQ(got[0], "Subject: Re: " + subject_of("mixed")) << message;
    EXPECT_NE(message.find("Thanks, the figures are attached."), std::string::npos) << message;
    // The quote begins with who wrote it and when.
    EXPECT_NE(r.out.find("quote header: On "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" wrote:\n"), std::string::npos) << r.out;
    // The send lands on the list, which says where it went.
    EXPECT_NE(r.out.find("send result: Message sent to "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob@test.example>. A copy is kept in 'Sent'"), std::string::npos) << r.out;
    for (const char* page : {"compose", "sent"})
        EXPECT_NE(r.out.find(std::string("fits ") + page + ": "), std::string::npos) << page << "\n" << r.out;

    // A reader threads it under the message it answers.
    CommandResult thread = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                            "/tests/support/thread_check.py " + dir + "/seeds/mixed.eml " + files[0]);
    EXPECT_NE(thread.out.find("in-reply-to ok"), std::string::npos) << thread.out << thread.err;
    EXPECT_NE(thread.out.find("references ok"), std::string::npos) << thread.out << thread.err;

    // Sent holds the message as it went, Message-ID and all.
    std::vector<std::string> kept = message_files("u", "Sent");
    ASSERT_EQ(kept.size(), 1u) << r.out << server_log();
    std::string copy = fixtures::slurp(kept[0]);
    EXPECT_EQ(mail_suite::subject_line(copy), "Subject: Re: " + subject_of("mixed"));
    EXPECT_EQ(header_value(copy, "Message-ID"), header_value(message, "Message-ID")) << copy.substr(0, 2000);
    EXPECT_EQ(header_value(copy, "In-Reply-To"), header_value(message, "In-Reply-To"));

    // The file as Python's email package decodes it from the delivered message.
    std::string parts = work + "/parts";
    CommandResult py = run_command_line("mkdir -p " + parts + " && /usr/bin/python3 " + TAVRIN_SOURCE_DIR +
                                        "/tests/support/python_parts.py " + files[0] + " " + parts);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_NE(py.out.find("figures.bin\t5000\t"), std::string::npos) << py.out << message.substr(0, 3000);
    EXPECT_TRUE(bytes_of(parts + "/figures.bin") == upload) << py.out;
}

TEST_F(WebMail, ForwardCarriesTheAttachmentsByteForByteAndIsKeptInSent)
{
    seed({"mixed"});
    ASSERT_EQ(std::system(("rm -f " + maildir("bob") + "/new/* " + maildir("bob") + "/cur/*").c_str()), 0);
    make_sent_folder();
    CommandResult r = flow("forward", "\"subject\": " + json_text(subject_of("mixed")) +
                                          ", \"to\": \"bob@test.example\", \"text\": \"Have a look.\","
                                          " \"attachments\": [\"data.bin\", \"notes.txt\"]");
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    std::vector<std::string> got = arrived("bob", 1);
    ASSERT_EQ(got.size(), 1u) << r.out << server_log() << fixtures::slurp(dir + "/postfix/maillog");
    EXPECT_EQ(got[0], "Subject: Fwd: " + subject_of("mixed"));
    std::string parts = work + "/parts";
    CommandResult py = run_command_line("mkdir -p " + parts + " && /usr/bin/python3 " + TAVRIN_SOURCE_DIR +
                                        "/tests/support/python_parts.py " + message_files("bob")[0] + " " + parts);
    ASSERT_EQ(py.status, 0) << py.err;
    for (const char* name : {"data.bin", "notes.txt"})
        EXPECT_TRUE(bytes_of(parts + "/" + name) == expected_attachment(name)) << name << "\n" << py.out;
    EXPECT_EQ(remaining("u", "Sent"), std::vector<std::string>{"Subject: Fwd: " + subject_of("mixed")}) << r.out;
    EXPECT_NE(r.out.find("send result: Message sent to bob@test.example. A copy is kept in 'Sent'"), std::string::npos)
        << r.out;
}

TEST_F(WebMail, CreatesAFolderAndMovesAMessageIntoIt)
{
    seed({"plain", "mixed"});
    CommandResult r =
        flow("move", "\"folder\": \"Archive\", \"subject\": " + json_text(subject_of("plain")));
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    EXPECT_EQ(remaining("u", "Archive"), std::vector<std::string>{"Subject: " + subject_of("plain")});
    // Dovecot offers MOVE: the message left the INBOX, nothing stays
    // behind marked deleted.
    EXPECT_EQ(remaining(), std::vector<std::string>{"Subject: " + subject_of("mixed")});
    for (const std::string& file : message_files()) {
        size_t at = file.rfind(":2,");
        EXPECT_FALSE(at != std::string::npos && file.find('T', at) != std::string::npos) << file;
    }
    EXPECT_NE(r.out.find("notice: 1 message moved to Archive"), std::string::npos) << r.out;
}

TEST_F(WebMail, DeletedMessageIsStruckThroughAndGoneAfterThePurge)
{
    seed({"plain", "mixed"});
    CommandResult r = flow("delete", "\"subject\": " + json_text(subject_of("plain")));
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
    EXPECT_EQ(remaining("u"), std::vector<std::string>{"Subject: " + subject_of("mixed")});
}

TEST_F(WebMail, BasicAuthorizationRefusesNoCredentialsAndListsWithThem)
{
    seed({"plain", "mixed"});
    CommandResult r = flow("auth", "\"subjects\": [" + json_text(subject_of("plain")) + ", " +
                                       json_text(subject_of("mixed")) + "]");
    ASSERT_EQ(r.status, 0) << r.out << r.err << server_log();
}
