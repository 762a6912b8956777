// The list server against Dovecot and Postfix: the list's mailbox is read
// over POP3, replies and posts go out through Postfix, which delivers them
// into the subscribers' Maildirs (where they are read back) and sends its
// own delivery-failure reports back to the list's mailbox. dnsmasq on
// 127.0.0.1:53 (the name server "-host:127.0.0.1" names) holds the DMARC
// records of the posters' domains: strict.test.example rejects, and
// open.test.example asks for nothing; test.example has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/mail_suite.h"
#include "engine/listserv/bounce_mark.h"
#include "engine/listserv/confirmation.h"
#include "engine/listserv/list_key.h"

namespace {

using Result = CommandResult;

// Builds the smallest post the server reads: From, a fixed To of the list, Subject, a blank line
// and the body, all with bare "\n" line ends. The subject carries the command ("subscribe",
// "index", "fetch data.bin") or the post's title.
std::string mail(const std::string& from, const std::string& subject, const std::string& body = "Hello.\n")
{
    return "From: " + from + "\nTo: list@test.example\nSubject: " + subject + "\n\n" + body;
}

const char* const ann = "Ann <ann@test.example>";

// 1024 bytes of every value, as a part of a post and as a file to fetch.
std::string binary_data()
{
    // i runs over 0..1023, so i % 256 gives each byte value 0..255 four times, including 0 and the
    // values above 127.
    std::string data;
    for (int i = 0; i < 1024; ++i) data.push_back(static_cast<char>(i % 256));
    return data;
}

std::string with_attachment(const std::string& from, const std::string& subject)
{
    // The base64 of binary_data(), as Python's email package writes it.
    Result b64 = run_command_line("/usr/bin/python3 -c \"import base64,sys; sys.stdout.write(base64.encodebytes("
                                  "bytes(i % 256 for i in range(1024))).decode())\"");
    // b64's status is not looked at. encodebytes wraps at 76 characters and ends every line with
    // "\n": the 1024 bytes make 342 groups, or 1368 characters, which is exactly 18 lines. "--P--"
    // therefore starts a line of its own. The text part comes first and the attachment second,
    // which is the order part-1 and part-2 are read in later.
    return "From: " + from + "\nTo: list@test.example\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"P\"\n\n"
           "--P\nContent-Type: text/plain\n\nThe plans are attached.\n"
           "--P\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"plans.bin\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           b64.out + "--P--\n";
}

// The text of a quoted-printable body without its soft line breaks.
std::string unfolded(std::string text)
{
    // Each pass removes the first "=\n" that is left and searches again from the start. For
    // example, "To be re=\nmoved" becomes "To be removed". Phrases that the server's
    // quoted-printable bodies wrap across lines can then be matched whole.
    for (size_t at; (at = text.find("=\n")) != std::string::npos;) text.erase(at, 2);
    return text;
}

// A substring test used by nearly every check below.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The mailboxes emptied before each test; the list's own mailbox is emptied beside them, and ghost
// is not among them.
const char* const people[] = {"ann", "bob", "carl", "boss", "eve"};

// The one-click link of a delivered copy, or empty.
std::string unsubscribe_url(const std::string& text)
{
    // The link is searched for from the header onward because it sits after the mailto part, on
    // the header's folded next line. When no header is found, find from npos also gives npos, and
    // the check below returns empty.
    size_t header = text.find("\nList-Unsubscribe: "), at = text.find("<https://", header);
    if (header == std::string::npos || at == std::string::npos) return std::string();
    return text.substr(at + 1, text.find('>', at) - at - 1);
}

// A header line's value (its first line), or empty.
std::string header_value(const std::string& text, const std::string& name)
{
    // The leading "\n" keeps "Reply-To" from matching inside "In-Reply-To". It also means the
    // text's very first line is never found, which is why Return-Path is checked by its position
    // instead.
    size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    // Skips "\n", the name and ": ": for "From" that is 1 + 4 + 2 = 7 characters, i.e. name.size()
    // + 3.
    at += name.size() + 3;
    // Only the first physical line is kept, so a folded header such as List-Unsubscribe yields
    // just "<mailto:...>,".
    return text.substr(at, text.find('\n', at) - at);
}

// The servers and the DNS name server are started once for the suite. Per-test state (mailboxes,
// list file, config, fetch folder) is rebuilt in SetUp.
class Lists : public MailSuite<Lists> {
protected:
    // ghost has a mailbox in Postfix's map but none in Dovecot: Postfix
    // takes mail for ghost and then reports the failure to the sender.
    static void SetUpTestSuite()
    {
        // Each entry is a user:password pair; "list:secret" matches the -user and -pass that
        // serve() passes.
        start_servers(closed_port(), closed_port(),
                      {"list:secret", "ann:pw", "bob:pw", "carl:pw", "boss:pw", "eve:pw", "ghost:pw"});
        // Without the servers there is no users file to edit and no reason to start the name
        // server.
        if (!started) return;
        std::string users = fixtures::slurp(dir + "/users"), kept, line;
        std::istringstream lines(users);
        // rfind(..., 0) is a prefix test, so only ghost's line is dropped and every other line is
        // written back with its "\n".
        while (std::getline(lines, line))
            if (line.rfind("ghost:", 0) != 0) kept += line + "\n";
        std::ofstream(dir + "/users", std::ios::trunc) << kept;  // the same file, its owner and mode kept
        // Without dnsmasq, dns_started stays false and dns_dir stays empty; SetUp then deals with
        // each test.
        if (!fixtures::have_program("dnsmasq")) return;
        dns_dir = fixtures::temp_folder();
        // Two TXT records, one for each poster domain. The script's output goes to start.log,
        // which SetUp prints if the start failed. dns_started is true only when the script exits
        // 0.
        dns_started = std::system(("DNS_DOMAIN=test.example " + fixtures::script("dns_server") + " " + dns_dir +
                                   " 127.0.0.1 53 'txt=_dmarc.strict.test.example=v=DMARC1;p=reject' "
                                   "'txt=_dmarc.open.test.example=v=DMARC1;p=none' >" + dns_dir + "/start.log 2>&1")
                                      .c_str()) == 0;
    }
    // The name server is stopped by the pid it wrote, and its folder is removed, before the base
    // class tears the mail servers down.
    static void TearDownTestSuite()
    {
        if (!dns_dir.empty()) {
            fixtures::stop_pid(fixtures::read_pid(dns_dir + "/dnsmasq.pid"));
            std::system(("rm -rf " + dns_dir).c_str());
            // Clearing dns_dir makes a second call do nothing here.
            dns_dir.clear();
        }
        MailSuite<Lists>::TearDownTestSuite();
    }
    void SetUp() override
    {
        // The base SetUp runs first; if it failed or skipped the test, nothing below may touch the
        // servers.
        MailSuite<Lists>::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        REQUIRE_PROGRAM("dnsmasq");
        // On failure, both logs are printed, so a name server that did not come up shows why.
        ASSERT_TRUE(dns_started) << fixtures::slurp(dns_dir + "/start.log") << fixtures::slurp(dns_dir + "/dnsmasq.log");
        empty("list");
        for (const char* p : people) empty(p);
        // The config that serve() passes by -config; it points the server at the suite's SMTP and
        // POP3 ports.
        std::ofstream(work + "/tavrin.txt") << "SMTP_PORT " << smtp << "\nPOP3_PORT " << pop3 << "\n";
        // Every test starts with an empty list file unless it writes its own.
        write("list.txt", "");
        // mkdir fails, and the test stops, if work already holds a fetch folder.
        ASSERT_EQ(std::system(("mkdir " + work + "/fetch").c_str()), 0);
    }

    void write(const std::string& name, const std::string& text) const
    {
        // Binary mode writes the text byte for byte, so "\r\n" line ends and data with every byte
        // value reach the file as given.
        std::ofstream(work + "/" + name, std::ios::binary) << text;
    }
    static void empty(const std::string& user)
    {
        // With no match the shell passes the pattern as is, and rm -f ignores a path that does not
        // exist, so an empty mailbox is fine.
        std::system(("rm -f " + maildir(user) + "/new/* " + maildir(user) + "/cur/*").c_str());
    }
    // A message in the list's mailbox, after those put there before.
    static void put(const std::string& text)
    {
        // serial counts across every test of the run, so no two files ever get the same name.
        static int serial = 0;
        ++serial;
        // The first field grows with serial (1800000001, 1800000002, ...), so names sort in the
        // order the messages were put.
        std::string name = maildir("list") + "/new/" + std::to_string(1800000000 + serial) + ".M" +
                           std::to_string(serial) + "P1.list";
        std::ofstream(name, std::ios::binary) << text;
        // Recursive each time, so the new file gets the same owner as the rest of the mailbox.
        std::system(("chown -R 5000:5000 " + maildir("list")).c_str());
    }
    // One run of the list server over the list's mailbox, which "-rm" empties.
    Result serve(const std::string& args = "") const
    {
        // Run in work, so list.txt and fetch are found as relative paths. stdin is /dev/null so
        // the run never waits on input; extra args come last.
        return run_command_line("cd " + work + " && " + TAVRIN_BINARY + " -host:127.0.0.1 -user:list -pass:secret " +
                                "-tolist:list.txt -listserv:list@test.example -owner:boss@test.example -fetch:fetch " +
                                "-rm -config:" + work + "/tavrin.txt -tmo:20 " + args + " < /dev/null");
    }
    // The messages delivered to user (waiting for count of them).
    static std::vector<std::string> delivered(const std::string& user, size_t count)
    {
        // Waits for count files first; the texts are then sorted by subject line so callers can
        // index them in a fixed order, e.g. "Subject: Open" before "Subject: Strict". Texts with
        // the same subject keep no fixed order between them.
        arrived(user, count);
        std::vector<std::string> texts;
        for (const std::string& file : message_files(user)) texts.push_back(fixtures::slurp(file));
        std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
            return mail_suite::subject_line(a) < mail_suite::subject_line(b);
        });
        return texts;
    }
    static std::vector<std::string> delivered_files(const std::string& user, size_t count)
    {
        // Paths come unsorted; callers tell the messages apart by subject.
        arrived(user, count);
        return message_files(user);
    }
    // The parts of a delivered message as Python's email package reads
    // them; leaf N's decoded bytes go to work/part-N.
    std::string tree(const std::string& file) const
    {
        // The part-N files are overwritten by each call, so each one must be read before tree runs
        // again.
        return run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) + "/tests/support/mime_tree.py " +
                                file + " " + work)
            .out;
    }
    // Read fresh on each call, so a check sees what the last run wrote.
    std::string list_file() const { return fixtures::slurp(work + "/list.txt"); }
    // The web mail's program run by a web server for url (its query), with
    // the method and body given.
    Result web_request(const std::string& url, const std::string& method, const std::string& body = "") const
    {
        // With no '?', find gives npos and npos + 1 wraps to 0, so the whole url becomes the
        // query.
        std::string query = url.substr(url.find('?') + 1);
        // The body goes to the program's stdin from this file, with CONTENT_LENGTH set to its size
        // in bytes.
        write("body", body);
        // The query is single-quoted so its '&' separators are not read by the shell.
        return run_command_line("cd " + work + " && GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=" + method +
                                " CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=" +
                                std::to_string(body.size()) + " QUERY_STRING='" + query + "' " + TAVRIN_BINARY +
                                " < body");
    }

    // Empty unless the name server's folder was made; used by TearDownTestSuite to know what to
    // stop.
    static std::string dns_dir;
    // Set only when the start script exits 0.
    static bool dns_started;
};

std::string Lists::dns_dir;
bool Lists::dns_started = false;

}  // namespace

TEST_F(Lists, SubscribingLeavingAndComingBackRewriteTheListFile)
{
    // Each step has the subject sent, the list file expected after it, the reply's subject line,
    // and a phrase the reply's body must hold.
    const struct {
        const char* subject;
        const char* list;
        const char* reply_subject;
        const char* reply;
    } steps[] = {
        {"subscribe", "ann@test.example\r\n", "Subject: RE: subscribe",
         "To be removed from this list reply to this message with a subject of just 'unsubscribe'"},
        {"unsubscribe", "#ann@test.example\r\n", "Subject: RE: unsubscribe",
         "To be added back to this list reply to this message with a subject of just 'subscribe'"},
        {"subscribe", "ann@test.example\r\n", "Subject: RE: subscribe", "To be removed from this list"},
    };
    // "-noconfirm": a closed list changes at once.
    for (const auto& s : steps) {
        // The same loop covers leaving and coming back, so each step checks the file as the
        // previous step left it.
        put(mail(ann, s.subject));
        Result r = serve("-noconfirm");
        ASSERT_EQ(r.status, 0) << s.subject << ": " << r.err;
        EXPECT_TRUE(has(r.out, std::string("list/") + s.subject + ": ann@test.example\r\n")) << r.out;
        // Leaving keeps the line with '#' in front, and coming back turns "#ann" into "ann" again
        // rather than adding a second line.
        EXPECT_EQ(list_file(), s.list) << s.subject;
        std::vector<std::string> replies = delivered("ann", 1);
        ASSERT_EQ(replies.size(), 1u) << s.subject;
        EXPECT_EQ(mail_suite::subject_line(replies[0]), s.reply_subject);
        EXPECT_TRUE(has(replies[0], "\nFrom: list@test.example\n")) << replies[0];
        // unfolded, because the phrase may be wrapped with a soft line break in the reply.
        EXPECT_TRUE(has(unfolded(replies[0]), s.reply)) << replies[0];
        EXPECT_TRUE(remaining("list").empty()) << "-rm empties the list's mailbox";
        // So the next step's delivered("ann", 1) sees only its own reply.
        empty("ann");
    }

    // Two requests in one run: the second finds the first's change.
    put(mail("bob@test.example", "subscribe"));
    // An identical second request in the same run.
    put(mail("bob@test.example", "subscribe"));
    Result twice = serve("-noconfirm");
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_TRUE(has(twice.out, "list/subscribe: bob@test.example\r\n")) << twice.out;
    // The second request is logged as ignored and leaves the file alone.
    EXPECT_TRUE(has(twice.out, "list/subscribe (ignored): bob@test.example\r\n")) << twice.out;
    // bob is added after ann, as a new line.
    EXPECT_EQ(list_file(), "ann@test.example\r\nbob@test.example\r\n");
    std::vector<std::string> replies = delivered("bob", 2);
    ASSERT_EQ(replies.size(), 2u);
    // Both replies have the subject "RE: subscribe", so their sorted order is not fixed; the
    // phrases are searched for in the two joined.
    std::string both = unfolded(replies[0] + replies[1]);
    EXPECT_TRUE(has(both, "To be removed from this list")) << both;
    EXPECT_TRUE(has(both, "You are already subscribed!")) << both;

    // The list's own address is never subscribed, and nothing is sent.
    put(mail("list@test.example", "subscribe"));
    Result circular = serve("-noconfirm");
    EXPECT_TRUE(has(circular.out, "list/circular: list@test.example\r\n")) << circular.out;
    // No "Sent " line means no reply went out to the list's own address.
    EXPECT_FALSE(has(circular.out, "Sent ")) << circular.out;
    EXPECT_EQ(list_file(), "ann@test.example\r\nbob@test.example\r\n");
}

TEST_F(Lists, APostReachesEverySubscriberAndAFailureReportMarksTheOneItFailedFor)
{
    // carl has left ('#'), and ghost is taken by Postfix but has no mailbox.
    write("list.txt", "ann@test.example\r\nbob@test.example\r\n#carl@test.example\r\nghost@test.example\r\n");
    put(with_attachment(ann, "Plans"));
    // -v:2 puts the SMTP dialogue into r.out, which the envelope checks below read.
    Result r = serve("-v:2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/distribution: ann@test.example (Plans)\r\n")) << r.out;
    // The envelope: one transaction for each subscriber, from a return
    // address marked for it; never to the list itself.
    size_t transactions = 0;
    // ++at moves past each match, so each "MAIL FROM" is counted once: ann, bob and ghost make 3.
    for (size_t at = 0; (at = r.out.find("MAIL FROM:<list+bounce-", at)) != std::string::npos; ++at) ++transactions;
    EXPECT_EQ(transactions, 3u) << r.out;
    for (const char* to : {"ann", "bob", "ghost"})
        EXPECT_TRUE(has(r.out, std::string("RCPT TO:<") + to + "@test.example>\r\n")) << to << "\n" << r.out;
    // The third pattern looks for the list's own address taken as a recipient with a 250 reply.
    for (const char* not_to : {"carl@", "#carl", "list@test.example>\r\n250"})
        EXPECT_FALSE(has(r.out, std::string("RCPT TO:<") + not_to)) << not_to;

    // Each member's copy is checked apart: headers first, then the MIME parts.
    for (const char* user : {"ann", "bob"}) {
        std::vector<std::string> files = delivered_files(user, 1);
        ASSERT_EQ(files.size(), 1u) << user;
        std::string text = fixtures::slurp(files[0]);
        // rfind(..., 0) == 0 means the text starts with the Return-Path that delivery wrote from
        // the envelope sender.
        EXPECT_EQ(text.rfind("Return-Path: <list+bounce-", 0), 0u) << text;
        for (const char* line : {"\nTo: list@test.example\n", "\nFrom: Ann <ann@test.example>\n",
                                 "\nReply-To: list@test.example\n", "\nErrors-To: list+bounce-",
                                 "\nSubject: Plans\n"})
            EXPECT_TRUE(has(text, line)) << line << "\n" << text;
        // part-1 is the text and part-2 the attachment; part-2 must equal binary_data(), so the
        // attachment survives the list byte for byte.
        std::string t = tree(files[0]);
        EXPECT_TRUE(has(t, "name=plans.bin")) << t;
        EXPECT_EQ(fixtures::slurp(work + "/part-1"), "The plans are attached.\n");
        EXPECT_EQ(fixtures::slurp(work + "/part-2"), binary_data()) << t;
    }
    // Postfix took ghost's copy and reports the failure to the list.
    std::vector<std::string> report = delivered("list", 1);
    // ghost's copy was accepted and then failed, so the report lands in the list's mailbox for the
    // next run.
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(mail_suite::subject_line(report[0]), "Subject: Undelivered Mail Returned to Sender");
    EXPECT_TRUE(remaining("carl").empty()) << "one who left gets nothing";

    // Reports anyone could write, beside Postfix's: they change nothing.
    const std::string forged = "\nMIME-Version: 1.0\n\nAction: failed\nFinal-Recipient: rfc822; ";
    // From an ordinary sender, sent to the list's plain address.
    put("From: eve@evil.example\nTo: list@test.example\nSubject: Returned mail: see transcript" + forged +
        "ann@test.example\n");
    // Looks like a mail system's report, but still goes to the plain address.
    put("From: MAILER-DAEMON@evil.example\nTo: list@test.example\nSubject: Undeliverable" + forged +
        "bob@test.example\n");
    // Goes to a bounce address whose mark the test made up.
    put("From: MAILER-DAEMON@evil.example\nTo: list+bounce-00000000000000000000@test.example\nSubject: Undeliverable" +
        forged + "bob@test.example\n");
    // One proven failure is enough here (counting: below).
    Result bounce = serve("-bouncecount:1");
    // The same run reads Postfix's report about ghost and the three forgeries.
    ASSERT_EQ(bounce.status, 0) << bounce.err;
    EXPECT_TRUE(has(bounce.out, "list/undelivered (unsubscribed): ghost@test.example\r\n")) << bounce.out;
    size_t unproven = 0;
    // All 3 forgeries are logged as unproven, and none unsubscribes anyone.
    for (size_t at = 0; (at = bounce.out.find("list/undelivered (unproven", at)) != std::string::npos; ++at) ++unproven;
    EXPECT_EQ(unproven, 3u) << bounce.out;
    EXPECT_EQ(delivered("boss", 3).size(), 3u) << "the owner gets what proves nothing";
    // Only ghost is marked; ann and bob, named by the forgeries, stay subscribed.
    EXPECT_EQ(list_file(), "ann@test.example\r\nbob@test.example\r\n#carl@test.example\r\n#ghost@test.example\r\n");
    EXPECT_TRUE(remaining("list").empty());
}

TEST_F(Lists, ForgedRequestsChangeNothingUntilTheirMailboxConfirms)
{
    write("list.txt", "bob@test.example\r\n");
    // eve asks in ann's name, and in bob's: each mailbox only hears of it.
    put(mail(ann, "subscribe"));
    // Without -noconfirm, both requests only ask their mailbox to confirm.
    put(mail("Bob <bob@test.example>", "unsubscribe"));
    Result r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/subscribe (confirmation asked): ann@test.example\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list/unsubscribe (confirmation asked): bob@test.example\r\n")) << r.out;
    EXPECT_EQ(list_file(), "bob@test.example\r\n");
    std::string subscribe_subject, unsubscribe_subject;
    // Each pair is a mailbox and the string that receives its confirmation subject.
    for (auto& [user, subject] : {std::pair<const char*, std::string*>{"ann", &subscribe_subject},
                                  std::pair<const char*, std::string*>{"bob", &unsubscribe_subject}}) {
        std::vector<std::string> asked = delivered(user, 1);
        ASSERT_EQ(asked.size(), 1u) << user;
        *subject = mail_suite::subject_line(asked[0]).substr(9);
        // substr(9) strips "Subject: " (9 characters), leaving e.g. "confirm subscribe <token>".
        EXPECT_TRUE(has(unfolded(asked[0]), "Nothing changes until you do.")) << asked[0];
        empty(user);
    }
    ASSERT_EQ(subscribe_subject.rfind("confirm subscribe ", 0), 0u) << subscribe_subject;
    ASSERT_EQ(unsubscribe_subject.rfind("confirm unsubscribe ", 0), 0u) << unsubscribe_subject;

    // Confirmations from the wrong mailbox, and one too old, change nothing.
    ListKey key;
    // The test loads the list's key itself, so it can build a token the server accepts as genuine.
    ASSERT_TRUE(key.load(work + "/list.txt", false));
    // A real subscribe token for ann, dated three days back, which the server reports as expired.
    std::string old = confirmation_subject(
        ListAction::subscribe, confirmation_token(key, ListAction::subscribe, "ann@test.example", day_number() - 3));
    put(mail("eve@test.example", "Re: " + subscribe_subject));
    put(mail("eve@test.example", "Re: " + unsubscribe_subject));
    put(mail(ann, "Re: " + old));
    r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    // Each refusal logs the sender and the quoted subject.
    EXPECT_TRUE(has(r.out, "list/confirm (refused): eve@test.example ... 'Re: confirm subscribe ")) << r.out;
    EXPECT_TRUE(has(r.out, "list/confirm (refused): eve@test.example ... 'Re: confirm unsubscribe ")) << r.out;
    EXPECT_TRUE(has(r.out, "list/confirm (expired): ann@test.example ... 'Re: " + old + "'\r\n")) << r.out;
    EXPECT_FALSE(has(r.out, "list/distribution")) << "a confirmation is never a post: " << r.out;
    EXPECT_EQ(list_file(), "bob@test.example\r\n");
    // Only the expired confirmation gets an answer, and that answer goes to ann.
    std::vector<std::string> late = delivered("ann", 1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_TRUE(has(unfolded(late[0]), "came too late")) << late[0];
    EXPECT_TRUE(remaining("eve").empty()) << "a wrong confirmation gets no answer";
    empty("ann");

    // The right mailboxes confirm.
    put(mail(ann, "Re: " + subscribe_subject));
    // An upper-case "RE: " prefix is accepted as well as "Re: ".
    put(mail("bob@test.example", "RE: " + unsubscribe_subject));
    r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/subscribe: ann@test.example\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list/unsubscribe: bob@test.example\r\n")) << r.out;
    // bob's line gets '#' in place, and ann is appended after it.
    EXPECT_EQ(list_file(), "#bob@test.example\r\nann@test.example\r\n");
    EXPECT_EQ(mail_suite::subject_line(delivered("ann", 1).at(0)), "Subject: RE: subscribe");
    EXPECT_EQ(mail_suite::subject_line(delivered("bob", 1).at(0)), "Subject: RE: unsubscribe");
    EXPECT_TRUE(remaining("list").empty());
}

TEST_F(Lists, ThreeRealFailuresOfDifferentPostsMarkAMemberOneDoesNot)
{
    write("list.txt", "ann@test.example\r\nghost@test.example\r\n");
    // Postfix takes ghost's copy of each post, and reports its failure.
    put(mail(ann, "One"));
    // This run sends post One; Postfix's report on ghost's copy arrives afterwards in the list's
    // mailbox.
    Result r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(delivered("list", 1).size(), 1u);
    // Beside Postfix's report, reports that a mail system might send about
    // other copies for ghost: a delay, a refusal by policy, an old post.
    ListKey key;
    // Loaded so the reports below can carry return addresses that the list itself would make.
    ASSERT_TRUE(key.load(work + "/list.txt", false));
    // Each report gives a post mark (day, id), an Action and a Status. The three are a delay, a
    // refusal by policy, and a failure of a post 20 days old.
    const struct {
        PostMark post;
        const char *action, *status;
    } others[] = {
        {{day_number(), "a00001"}, "delayed", "4.4.1"},
        {{day_number(), "a00002"}, "failed", "5.7.1"},
        {{day_number() - 20, "a00003"}, "failed", "5.1.1"},
    };
    // Each report goes to ghost's marked return address for its post, so the reports are proven
    // but not counted.
    for (const auto& o : others)
        put("From: MAILER-DAEMON@test.example\nTo: " +
            bounce_return_address(key, "list@test.example", o.post, "ghost@test.example") +
            "\nSubject: Undelivered Mail Returned to Sender\n\nFinal-Recipient: rfc822; ghost@test.example\nAction: " +
            o.action + "\nStatus: " + o.status + "\n");
    // This run reads Postfix's report, which counts as 1 of 3, and the three others, which are not
    // counted.
    r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"list/undelivered (not counted): ghost@test.example ... a delay (4.4.1)\r\n",
                             "list/undelivered (not counted): ghost@test.example ... a refusal by policy (5.7.1)\r\n",
                             "list/undelivered (not counted): ghost@test.example ... a post of 20 days ago\r\n",
                             "list/undelivered (counted): ghost@test.example (1 of 3)\r\n"})
        EXPECT_TRUE(has(r.out, line)) << line << r.out;
    // One counted failure leaves ghost subscribed.
    EXPECT_EQ(list_file(), "ann@test.example\r\nghost@test.example\r\n");

    // Two more posts in one run make two more reports about ghost.
    put(mail(ann, "Two"));
    put(mail(ann, "Three"));
    r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    // The first report was removed by -rm, so exactly these two are waited for.
    ASSERT_EQ(delivered("list", 2).size(), 2u);
    r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    // In one run the first report is counted 2 of 3, and the second brings ghost to the limit,
    // which unsubscribes it.
    EXPECT_TRUE(has(r.out, "list/undelivered (counted): ghost@test.example (2 of 3)\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list/undelivered (unsubscribed): ghost@test.example\r\n")) << r.out;
    EXPECT_EQ(list_file(), "ann@test.example\r\n#ghost@test.example\r\n");
    // The bounce count file is left empty once ghost is gone.
    EXPECT_EQ(fixtures::slurp(work + "/list.txt.bounces"), "");
    // ann still received all three posts.
    EXPECT_EQ(delivered("ann", 3).size(), 3u);
}

TEST_F(Lists, TheIndexAndFilesComeFromTheFetchFolderOnly)
{
    write("list.txt", "ann@test.example\r\n");
    // The fetch folder holds the only files the server may list or send.
    write("fetch/notes.txt", "Notes for the list\n");
    write("fetch/data.bin", binary_data());
    put(mail(ann, "index"));
    put(mail(ann, "fetch data.bin"));
    // A path that leaves the fetch folder, to reach the list file itself.
    put(mail(ann, "get ../list.txt"));
    // eve is not subscribed.
    put(mail("eve@test.example", "index"));
    Result r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/index: index from ann@test.example\r\n")) << r.out;
    // This log line names the whole "Ann <...>" form and ends in "\n", not "\r\n".
    EXPECT_TRUE(has(r.out, std::string("list/fetch: OK - 'data.bin' who ") + ann + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, std::string("list/fetch: get ../list.txt who ") + ann + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list/unknown: eve@test.example ... 'index'\r\n")) << r.out;

    std::vector<std::string> files = delivered_files("ann", 3);
    ASSERT_EQ(files.size(), 3u);
    // Counts the three expected replies by subject; any other message is ignored.
    int seen = 0;
    for (const std::string& file : files) {
        std::string text = fixtures::slurp(file), subject = mail_suite::subject_line(text);
        if (subject == "Subject: RE: index") {
            ++seen;
            std::string body = unfolded(text);
            EXPECT_TRUE(has(body, "FILE INDEX:\n\n")) << body;
            EXPECT_TRUE(has(body, "\nnotes.txt ")) << body;
            EXPECT_TRUE(has(body, "\ndata.bin ")) << body;
        } else if (subject == "Subject: RE: fetch data.bin") {
            ++seen;
            std::string t = tree(file);
            EXPECT_TRUE(has(t, "name=data.bin")) << t;
            EXPECT_TRUE(has(fixtures::slurp(work + "/part-1"), "OK - 'data.bin'")) << t;
            EXPECT_EQ(fixtures::slurp(work + "/part-2"), binary_data()) << t;
        } else if (subject == "Subject: RE: get ../list.txt") {
            ++seen;
            EXPECT_TRUE(has(unfolded(text), "SORRY, can't do that: ../list.txt")) << text;
            // No multipart means nothing was attached.
            EXPECT_FALSE(has(text, "multipart")) << "nothing attached: " << text;
        }
    }
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(remaining("eve").empty()) << "a stranger gets no index";
}

TEST_F(Lists, PrivateOpenAndNoAttachmentModes)
{
    // The owner, boss, is a subscriber here too, so the owner's post reaches the owner as well.
    write("list.txt", "ann@test.example\r\nbob@test.example\r\nboss@test.example\r\n");
    // "-priv": only the owner's post goes out, with replies to the owner.
    put(mail("bob@test.example", "My view"));
    put(mail("Boss <boss@test.example>", "Rules"));
    Result priv = serve("-priv");
    ASSERT_EQ(priv.status, 0) << priv.err;
    // The refused post is logged to stderr, and only that line is.
    EXPECT_EQ(priv.err, "list/unknown or invalid: bob@test.example (My view)\r\n");
    EXPECT_TRUE(has(priv.out, "list/distribution: boss@test.example (Rules)\r\n")) << priv.out;
    for (const char* user : {"ann", "bob", "boss"}) {
        std::vector<std::string> got = delivered(user, 1);
        ASSERT_EQ(got.size(), 1u) << user;
        EXPECT_EQ(mail_suite::subject_line(got[0]), "Subject: Rules");
        // In private mode, replies go to the owner rather than to the list.
        EXPECT_TRUE(has(got[0], "\nReply-To: boss@test.example\n")) << got[0];
        empty(user);
    }

    // "-open": a stranger gets the index, but cannot post.
    put(mail("eve@test.example", "dir"));
    // In open mode, "dir" gets the index like "index" does, but the post is refused.
    put(mail("eve@test.example", "Hi all"));
    Result open = serve("-open");
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_TRUE(has(open.out, "list/unknown: eve@test.example ... 'Hi all'\r\n")) << open.out;
    std::vector<std::string> index = delivered("eve", 1);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(mail_suite::subject_line(index[0]), "Subject: RE: dir");
    // Members got nothing from the stranger.
    EXPECT_TRUE(remaining("ann").empty()) << "the stranger's post went nowhere";

    // "-noatt": the part stays out; the text says so.
    put(with_attachment(ann, "Plans"));
    // The same attachment as before, now sent with -noatt.
    Result noatt = serve("-noatt");
    ASSERT_EQ(noatt.status, 0) << noatt.err;
    for (const char* user : {"ann", "bob", "boss"}) {
        std::vector<std::string> files = delivered_files(user, 1);
        ASSERT_EQ(files.size(), 1u) << user;
        std::string text = fixtures::slurp(files[0]);
        EXPECT_TRUE(has(text, "Attachment deleted: plans.bin")) << text;
        // No filename= anywhere means the part was removed, not merely renamed.
        EXPECT_FALSE(has(text, "filename=")) << text;
    }
}

// A poster whose domain rejects unsigned mail arrives "via" the list, with
// a Reply-To of the poster; one whose domain asks for nothing arrives as
// sent. Every copy carries the list's lines and a one-click link of its
// member's own, which removes that member and no one else.
TEST_F(Lists, PostsCarryTheListsLinesAndComeFromTheListWhereTheDomainAsks)
{
    // The posters' own copies go to domains Postfix does not take: refused.
    write("list.txt", "ann@test.example\r\nbob@test.example\r\nrita@strict.test.example\r\notto@open.test.example\r\n");
    // strict.test.example publishes p=reject.
    put(mail("Rita <rita@strict.test.example>", "Strict"));
    put(mail("Otto <otto@open.test.example>", "Open"));
    // The base of each member's one-click link.
    Result r = serve("-unsuburl:https://mail.test.example/cgi-bin/tavrin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/distribution: rita@strict.test.example (Strict)\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list/distribution: otto@open.test.example (Open)\r\n")) << r.out;
    EXPECT_FALSE(has(r.out, "dmarc")) << "every domain answered: " << r.out;

    std::string links[2];
    for (int i = 0; i < 2; ++i) {
        const char* user = i == 0 ? "ann" : "bob";
        std::vector<std::string> got = delivered(user, 2);
        ASSERT_EQ(got.size(), 2u) << user;
        const std::string& open = got[0];  // "Open" sorts first
        const std::string& strict = got[1];
        EXPECT_EQ(header_value(open, "From"), "Otto <otto@open.test.example>");
        EXPECT_EQ(header_value(open, "Reply-To"), "list@test.example");
        // The rejecting domain's poster is rewritten to the list's address, keeping the name with
        // " via list".
        EXPECT_EQ(header_value(strict, "From"), "\"Rita via list\" <list@test.example>");
        EXPECT_EQ(header_value(strict, "Reply-To"), "Rita <rita@strict.test.example>");
        for (const std::string& text : {open, strict}) {
            EXPECT_EQ(header_value(text, "List-Id"), "<list.test.example>");
            EXPECT_EQ(header_value(text, "List-Post"), "<mailto:list@test.example>");
            EXPECT_EQ(header_value(text, "List-Help"), "<mailto:list@test.example?subject=help>");
            // Only the header's first line: the https link follows on the folded next line.
            EXPECT_EQ(header_value(text, "List-Unsubscribe"), "<mailto:list@test.example?subject=unsubscribe>,");
            EXPECT_EQ(header_value(text, "List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
            EXPECT_EQ(header_value(text, "Precedence"), "list");
            EXPECT_EQ(header_value(text, "X-Loop"), "list@test.example");
        }
        links[i] = unsubscribe_url(strict);
        // The same link appears in both posts, since it depends on the member and not on the post.
        EXPECT_EQ(links[i], unsubscribe_url(open)) << "one link for each member";
        EXPECT_TRUE(has(links[i], std::string("&member=") + user + "@test.example&token=")) << links[i];
    }
    // Different members get different links.
    ASSERT_NE(links[0], links[1]);
    EXPECT_EQ(links[0].rfind("https://mail.test.example/cgi-bin/tavrin?-cgiunsub&list=", 0), 0u) << links[0];

    const std::string before = list_file();
    // A wrong token, and bob's token with ann's address: nothing changes.
    std::string wrong = links[0];
    // Changes the token's last character to a different one: '0' becomes '1', and anything else
    // becomes '0'.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    std::string swapped = links[1];
    // "member=bob" and "member=ann" are both 10 characters long, so only the address changes.
    swapped.replace(swapped.find("member=bob"), 10, "member=ann");
    for (const std::string& url : {wrong, swapped}) {
        Result refused = web_request(url, "POST", "List-Unsubscribe=One-Click");
        // Both are refused with 403.
        EXPECT_EQ(refused.out.rfind("Status: 403 ", 0), 0u) << refused.out;
    }
    // A GET (a mail program looking ahead) and a POST of another body change nothing.
    Result page = web_request(links[0], "GET");
    // A GET only shows a form that POSTs the one-click body, and it unsubscribes no one.
    EXPECT_EQ(page.out.rfind("Status: 200 OK\r\n", 0), 0u) << page.out;
    EXPECT_TRUE(has(page.out, "<form method=\"post\"")) << page.out;
    EXPECT_TRUE(has(page.out, "name=\"List-Unsubscribe\" value=\"One-Click\"")) << page.out;
    Result other = web_request(links[0], "POST", "List-Unsubscribe=Yes");
    // Any other POST body is answered 400.
    EXPECT_EQ(other.out.rfind("Status: 400 ", 0), 0u) << other.out;
    EXPECT_EQ(list_file(), before);

    // RFC 8058's POST: ann alone leaves.
    Result done = web_request(links[0], "POST", "List-Unsubscribe=One-Click");
    // The right token with RFC 8058's body.
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out.rfind("Status: 200 OK\r\n", 0), 0u) << done.out;
    EXPECT_TRUE(has(done.err, "one-click/unsubscribed: ann@test.example (")) << done.err;
    // ann's line gets '#' in place, and every other line stays as it was.
    EXPECT_EQ(list_file(),
              "#ann@test.example\r\nbob@test.example\r\nrita@strict.test.example\r\notto@open.test.example\r\n");

    empty("ann");
    empty("bob");
    put(mail("Otto <otto@open.test.example>", "After"));
    // A later post reaches bob, and ann gets nothing.
    ASSERT_EQ(serve().status, 0);
    EXPECT_EQ(delivered("bob", 1).size(), 1u);
    EXPECT_TRUE(remaining("ann").empty()) << "ann left";
}

// The list's own posts coming back, mail a program sent and a report that
// answers no post go to the owner, with why, and reach no member; the
// list's answers to commands say they are automatic.
TEST_F(Lists, LoopsAndAutomaticRepliesGoToTheOwnerNotTheList)
{
    write("list.txt", "ann@test.example\r\nbob@test.example\r\n");
    // Every test message is from bob, a member, so only the loop and automatic signs can stop it.
    const std::string head = "From: Bob <bob@test.example>\nTo: list@test.example\n";
    // Carries this list's own List-Id, and the next one carries its X-Loop.
    put(head + "Subject: Re: Plans\nList-Id: The list <list.test.example>\n\nAgain.\n");
    put(head + "Subject: Re: Plans\nX-Loop: list@test.example\n\nAgain.\n");
    put(head + "Subject: Auto: Plans\nAuto-Submitted: auto-replied\n\nI am away.\n");
    put(head + "Subject: Away\nPrecedence: bulk\nX-Autoreply: yes\n\nI am away.\n");
    // A member's own server's report, sent to the list address.
    put(head + "Subject: Delivery Status Notification\n"
        "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\n\n"
        "--R\nContent-Type: text/plain\n\nNot delivered.\n--R\nContent-Type: message/delivery-status\n\n"
        "Final-Recipient: rfc822; ann@test.example\nAction: failed\nStatus: 5.1.1\n--R--\n");
    // One weak sign alone is a person's post.
    put(head + "Subject: Auto: parts for the car\n\nWho has some?\n");
    // The index request's reply shows how the list marks its own answers.
    put(mail(ann, "index"));
    Result r = serve();
    ASSERT_EQ(r.status, 0) << r.err;
    size_t refused = 0;
    for (size_t at = 0; (at = r.out.find("list/not posted: ", at)) != std::string::npos; ++at) ++refused;
    // Five messages are refused: the two loops, the two automatic replies and the stray report.
    EXPECT_EQ(refused, 5u) << r.out;
    for (const char* why : {"(it carries this list's List-Id)", "(its X-Loop names this list)",
                            "(Auto-Submitted: auto-replied)", "(an automatic reply)",
                            "(a delivery report not sent to a post's return address)"})
        EXPECT_TRUE(has(r.out, why)) << why << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "list/distribution: bob@test.example (Auto: parts for the car)\r\n")) << r.out;
    EXPECT_EQ(list_file(), "ann@test.example\r\nbob@test.example\r\n");

    std::vector<std::string> owner = delivered("boss", 5);
    ASSERT_EQ(owner.size(), 5u);
    for (const std::string& text : owner) {
        EXPECT_TRUE(has(unfolded(text), "The list did not post this message: ")) << text;
        EXPECT_EQ(header_value(text, "Auto-Submitted"), "auto-generated") << text;
    }
    // "Subject: Auto: ..." sorts before "Subject: RE: index" ('A' before 'R'), which fixes the two
    // indexes.
    std::vector<std::string> ann_got = delivered("ann", 2);
    ASSERT_EQ(ann_got.size(), 2u) << "the person's post and the index";
    EXPECT_EQ(mail_suite::subject_line(ann_got[0]), "Subject: Auto: parts for the car");
    EXPECT_EQ(mail_suite::subject_line(ann_got[1]), "Subject: RE: index");
    // A command's answer is marked auto-replied.
    EXPECT_EQ(header_value(ann_got[1], "Auto-Submitted"), "auto-replied");
    // A distributed post gets no Auto-Submitted header.
    EXPECT_EQ(header_value(ann_got[0], "Auto-Submitted"), "");
}
