// The list server through the program: one message at a time from a file
// ("-mail"), replies and posts written to files ("-mf"), the list file
// read and rewritten between the runs. (The same against Postfix and
// Dovecot: tests/integration/list_server_test.cpp.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "engine/listserv/bounce_mark.h"
#include "engine/listserv/confirmation.h"
#include "engine/listserv/list_key.h"

namespace {

std::string mail(const std::string& from, const std::string& subject, const std::string& body = "Hello.\r\n")
{
    // Builds a minimal message with CRLF line ends: From, To and Subject headers, a blank line,
    // then the body. The To is always the list address, which report_to and the no-action case
    // later overwrite by finding exactly this text.
    return "From: " + from + "\r\nTo: list@test.example\r\nSubject: " + subject + "\r\n\r\n" + body;
}

// Has a display name, so each test also checks that the server answers and logs the bare address,
// never the quoted form.
const char* const ann = "Ann <ann@test.example>";

// A report as Postfix writes one, about recipient, with the action and status given.
std::string failure_report(const std::string& recipient, const std::string& action = "failed",
                           const std::string& status = "5.1.1")
{
    // The delivery-status part carries the only fields that vary, Final-Recipient, Action and
    // Status. The sender and the To stay fixed, so a report built here claims to come from a
    // daemon but is addressed to the list's plain address rather than to a copy's return address.
    return "From: MAILER-DAEMON@mail.test.example (Mail Delivery System)\r\n"
           "To: list@test.example\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\r\n\r\n"
           "--R\r\nContent-Type: text/plain\r\n\r\nI'm sorry to have to inform you that your message could not\r\n"
           "be delivered to one or more recipients.\r\n"
           "--R\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mail.test.example\r\n\r\n"
           "Final-Recipient: rfc822; " + recipient + "\r\nAction: " + action + "\r\nStatus: " + status + "\r\n"
           "--R--\r\n";
}

// The text of a quoted-printable body without its soft line breaks.
std::string unfolded(std::string text)
{
    // Restarts the search from the start after each erase; erasing 3 characters removes "=" plus
    // CRLF, so a word split over two encoded lines becomes whole again and can be matched by
    // has().
    for (size_t at; (at = text.find("=\r\n")) != std::string::npos;) text.erase(at, 3);
    return text;
}

// Each test gets a fresh temporary folder that holds the config, the list file, the message being
// served, the out folder where sent mail lands, the fetch folder and the TMPDIR for the run. Tests
// call serve() once per message and then sent() to collect and clear what that run wrote.
class ListRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the array must be writable; a null
        // result fails the test before any folder is used.
        char t[] = "/tmp/tavrin-listrun-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        for (const char* sub : {"/out", "/fetch", "/tmp"}) mkdir((dir + sub).c_str(), 0755);
        // Points the outgoing host at the out folder with the port eml, so each message the run
        // sends becomes a file there for sent() to read; a later test swaps the host for a folder
        // that does not exist to make sending fail.
        write("cfg", "SMTP_HOST " + dir + "/out\nSMTP_PORT eml\n");
        // An empty list file to start with; tests that need members write their own before
        // serving.
        write("list.txt", "");
    }
    // Removes the whole tree, including the list's key and bounce files the server creates beside
    // list.txt.
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        // Binary mode keeps the CRLF line ends exactly as written, which the list file comparisons
        // depend on.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    // One run of the list server over one message.
    CommandResult serve(const std::string& message, const std::string& args = "") const
    {
        write("m.eml", message);
        // Runs from the test folder so relative names such as list.txt and fetch resolve inside
        // it. Standard input is /dev/null so the run can never wait on a terminal, and TMPDIR is
        // set so parts stored aside land in a folder the tests can check for leftovers.
        return run_command_line("cd " + dir + " && TMPDIR=" + dir + "/tmp " + TAVRIN_BINARY + " -mail -host:" + dir +
                                "/m.eml -mf -config:" + dir + "/cfg -user:list -tolist:list.txt " + list_options + " " +
                                args + " < /dev/null");
    }
    // What the run sent, message by message; taken away.
    std::vector<std::string> sent() const
    {
        // Entries starting with a dot are skipped, which drops "." and "..".
        std::vector<std::string> names, texts;
        if (DIR* d = opendir((dir + "/out").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(dir + "/out/" + e->d_name);
            closedir(d);
        }
        // readdir order is unspecified, so sorting by name gives a fixed order for tests that
        // index the result.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            texts.push_back(slurp(name));
            // Each file is deleted after reading, so the next call returns only what later runs
            // sent.
            std::remove(name.c_str());
        }
        return texts;
    }
    // The whole list file as bytes, compared exactly in the tests, with CRLF line ends and a
    // leading "#" on members who left.
    std::string list() const { return slurp(dir + "/list.txt"); }
    bool exists(const std::string& name) const { return access((dir + "/" + name).c_str(), F_OK) == 0; }
    // Substring test used for all log and header checks; an empty piece always matches.
    static bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

    // Root of the temporary tree, set in SetUp and removed in TearDown.
    std::string dir;
    // No name server answers here: the posters' From stays.
    std::string list_options = "-listserv:list@test.example -owner:boss@test.example -fetch:fetch -dmarc:never";
};

}  // namespace

// Runs the same mailbox through subscribe, a repeated subscribe, unsubscribe, a repeated
// unsubscribe and subscribe again, then a request from the list's own address. Each step checks
// the list file, the log line and the reply.
TEST_F(ListRun, SubscribingAndLeavingRewriteTheListAndAnswer)
{
    const struct {
        // Sender as put in the From header.
        const char* from;
        const char* subject;
        const char* list;   // the list file afterwards
        const char* reply;  // the reply's subject and body, or none
        // Expected on standard output; matched as a substring.
        const char* log;
    } steps[] = {
        {ann, "subscribe", "ann@test.example\r\n",
         "Subject: RE: subscribe\r\n|To be removed from this list reply to this message with a subject of just "
         "'unsubscribe'",
         "list/subscribe: ann@test.example\r\n"},
        {"ANN@test.example", "Subscribe me", "ann@test.example\r\n",
         "Subject: RE: subscribe\r\n|You are already subscribed!", "list/subscribe (ignored): ANN@test.example\r\n"},
        {ann, "unsubscribe", "#ann@test.example\r\n",
         "Subject: RE: unsubscribe\r\n|To be added back to this list reply to this message with a subject of just "
         "'subscribe'",
         "list/unsubscribe: ann@test.example\r\n"},
        {ann, "UNSUBSCRIBE", "#ann@test.example\r\n", "Subject: RE: unsubscribe\r\n|You were not subscribed!",
         "list/unsubscribe (ignored): ann@test.example\r\n"},
        {ann, "subscribe", "ann@test.example\r\n", "Subject: RE: subscribe\r\n|To be removed",
         "list/subscribe: ann@test.example\r\n"},
        {"The list <list@test.example>", "subscribe", "ann@test.example\r\n", nullptr,
         "list/circular: list@test.example\r\n"},
    };
    // "-noconfirm": the list changes at once, as a closed list has it.
    for (const auto& s : steps) {
        // "-rm" makes the server delete the message file once handled, which the loop checks for
        // every step.
        CommandResult r = serve(mail(s.from, s.subject), "-rm -noconfirm");
        EXPECT_EQ(r.status, 0) << s.subject << ": " << r.err;
        // The list keeps a member who left as the address prefixed by "#" rather than dropping the
        // line, and a later subscribe turns that line back. The second step shows the match
        // ignores case and keeps the stored spelling.
        EXPECT_EQ(list(), s.list) << s.from << " " << s.subject;
        EXPECT_TRUE(has(r.out, s.log)) << r.out;
        EXPECT_FALSE(exists("m.eml")) << "-rm deletes what the list server handled";
        std::vector<std::string> replies = sent();
        // The request from the list address itself is logged as circular and gets no reply, so the
        // loop moves on without the header checks.
        if (!s.reply) {
            EXPECT_TRUE(replies.empty()) << s.subject;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << s.subject;
        // want holds the expected subject and the expected start of the body, separated by "|";
        // the reply is unfolded first so that body text broken over quoted-printable lines still
        // matches.
        std::string reply = unfolded(replies[0]), want = s.reply;
        size_t bar = want.find('|');
        std::string to = std::string("To: ") + (s.from == std::string(ann) ? "ann@test.example" : s.from);
        // rfind with position 0 tests for a prefix: the reply must begin with To and then From, in
        // that order.
        EXPECT_EQ(reply.rfind(to + "\r\nFrom: list@test.example\r\n", 0), 0u) << reply;
        EXPECT_TRUE(has(reply, want.substr(0, bar))) << reply;
        // Prefixing a blank line pins the text to the start of the body instead of anywhere in the
        // reply.
        EXPECT_TRUE(has(reply, "\r\n\r\n" + want.substr(bar + 1))) << reply;
    }
    // "help" is done with: no reply, no log line, and "-rm" deletes it.
    CommandResult help = serve(mail(ann, "help"), "-rm");
    // Without "-noconfirm", "help" is still handled: the test expects a clean exit, no log line
    // starting with "list/", nothing on standard error, nothing sent, and the message deleted.
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_FALSE(has(help.out, "list/"));
    EXPECT_TRUE(help.err.empty()) << help.err;
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(exists("m.eml"));
}

// The subject of the one reply sent, after "Subject: ".
std::string reply_subject(const std::vector<std::string>& replies)
{
    // Failure messages show this text in place of a subject, so a wrong reply count reads as, say,
    // "(0 replies)".
    if (replies.size() != 1) return "(" + std::to_string(replies.size()) + " replies)";
    size_t at = replies[0].find("\r\nSubject: ");
    if (at == std::string::npos) return "(no subject)";
    // Skips the 11 characters of CRLF plus "Subject: " so the result starts at the subject's first
    // character.
    at += 11;
    return replies[0].substr(at, replies[0].find("\r\n", at) - at);
}

// Without "-noconfirm" a request only asks the mailbox named, and the list changes when that
// mailbox replies with the token in the subject. The test checks who may confirm, that repeats
// change nothing, how long a token lasts, and that "-manual" turns off confirmation.
TEST_F(ListRun, AListChangesOnlyWhenTheRequestingMailboxConfirms)
{
    // A request in anyone's name only asks that mailbox.
    CommandResult r = serve(mail(ann, "subscribe"), "-rm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/subscribe (confirmation asked): ann@test.example\r\n")) << r.out;
    EXPECT_EQ(list(), "");
    std::vector<std::string> asked = sent();
    std::string subject = reply_subject(asked);
    // The subject begins "confirm subscribe " followed by the token; it is kept whole to build the
    // confirming replies below.
    ASSERT_EQ(subject.rfind("confirm subscribe ", 0), 0u) << subject;
    EXPECT_EQ(asked[0].rfind("To: ann@test.example\r\nFrom: list@test.example\r\n", 0), 0u) << asked[0];
    EXPECT_TRUE(has(unfolded(asked[0]), "asked to subscribe ann@test.example to the list list@test.example.")) << asked[0];

    const struct {
        const char* name;
        std::string from, subject;
        const char* list;  // afterwards
        const char* log;
        const char* reply;  // its subject, or none
    } steps[] = {
        {"from another mailbox", "eve@test.example", "Re: " + subject, "", "list/confirm (refused): eve@test.example",
         nullptr},
        {"from the mailbox asked", ann, "Re: " + subject, "ann@test.example\r\n", "list/subscribe: ann@test.example",
         "RE: subscribe"},
        {"once more", ann, subject, "ann@test.example\r\n", "list/subscribe (ignored): ann@test.example",
         "RE: subscribe"},
        {"a leaving asked for", ann, "unsubscribe", "ann@test.example\r\n",
         "list/unsubscribe (confirmation asked): ann@test.example", "confirm unsubscribe "},
        {"a stranger leaving", "bob@test.example", "unsubscribe", "ann@test.example\r\n",
         "list/unsubscribe (ignored): bob@test.example", "RE: unsubscribe"},
    };
    for (const auto& s : steps) {
        r = serve(mail(s.from, s.subject), "-rm");
        EXPECT_EQ(r.status, 0) << s.name << ": " << r.err;
        EXPECT_EQ(list(), s.list) << s.name;
        EXPECT_TRUE(has(r.out, s.log)) << s.name << ": " << r.out;
        std::vector<std::string> replies = sent();
        if (s.reply) EXPECT_EQ(reply_subject(replies).rfind(s.reply, 0), 0u) << s.name << ": " << reply_subject(replies);
        else EXPECT_TRUE(replies.empty()) << s.name;
        EXPECT_FALSE(exists("m.eml")) << s.name;
    }

    // Tokens of three days ago: too old by default, and not with "-confirmdays:5".
    ListKey key;
    // Loads the key kept beside the list file, so the test can make a token the server will
    // accept.
    ASSERT_TRUE(key.load(dir + "/list.txt", false));
    std::string old = confirmation_subject(
        ListAction::unsubscribe, confirmation_token(key, ListAction::unsubscribe, "ann@test.example", day_number() - 3));
    r = serve(mail(ann, old));
    // The expired token is logged with the mailbox and the full subject; the list stays as it was
    // and a reply explains that nothing changed.
    EXPECT_TRUE(has(r.out, "list/confirm (expired): ann@test.example ... '" + old + "'\r\n")) << r.out;
    EXPECT_EQ(list(), "ann@test.example\r\n");
    std::vector<std::string> replies = sent();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(has(unfolded(replies[0]), "This confirmation came too late and changed nothing.")) << replies[0];
    r = serve(mail(ann, old), "-confirmdays:5");
    EXPECT_TRUE(has(r.out, "list/unsubscribe: ann@test.example\r\n")) << r.out;
    EXPECT_EQ(list(), "#ann@test.example\r\n");
    EXPECT_EQ(reply_subject(sent()), "RE: unsubscribe");

    // "-manual" knows no confirmations: it is a post (here refused: ann left).
    r = serve(mail(ann, "Re: " + subject), "-manual");
    // Under "-manual" a confirmation subject is treated as a post, and since ann has left, the
    // post is logged as from an unknown sender.
    EXPECT_TRUE(has(r.out, "list/unknown: ann@test.example ... 'Re: confirm subscribe ")) << r.out;
    EXPECT_EQ(list(), "#ann@test.example\r\n");
}

// Each From that is not one plain address is refused on standard error. Nothing is sent and the
// list file is left as it was.
TEST_F(ListRun, SendersThatAreNoSingleAddressGetNoReply)
{
    const struct {
        const char* from;
        // The sender text the refusal line should show, or nullptr where only the "list/refused: "
        // prefix is checked.
        const char* shown;
    } refused[] = {
        {"=?us-ascii?Q?ann@test.example=0D=0Aeve@test.example?=", "ann@test.example  eve@test.example"},
        {"=?us-ascii?Q?x=0D=0A?= <ann@test.example=0D=0ABcc:eve@test.example>", nullptr},
        {"../../etc/passwd", "../../etc/passwd"},
        {"/tmp/list.txt@test.example", "/tmp/list.txt@test.example"},
        {"ann@test.example, eve@test.example", "ann@test.example, eve@test.example"},
    };
    for (const auto& s : refused) {
        CommandResult r = serve(mail(s.from, "subscribe"));
        EXPECT_EQ(r.status, 0) << s.from << ": " << r.err;
        EXPECT_TRUE(has(r.err, "list/refused: ")) << s.from << ": " << r.err;
        if (s.shown) {
            EXPECT_TRUE(has(r.err, std::string("list/refused: ") + s.shown + " ... 'subscribe'\r\n")) << r.err;
        }
        EXPECT_EQ(list(), "") << s.from;
        EXPECT_TRUE(sent().empty()) << s.from;
    }
    // A From with two addresses is no request of either: no subscription,
    // no answer, and no log line that says something changed.
    for (const char* subject : {"subscribe", "unsubscribe"}) {
        // The list file is rewritten before each subject so the result of one does not carry into
        // the other.
        write("list.txt", "carol@test.example\r\n");
        CommandResult two = serve(mail("Carol <carol@test.example>, Eve <eve@test.example>", subject));
        EXPECT_EQ(two.status, 0) << two.err;
        EXPECT_EQ(list(), "carol@test.example\r\n") << subject;
        EXPECT_TRUE(sent().empty()) << subject;
        EXPECT_FALSE(has(two.out, "subscribe: ")) << two.out;
        // The refusal names only the first address of the From, followed by the subject.
        EXPECT_TRUE(has(two.err, "list/refused: carol@test.example ... '")) << two.err;
    }
    write("list.txt", "ann@test.example\r\n");
    // A decoded subject cannot start a header line of its own.
    CommandResult index = serve(mail(ann, "index%0D%0ABcc:%20eve@test.example"));
    ASSERT_EQ(index.status, 0) << index.err;
    std::vector<std::string> replies = sent();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(has(replies[0], "\r\nSubject: RE: index  Bcc: eve@test.example\r\n")) << replies[0];
    EXPECT_FALSE(has(replies[0], "\nBcc:")) << replies[0];
}

// The return address of each copy of a post, in the order of the list
// (the copies of one post are one after the other in the message file).
std::vector<std::string> return_addresses(const std::string& copies)
{
    // One entry for each Errors-To header found in the post file; each copy carries its own, so
    // the count equals the number of copies.
    std::vector<std::string> marks;
    for (size_t at = 0; (at = copies.find("\r\nErrors-To: ", at)) != std::string::npos; ++at) {
        // 13 is the length of CRLF plus "Errors-To: ", so the substring starts at the address.
        size_t from = at + 13;
        marks.push_back(copies.substr(from, copies.find("\r\n", from) - from));
    }
    return marks;
}

// A report sent back to the address to.
std::string report_to(const std::string& to, const std::string& recipient, const std::string& action = "failed",
                      const std::string& status = "5.1.1")
{
    std::string r = failure_report(recipient, action, status);
    return r.replace(r.find("To: list@test.example"), 21, "To: " + to);
}

// A post gives each member a distinct return address. A failure report changes the list only when
// it is sent to one of those addresses, and it then marks the member of that copy.
TEST_F(ListRun, OnlyAReportToACopysReturnAddressMarksItsMember)
{
    // The first line is a comment and carol has left, so exactly three members get copies: ann,
    // joe.bob and bob, in that order.
    write("list.txt", "# the list\r\nann@test.example\r\njoe.bob@test.example\r\nbob@test.example\r\n#carol@test.example\r\n");
    ASSERT_EQ(serve(mail(ann, "News")).status, 0);
    std::vector<std::string> posts = sent();
    ASSERT_EQ(posts.size(), 1u);
    std::vector<std::string> marks = return_addresses(posts[0]);
    ASSERT_EQ(marks.size(), 3u) << "one copy for each member: " << posts[0];
    for (const std::string& m : marks) EXPECT_EQ(m.rfind("list+bounce-", 0), 0u) << m;
    EXPECT_NE(marks[0], marks[1]);
    // The key is the list's own, readable by its owner only.
    struct stat key;
    ASSERT_EQ(stat((dir + "/list.txt.key").c_str(), &key), 0);
    // The key file beside the list must have mode 0600, with no group or other bits.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    const std::string unchanged = list();
    const std::string bob_mark = marks[2];
    std::string wrong = bob_mark;
    // Flips the character just before "@" between "0" and "1", giving an address that differs from
    // bob's mark in exactly one character.
    wrong[wrong.find('@') - 1] = wrong[wrong.find('@') - 1] == '0' ? '1' : '0';

    // Reports that prove nothing: passed to the owner, nobody marked.
    const struct {
        std::string name, message;
    } forged[] = {
        {"a stranger's returned mail",
         mail("eve@evil.example", "Returned mail: see transcript",
              "Action: failed\r\nFinal-Recipient: rfc822; ann@test.example\r\n")},
        {"a daemon elsewhere", failure_report("bob@test.example")},
        {"a wrong mark", report_to(wrong, "bob@test.example")},
        {"the list's plain address", report_to("list@test.example", "bob@test.example")},
    };
    for (const auto& f : forged) {
        CommandResult r = serve(f.message, "-rm");
        EXPECT_EQ(r.status, 0) << f.name << ": " << r.err;
        EXPECT_EQ(list(), unchanged) << f.name;
        EXPECT_TRUE(has(r.out, "list/undelivered (unproven, passed to the owner): ")) << f.name << ": " << r.out;
        EXPECT_FALSE(has(r.out, "unsubscribed")) << r.out;
        std::vector<std::string> passed = sent();
        ASSERT_EQ(passed.size(), 1u) << f.name;
        EXPECT_EQ(passed[0].rfind("To: boss@test.example\r\n", 0), 0u) << passed[0];
        EXPECT_FALSE(exists("m.eml"));
    }

    // Another action on a real copy: only shown.
    CommandResult r = serve(report_to(bob_mark, "bob@test.example", "delayed"));
    EXPECT_TRUE(has(r.out, "list/undelivered (ignored): ")) << r.out;
    EXPECT_EQ(list(), unchanged);

    // The real report marks the member of the copy, whatever it names
    // (here the first failure is enough).
    r = serve(report_to(bob_mark, "ann@test.example"), "-rm -bouncecount:1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/undelivered (unsubscribed): bob@test.example\r\n")) << r.out;
    EXPECT_EQ(list(), "# the list\r\nann@test.example\r\njoe.bob@test.example\r\n#bob@test.example\r\n"
                      "#carol@test.example\r\n");
    // A marking run sends nothing, neither to the member nor to the owner.
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(exists("m.eml"));
    // Once more: nothing changes, and the line does not say otherwise.
    r = serve(report_to(bob_mark, "bob@test.example"), "-bouncecount:1");
    EXPECT_TRUE(has(r.out, "list/undelivered (no change): bob@test.example\r\n")) << r.out;
    EXPECT_FALSE(has(r.out, "unsubscribed")) << r.out;

    // No action at all on a real copy: the report goes on to the owner.
    std::string no_action = mail("Mail Delivery Subsystem <postmaster@test.example>", "Returned mail: see transcript",
                                 "The mail system could not deliver your message.\r\n");
    // Readdresses the plain message to ann's genuine mark; it has no delivery-status part and so
    // no action.
    no_action.replace(no_action.find("To: list@test.example"), 21, "To: " + marks[0]);
    r = serve(no_action);
    EXPECT_EQ(r.status, 0) << r.err;
    // The log line carries the first line of the body after "list/undelivered: ".
    EXPECT_TRUE(has(r.out, "list/undelivered: The mail system could not deliver your message.\r\n\n")) << r.out;
    std::vector<std::string> passed = sent();
    ASSERT_EQ(passed.size(), 1u);
    // The forwarded copy goes to the owner, comes from the list, and sets Reply-To to the owner.
    EXPECT_TRUE(has(passed[0], "To: boss@test.example\r\nFrom: list@test.example\r\nReply-To: boss@test.example\r\n"))
        << passed[0];
    EXPECT_TRUE(has(passed[0], "Subject: Returned mail: see transcript\r\n")) << passed[0];

    // With "-manual" a report is no report: from a stranger it is refused.
    r = serve(report_to(marks[0], "ann@test.example"), "-manual");
    // Under "-manual" the daemon is just another sender and is refused as unknown; ann stays on
    // the list.
    EXPECT_TRUE(has(r.out, "list/unknown: MAILER-DAEMON@mail.test.example ... 'Undelivered Mail Returned to Sender'"))
        << r.out;
    EXPECT_TRUE(has(list(), "\r\nann@test.example\r\n"));
}

// A member is marked only after failures of three different posts. A failure counts only when it
// is permanent, not a policy refusal, and about a post recent enough; the score file keeps the
// count between runs.
TEST_F(ListRun, AMemberIsMarkedAfterEnoughRecentPermanentFailuresOfDifferentPosts)
{
    write("list.txt", "ann@test.example\r\nbob@test.example\r\n");
    // The second copy of each post is bob's, since the list file lists ann first.
    std::vector<std::string> bob;  // bob's return address for each of three posts
    for (const char* subject : {"One", "Two", "Three"}) {
        ASSERT_EQ(serve(mail(ann, subject)).status, 0);
        std::vector<std::string> posts = sent();
        ASSERT_EQ(posts.size(), 1u);
        std::vector<std::string> marks = return_addresses(posts[0]);
        ASSERT_EQ(marks.size(), 2u);
        bob.push_back(marks[1]);
    }
    // Different posts give the same member different return addresses.
    EXPECT_NE(bob[0], bob[1]);
    ListKey key;
    ASSERT_TRUE(key.load(dir + "/list.txt", false));
    // A return address built with the list's own key for a post dated 20 days ago, outside the
    // default window.
    std::string old_post = bounce_return_address(key, "list@test.example", PostMark{day_number() - 20, "abcdef"},
                                                 "bob@test.example");
    const struct {
        const char* name;
        std::string to, action, status;
        const char* log;
    } reports[] = {
        {"the first", bob[0], "failed", "5.1.1", "list/undelivered (counted): bob@test.example (1 of 3)\r\n"},
        {"the first again", bob[0], "failed", "5.1.1", "list/undelivered (counted): bob@test.example (1 of 3)\r\n"},
        {"a delay", bob[1], "delayed", "4.2.2",
         "list/undelivered (not counted): bob@test.example ... a delay (4.2.2)\r\n"},
        {"a delay given up on", bob[1], "failed", "4.4.7",
         "list/undelivered (not counted): bob@test.example ... a delay (4.4.7)\r\n"},
        {"a refusal by policy", bob[1], "failed", "5.7.1",
         "list/undelivered (not counted): bob@test.example ... a refusal by policy (5.7.1)\r\n"},
        {"an old post", old_post, "failed", "5.1.1",
         "list/undelivered (not counted): bob@test.example ... a post of 20 days ago\r\n"},
        {"the second", bob[1], "failed", "5.2.2", "list/undelivered (counted): bob@test.example (2 of 3)\r\n"},
    };
    for (const auto& rep : reports) {
        CommandResult r = serve(report_to(rep.to, "bob@test.example", rep.action, rep.status), "-rm");
        EXPECT_EQ(r.status, 0) << rep.name << ": " << r.err;
        EXPECT_TRUE(has(r.out, rep.log)) << rep.name << ": " << r.out;
        EXPECT_EQ(list(), "ann@test.example\r\nbob@test.example\r\n") << rep.name;
        EXPECT_TRUE(sent().empty()) << rep.name;
    }
    std::string scores = slurp(dir + "/list.txt.bounces");
    // Two lines in the score file after these reports.
    EXPECT_EQ(std::count(scores.begin(), scores.end(), '\n'), 2) << scores;
    // The first line starts with bob's address and today's day number, then a space.
    EXPECT_EQ(scores.rfind("bob@test.example " + std::to_string(day_number()) + " ", 0), 0u) << scores;

    // The third post's failure marks bob, and his counts go.
    CommandResult r = serve(report_to(bob[2], "bob@test.example"), "-rm");
    EXPECT_TRUE(has(r.out, "list/undelivered (unsubscribed): bob@test.example\r\n")) << r.out;
    EXPECT_EQ(list(), "ann@test.example\r\n#bob@test.example\r\n");
    // Marking bob empties the score file rather than leaving his counts in it.
    EXPECT_EQ(slurp(dir + "/list.txt.bounces"), "");

    // The old post counts with a longer window.
    r = serve(report_to(old_post, "bob@test.example"), "-bouncedays:30");
    // With a 30-day window the 20-day-old post counts, and the count starts again at 1 because the
    // earlier counts were cleared.
    EXPECT_TRUE(has(r.out, "list/undelivered (counted): bob@test.example (1 of 3)\r\n")) << r.out;
}

// A request whose answer could carry no header line (a name or a subject
// too long) is dropped with a line, and the list goes on to the next run.
TEST_F(ListRun, ARequestTooLongForAnyAnswerIsDroppedAndTheListMovesOn)
{
    // ann is a member, so these messages reach the request and post handling, where their length
    // is refused.
    write("list.txt", "ann@test.example\r\n");
    const struct {
        std::string name, message;
    } cases[] = {
        {"a fetch of a long name", mail(ann, "fetch " + std::string(100000, 'n'))},
        {"a long subject", mail(ann, "index " + std::string(2 << 20, 's'))},
        {"a long post subject", mail(ann, std::string(2 << 20, 'p'))},
        {"a long sender", mail(std::string(5000, 'A') + " <ann@test.example>", "subscribe")},
    };
    for (const auto& c : cases) {
        CommandResult r = serve(c.message, "-rm");
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err.substr(0, 500);
        EXPECT_TRUE(has(r.err, "list/refused (too long): ann@test.example ... a ")) << c.name << ": " << r.err.substr(0, 500);
        // Neither output may echo the long text: together they stay under 2000 bytes.
        EXPECT_LT(r.err.size() + r.out.size(), 2000u) << c.name;
        // The dropped message is deleted under "-rm", so the next run does not see it again.
        EXPECT_FALSE(exists("m.eml")) << c.name;
        EXPECT_TRUE(sent().empty()) << c.name;
    }
    // The next request is answered as ever.
    CommandResult next = serve(mail(ann, "subscribe"), "-rm");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ListRun, FilesAreFetchedOnlyFromTheFetchFolder)
{
    // secret.txt sits beside the fetch folder; the test checks that no request can bring its text
    // into a reply.
    write("list.txt", "ann@test.example\r\n");
    write("fetch/notes.txt", "the notes\n");
    write("secret.txt", "not for the list\n");
    mkdir((dir + "/fetch/sub").c_str(), 0755);
    const struct {
        const char* subject;
        const char* answer;  // the reply's body
        const char* log;     // on standard output after "list/fetch: "
    } requests[] = {
        {"fetch notes.txt", "OK - 'notes.txt'", "OK - 'notes.txt'"},
        {"GET notes.txt", "OK - 'notes.txt'", "OK - 'notes.txt'"},
        {"fetch missing.txt", "UNKNOWN FILE - 'missing.txt'", "UNKNOWN FILE - 'missing.txt'"},
        {"fetch sub", "UNKNOWN FILE - 'sub'", "UNKNOWN FILE - 'sub'"},
        {"get ../secret.txt", "SORRY, can't do that: ../secret.txt", "get ../secret.txt"},
        {"fetch ..", "SORRY, can't do that: ..", "fetch .."},
        {"fetch a/b", "SORRY, can't do that: a/b", "fetch a/b"},
        {"fetch /etc/passwd", "SORRY, can't do that: /etc/passwd", "fetch /etc/passwd"},
        {"fetch fetch\\notes.txt", "SORRY, can't do that: fetch\\notes.txt", "fetch fetch\\notes.txt"},
    };
    for (const auto& q : requests) {
        CommandResult r = serve(mail(ann, q.subject));
        EXPECT_EQ(r.status, 0) << q.subject << ": " << r.err;
        // Each fetch is logged with the subject text and the sender as written in the From.
        EXPECT_TRUE(has(r.out, std::string("list/fetch: ") + q.log + " who " + ann + "\n")) << r.out;
        std::vector<std::string> replies = sent();
        ASSERT_EQ(replies.size(), 1u) << q.subject;
        EXPECT_TRUE(has(replies[0], std::string("Subject: RE: ") + q.subject + "\r\n")) << replies[0];
        EXPECT_TRUE(has(replies[0], q.answer)) << q.subject << "\n" << replies[0];
        // Only an OK answer carries notes.txt as a named part with its text; every other answer
        // must carry neither.
        bool attached = std::string(q.answer).rfind("OK", 0) == 0;
        EXPECT_EQ(has(replies[0], "filename=\"notes.txt\""), attached) << replies[0];
        EXPECT_EQ(has(replies[0], "the notes"), attached) << replies[0];
        EXPECT_FALSE(has(replies[0], "not for the list")) << replies[0];
    }

    CommandResult index = serve(mail(ann, "fetch index"));
    EXPECT_TRUE(has(index.out, "list/index: fetch index from ann@test.example\r\n")) << index.out;
    std::vector<std::string> replies = sent();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(has(replies[0], "Subject: RE: fetch index\r\n")) << replies[0];
    // The index lists notes.txt after its heading and never names the file outside the fetch
    // folder.
    EXPECT_TRUE(has(unfolded(replies[0]), "FILE INDEX:\r\n\r\nnotes.txt ")) << replies[0];
    EXPECT_FALSE(has(replies[0], "secret")) << replies[0];

    // Without a fetch folder only the line is written.
    list_options = "-listserv:list@test.example -fetch:";
    CommandResult none = serve(mail(ann, "fetch notes.txt"));
    // With no fetch folder the request is still logged; none of the runs below sends anything.
    EXPECT_TRUE(has(none.out, std::string("list/fetch: fetch notes.txt who ") + ann + "\n")) << none.out;
    none = serve(mail(ann, "dir"));
    EXPECT_TRUE(has(none.out, "list/index: dir from ann@test.example\r\n")) << none.out;
    EXPECT_TRUE(sent().empty());
}

TEST_F(ListRun, StrangersMayFetchOnlyWhenTheListIsOpen)
{
    // eve is on the list only as a member who left, so she is treated as a stranger.
    write("list.txt", "ann@test.example\r\n#eve@test.example\r\n");
    const char* const eve = "eve@test.example";
    for (const char* subject : {"index", "fetch notes.txt", "Hello everybody"}) {
        CommandResult r = serve(mail(eve, subject));
        // On a closed list all three messages from her are logged as unknown and get no answer.
        EXPECT_TRUE(has(r.out, std::string("list/unknown: eve@test.example ... '") + subject + "'\r\n")) << r.out;
        EXPECT_TRUE(sent().empty()) << subject;
    }
    CommandResult open = serve(mail(eve, "index"), "-open");
    EXPECT_TRUE(has(open.out, "list/index: index from eve@test.example\r\n")) << open.out;
    EXPECT_EQ(sent().size(), 1u);
    // "-open" lets strangers fetch the index but still not post.
    open = serve(mail(eve, "Hello everybody"), "-open");
    EXPECT_TRUE(has(open.out, "list/unknown: eve@test.example ... 'Hello everybody'\r\n")) << open.out;
    EXPECT_TRUE(sent().empty());
}

TEST_F(ListRun, PostsGoToTheListWithTheirParts)
{
    // boss is both a member and the owner given in the options, which the "-priv" case below
    // relies on.
    write("list.txt", "ann@test.example\r\nbob@test.example\r\nboss@test.example\r\n");
    // A part named like the list file, and a text part without a name.
    std::string post = "From: Ann <ann@test.example>\r\nTo: list@test.example\r\nSubject: Meeting+on%20Friday\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n\r\n"
                       "--P\r\nContent-Type: text/plain\r\n\r\nSee you there.\r\n"
                       "--P\r\nContent-Type: text/plain\r\n\r\nA second text.\r\n"
                       "--P\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: attachment; filename=\"list.txt\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\nZXZlQHRlc3QuZXhhbXBsZQ0K\r\n--P--\r\n";
    CommandResult r = serve(post);
    ASSERT_EQ(r.status, 0) << r.err;
    // The subject's "+" and "%20" are shown as spaces, both in the log line and in the posted
    // Subject.
    EXPECT_TRUE(has(r.out, "list/distribution: ann@test.example (Meeting on Friday)\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Sent ")) << r.out;
    // Only the named part counts as an attachment; the unnamed second text part stays in the post
    // as text.
    EXPECT_TRUE(has(r.out, " with 1 attachments ")) << r.out;
    std::vector<std::string> posts = sent();
    ASSERT_EQ(posts.size(), 1u);
    const std::string& p = posts[0];
    // The post keeps the poster's From, since "-dmarc:never" is set, and sets Reply-To to the
    // list.
    EXPECT_TRUE(has(p, "To: list@test.example\r\nFrom: Ann <ann@test.example>\r\nReply-To: list@test.example\r\n"))
        << p;
    EXPECT_TRUE(has(p, "\r\nList-Id: <list.test.example>\r\n")) << p;
    EXPECT_TRUE(has(p, "\r\nPrecedence: list\r\n")) << p;
    EXPECT_FALSE(has(p, "Precedence: bulk")) << p;
    EXPECT_TRUE(has(p, "Errors-To: list+bounce-")) << p;
    EXPECT_TRUE(has(p, "\r\nSubject: Meeting on Friday\r\n")) << p;
    EXPECT_FALSE(has(p, "Bcc")) << p;
    EXPECT_TRUE(has(p, "See you there.")) << p;
    EXPECT_TRUE(has(p, "A second text.")) << p;
    EXPECT_TRUE(has(p, "filename=\"list.txt\"")) << p;
    // The stored part's content must appear in the post after a blank line; the "-noatt" case
    // checks it is gone.
    EXPECT_TRUE(has(p, "\r\n\r\neve@test.example\r\n")) << p;
    // The part was stored aside, and nothing of it stays.
    EXPECT_EQ(list(), "ann@test.example\r\nbob@test.example\r\nboss@test.example\r\n");
    // test -z on the output of ls -A exits with 0 only when the temporary folder holds nothing.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir + "/tmp)\"").c_str()), 0);

    // "-noatt": the part is named in the text instead.
    r = serve(post, "-noatt");
    posts = sent();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(has(posts[0], "Attachment deleted: list.txt")) << posts[0];
    EXPECT_FALSE(has(posts[0], "eve@test.example")) << posts[0];

    // "-priv": only the owner posts; the owner's post goes out.
    r = serve(mail("bob@test.example", "My view"), "-priv");
    // The whole of standard error is this one line.
    EXPECT_EQ(r.err, "list/unknown or invalid: bob@test.example (My view)\r\n");
    EXPECT_TRUE(sent().empty());
    r = serve(mail("Boss <boss@test.example>", "Rules"), "-priv");
    EXPECT_TRUE(has(r.out, "list/distribution: boss@test.example (Rules)\r\n")) << r.out;
    posts = sent();
    ASSERT_EQ(posts.size(), 1u);
    // The owner's post has the owner in Reply-To instead of the list.
    EXPECT_TRUE(has(posts[0], "Reply-To: boss@test.example\r\n")) << posts[0];

    // "-manual": a subscription command is a post like any other.
    r = serve(mail(ann, "subscribe"), "-manual");
    EXPECT_TRUE(has(r.out, "list/distribution: ann@test.example (subscribe)\r\n")) << r.out;
    EXPECT_EQ(sent().size(), 1u);
}

// A part whose name is longer than a file name may be (94 Japanese
// characters): the list stores it aside under the shortened name and posts
// it, and "-rm" deletes the message.
TEST_F(ListRun, APostWithAPartNamedPastTheLimitGoesOut)
{
    write("list.txt", "ann@test.example\r\nbob@test.example\r\n");
    std::string encoded;
    // 94 repeats of three percent-encoded bytes give 282 bytes of name before ".pdf".
    for (int i = 0; i < 94; ++i) encoded += "%E6%97%A5";
    CommandResult r = serve("From: Ann <ann@test.example>\r\nTo: list@test.example\r\nSubject: long\r\n"
                            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n\r\n"
                            "--P\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
                            "--P\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''" +
                                encoded + ".pdf\r\n\r\n%PDF\r\n--P--\r\n",
                            "-rm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("m.eml"));
    std::vector<std::string> posts = sent();
    ASSERT_EQ(posts.size(), 1u);
    // Accepts either spelling, so the check holds whichever transfer encoding the post gives the
    // part.
    EXPECT_TRUE(has(posts[0], "%PDF") || has(posts[0], "JVBERg")) << posts[0];
    EXPECT_TRUE(has(posts[0], "filename") && has(posts[0], ".pdf")) << posts[0];
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir + "/tmp)\"").c_str()), 0);
}

TEST_F(ListRun, RmWithoutAListAddressStillServesEveryMessageWhole)
{
    // "-rm" makes a run brief and quiet; the list server still gets each
    // message, all of it.
    write("list.txt", "ann@test.example\r\nbob@test.example\r\n");
    // No "-listserv", so the list address is made from the user and the host, and the host here is
    // the out folder.
    list_options = "-dmarc:never";
    CommandResult r = serve(mail(ann, "News", "line one\r\nline two\r\nline three\r\n"), "-rm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "list/distribution: ann@test.example (News)\r\n")) << r.out;
    std::vector<std::string> posts = sent();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(has(posts[0], "line one\r\nline two\r\nline three")) << posts[0];
    // With no list address given, Reply-To is "list@" followed by the out folder path.
    EXPECT_TRUE(has(posts[0], "Reply-To: list@" + dir + "/out\r\n")) << "the list address is user@host: " << posts[0];
    EXPECT_FALSE(exists("m.eml"));
}

TEST_F(ListRun, AFailedReplyKeepsTheMessageButNotTheSubscriptionBack)
{
    // The host is a folder that does not exist, so sending the reply fails and the run exits with
    // 1.
    write("cfg", "SMTP_HOST " + dir + "/missing\nSMTP_PORT eml\n");
    CommandResult r = serve(mail(ann, "subscribe"), "-rm -noconfirm");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Could not connect to server: " + dir + "/missing:eml, error= -1\r\n")) << r.err;
    EXPECT_TRUE(exists("m.eml")) << "the message stays for the next run";
    // The list file is written before the reply is sent, so the subscription stays though the
    // reply failed.
    EXPECT_EQ(list(), "ann@test.example\r\n") << "written before the reply";
    // No success line is written for a request whose reply was not sent.
    EXPECT_FALSE(has(r.out, "list/subscribe")) << r.out;

    write("cfg", "SMTP_HOST " + dir + "/out\nSMTP_PORT eml\n");
    r = serve(mail(ann, "subscribe"), "-rm -noconfirm");
    EXPECT_EQ(r.status, 0) << r.err;
    // The retried message finds ann already on the list and gets the already-subscribed answer.
    EXPECT_TRUE(has(r.out, "list/subscribe (ignored): ann@test.example\r\n")) << r.out;
    EXPECT_FALSE(exists("m.eml"));
    std::vector<std::string> replies = sent();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(has(replies[0], "You are already subscribed!")) << replies[0];

    // A list file that cannot be read is never written over.
    mkdir((dir + "/folder.txt").c_str(), 0755);
    r = serve(mail("bob@test.example", "subscribe"), "-rm -tolist:folder.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Could not read list file: 'folder.txt'\r\n")) << r.err;
    EXPECT_TRUE(exists("m.eml"));
    EXPECT_TRUE(sent().empty());
}

// No name server answers (the "-host:" here is a file): the post goes out
// from the list, the poster in Reply-To or, with "-dmarc:cc", in Cc.
TEST_F(ListRun, WithoutANameServerAPostComesFromTheList)
{
    write("list.txt", "ann@test.example\r\nbob@test.example\r\n");
    // Drops "-dmarc:never" and "-fetch", so the server looks up the poster's domain and, with no
    // answer, sends the post from the list.
    list_options = "-listserv:list@test.example -owner:boss@test.example";
    const struct {
        const char* args;
        const char* lines;
    } cases[] = {
        {"", "From: \"Ann via list\" <list@test.example>\r\nReply-To: Ann <ann@test.example>\r\n"},
        {"-dmarc:cc", "Cc: ann@test.example\r\nFrom: \"Ann via list\" <list@test.example>\r\n"
                      "Reply-To: list@test.example\r\n"},
    };
    for (const auto& c : cases) {
        CommandResult r = serve(mail(ann, "News"), c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, "list/dmarc (no answer, sent from the list): ann@test.example\r\n")) << r.out;
        std::vector<std::string> posts = sent();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_TRUE(has(posts[0], c.lines)) << c.args << "\n" << posts[0];
    }
}
