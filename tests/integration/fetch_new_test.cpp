// "-new" against Dovecot over POP3 (UIDL) and IMAP (UIDVALIDITY and UIDs):
// a first run fetches everything, a second nothing, a message added later
// alone; a message removed on the server leaves the state file; a new
// UIDVALIDITY fetches the mailbox again; "-rm" deletes only what this run
// stored, into a Maildir a batch at a time; a run that could not store a
// message records nothing; a damaged
// state file is refused before anything is fetched.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

using Result = CommandResult;

// The "N. subject" lines of a report: one per message shown.
std::vector<std::string> shown(const std::string& report)
{
    static const std::regex line("(^|\r\n)[0-9]+\\. ([^\r\n]*)");
    std::vector<std::string> subjects;
    for (std::sregex_iterator i(report.begin(), report.end(), line), end; i != end; ++i)
        subjects.push_back((*i)[2]);
    return subjects;
}

template <typename Suite>
class NewSuite : public MailSuite<Suite> {
protected:
    using Base = MailSuite<Suite>;

    std::string state_folder() const { return this->work + "/state/tavrin"; }

    // The state file the runs wrote last (empty when none).
    std::string state_file() const
    {
        std::string name;
        DIR* d = opendir(state_folder().c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::string found = e->d_name;
            if (found.size() > 8 && found.compare(found.size() - 8, 8, ".fetched") == 0) name = found;
        }
        if (d) closedir(d);
        return name.empty() ? name : state_folder() + "/" + name;
    }
    std::vector<std::string> state_lines() const
    {
        std::vector<std::string> lines;
        std::string path = state_file();
        std::string text = path.empty() ? std::string() : fixtures::slurp(path);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    // One more message in a user's mailbox or folder, after those there.
    static void add(const std::string& seed, const std::string& folder = "")
    {
        static int serial = 0;
        ++serial;
        std::string box = Base::maildir("u", folder);
        std::string cmd = "mkdir -p " + box + "/new " + box + "/cur " + box + "/tmp && cp " + Base::dir + "/seeds/" +
                          seed + ".eml " + box + "/new/" + std::to_string(1800000000 + serial) + ".N" +
                          std::to_string(serial) + "P1.added && chown -R 5000:5000 " + Base::maildir("u");
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

class NewPop3 : public NewSuite<NewPop3> {
protected:
    static void SetUpTestSuite() { start_servers(closed_port(), closed_port(), {"u:secret"}); }

    Result tavrin(const std::string& args) const
    {
        return run_command_line("cd " + work + " && XDG_STATE_HOME=" + work + "/state " + TAVRIN_BINARY +
                                " -host:127.0.0.1 -port:" + pop3 + " -user:u -pass:secret " + args + " -tmo:20");
    }
};

class NewImap : public NewSuite<NewImap> {
protected:
    static void SetUpTestSuite() { start_servers(closed_port(), closed_port(), {"u:secret"}); }

    Result tavrin(const std::string& args) const
    {
        return run_command_line("cd " + work + " && XDG_STATE_HOME=" + work + "/state " + TAVRIN_BINARY +
                                " -imap -host:127.0.0.1 -port:" + imap + " -user:u -pass:secret " + args + " -tmo:20");
    }
};

}  // namespace

TEST_F(NewPop3, FetchesEachMessageOnceAndForgetsWhatTheServerNoLongerHas)
{
    seed({"plain", "mixed"});
    Result first = tavrin("-new -extract:" + work);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("There are 2 messages waiting"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("2 of them new (-new)\r\n"), std::string::npos) << first.out;
    EXPECT_EQ(shown(first.out).size(), 2u) << first.out;
    ASSERT_EQ(state_lines().size(), 3u);
    EXPECT_EQ(state_lines()[0].rfind("tavrin-fetched 1 0 pop3 u 127.0.0.1 " + pop3 + " -", 0), 0u) << state_lines()[0];

    Result second = tavrin("-new");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("0 of them new (-new)\r\n"), std::string::npos) << second.out;
    EXPECT_TRUE(shown(second.out).empty()) << second.out;
    // Nothing new costs one UIDL and no message.
    Result wire = tavrin("-new -v:2");
    EXPECT_NE(wire.out.find("UIDL\r\n"), std::string::npos) << wire.out;
    EXPECT_EQ(wire.out.find("RETR "), std::string::npos) << wire.out;
    EXPECT_EQ(wire.out.find("TOP "), std::string::npos) << wire.out;

    add("utf8");
    Result third = tavrin("-new");
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(shown(third.out), std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"}) << third.out;
    EXPECT_EQ(state_lines().size(), 4u);
    EXPECT_EQ(remaining().size(), 3u);  // all left on the server

    // The first message goes on the server: its line goes from the state.
    for (const std::string& file : message_files())
        if (fixtures::slurp(file).find("\nSubject: plain note") != std::string::npos) {
            ASSERT_EQ(std::remove(file.c_str()), 0);
        }
    std::vector<std::string> before = state_lines();
    Result fourth = tavrin("-new");
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    EXPECT_TRUE(shown(fourth.out).empty()) << fourth.out;
    std::vector<std::string> after = state_lines();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(before.begin() + 2, before.end()),
              std::vector<std::string>(after.begin() + 1, after.end()));
}

TEST_F(NewPop3, RmDeletesOnlyWhatThisRunStoredAndAFailedStoreRecordsNothing)
{
    seed({"plain", "mixed"});
    ASSERT_EQ(tavrin("-new").status, 0);
    add("utf8");
    add("uu");
    // The output cannot be written: nothing is recorded, nothing deleted.
    Result full = tavrin("-new -file:/dev/full -rm");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(state_lines().size(), 3u);
    EXPECT_EQ(remaining().size(), 4u);

    Result stored = tavrin("-new -extract:" + work + " -rm");
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(shown(stored.out).size(), 0u) << "-rm makes the run quiet";
    EXPECT_EQ(remaining(), seeds_but({3, 4, 5}));  // the two stored before stay
    EXPECT_EQ(fixtures::slurp(work + "/data.bin"), "") << "the message stored before is not fetched again";
    Result after = tavrin("-new");
    EXPECT_NE(after.out.find("0 of them new (-new)\r\n"), std::string::npos) << after.out;
}

TEST_F(NewPop3, DamagedOrForeignStateIsRefusedBeforeTheServerIsAsked)
{
    seed({"plain"});
    ASSERT_EQ(tavrin("-new").status, 0);
    std::string path = state_file();
    ASSERT_FALSE(path.empty());
    for (const char* text : {"garbage\n", "tavrin-fetched 1 0 pop3 someone 127.0.0.1 1 -\n"}) {
        ASSERT_EQ(std::system(("printf '%s' '" + std::string(text) + "' >" + path).c_str()), 0);
        Result r = tavrin("-new");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("The state file of -new is refused: '" + path + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("remove the file to fetch every message again"), std::string::npos) << r.err;
        EXPECT_TRUE(shown(r.out).empty()) << r.out;
        EXPECT_EQ(fixtures::slurp(path), text) << "a refused file is left as it is";
    }
}

TEST_F(NewImap, FetchesEachUidOnceAndAgainUnderANewUidValidity)
{
    seed({"plain", "mixed"});
    std::string exec_out = work + "/exec.txt";
    Result first = tavrin("-new -exec:\"cat >>" + exec_out + "\" -json:" + work + "/run.json");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("2 of them new (-new)\r\n"), std::string::npos) << first.out;
    EXPECT_EQ(shown(first.out).size(), 0u) << "-exec: shows nothing";
    EXPECT_NE(fixtures::slurp(exec_out).find("Hello there."), std::string::npos);
    ASSERT_EQ(state_lines().size(), 3u);
    EXPECT_EQ(state_lines()[0].rfind("tavrin-fetched 1 ", 0), 0u);
    EXPECT_NE(state_lines()[0].find(" imap u 127.0.0.1 " + imap + " INBOX"), std::string::npos) << state_lines()[0];

    Result wire = tavrin("-new -v:2");
    EXPECT_NE(wire.out.find("0 of them new (-new)\r\n"), std::string::npos) << wire.out;
    EXPECT_EQ(wire.out.find("BODY"), std::string::npos) << "no message is fetched: " << wire.out;

    add("utf8");
    Result second = tavrin("-new -json:" + work + "/run.json");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(shown(second.out), std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"}) << second.out;
    std::string json = fixtures::slurp(work + "/run.json");
    EXPECT_NE(json.find("an earlier -new run stored it"), std::string::npos) << json;
    EXPECT_EQ(state_lines().size(), 4u);

    // A folder deleted and made again has another UIDVALIDITY: its
    // messages, though the same UIDs come back, are new.
    ASSERT_EQ(tavrin("-create:Box").status, 0);
    add("plain", "Box");
    Result box = tavrin("-new -mbox:Box");
    ASSERT_EQ(box.status, 0) << box.err;
    EXPECT_EQ(shown(box.out).size(), 1u) << box.out;
    ASSERT_EQ(tavrin("-delete:Box").status, 0);
    ASSERT_EQ(tavrin("-create:Box").status, 0);
    add("plain", "Box");
    Result again = tavrin("-new -mbox:Box");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("The mailbox's UIDVALIDITY changed ("), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("): every message is new again\r\n"), std::string::npos) << again.out;
    EXPECT_EQ(shown(again.out).size(), 1u) << again.out;
    // INBOX keeps a state of its own.
    EXPECT_NE(tavrin("-new").out.find("0 of them new (-new)\r\n"), std::string::npos);
}

TEST_F(NewImap, RmMarksOnlyWhatThisRunStored)
{
    seed({"plain"});
    ASSERT_EQ(tavrin("-new").status, 0);
    add("mixed");
    Result r = tavrin("-new -extract:" + work + " -rm");
    ASSERT_EQ(r.status, 0) << r.err;
    // Marked \Deleted: the Maildir flag T, on the new message alone.
    for (const std::string& file : message_files()) {
        bool plain = fixtures::slurp(file).find("\nSubject: plain note") != std::string::npos;
        size_t flags = file.rfind(":2,");
        bool deleted = flags != std::string::npos && file.find('T', flags) != std::string::npos;
        EXPECT_EQ(deleted, !plain) << file;
    }
    EXPECT_TRUE(fixtures::slurp(work + "/data.bin") == fixtures::slurp(dir + "/seeds/expected/data.bin"));
}

// More messages than one sync of the Maildir takes: each is deleted and
// recorded after its batch was synced, and the record names its final file.
TEST_F(NewPop3, MaildirBatchesAreDeletedAndRecordedWhole)
{
    const int count = 150;  // two full batches and part of a third
    seed(std::vector<std::string>(count, "plain"));
    std::string box = work + "/batches", json = work + "/batches.json";
    Result r = tavrin("-new -rm -q -maildir:" + box + " -json:" + json);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(state_lines().size(), static_cast<size_t>(count + 1));
    EXPECT_EQ(run_command_line("ls " + box + "/new | wc -l").out, std::to_string(count) + "\n");
    EXPECT_EQ(run_command_line("ls -A " + box + "/tmp").out, "");
    std::string record = fixtures::slurp(json);
    static const std::regex path("\"path\": \"([^\"]+)\"");
    int named = 0;
    for (std::sregex_iterator i(record.begin(), record.end(), path), end; i != end; ++i, ++named)
        EXPECT_EQ((*i)[1].str().rfind(box + "/new/", 0), 0u) << (*i)[1];
    EXPECT_EQ(named, count);
    EXPECT_EQ(run_command_line("grep -c '\"deleted\": true' " + json).out, std::to_string(count) + "\n");
    EXPECT_EQ(run_command_line("cd " + box + "/new && sed -n 's|.*\"path\": \"[^\"]*/new/\\([^\"]*\\)\".*|\\1|p' " +
                               json + " | xargs ls | wc -l").out,
              std::to_string(count) + "\n");
}

// Messages asked for ahead (POP3's PIPELINING, IMAP's FETCH of a range)
// stop short of one fetched before: it is neither asked for nor shown.
TEST_F(NewPop3, OldMessagesBetweenNewOnesAreNeverAskedFor)
{
    seed({"plain", "mixed", "utf8", "uu"});
    ASSERT_EQ(tavrin("-new -msg:2").status, 0);
    Result r = tavrin("-new -v:2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("RETR 1\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RETR 2\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RETR 4\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(shown(r.out), (std::vector<std::string>{"plain note", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln",
                                                       "uuencoded picture"}));
    EXPECT_EQ(state_lines().size(), 5u);
}

TEST_F(NewImap, OldMessagesBetweenNewOnesAreNeverAskedFor)
{
    seed({"plain", "mixed", "utf8", "uu"});
    ASSERT_EQ(tavrin("-new -msg:2").status, 0);
    Result r = tavrin("-new -v:2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shown(r.out), (std::vector<std::string>{"plain note", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln",
                                                       "uuencoded picture"}));
    const std::regex body("\\* ([0-9]+) FETCH [^\r\n]*BODY\\[");
    std::vector<std::string> bodies;
    for (std::sregex_iterator i(r.out.begin(), r.out.end(), body), end; i != end; ++i) bodies.push_back((*i)[1]);
    EXPECT_EQ(bodies, (std::vector<std::string>{"1", "3", "4"})) << r.out;
    EXPECT_EQ(state_lines().size(), 5u);
}
