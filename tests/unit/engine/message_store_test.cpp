// The Maildir and mbox stores: names and flags, the folders made, the
// bytes as they came with LF line ends (split anywhere), mboxrd quoting,
// the mbox's locks and its cut-back, and the driver keeping on the server
// what could not be stored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "../../support/temp_folder.h"
#include "engine/receive/maildir_store.h"
#include "engine/receive/mbox_store.h"
#include "platform/mailbox_file.h"

namespace {

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    CommandResult r = run_command_line("ls -A '" + folder + "'");
    size_t from = 0;
    for (size_t at; (at = r.out.find('\n', from)) != std::string::npos; from = at + 1)
        names.push_back(r.out.substr(from, at - from));
    return names;
}

// The message fed in pieces of size step.
void feed(MessageCopy& store, const std::string& message, size_t step)
{
    store.message_begins();
    for (size_t at = 0; at < message.size(); at += step)
        store.message_bytes(message.data() + at, std::min(step, message.size() - at));
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(MaildirStore, FlagsBecomeInfoLettersInAsciiOrder)
{
    const struct {
        const char* flags;
        const char* info;
    } cases[] = {
        {"", ""},
        {"\\Recent", ""},
        {"\\Seen", ":2,S"},
        {"\\Deleted \\Seen \\Flagged \\Answered \\Draft", ":2,DFRST"},
        {"(\\seen $Junk \\Answered)", ":2,RS"},
        {"\\Seenx \\XSeen", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(maildir_info(c.flags), c.info) << c.flags;
    EXPECT_EQ(maildir_host("a/b:c.example"), "a\\057b\\072c.example");
}

TEST(MaildirStore, MessagesGoWholeIntoNewOrCurWithLfLineEnds)
{
    TempFolder tmp("tavrin-maildir-");
    std::string dir = tmp.path() + "/deep/box";  // neither is there yet
    const std::string message = "Subject: a\r\n\r\nline\r\nbare\rcr\r\n\r\n";
    const std::string stored = "Subject: a\n\nline\nbare\rcr\n\n";
    MaildirStore store(dir.c_str());
    ParsedMessage parsed;
    std::vector<std::string> paths;
    // Every split of the message (one falls between CR and LF).
    for (size_t step : {size_t(1), size_t(2), size_t(13), message.size()}) {
        feed(store, message, step);
        StoredMessage where;
        ASSERT_TRUE(store.commit(parsed, step == 2 ? "\\Seen \\Flagged" : "", where));
        EXPECT_EQ(where.size, static_cast<long long>(stored.size()));
        paths.push_back(where.file);
    }
    // Committed, they wait in tmp/ for the sync, which gives each the name
    // its commit said.
    EXPECT_TRUE(store.pending());
    EXPECT_EQ(files_in(dir + "/tmp").size(), 4u);
    EXPECT_TRUE(files_in(dir + "/new").empty());
    ASSERT_TRUE(store.sync());
    EXPECT_FALSE(store.pending());
    for (const std::string& path : paths) EXPECT_EQ(slurp(path), stored) << path;
    EXPECT_EQ(files_in(dir + "/new").size(), 3u);
    ASSERT_EQ(files_in(dir + "/cur").size(), 1u);
    EXPECT_NE(files_in(dir + "/cur")[0].find(":2,FS"), std::string::npos);
    EXPECT_TRUE(files_in(dir + "/tmp").empty());
    for (const char* sub : {"/..", "", "/tmp", "/new", "/cur"}) EXPECT_EQ(mode_of(dir + sub), 0700u) << sub;
    for (size_t i = 1; i < paths.size(); ++i) EXPECT_NE(paths[i], paths[i - 1]);

    // A message whose fetch failed leaves nothing behind.
    feed(store, message, 5);
    store.abandon();
    EXPECT_TRUE(files_in(dir + "/tmp").empty());
    EXPECT_EQ(files_in(dir + "/new").size(), 3u);
}

// One message of a batch that cannot take its name fails the whole batch:
// none of it stays, not even the messages linked before it.
TEST(MaildirStore, AFailedSyncStoresNoneOfItsBatch)
{
    TempFolder tmp("tavrin-maildir-");
    std::string dir = tmp.path() + "/box";
    MaildirStore store(dir.c_str());
    ParsedMessage parsed;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        feed(store, "Subject: x\r\n\r\nbody\r\n", 7);
        StoredMessage where;
        ASSERT_TRUE(store.commit(parsed, "", where));
        paths.push_back(where.file);
    }
    std::ofstream(paths[1]) << "there first";
    EXPECT_FALSE(store.sync());
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(files_in(dir + "/new"), std::vector<std::string>{paths[1].substr(paths[1].rfind('/') + 1)});
    EXPECT_EQ(slurp(paths[1]), "there first");
    EXPECT_TRUE(files_in(dir + "/tmp").empty());

    // The store goes on with the next batch; a sync with none pending is no failure.
    EXPECT_TRUE(store.sync());
    feed(store, "Subject: y\r\n\r\n", 3);
    StoredMessage where;
    ASSERT_TRUE(store.commit(parsed, "", where));
    EXPECT_TRUE(store.sync());
    EXPECT_EQ(slurp(where.file), "Subject: y\n\n");
}

// A batch is due at store_batch_messages messages, not before.
TEST(MaildirStore, SyncIsDueAfterABatchOfMessages)
{
    TempFolder tmp("tavrin-maildir-");
    MaildirStore store((tmp.path() + "/box").c_str());
    ParsedMessage parsed;
    for (size_t i = 0; i < store_batch_messages; ++i) {
        EXPECT_FALSE(store.sync_due()) << i;
        feed(store, "Subject: x\r\n\r\n", 16);
        StoredMessage where;
        ASSERT_TRUE(store.commit(parsed, "", where));
    }
    EXPECT_TRUE(store.sync_due());
    EXPECT_TRUE(store.sync());
    EXPECT_FALSE(store.sync_due());
    EXPECT_EQ(files_in(tmp.path() + "/box/new").size(), store_batch_messages);
}

TEST(MaildirStore, AFolderThatCannotBeMadeStoresNothing)
{
    TempFolder tmp("tavrin-maildir-");
    std::string dir = tmp.path() + "/file";
    std::ofstream(dir) << "not a folder";
    MaildirStore store(dir.c_str());
    feed(store, "Subject: x\r\n\r\nbody\r\n", 4);
    StoredMessage where;
    ParsedMessage parsed;
    EXPECT_FALSE(store.commit(parsed, "", where));
    EXPECT_TRUE(where.file.empty());
}

TEST(MboxStore, LinesThatCouldStartAMessageAreQuotedWhereverTheBytesSplit)
{
    TempFolder tmp("tavrin-mbox-");
    std::string path = tmp.path() + "/box";
    const std::string message =
        "From: A <a@b.example>\r\n\r\nFrom here\r\n>From there\r\n>>From x\r\nFromage\r\n>Fro\r\n> From\r\n"
        ">\r\nFrom \r\nno end";
    const std::string body =
        "From: A <a@b.example>\n\n>From here\n>>From there\n>>>From x\nFromage\n>Fro\n> From\n>\n>From \nno end\n\n";
    MboxStore store(path.c_str());
    ParsedMessage parsed;
    parsed.return_path = "<ret@b.example>";
    std::string expected;
    for (size_t step = 1; step <= message.size(); ++step) {
        feed(store, message, step);
        StoredMessage where;
        ASSERT_TRUE(store.commit(parsed, "", where)) << step;
        std::string text = slurp(path);
        std::string added = text.substr(expected.size());
        size_t line_end = added.find('\n');
        ASSERT_NE(line_end, std::string::npos);
        EXPECT_EQ(added.substr(0, 19), "From ret@b.example ");
        EXPECT_EQ(line_end, 19u + 24u) << added.substr(0, line_end);  // asctime: "Mon Dec 14 01:37:50 2026"
        EXPECT_EQ(added.substr(line_end + 1), body) << step;
        EXPECT_EQ(where.size, static_cast<long long>(added.size()));
        expected = text;
    }
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(::access((path + ".lock").c_str(), F_OK) == 0);
}

TEST(MboxStore, EnvelopeSenderFallsBackToMailerDaemon)
{
    ParsedMessage m;
    EXPECT_EQ(mbox_sender(m), "MAILER-DAEMON");
    m.return_path = "<>";
    EXPECT_EQ(mbox_sender(m), "MAILER-DAEMON");
    m.return_path = " <bounce@x.example>";
    EXPECT_EQ(mbox_sender(m), "bounce@x.example");
}

TEST(MailboxAppend, LocksAreWaitedForBoundedAndStaleDotLocksTaken)
{
    TempFolder tmp("tavrin-mbox-");
    std::string path = tmp.path() + "/box", lock = path + ".lock";
    std::ofstream(path) << "From a Mon Dec 14 01:37:50 2026\nx\n\n";
    std::ofstream(lock) << "";
    MailboxAppend mbox;
    EXPECT_FALSE(mbox.open(path.c_str(), 150));
    EXPECT_NE(mbox.reason().find("holds the mailbox locked"), std::string::npos) << mbox.reason();

    // A dot-lock older than the stale time belongs to a writer gone.
    struct utimbuf old = {std::time(nullptr) - 2 * MailboxAppend::stale_lock_seconds,
                          std::time(nullptr) - 2 * MailboxAppend::stale_lock_seconds};
    ASSERT_EQ(::utime(lock.c_str(), &old), 0);
    ASSERT_TRUE(mbox.open(path.c_str(), 150)) << mbox.reason();
    EXPECT_TRUE(::access(lock.c_str(), F_OK) == 0);
    // An append cut back leaves the file as it was.
    ASSERT_TRUE(mbox.write("From b Mon Dec 14 01:37:50 2026\n", 32));
    mbox.cut_back();
    mbox.close();
    EXPECT_EQ(slurp(path), "From a Mon Dec 14 01:37:50 2026\nx\n\n");
    EXPECT_FALSE(::access(lock.c_str(), F_OK) == 0);

    // Another process's fcntl lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(path.c_str(), O_RDWR);
        struct flock l = {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &l);
        (void)!::write(ready[1], "x", 1);
        ::sleep(2);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_FALSE(mbox.open(path.c_str(), 150));
    EXPECT_FALSE(::access(lock.c_str(), F_OK) == 0);  // the dot-lock it took is given back
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Through the program: the JSON record names each message's file, and a
// message that could not be stored is not deleted ("-rm").
TEST(StoreRun, OnlyStoredMessagesAreDeleted)
{
    TempFolder tmp("tavrin-store-run-");
    const std::string& dir = tmp.path();
    std::ofstream(dir + "/m.eml", std::ios::binary) << "From: Ann <ann@x.example>\r\nSubject: s\r\n\r\nbody\r\n";
    std::ofstream(dir + "/blocked") << "a file where the Maildir would go";
    auto run = [&](const std::string& args) {
        return run_command_line("cd " + dir + " && " + TAVRIN_BINARY + " -mail -host:" + dir +
                                "/m.eml -user:u -pass:p -q -json:run.json " + args + " < /dev/null");
    };
    CommandResult refused = run("-maildir:blocked -rm");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Could not store the message in the Maildir 'blocked'"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(::access((dir + "/m.eml").c_str(), F_OK) == 0);

    CommandResult boxed = run("-mboxrd:box -rm");
    EXPECT_EQ(boxed.status, 0) << boxed.err;
    EXPECT_FALSE(::access((dir + "/m.eml").c_str(), F_OK) == 0);
    EXPECT_EQ(slurp(dir + "/box").substr(0, 19), "From ann@x.example ");
    std::string json = slurp(dir + "/run.json");
    EXPECT_NE(json.find("\"path\": \"box\""), std::string::npos) << json;
}
