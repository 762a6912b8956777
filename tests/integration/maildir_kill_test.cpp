// Fetching 2,000 messages into a Maildir, over POP3 and IMAP from Dovecot,
// with the run killed (SIGKILL) at ten random moments and started again
// after each kill, then once more to its end. Only what can be seen
// counts: the messages in the Maildir's new/ and cur/ (each file whole,
// byte for byte the message), what stays on the server, and the status
// of the last run. The moments come from a seeded generator: the seed is
// printed with every failure, and TAVRIN_KILL_SEED=N repeats a sequence.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/mail_suite.h"

namespace {

constexpr int message_count = 2000;
constexpr int kills = 10;
constexpr size_t margin = 130;  // files short of a run's end that a kill aims at, at most
// How many messages "-new" stores between two writes of its state.
constexpr int records_every = 64;  // the Maildir's largest batch: the state is written after each

// Message seq (from 1): a unique X-Seq and Message-ID, 1 to 4 KiB of body.
std::string message_text(int seq)
{
    std::string s = std::to_string(seq);
    std::string text = "From: sender@test.example\nTo: u@test.example\nSubject: message " + s + "\nMessage-ID: <" + s +
                       ".kill@test.example>\nX-Seq: " + s + "\n\n";
    size_t size = 1024 + static_cast<size_t>(seq) * 37 % 3072;
    for (int line = 1; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of message " + s + ", to fill it up to its size\n";
    return text;
}

// The X-Seq of a message's text, 0 when it has none.
int seq_of(const std::string& text)
{
    size_t at = text.find("\nX-Seq: ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 8);
}

struct Folder {
    std::map<int, int> copies;        // by X-Seq, how many files hold it
    std::vector<std::string> broken;  // files that are not one whole message
};

// The messages of a Maildir: new/ and cur/ alone. A run killed while it
// wrote a message may leave the file in tmp/; a Maildir reader never looks
// there, so those are no messages and are not counted.
Folder read_folder(const std::string& maildir)
{
    Folder f;
    for (const char* sub : {"/new", "/cur"}) {
        std::string path = maildir + sub;
        DIR* d = opendir(path.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] == '.') continue;
            std::string text = fixtures::slurp(path + "/" + e->d_name);
            int seq = seq_of(text);
            if (seq < 1 || seq > message_count || text != message_text(seq)) f.broken.push_back(path + "/" + e->d_name);
            else ++f.copies[seq];
        }
        if (d) closedir(d);
    }
    return f;
}

size_t files_in(const std::string& maildir)
{
    size_t n = 0;
    for (const char* sub : {"/new", "/cur"}) {
        DIR* d = opendir((maildir + sub).c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.') ++n;
        if (d) closedir(d);
    }
    return n;
}

class MaildirKills : public MailSuite<MaildirKills> {
protected:
    static void SetUpTestSuite() { start_servers(closed_port(), closed_port(), {"u:secret"}); }

    void SetUp() override
    {
        MailSuite<MaildirKills>::SetUp();
        store = work + "/Mail";
        const char* fixed = std::getenv("TAVRIN_KILL_SEED");
        seed_value = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
        random.seed(seed_value);
        seed_server();
    }

    // The server's mailbox holds messages 1 to 2,000, in that order, under
    // names Dovecot has not numbered before.
    void seed_server()
    {
        static int serial = 0;
        std::string box = maildir("u");
        ASSERT_EQ(std::system(("rm -f " + box + "/new/* " + box + "/cur/*").c_str()), 0);
        for (int seq = 1; seq <= message_count; ++seq) {
            ++serial;
            std::ofstream(box + "/new/" + std::to_string(1900000000 + serial) + ".M" + std::to_string(serial) +
                          "P1.kill")
                << message_text(seq);
        }
        ASSERT_EQ(std::system(("chown -R 5000:5000 " + box).c_str()), 0);
    }

    // Starts tavrin on the mailbox with these options; its pid.
    pid_t start(bool imap, const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {TAVRIN_BINARY, "-host:127.0.0.1", "-port:" + (imap ? this->imap : pop3),
                                         "-user:u", "-pass:secret", "-maildir:" + store, "-q", "-tmo:20"};
        if (imap) args.insert(args.begin() + 1, "-imap");
        args.insert(args.end(), options.begin(), options.end());
        std::string err = work + "/err.txt";
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || chdir(work.c_str()) != 0) _exit(127);
            dup2(out, 1);
            dup2(out, 2);
            setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // One run to its end: its exit status.
    int run(bool imap, const std::vector<std::string>& options)
    {
        int status = 0;
        waitpid(start(imap, options), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // One run killed once the Maildir has grown by a random number of
    // files (none: during the login and the listing), and a few random
    // milliseconds more, so the kill falls anywhere in a message's
    // writing, syncing, linking, recording or deleting. ahead: how many
    // files the run is sure to add still; the mark stays short of it by
    // margin (a Maildir batch appears at once, and a fast run stores
    // dozens of messages in the extra milliseconds) so the kill lands
    // while the run works. False when the run ended by itself first.
    bool run_killed(bool imap, const std::vector<std::string>& options, size_t ahead, int kills_left)
    {
        size_t from = files_in(store);
        size_t span = std::min(ahead > margin ? ahead - margin : 1, 2 * ahead / (kills_left + 1) + 1);
        size_t mark = from + std::uniform_int_distribution<size_t>(0, span - 1)(random);
        int extra_ms = std::uniform_int_distribution<int>(0, 5)(random);
        pid_t pid = start(imap, options);
        int status = 0;
        while (files_in(store) < mark) {
            if (waitpid(pid, &status, WNOHANG) == pid) return false;
            LoopbackPeer::pause_ms(1);
        }
        LoopbackPeer::pause_ms(extra_ms);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The X-Seq of every message the server still holds: IMAP's "-rm"
    // marks a message \Deleted (the flag T of Dovecot's Maildir name),
    // POP3's is gone once the session ends with QUIT.
    std::set<int> on_server() const
    {
        std::set<int> seqs;
        for (const std::string& file : message_files()) {
            size_t info = file.rfind(":2,");
            if (info == std::string::npos || file.find('T', info) == std::string::npos)
                seqs.insert(seq_of(fixtures::slurp(file)));
        }
        return seqs;
    }

    // What the runs may not break, whenever one was killed: every file in
    // the Maildir is one whole message, and every message the server no
    // longer holds is in the Maildir.
    void check_nothing_lost(const std::string& when)
    {
        Folder f = read_folder(store);
        EXPECT_TRUE(f.broken.empty()) << when << ": " << f.broken.size() << " broken, e.g. " << f.broken[0];
        std::set<int> server = on_server();
        std::vector<int> lost;
        for (int seq = 1; seq <= message_count; ++seq)
            if (!server.count(seq) && !f.copies.count(seq)) lost.push_back(seq);
        EXPECT_TRUE(lost.empty()) << when << ": " << lost.size() << " messages deleted on the server and not stored, "
                                  << "e.g. " << lost[0];
    }

    // Ten killed runs, each checked, then one to the end (status 0).
    void kill_ten_times(bool imap, const std::vector<std::string>& options)
    {
        bool only_new = std::find(options.begin(), options.end(), "-new") != options.end();
        int killed = 0;
        for (int k = 0; k < kills; ++k) {
            // What a run adds for sure: every message the server holds,
            // with -new those of them not stored yet.
            std::set<int> server = on_server();
            size_t ahead = server.size();
            if (only_new)
                for (const auto& stored : read_folder(store).copies) ahead -= server.count(stored.first);
            if (ahead <= margin) break;  // too little left to kill a run in
            // A run that ended by itself before its kill is no fault: what
            // it left is checked as well, and the kills end there.
            bool was_killed = run_killed(imap, options, ahead, kills - k);
            check_nothing_lost("after run " + std::to_string(k + 1));
            if (!was_killed) break;
            ++killed;
        }
        std::printf("%d runs killed\n", killed);
        EXPECT_GE(killed, 1) << "no run was killed";
        EXPECT_EQ(run(imap, options), 0) << fixtures::slurp(work + "/err.txt");
    }

    void fetch_new(bool imap)
    {
        SCOPED_TRACE("seed " + std::to_string(seed_value) + " (TAVRIN_KILL_SEED repeats it)");
        kill_ten_times(imap, {"-new"});
        Folder f = read_folder(store);
        std::vector<int> missing;
        int extra = 0, most = 0;
        for (int seq = 1; seq <= message_count; ++seq) {
            int n = f.copies.count(seq) ? f.copies[seq] : 0;
            if (n == 0) missing.push_back(seq);
            extra += n > 1 ? n - 1 : 0;
            most = std::max(most, n);
        }
        EXPECT_TRUE(missing.empty()) << missing.size() << " messages never stored, e.g. " << missing[0];
        // The state is written after every batch the Maildir synced: a run
        // killed between a batch's sync and that write leaves the batch to
        // be fetched again by the next run (a message again once more only
        // when a second kill falls in the same narrow window).
        EXPECT_LE(extra, kills * records_every) << "copies beyond the first";
        EXPECT_LE(most, 1 + kills);
        std::printf("-new after %d kills: %d copies beyond the first, at most %d of one message\n", kills, extra, most);
        EXPECT_EQ(on_server().size(), static_cast<size_t>(message_count)) << "-new leaves every message on the server";
        // A last run finds nothing new.
        size_t before = files_in(store);
        EXPECT_EQ(run(imap, {"-new"}), 0) << fixtures::slurp(work + "/err.txt");
        EXPECT_EQ(files_in(store), before);
    }

    // left: how many messages the last run may leave on the server. With
    // "-new" it deletes only what it stored itself, so a message an
    // earlier, killed run stored and recorded without deleting it stays:
    // over POP3 any such run stored (its DELEs count only at QUIT), over
    // IMAP the one whose record was written just before the kill fell.
    void fetch_and_delete(bool imap, const std::vector<std::string>& options, size_t left)
    {
        SCOPED_TRACE("seed " + std::to_string(seed_value) + " (TAVRIN_KILL_SEED repeats it)");
        kill_ten_times(imap, options);
        check_nothing_lost("after the last run");
        Folder f = read_folder(store);
        EXPECT_EQ(f.copies.size(), static_cast<size_t>(message_count)) << "every message is stored";
        std::set<int> server = on_server();
        EXPECT_LE(server.size(), left) << "messages that stay on the server, e.g. " << *server.begin();
    }

    std::string store;
    unsigned seed_value = 0;
    std::mt19937 random;
};

}  // namespace

TEST_F(MaildirKills, Pop3NewStoresEveryMessageAndKeepsThemAll) { fetch_new(false); }
TEST_F(MaildirKills, ImapNewStoresEveryMessageAndKeepsThemAll) { fetch_new(true); }

TEST_F(MaildirKills, Pop3RmDeletesOnlyWhatIsStored) { fetch_and_delete(false, {"-rm"}, 0); }
TEST_F(MaildirKills, ImapRmDeletesOnlyWhatIsStored) { fetch_and_delete(true, {"-rm"}, 0); }
TEST_F(MaildirKills, Pop3NewRmDeletesOnlyWhatIsStored) { fetch_and_delete(false, {"-new", "-rm"}, message_count); }
TEST_F(MaildirKills, ImapNewRmDeletesOnlyWhatIsStored) { fetch_and_delete(true, {"-new", "-rm"}, kills); }
