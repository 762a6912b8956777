// Receiving over IMAP from Dovecot: listing and retrieval with extraction,
// headers only, SEARCH and SORT in UID mode, single parts, folders, copy
// and move, deletion with expunge, access control lists between two users,
// the ways to log in, IDLE woken by a delivery, a login referral.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../support/mail_suite.h"
#include "imap/imap_client.h"

namespace {

using Result = CommandResult;

// Each test seeds u's INBOX with messages, runs the tavrin program or the IMAP client object
// against Dovecot, and checks the report and the Maildir.
class Imap : public MailSuite<Imap> {
protected:
    // Implicit TLS: the server listens on its default IMAP port 993; "-ssl" keeps a "-port:".
    static void SetUpTestSuite()
    {
        // Three accounts: u and v, plus ref, whose login is expected to answer with a referral to
        // u.
        start_servers("993", closed_port(), {"u:secret", "v:other", "ref:secret:referral=u"});
    }

    Result tavrin(const std::string& args, const std::string& account = "-user:u -pass:secret") const
    {
        // The run starts in the work folder, so files it extracts land there; the account defaults
        // to u.
        return run_command_line("cd " + work + " && " + TAVRIN_BINARY + " -imap -host:127.0.0.1 -port:" + imap + " " +
                                account + " " + args + " -tmo:20");
    }

    // The Maildir flags of the messages in u's INBOX ("S", "ST", ""), in
    // the order of their subjects.
    static std::vector<std::string> flags()
    {
        std::vector<std::pair<std::string, std::string>> found;
        for (const std::string& file : message_files()) {
            // The Maildir flags follow ":2," at the end of the file name; a file without it has
            // none, so "".
            size_t at = file.rfind(":2,");
            // Each file is paired with its subject line, so sorting gives an order that does not
            // depend on file names.
            found.emplace_back(mail_suite::subject_line(fixtures::slurp(file)),
                               at == std::string::npos ? "" : file.substr(at + 3));
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        // Only the flags are kept, in subject order: for example {"S", "ST"}.
        for (auto& f : found) out.push_back(f.second);
        return out;
    }

    // The order of the messages in a report, by their "N. subject" lines.
    static std::vector<std::string> reported(const std::string& report)
    {
        std::vector<std::string> subjects;
        // Each line after the first is looked at, since the search starts at a CRLF and the line
        // begins 2 bytes later.
        for (size_t at = 0; (at = report.find("\r\n", at)) != std::string::npos; at += 2) {
            size_t start = at + 2, dot = report.find(". ", start);
            // The line must start with at least one digit followed by ". ": dot == start rejects
            // an empty number, and the find_first_not_of test rejects any non-digit before the
            // dot.
            if (dot == std::string::npos || dot == start || report.find_first_not_of("0123456789", start) != dot) continue;
            // For "\r\n3. plain note\r\n" this keeps "plain note".
            subjects.push_back(report.substr(dot + 2, report.find("\r\n", dot) - dot - 2));
        }
        return subjects;
    }
};

}  // namespace

TEST_F(Imap, ReportsEveryMessageAndExtractsItsPartsByteForByte)
{
    seed_all();
    Result r = tavrin("-extract:" + work);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line counts all five seeds and gives the total size of what was seeded.
    EXPECT_EQ(r.out.rfind("There are 5 messages waiting (" + std::to_string(seeded_bytes()) + " bytes)\r\n", 0), 0u)
        << r.out;
    for (const char* text : {"Hello there.\n.a line that begins with a dot\nBye.\n",
                             "Attachment: data.bin (3000 bytes) (application/octet-stream)\r\n",
                             "3. Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n", "The picture:"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const char* name : {"data.bin", "notes.txt", "pic.gif"})
        EXPECT_EQ(fixtures::slurp(work + "/" + name), fixtures::slurp(dir + "/seeds/expected/" + name)) << name;
    // Fetching the messages in full marks all five as seen.
    EXPECT_EQ(flags(), std::vector<std::string>(5, "S"));  // read messages are seen
}

TEST_F(Imap, HeadersOnlyLeaveMessagesUnseen)
{
    seed({"plain", "mixed"});
    // -br asks for headers only.
    Result r = tavrin("-br");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reported(r.out), (std::vector<std::string>{"plain note", "report with files"})) << r.out;
    EXPECT_EQ(r.out.find("Hello there."), std::string::npos) << r.out;
    // Empty flags: headers alone do not mark a message seen.
    EXPECT_EQ(flags(), std::vector<std::string>(2, ""));
}

TEST_F(Imap, SearchAndSortChooseTheMessagesByUid)
{
    seed_all();
    Result search = tavrin("-search:'SUBJECT files' -size");
    ASSERT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(reported(search.out), std::vector<std::string>{"report with files"}) << search.out;
    std::string size = std::to_string(fixtures::slurp(dir + "/seeds/mixed.eml").size());
    // The size reported is that of mixed.eml, so the UID from the search picked the right message.
    EXPECT_NE(search.out.find("Size: " + size + " bytes\r\n"), std::string::npos) << search.out;  // the UID's message
    EXPECT_EQ(search.out.rfind("There are 1 messages waiting", 0), 0u) << search.out;

    Result sorted = tavrin("-sort:SUBJECT -br");
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    // Sorted by subject on the server, so the order differs from the order of arrival.
    EXPECT_EQ(reported(sorted.out),
              (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", "plain note", "report with files",
                                        "two of the same name", "uuencoded picture"}))
        << sorted.out;

    // Deleting what a search found, with the expunge at the end.
    Result deleted = tavrin("-search:'FROM carol' -rm -purge");
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(remaining(), seeds_but({4}));
}

TEST_F(Imap, BodyStructureLinesNameEveryPart)
{
    seed({"plain", "alt", "mixed"});
    // Even with -rm given, printing the structure changes nothing on the server, as checked below.
    Result r = tavrin("-bs -rm");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"part:1,MIME=text/plain,charset=utf-8,encoding=7bit,,name=,size=",
                             "part:TEXT,MIME=MULTIPART/alternative,charset=,encoding=,,name=,size=0\n",
                             "part:2,MIME=text/html,charset=utf-8,encoding=7bit,,name=,size=",
                             "part:TEXT,MIME=MULTIPART/mixed,",
                             "part:2,MIME=application/octet-stream,charset=,encoding=base64,attachment,name=data.bin,size=",
                             "part:3,MIME=text/plain,charset=us-ascii,encoding=base64,attachment,name=notes.txt,size="})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("Hello there."), std::string::npos) << r.out;
    EXPECT_EQ(remaining().size(), 3u) << "nothing else happens to the messages";
}

TEST_F(Imap, OnePartIsFetchedDecoded)
{
    seed({"mixed"});
    std::string out = work + "/part.txt";
    // -part:2 fetches one part, decoded from base64 into the file given.
    Result r = tavrin("-part:2 -encoding:base64 -file:" + out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string data = fixtures::slurp(dir + "/seeds/expected/data.bin");
    // The decoded data appears in the written file.
    EXPECT_NE(fixtures::slurp(out).find(data), std::string::npos);
}

TEST_F(Imap, FoldersCopyMoveAndDeletion)
{
    seed({"plain", "mixed", "utf8"});
    Result created = tavrin("-create:Archive");
    ASSERT_EQ(created.status, 0) << created.err;
    Result listed = tavrin("-list:*");
    EXPECT_NE(listed.out.find("Archive\r\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("INBOX\r\n"), std::string::npos) << listed.out;

    // Message 1 is copied and message 2 moved, so Archive holds the first two.
    ASSERT_EQ(tavrin("-msg:1 -copy:Archive -br").status, 0);
    ASSERT_EQ(tavrin("-msg:2 -move:Archive -br").status, 0);
    EXPECT_EQ(remaining("u", "Archive"), seeds_but({3, 4, 5}));
    // flags() goes by subject line: the UTF-8 one (encoded), plain, report.
    std::vector<std::string> f = flags();
    ASSERT_EQ(f.size(), 3u);
    // The sort order here is by encoded subject, so index 1 is the copied message and index 2 the
    // moved one.
    EXPECT_EQ(f[1].find('T'), std::string::npos) << "the copied message stays as it was";
    EXPECT_NE(f[2].find('T'), std::string::npos) << "the moved message is marked deleted";

    // Marked, unmarked, then expunged with what the move marked.
    ASSERT_EQ(tavrin("-msg:3 -rm").status, 0);
    EXPECT_NE(flags()[0].find('T'), std::string::npos);
    ASSERT_EQ(tavrin("-msg:3 -unrm").status, 0);
    EXPECT_EQ(flags()[0].find('T'), std::string::npos);
    // The expunge removes message 1 and also the moved message 2, which was still marked.
    ASSERT_EQ(tavrin("-msg:1 -rm -purge").status, 0);
    EXPECT_EQ(remaining(), seeds_but({1, 2, 4, 5}));

    ASSERT_EQ(tavrin("-delete:Archive").status, 0);
    Result again = tavrin("-delete:Archive");
    // Deleting a folder that no longer exists fails the run with status 1.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err.rfind("IMAP delete folder failed\r\n", 0), 0u) << again.err;
    EXPECT_EQ(tavrin("-list:*").out.find("Archive"), std::string::npos);
}

// A folder Dovecot will not create fails the run with the words it said
// why, after the driver's own, on one line.
TEST_F(Imap, ARefusedCreateSaysTheServersReason)
{
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"INBOX", " NO [ALREADYEXISTS] Mailbox already exists"},
        {"~home", " NO [CANNOT] Invalid mailbox name: Begins with '~'"},
    };
    for (const auto& c : cases) {
        Result r = tavrin(std::string("-create:") + c.name);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind("IMAP create folder failed: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // The only CRLF is the final one, so the driver's words and the server's reason share one
        // line.
        EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << r.err;
    }
}

// Another session removes the second message while the run copies and
// deletes them: the command given for the first message ("-exec:") logs in
// beside the run and expunges it, once. The run passes it over with a line,
// goes on with the third and ends with 0; nothing is copied or deleted that
// was not meant.
TEST_F(Imap, AMessageAnotherSessionRemovesIsSkipped)
{
    seed({"plain", "mixed", "utf8"});
    ASSERT_EQ(tavrin("-create:Archive").status, 0);
    // The script reads all its input first. On its first run it creates "done" beside itself, logs
    // in as u and expunges message 2; later runs find "done" and do nothing.
    std::ofstream(work + "/expunge.py")
        << "import imaplib, os, sys\n"
           "done = os.path.join(os.path.dirname(sys.argv[0]), 'done')\n"
           "sys.stdin.read()\n"
           "if not os.path.exists(done):\n"
           "    open(done, 'w').close()\n"
           "    m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
           "    m.login('u', 'secret')\n"
           "    m.select('INBOX')\n"
           "    m.store('2', '+FLAGS', '\\\\Deleted')\n"
           "    m.expunge()\n"
           "    m.logout()\n";
    // -exec runs the script for each message, so the expunge happens during the run, before
    // message 2 is reached.
    Result r = tavrin("-copy:Archive -rm \"-exec:/usr/bin/python3 " + work + "/expunge.py " + imap + "\"");
    EXPECT_EQ(r.status, 0) << r.err;
    // The skip is reported on standard output, not as an error.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Message #2 (UID "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(") was removed by another client; skipped\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(remaining("u", "Archive"), seeds_but({2, 4, 5}));
    EXPECT_EQ(remaining(), seeds_but({2, 4, 5}));
    // Each message left in the INBOX was copied and then marked deleted.
    for (const std::string& f : flags()) EXPECT_NE(f.find('T'), std::string::npos) << "copied, then marked deleted";
}

// Folder names and search words that are not ASCII: modified UTF-7 on the
// wire (the Maildir shows the server's own form), UTF-8 in the listing, and
// a search with the charset UTF-8.
TEST_F(Imap, InternationalFolderNamesAndSearchWords)
{
    for (const char* name : {"'-create:Entw\xc3\xbcrfe'", "'-create:Gel\xc3\xb6schte Elemente'"}) {
        Result created = tavrin(name);
        ASSERT_EQ(created.status, 0) << name << created.err;
    }
    struct stat folder;
    // The Maildir holds the folder under the server's encoded name, not the UTF-8 one.
    EXPECT_EQ(::stat((dir + "/home/u/Maildir/.Entw&APw-rfe").c_str(), &folder), 0);
    Result listed = tavrin("-list:*");
    EXPECT_NE(listed.out.find("Entw\xc3\xbcrfe\r\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Gel\xc3\xb6schte Elemente\r\n"), std::string::npos) << listed.out;

    // With -mbox and the send options, the message is stored in that folder.
    Result stored = tavrin("'-mbox:Entw\xc3\xbcrfe' -from:u@test.example -to:u@test.example "
                           "'-s:Gr\xc3\xbc\xc3\x9f" "e aus Berlin' -msg:hallo");
    ASSERT_EQ(stored.status, 0) << stored.err;
    Result found = tavrin("'-mbox:Entw\xc3\xbcrfe' '-search:SUBJECT Gr\xc3\xbc\xc3\x9f" "e' -br");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("Gr\xc3\xbc\xc3\x9f" "e aus Berlin"), std::string::npos) << found.out;
    // A word that matches no subject finds nothing, so the hit above was not just every message in
    // the folder.
    Result none = tavrin("'-mbox:Entw\xc3\xbcrfe' '-search:SUBJECT Tsch\xc3\xbcss' -br");
    EXPECT_EQ(none.out.find("Berlin"), std::string::npos) << none.out;
    ASSERT_EQ(tavrin("'-delete:Entw\xc3\xbcrfe'").status, 0);
    ASSERT_EQ(tavrin("'-delete:Gel\xc3\xb6schte Elemente'").status, 0);
}

TEST_F(Imap, SubscriptionsShowInLsub)
{
    ImapClient client;
    client.timeout = 20;
    // A result above 0 means connected; the nullptr and 0 are passed as they stand.
    ASSERT_GT(client.open_connection("127.0.0.1", imap.c_str(), nullptr, 0), 0);
    ASSERT_EQ(client.login("u", "secret"), 1);
    ASSERT_EQ(client.create_mailbox("Sub Folder"), 1);
    ASSERT_EQ(client.subscribe_mailbox("Sub Folder"), 1);
    // The client is disconnected before the tavrin run, then connects again on the same object.
    client.disconnect();
    Result lsub = tavrin("-lsub:*");
    EXPECT_NE(lsub.out.find("Sub Folder\r\n"), std::string::npos) << lsub.out;
    ASSERT_GT(client.open_connection("127.0.0.1", imap.c_str(), nullptr, 0), 0);
    ASSERT_EQ(client.login("u", "secret"), 1);
    EXPECT_EQ(client.unsubscribe_mailbox("Sub Folder"), 1);
    EXPECT_EQ(client.delete_mailbox("Sub Folder"), 1);
    client.disconnect();
    // Unsubscribed and deleted, the folder no longer shows in the subscription list.
    EXPECT_EQ(tavrin("-lsub:*").out.find("Sub Folder"), std::string::npos);
}

TEST_F(Imap, AccessControlListsBetweenTwoUsers)
{
    ASSERT_EQ(tavrin("-create:Shared").status, 0);
    // The right string "lr" is given to v on u's folder.
    Result set = tavrin("-mbox:Shared -setacl:v:lr");
    ASSERT_EQ(set.status, 0) << set.err;
    Result get = tavrin("-mbox:Shared -getacl");
    EXPECT_NE(get.out.find("v lr\r\n"), std::string::npos) << get.out;
    Result mine = tavrin("-mbox:Shared -myrights");
    // u's own rights on the folder include "lr".
    EXPECT_NE(mine.out.find("lr"), std::string::npos) << mine.out;
    Result rights = tavrin("-mbox:Shared -listrights:v");
    EXPECT_EQ(rights.status, 0) << rights.err;
    EXPECT_FALSE(rights.out.empty());
    Result v_list = tavrin("-list:*", "-user:v -pass:other");
    // v sees u's folder under the shared name built from u's login.
    EXPECT_NE(v_list.out.find("shared.u.Shared\r\n"), std::string::npos) << v_list.out;
    // v may read the folder, not hand out rights on it.
    Result refused = tavrin("-mbox:shared.u.Shared -setacl:v:lrw", "-user:v -pass:other");
    // A user without the right to change rights gets status 1 and the generic operation message.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("IMAP operation failed\r\n", 0), 0u) << refused.err;
    ASSERT_EQ(tavrin("-mbox:Shared -deleteacl:v").status, 0);
    EXPECT_EQ(tavrin("-mbox:Shared -getacl").out.find("v lr"), std::string::npos);
    ASSERT_EQ(tavrin("-delete:Shared").status, 0);
}

TEST_F(Imap, LoginsAndEncryptedConnections)
{
    seed({"plain"});
    const struct {
        std::string args;
        const char* shows;
    } cases[] = {
        {"-v:2", "AUTHENTICATE PLAIN\r\n"},
        {"-crammd5 -v:2", "AUTHENTICATE CRAM-MD5\r\n"},
        {"-tls -v:2", "STARTTLS\r\n"},
        {"-ssl -port:" + imaps + " -v:2", "* OK"},
    };
    for (const auto& c : cases) {
        Result r = tavrin(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find("Hello there."), std::string::npos) << c.args;
    }
    // The wrong password is tried from another loopback source address through the preloaded shim.
    Result wrong = run_command_line(std::string("TAVRIN_SOURCE_ADDRESS=127.0.0.6 LD_PRELOAD=") + TAVRIN_SOURCE_SHIM +
                                    " " + TAVRIN_BINARY + " -imap -host:127.0.0.1 -port:" + imap +
                                    " -user:u -pass:wrong -tmo:20");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err.rfind("login refused: ", 0), 0u) << wrong.err;
    // After the server's refusal, the run names the user and the server it tried.
    EXPECT_NE(wrong.err.find("\r\nCould not log in as 'u' to: 127.0.0.1:" + imap + "\r\n"), std::string::npos)
        << wrong.err;
}

TEST_F(Imap, ALoginReferralIsFollowed)
{
    seed({"plain"});
    Result r = tavrin("-v:2", "-user:ref -pass:secret");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The referral is seen in the transcript, and the login still reaches u's messages.
    EXPECT_NE(r.out.find("[REFERRAL "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hello there."), std::string::npos) << r.out;
}

TEST_F(Imap, IdleIsWokenByADelivery)
{
    seed({});
    // The run's report is read as it comes: the message is dropped in only
    // once the server has taken the IDLE.
    std::string command = "cd " + work + " && " + TAVRIN_BINARY + " -imap -host:127.0.0.1 -port:" + imap +
                          " -user:u -pass:secret -idle:30 -tmo:40 -v:2 2>&1";
    // popen lets the test read the report line by line while the run is still going.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string report;
    char line[4096];
    bool idling = false;
    while (std::fgets(line, sizeof line, p)) {
        report += line;
        // A "+ " continuation line after the IDLE command means the server accepted it; the
        // message is dropped in only once.
        if (!idling && std::string(line).rfind("+ ", 0) == 0 && report.find(" IDLE\r\n") != std::string::npos) {
            idling = true;
            std::string file = maildir("u") + "/new/1800000000.M1P1.idle";
            // The file is copied into u's new folder and given to uid and gid 5000.
            std::system(("cp " + dir + "/seeds/plain.eml " + file + " && chown 5000:5000 " + file).c_str());
        }
    }
    // The loop ends when the run closes its output; pclose then gives its exit status.
    int status = pclose(p);
    EXPECT_TRUE(idling) << report;
    EXPECT_EQ(status, 0) << report;
    // DONE shows the idle was ended once the delivery was seen, and the message was then reported
    // and fetched.
    EXPECT_NE(report.find("DONE\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("There are 1 messages waiting"), std::string::npos) << report;
    EXPECT_NE(report.find("Hello there."), std::string::npos) << report;
}

TEST_F(Imap, ScriptFunctionsWithTheImapFlag)
{
    seed_all();
    // zebhost loads the library and runs each script call given after it in order.
    std::string zebhost = std::string(TAVRIN_ZEBHOST) + " " + TAVRIN_LIBRARY;
    std::string init = "'kinit(\"127.0.0.1\",\"\",\"u\",\"secret\",\"" + imap + "\")'";
    Result got = run_command_line("cd " + work + " && " + zebhost + " " + init +
                                  " 'kgetmail(\"2\",\"\",\"\",\"INBOX\",\"4\")' 'kmanageimap4(\"create\",\"Box\")'"
                                  " 'kmanageimap4(\"delete\",\"Box\")' 'kmanageimap4(\"delete\",\"Box\")'");
    EXPECT_NE(got.out.find("1. report with files\r\n"), std::string::npos) << got.out << got.err;
    // The last three results are the create, the delete, and a second delete that fails with 0.
    EXPECT_TRUE(got.out.size() > 6 && got.out.compare(got.out.size() - 6, 6, "1\n1\n0\n") == 0) << got.out;
}

// kinit's "tls" receives over STARTTLS on the port it names (the vector it
// builds, "-tls" without "-ssl", is checked in the script functions' unit
// test): the fetch works and the login Dovecot logs for it is encrypted.
TEST_F(Imap, ScriptFunctionsFetchOverStartTlsWithTls)
{
    seed({"plain"});
    std::string log = dir + "/dovecot.log";
    // Only the part of the Dovecot log written after this point is checked, so earlier logins do
    // not count.
    size_t logged = fixtures::slurp(log).size();
    std::string zebhost = std::string(TAVRIN_ZEBHOST) + " " + TAVRIN_LIBRARY;
    std::string init = "'kinit(\"127.0.0.1\",\"\",\"u\",\"secret\",\"" + imap + "\",\"tls\")'";
    Result got =
        run_command_line("cd " + work + " && " + zebhost + " " + init + " 'kgetmail(\"1\",\"\",\"\",\"INBOX\",\"4\")'");
    EXPECT_NE(got.out.find("Hello there."), std::string::npos) << got.out << got.err;
    std::string after = fixtures::slurp(log).substr(logged);
    size_t login = after.find("Login: user=<u>");
    ASSERT_NE(login, std::string::npos) << after;
    std::string line = after.substr(login, after.find('\n', login) - login);
    // Dovecot's login line for u must name TLS.
    EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
}
