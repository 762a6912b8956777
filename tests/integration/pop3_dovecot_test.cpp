// Receiving over POP3 from Dovecot: messages seeded into the Maildir (built
// by Python's email package), fetched, reported, extracted and deleted;
// what stays on the server is read back from the Maildir after QUIT.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

// Fixture over MailSuite with two accounts: u, whose Maildir is seeded and read back with
// remaining(), and w, which receives the relayed mail and read receipts in the tests below.
class Pop3 : public MailSuite<Pop3> {
protected:
    // Implicit TLS: the server listens on its default POP3 port 995; "-ssl" keeps a "-port:".
    static void SetUpTestSuite() { start_servers(closed_port(), "995", {"u:secret", "w:other"}); }

    Result tavrin(const std::string& args, const std::string& account = "-user:u -pass:secret") const
    {
        // The line goes through a shell, so quoting inside args, as in the "'-pat:*nothing
        // matches*'" case, is undone by the shell before the program sees it.
        return run_command_line("cd " + work + " && " + TAVRIN_BINARY + " -host:127.0.0.1 -port:" + pop3 + " " +
                                account + " " + args + " -tmo:20");
    }
};

}  // namespace

// Without -rm this only reads: the whole report, the saved attachments and the untouched Maildir
// are all checked from one run.
TEST_F(Pop3, ReportsEveryMessageAndExtractsItsPartsByteForByte)
{
    seed_all();
    Result r = tavrin("-extract:" + work);
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind at position 0 only matches at the start, so this checks that the report opens with the
    // count and the byte total of all five seeds.
    EXPECT_EQ(r.out.rfind("There are 5 messages waiting (" + std::to_string(seeded_bytes()) + " bytes)\r\n", 0), 0u)
        << r.out;
    // The escaped bytes are UTF-8, so encoded subjects, names and bodies must come out decoded to
    // UTF-8. The dotted line must appear with a single leading dot, after the POP3 dot stuffing
    // has been removed.
    for (const char* text : {"1. plain note\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n",
                             "Hello there.\n.a line that begins with a dot\nBye.\n",
                             "Attachment: data.bin (3000 bytes) (application/octet-stream)\r\n",
                             "Attachment: notes.txt (23 bytes) (text/plain)\r\n",
                             "3. Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n",
                             "From: J\xc3\xb6rg M\xc3\xbcller <joerg@test.example>\r\n",
                             "Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e.",
                             "The picture:", "Attachment: pic.gif (500 bytes) (application/octet-stream)\r\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // Each saved part is compared whole against the file the seeds were built from, so any
    // decoding slip in base64 or the binary part shows up here.
    for (const char* name : {"data.bin", "notes.txt", "pic.gif"})
        EXPECT_EQ(fixtures::slurp(work + "/" + name), fixtures::slurp(dir + "/seeds/expected/" + name)) << name;
    // A name the run has written is never written over, "-unique" or not.
    EXPECT_EQ(fixtures::slurp(work + "/same.txt"), "first copy\n");
    // The second part named same.txt gets the "Copy1_" prefix instead of replacing the first.
    EXPECT_EQ(fixtures::slurp(work + "/Copy1_same.txt"), "second copy\n");
    // seeds_but({}) is every seed, so all five messages are still on the server after QUIT.
    EXPECT_EQ(remaining(), seeds_but({}));  // nothing deleted without "-rm"
}

TEST_F(Pop3, UniqueNamesKeepBothPartsAndTheReportNamesTheCopy)
{
    seed({"twin"});
    Result r = tavrin("-extract:" + work + " -unique");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixtures::slurp(work + "/same.txt"), "first copy\n");
    EXPECT_EQ(fixtures::slurp(work + "/Copy1_same.txt"), "second copy\n");
    // 12 bytes is the length of "second copy\n" (11 characters plus the newline), so the report
    // gives the size of the renamed copy.
    EXPECT_NE(r.out.find("Attachment: Copy1_same.txt (12 bytes) (text/plain)\r\n"), std::string::npos) << r.out;
}

TEST_F(Pop3, FiltersAndRangesSelectWhatRmDeletes)
{
    // Each case holds the arguments and the 1-based seed numbers that must be gone afterwards.
    const struct {
        const char* args;
        // "*FILES*" and "*files*" pick the same message 2, so pattern matching ignores case.
        // -first:N adds N messages after the start: -msg:2 -first:1 covers 2 and 3. A -msg past
        // the count deletes nothing and still exits 0.
        std::initializer_list<int> deleted;
    } cases[] = {
        {"-rm", {1, 2, 3, 4, 5}},
        {"-pat:*FILES* -rm", {2}},
        {"-nopat:*files* -rm", {1, 3, 4, 5}},
        {"-spat:*carol* -rm", {4}},
        {"-nospat:*carol* -rm", {1, 2, 3, 5}},
        {"-msg:2 -rm", {2}},
        {"-msg:2 -first:1 -rm", {2, 3}},
        {"-first:1 -rm", {1, 2}},
        {"-msg:9 -rm", {}},
        {"'-pat:*nothing matches*' -rm", {}},
    };
    for (const auto& c : cases) {
        // Reseeding before each case keeps deletions from an earlier case from hiding later ones.
        seed_all();
        Result r = tavrin(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(remaining(), seeds_but(c.deleted)) << c.args;
    }
    seed_all();
    Result bulk = tavrin("-msg:4 -first:1 -rm");
    // Each deletion is reported on its own CR LF line, in message order, and nothing else is
    // printed.
    EXPECT_EQ(bulk.out, "Deleted message # 4\r\nDeleted message # 5\r\n");
}

TEST_F(Pop3, ExecGetsTheMessageTextAndRmDeletesItAfterwards)
{
    seed_all();
    std::string out = work + "/exec.txt";
    // The command is quoted for the shell and uses >>, so several messages would append to the
    // file. The expected text has CR LF line ends and the dot unstuffed.
    Result r = tavrin("-msg:1 -exec:\"cat >>" + out + "\" -rm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixtures::slurp(out), "Hello there.\r\n.a line that begins with a dot\r\nBye.\r\n");
    EXPECT_EQ(remaining(), seeds_but({1}));

    // A command that fails keeps the message.
    Result failed = tavrin("-msg:2 -exec:false -rm");
    // Message 2 is still there after the failed command, and message 1 stays deleted from the
    // first run.
    EXPECT_EQ(remaining(), seeds_but({1}));
    EXPECT_NE(failed.err.find("Command failed: false"), std::string::npos) << failed.err;
}

TEST_F(Pop3, OutputFileAppendsAndAMessageItCouldNotTakeStays)
{
    seed({"plain", "mixed"});
    std::string file = work + "/mail.txt";
    // Two identical runs with -msg:1; the file must hold the message twice.
    for (int run = 0; run < 2; ++run) ASSERT_EQ(tavrin("-msg:1 -file:" + file).status, 0);
    std::string text = fixtures::slurp(file);
    size_t first = text.find("Hello there.");
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from one past the first hit finds the copy from the second run.
    EXPECT_NE(text.find("Hello there.", first + 1), std::string::npos) << "the second run appends";

    // Every write to /dev/full fails, so the run exits 1. With the check at the end, this shows
    // that -rm deleted nothing here.
    Result full = tavrin("-file:/dev/full -rm");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Could not write output file: '/dev/full'"), std::string::npos) << full.err;
    // The extract folder does not exist, so storing data.bin from the mixed message fails while
    // the plain message is written to the file.
    Result no_folder = tavrin("-extract:" + work + "/missing -file:" + file + " -rm");
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_NE(no_folder.err.find("Could not create attachment file: '" + work + "/missing/data.bin'"),
              std::string::npos)
        << no_folder.err;
    // The plain message was written and deleted; the one whose parts could
    // not be stored is still there.
    EXPECT_EQ(remaining(), seeds_but({1, 3, 4, 5}));
}

TEST_F(Pop3, EncryptedAndChallengeLoginsRetrieve)
{
    seed({"plain"});
    // Each case holds the extra arguments and a text that the -v:2 protocol trace must contain.
    const struct {
        std::string args;
        const char* shows;
    } cases[] = {
        {"-apop -v:2", "APOP u "},
        {"-tls -v:2", "STLS\r\n"},
        {"-tls -apop -v:2", "APOP u "},
        {"-ssl -port:" + pop3s + " -v:2", "+OK"},
    };
    // Every login variant must still retrieve the seeded plain message.
    for (const auto& c : cases) {
        Result r = tavrin(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find("Hello there."), std::string::npos) << c.args;
    }
    // APOP sends no password; STLS comes before anything that would.
    Result tls = tavrin("-tls -v:2");
    // Both positions are taken from the same trace, so STLS must be sent before USER u.
    EXPECT_LT(tls.out.find("STLS\r\n"), tls.out.find("USER u"));
}

TEST_F(Pop3, WrongPasswordIsReportedWithTheServersReply)
{
    seed({"plain"});
    // From another source address: Dovecot slows later logins from one that
    // failed.
    Result r = run_command_line(std::string("TAVRIN_SOURCE_ADDRESS=127.0.0.5 LD_PRELOAD=") + TAVRIN_SOURCE_SHIM + " " +
                                TAVRIN_BINARY + " -host:127.0.0.1 -port:" + pop3 + " -user:u -pass:wrong -tmo:20");
    // A refused login ends the run with status 1.
    EXPECT_EQ(r.status, 1);
    // stderr starts with the server's own -ERR reply, followed by the line naming the account and
    // the server.
    EXPECT_EQ(r.err.rfind("login refused: -ERR ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\r\nCould not log in as 'u' to: 127.0.0.1:" + pop3 + "\r\n-ERR "), std::string::npos) << r.err;
    // Only the plain seed was placed, and it is still on the server after the failed login.
    EXPECT_EQ(remaining(), seeds_but({2, 3, 4, 5}));
}

// Read receipts through Postfix, for a table of messages: only the one
// whose request names its Return-Path gets one with "-mdn", from the
// login's address; the others are reported as asked for and not sent.
TEST_F(Pop3, ReadReceiptsGoThroughPostfixOnlyWhereTheyMayGo)
{
    const std::string plain = "Did you read this?\n";
    const struct {
        const char* subject;
        std::string header;  // before From, To and Subject
        std::string body;
        // Where it is not null, the reason must appear after the "not sent" marker in that run's
        // report.
        const char* said;  // the reason in the report, or null when sent
    } cases[] = {
        {"elsewhere", "Return-Path: <bounces@test.example>\nDisposition-Notification-To: w@test.example\n", plain,
         "is not the Return-Path"},
        {"two", "Return-Path: <w@test.example>\nDisposition-Notification-To: w@test.example, u@test.example\n", plain,
         "names 2 addresses"},
        {"report",
         "Return-Path: <w@test.example>\nDisposition-Notification-To: w@test.example\nMIME-Version: 1.0\n"
         "Content-Type: multipart/report; report-type=disposition-notification; boundary=b\n",
         "--b\nContent-Type: text/plain\n\nRead.\n--b--\n", "itself a report"},
        {"please confirm", "Return-Path: <w@test.example>\nDisposition-Notification-To: W <w@test.example>\n", plain,
         nullptr},
    };
    // w's Maildir is emptied so that only receipts from this test can be counted there.
    ASSERT_EQ(std::system(("rm -f " + maildir("w") + "/new/* " + maildir("w") + "/cur/*").c_str()), 0);
    std::string config = work + "/tavrin.txt";
    // The config file gives the SMTP port used to send receipts and the POP3 port.
    std::ofstream(config) << "SMTP_PORT " << smtp << "\nPOP3_PORT " << pop3 << "\n";
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        ++serial;  // a name Dovecot has not numbered before
        std::string message =
            c.header + "From: w@test.example\nTo: Me <u@test.example>\nSubject: " + c.subject + "\n\n" + c.body;
        // u's Maildir is emptied for each case, so every run sees only the one message built for
        // it.
        ASSERT_EQ(std::system(("rm -f " + maildir("u") + "/new/* " + maildir("u") + "/cur/*").c_str()), 0);
        // The name starts with a time stamp and carries the serial, giving each case a file
        // Dovecot has not seen before.
        std::ofstream(maildir("u") + "/new/18000000" + std::to_string(serial) + ".M9" + std::to_string(serial) +
                      "P1.seed")
            << message;
        // The file written by the test gets the same owner that the other seeding gives u's
        // Maildir.
        std::system(("chown -R 5000:5000 " + maildir("u")).c_str());
        // The login is the full address, which the check below expects as the receipt's From.
        Result r = tavrin("-mdn -config:" + config, "-user:u@test.example -pass:secret");
        ASSERT_EQ(r.status, 0) << r.err;
        size_t said = r.out.find("Read receipt asked for and not sent: ");
        if (c.said) {
            ASSERT_NE(said, std::string::npos) << r.out;
            // The reason is searched only after the marker, so it must belong to that report line.
            EXPECT_NE(r.out.find(c.said, said), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(said, std::string::npos) << r.out;
        }
    }
    // Only the last one went; the others, sent before it, would be there too.
    EXPECT_EQ(arrived("w", 1), std::vector<std::string>{"Subject: Read: please confirm (RECEIPT)"});
    LoopbackPeer::pause_ms(1000);
    std::vector<std::string> files = message_files("w");
    // After the pause, w holds exactly one message file: the receipt.
    ASSERT_EQ(files.size(), 1u);
    std::string receipt = fixtures::slurp(files[0]);
    EXPECT_NE(receipt.find("\nFrom: u@test.example\n"), std::string::npos) << receipt;
    EXPECT_NE(receipt.find("\nTo: w@test.example\n"), std::string::npos) << receipt;
    // The receipt does not itself ask for a receipt.
    EXPECT_EQ(receipt.find("Disposition-Notification-To"), std::string::npos) << receipt;
}

TEST_F(Pop3, ScriptFunctionsGetAndDeleteMail)
{
    seed_all();
    std::string zebhost = std::string(TAVRIN_ZEBHOST) + " " + TAVRIN_LIBRARY;
    std::string init = "'kinit(\"127.0.0.1\",\"\",\"u\",\"secret\",\"" + pop3 + "\")'";
    // The init, the fetch of message 1 and the status call run in one host process, one after
    // another.
    Result got = run_command_line("cd " + work + " && " + zebhost + " " + init + " 'kgetmail(\"1\",\"\",\"\",\"\",\"\")'" +
                                  " 'kstatusinfo()'");
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.rfind("1\nThere are 5 messages waiting (", 0), 0u) << got.out;
    EXPECT_NE(got.out.find("1. plain note\r\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("Hello there."), std::string::npos) << got.out;
    // Only message 1 was fetched, so the second seed's subject line must not appear.
    EXPECT_EQ(got.out.find("2. report"), std::string::npos) << "only the message asked for";

    Result deleted = run_command_line(zebhost + " " + init + " 'kdeletepop3(\"2\")'");
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    // Two lines, one for each of the two script calls.
    EXPECT_EQ(deleted.out, "1\n1\n");
    EXPECT_EQ(remaining(), seeds_but({2}));
}

TEST_F(Pop3, RelayForwardsTheMessageAsReceivedAndRmDeletesOnlyWhatWentOut)
{
    seed({"plain", "mixed"});
    ASSERT_EQ(std::system(("rm -f " + maildir("w") + "/new/*").c_str()), 0);
    std::string config = work + "/tavrin.txt";
    std::ofstream(config) << "SMTP_PORT " << smtp << "\nPOP3_PORT " << pop3 << "\n";
    // Both messages are sent through the SMTP port taken from the config, then deleted with -rm.
    Result r = tavrin("-relay:127.0.0.1 -to:w@test.example -rm -config:" + config);
    ASSERT_EQ(r.status, 0) << r.err;
    // What reaches w must equal the two seeds exactly, so the relay changes nothing in the
    // message.
    EXPECT_EQ(arrived("w", 2), seeds_but({3, 4, 5}));
    // seeds_but over all five is empty: both relayed messages are gone.
    EXPECT_EQ(remaining(), seeds_but({1, 2, 3, 4, 5}));

    // A relay that cannot be reached: the run ends, nothing is deleted.
    seed({"plain"});
    // ofstream truncates, so the config now holds only the closed SMTP port.
    std::ofstream(config) << "SMTP_PORT " << closed_port() << "\nPOP3_PORT " << pop3 << "\n";
    Result down = tavrin("-relay:127.0.0.1 -to:w@test.example -rm -config:" + config);
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("Could not connect to relay: 127.0.0.1:"), std::string::npos) << down.err;
    // The relay could not be reached, so the plain message stays on the server.
    EXPECT_EQ(remaining(), seeds_but({2, 3, 4, 5}));
}

TEST_F(Pop3, APasswordNotGivenIsAskedFor)
{
    seed({"plain"});
    // The password arrives on stdin after the prompt.
    Result r = run_command_line("cd " + work + " && echo secret | " + TAVRIN_BINARY + " -host:127.0.0.1 -port:" +
                                pop3 + " -user:u -tmo:20");
    ASSERT_EQ(r.status, 0) << r.err;
    // The prompt and two CR LFs come before the usual report.
    EXPECT_EQ(r.out.rfind("Password: \r\n\r\nThere are 1 messages waiting", 0), 0u) << r.out;
    // With stdin empty, no password can be read, and the run fails before anything is retrieved.
    Result none = run_command_line(std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" + pop3 +
                                   " -user:u -tmo:20 < /dev/null");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Missing password\r\n");
}

// Into a Maildir beside mpop's: the same messages, byte for byte, with
// "-extract:" storing the parts; then with "-exec:" getting every message
// as well and "-rm" deleting them all. mpop runs over STARTTLS, trusting the
// fixture's authority, keeping the messages and writing no header of its own.
TEST_F(Pop3, MaildirHoldsWhatMpopStoresWithPartsAndCommandsToo)
{
    seed_all();
    // Collects the contents of every entry in new and cur, skipping dot entries and any subfolder
    // that is missing. Sorting makes the comparison independent of file names and order.
    auto messages_in = [](const std::string& maildir) {
        std::vector<std::string> found;
        for (const char* sub : {"/new", "/cur"})
            if (DIR* d = opendir((maildir + sub).c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') found.push_back(fixtures::slurp(maildir + sub + "/" + e->d_name));
                closedir(d);
            }
        std::sort(found.begin(), found.end());
        return found;
    };
    std::string theirs = work + "/mpop", conf = work + "/mpoprc";
    // A Maildir needs tmp, new and cur before mpop can deliver into it.
    ASSERT_EQ(std::system(("mkdir -p " + theirs + "/tmp " + theirs + "/new " + theirs + "/cur").c_str()), 0);
    // "keep on" leaves every message on the server, so the runs below see the same five.
    std::ofstream(conf) << "defaults\ntls on\ntls_starttls on\ntls_trust_file " << dir << "/ca.pem\nauth user\n"
                        << "keep on\nonly_new off\nreceived_header off\naccount t\nhost 127.0.0.1\nport " << pop3
                        << "\nuser u\npassword secret\ndelivery maildir " << theirs << "\nuidls_file " << work
                        << "/uidls\n";
    ASSERT_EQ(std::system(("chmod 600 " + conf + " && mpop -C " + conf + " -q t").c_str()), 0);
    // mpop must have delivered one file for each seed.
    ASSERT_EQ(messages_in(theirs).size(), std::size(mail_suite::seeds));

    std::string ours = work + "/Mail", parts = work + "/parts", piped = work + "/piped.txt";
    // The parts folder must exist beforehand, because extracting into a missing folder fails, as
    // shown in an earlier test.
    ASSERT_EQ(mkdir(parts.c_str(), 0700), 0);
    Result r = tavrin("-maildir:" + ours + " -extract:" + parts + " -q");
    ASSERT_EQ(r.status, 0) << r.err;
    // Our Maildir must hold the same message bytes as mpop's.
    EXPECT_EQ(messages_in(ours), messages_in(theirs));
    EXPECT_EQ(fixtures::slurp(parts + "/data.bin"), fixtures::slurp(dir + "/seeds/expected/data.bin"));

    // The second Maildir is separate, so it is compared on its own. This time -rm removes every
    // message after it has been stored and piped.
    Result piping = tavrin("-maildir:" + ours + "2 -exec:\"cat >>" + piped + "\" -rm -q");
    ASSERT_EQ(piping.status, 0) << piping.err;
    EXPECT_EQ(messages_in(ours + "2"), messages_in(theirs));
    EXPECT_NE(fixtures::slurp(piped).find(".a line that begins with a dot"), std::string::npos);
    // After this run nothing remains on the server.
    EXPECT_TRUE(remaining().empty());
}
