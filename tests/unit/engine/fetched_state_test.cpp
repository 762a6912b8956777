// "-new"'s state file: its text read back for its own key only, damaged or
// foreign files refused, the state pruned to the server's listing, forgotten
// when the UIDVALIDITY changes, and written as a private file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <fstream>
#include <string>
#include <vector>

#include "engine/options/config_keywords.h"
#include "engine/receive/fetched_state.h"
#include "../../support/command.h"
#include "../../support/loopback_peer.h"
#include "../../support/temp_folder.h"

namespace {

// Gives keys for one loopback server on port 110 that differ only by protocol, user and mailbox.
FetchedKey key_of(const char* protocol, const char* user, const char* mailbox = "")
{
    return FetchedKey{protocol, user, "127.0.0.1", "110", mailbox};
}

// The mode is set after writing, so the file gets exactly that mode whatever the umask is.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Reads the whole file as raw bytes, line ends untouched.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FetchedState, TextReadsBackForItsKeyWhateverTheFieldsHold)
{
    // Blanks, '%', a lone '-', an empty field and bytes beyond ASCII all
    // stay on the one header line and come back as they were.
    FetchedKey key{"imap", "a b%c", "-", "", "Entw\xc3\xbcrfe\n"};
    // The 70-byte id is the longest taken; the damaged-file test refuses 71.
    std::vector<std::string> ids = {"17", "0000001a5f3e", std::string(70, '~')}, back;
    // 4294967295 is the largest uint32_t, so the validity must come back without wrapping.
    std::string text = format_fetched_state(key, 4294967295u, ids);
    // The first '\n' must end the header just before the first id, "17", so the newline inside the
    // last key field was encoded and did not break the header line.
    EXPECT_EQ(text.find('\n'), text.find("\n17\n"));
    uint32_t validity = 0;
    std::string why;
    ASSERT_TRUE(parse_fetched_state(text, key, validity, back, why)) << why;
    EXPECT_EQ(validity, 4294967295u);
    EXPECT_EQ(back, ids);

    // Fields that differ only where the encoding could blur them are
    // another key: "" is not "-", "a b" is not "a%20b".
    for (FetchedKey other : {FetchedKey{"imap", "a b%c", "", "", "Entw\xc3\xbcrfe\n"},
                             FetchedKey{"imap", "a%20b%25c", "-", "", "Entw\xc3\xbcrfe\n"},
                             FetchedKey{"pop3", "a b%c", "-", "", "Entw\xc3\xbcrfe\n"}}) {
        EXPECT_FALSE(parse_fetched_state(text, other, validity, back, why));
        EXPECT_EQ(why, "it belongs to another account, server or mailbox");
        EXPECT_NE(fetched_state_path("/s", other), fetched_state_path("/s", key));
    }
}

TEST(FetchedState, ForeignOrDamagedFilesAreRefusedNeverReadAsEmpty)
{
    FetchedKey key = key_of("pop3", "u");
    std::string head = format_fetched_state(key, 0, {});
    // 4294967296 is one past uint32_t's largest value, so it is refused like the non-number "x". A
    // header without its line end is taken for a foreign file, not a damaged one.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "it is not a state file of tavrin's -new"},
        {"From alice Mon Dec 14\n", "it is not a state file of tavrin's -new"},
        {"tavrin-fetched 1 0 pop3 u 127.0.0.1 110 -", "it is not a state file of tavrin's -new"},  // no line end
        {"tavrin-fetched 1 x pop3 u 127.0.0.1 110 -\n", "its first line is damaged"},
        {"tavrin-fetched 1 4294967296 pop3 u 127.0.0.1 110 -\n", "its first line is damaged"},
        {head + "abc\n\n", "line 3 is damaged"},                     // an empty line
        {head + std::string(71, 'x') + "\n", "line 2 is damaged"},   // longer than RFC 1939 allows
        {head + "a b\n", "line 2 is damaged"},
        {head + "abc\ndef", "line 3 is damaged"},                    // cut short
        {head + "ab\x01\n", "line 2 is damaged"},
    };
    for (const auto& c : cases) {
        uint32_t validity = 0;
        std::vector<std::string> ids;
        std::string why;
        EXPECT_FALSE(parse_fetched_state(c.text, key, validity, ids, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
        // A refused file leaves ids empty, so it is never mistaken for a state with no ids.
        EXPECT_TRUE(ids.empty());
    }
}

// Three runs in turn load, list, record and save the same state file.
TEST(FetchedState, PrunesToTheListingAndForgetsAllWhenUidValidityChanges)
{
    TempFolder dir("fetched");
    std::string folder = dir.path() + "/state/tavrin";
    FetchedKey key = key_of("imap", "u", "INBOX");
    std::string error;
    {
        FetchedMessages m;
        // The nested state folder and its file do not exist yet.
        ASSERT_TRUE(m.load(key, folder, error)) << error;  // none yet: a first run
        uint32_t old = 0;
        // listed returns false when no earlier UIDVALIDITY differs; in the third run it returns
        // true and puts the old one into old.
        EXPECT_FALSE(m.listed({"1", "2", "3"}, 7, old));
        EXPECT_FALSE(m.fetched_before("1"));
        m.stored("1");
        m.stored("3");
        m.stored("");  // no id: nothing to record
        ASSERT_TRUE(m.save(error)) << error;
    }
    std::string path = fetched_state_path(folder, key);
    struct stat st;
    // The saved file is 0600 and its folder 0700.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The text is what format_fetched_state gives for validity 7 and the ids 1 and 3; the empty id
    // added nothing.
    EXPECT_EQ(read_file(path), format_fetched_state(key, 7, {"1", "3"}));
    {
        // Message 1 is gone from the server: it is forgotten.
        FetchedMessages m;
        ASSERT_TRUE(m.load(key, folder, error)) << error;
        uint32_t old = 0;
        // Id 1 is missing from the listing, so it is dropped, and 2 was never stored.
        EXPECT_FALSE(m.listed({"2", "3", "4"}, 7, old));
        EXPECT_TRUE(m.fetched_before("3"));
        EXPECT_FALSE(m.fetched_before("2"));
        ASSERT_TRUE(m.save(error));
        EXPECT_EQ(read_file(path), format_fetched_state(key, 7, {"3"}));
    }
    {
        // Another UIDVALIDITY: the same numbers are other messages.
        FetchedMessages m;
        ASSERT_TRUE(m.load(key, folder, error)) << error;
        uint32_t old = 0;
        // Validity 9 against the saved 7: every id is dropped, so 3 counts as new again and the
        // file is saved with no ids.
        EXPECT_TRUE(m.listed({"3"}, 9, old));
        EXPECT_EQ(old, 7u);
        EXPECT_FALSE(m.fetched_before("3"));
        ASSERT_TRUE(m.save(error));
        EXPECT_EQ(read_file(path), format_fetched_state(key, 9, {}));
    }
}

// save before listed leaves the loaded file alone. After listed, stored returns true when a save
// is due. Among save_every + 1 new ids that happens once, at the save_every-th. The old ids a and
// b are not in the listing, so they drop out of the saved text.
TEST(FetchedState, WritesEverySoOftenAndNeverBeforeTheServerListed)
{
    TempFolder dir("fetched");
    FetchedKey key = key_of("pop3", "u");
    std::string path = fetched_state_path(dir.path(), key);
    write_file(path, format_fetched_state(key, 0, {"a", "b"}));
    std::string error;
    FetchedMessages m;
    ASSERT_TRUE(m.load(key, dir.path(), error)) << error;
    // A run that ends before the listing leaves the file as it was.
    ASSERT_TRUE(m.save(error));
    EXPECT_EQ(read_file(path), format_fetched_state(key, 0, {"a", "b"}));

    std::vector<std::string> listing;
    for (int i = 0; i < FetchedMessages::save_every + 1; ++i) listing.push_back("m" + std::to_string(i));
    uint32_t old = 0;
    m.listed(listing, 0, old);
    int due = 0;
    for (const std::string& id : listing)
        if (m.stored(id)) {
            ++due;
            ASSERT_TRUE(m.save(error)) << error;
        }
    EXPECT_EQ(due, 1);
    std::vector<std::string> first_hundred(listing.begin(), listing.end() - 1);
    EXPECT_EQ(read_file(path), format_fetched_state(key, 0, first_hundred));
    EXPECT_FALSE(m.stored("m0"));  // already recorded
}

TEST(FetchedState, FilesAndFoldersOthersMayReachAreRefused)
{
    TempFolder dir("fetched");
    FetchedKey key = key_of("pop3", "u");
    std::string path = fetched_state_path(dir.path(), key);
    std::string error;
    // A file of mode 0644 is refused, and the message says how to recover. A file of the right
    // mode with foreign text is refused as not a state file. A folder of mode 0755 is refused, and
    // so is an empty folder path.
    write_file(path, format_fetched_state(key, 0, {"a"}), 0644);
    FetchedMessages m;
    EXPECT_FALSE(m.load(key, dir.path(), error));
    EXPECT_NE(error.find("group or others may read or write it"), std::string::npos) << error;
    EXPECT_NE(error.find("remove the file to fetch every message again"), std::string::npos) << error;

    write_file(path, "not ours\n");
    EXPECT_FALSE(FetchedMessages().load(key, dir.path(), error));
    EXPECT_NE(error.find("it is not a state file"), std::string::npos) << error;

    std::string open_folder = dir.path() + "/open";
    ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
    EXPECT_FALSE(FetchedMessages().load(key, open_folder, error));
    EXPECT_NE(error.find("group or others may enter it"), std::string::npos) << error;
    EXPECT_FALSE(FetchedMessages().load(key, "", error));
}

TEST(FetchedState, FolderComesFromTheEnvironmentOrBesideAStore)
{
    OptionState o;
    // The environment is saved first and put back at the end, so later tests see it unchanged.
    std::string saved[2];
    bool had[2];
    const char* names[2] = {"XDG_STATE_HOME", "HOME"};
    for (int i = 0; i < 2; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    ::setenv("HOME", "/h", 1);
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    // An absolute XDG_STATE_HOME gives $XDG_STATE_HOME/tavrin. A relative one falls back to
    // $HOME/.local/state/tavrin. With neither variable set, the folder is an empty string.
    EXPECT_EQ(fetched_state_folder(o), "/x/state/tavrin");
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(fetched_state_folder(o), "/h/.local/state/tavrin");
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(fetched_state_folder(o), "");
    for (int i = 0; i < 2; ++i) {
        if (had[i]) ::setenv(names[i], saved[i].c_str(), 1);
        else ::unsetenv(names[i]);
    }

    // The state file is a hidden file beside the store: a folder's trailing slash is dropped, the
    // last name gets a leading '.' and ".tavrin-fetched" is appended, and a bare name is placed in
    // "./".
    EXPECT_EQ(fetched_state_beside("/m/Maildir/"), "/m/.Maildir.tavrin-fetched");
    EXPECT_EQ(fetched_state_beside("mail.mbox"), "./.mail.mbox.tavrin-fetched");
    EXPECT_EQ(fetched_state_beside("/inbox"), "/.inbox.tavrin-fetched");
}

TEST(FetchedState, KeywordNeitherCapturesNorIsCapturedByAnother)
{
    // The configuration reader takes a line by the longest keyword it
    // begins with: "-new"'s keywords share no prefix with any other.
    for (const char* ours : {"ONLYNEW", "NOONLYNEW"}) {
        int found = 0;
        // Each keyword must appear once in config_rows, and neither it nor any other keyword may
        // be a case-insensitive prefix of the other.
        for (size_t i = 0; i < config_row_count; ++i) {
            const char* other = config_rows[i].keyword;
            if (std::strcmp(other, ours) == 0) {
                ++found;
                continue;
            }
            EXPECT_NE(strncasecmp(ours, other, std::strlen(other)), 0) << other << " captures " << ours;
            EXPECT_NE(strncasecmp(other, ours, std::strlen(ours)), 0) << ours << " captures " << other;
        }
        EXPECT_EQ(found, 1) << ours;
    }
}

TEST(FetchedState, PopServerWithoutUidlFailsBeforeFetchingAnything)
{
    TempFolder dir("fetched");
    std::string received;
    // The fake POP3 server answers STAT and LIST but refuses UIDL and CAPA with -ERR. The run with
    // -new must then exit 1 after sending UIDL and QUIT, without any RETR or TOP.
    LoopbackPeer peer([&received](int s) {
        // Reads one byte at a time up to and including '\n', adds the line to received and returns
        // it. An empty string means the client has closed.
        auto line = [s, &received] {
            std::string l;
            char c;
            while (::recv(s, &c, 1, 0) == 1) {
                l += c;
                if (c == '\n') break;
            }
            received += l;
            return l;
        };
        LoopbackPeer::send_text(s, "+OK ready\r\n");
        for (std::string l; !(l = line()).empty();) {
            // The first four bytes name the command. Any other command gets +OK, and the loop ends
            // after QUIT.
            std::string verb = l.substr(0, 4);
            if (verb == "STAT") LoopbackPeer::send_text(s, "+OK 2 20\r\n");
            else if (verb == "LIST") LoopbackPeer::send_text(s, "+OK\r\n1 10\r\n2 10\r\n.\r\n");
            else if (verb == "UIDL" || verb == "CAPA") LoopbackPeer::send_text(s, "-ERR unknown command\r\n");
            else LoopbackPeer::send_text(s, "+OK\r\n");
            if (verb == "QUIT") break;
        }
    });
    // XDG_STATE_HOME puts the state folder inside the temporary folder.
    CommandResult r = run_command_line("XDG_STATE_HOME=" + dir.path() + " " + TAVRIN_BINARY +
                                       " -host:127.0.0.1 -port:" + peer.port() + " -user:u -pass:p -new -tmo:10");
    peer.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The POP3 server lists no unique ids (it does not answer UIDL): -new cannot tell new "
                         "messages from old ones; nothing was fetched"),
              std::string::npos)
        << r.err;
    EXPECT_NE(received.find("UIDL\r\n"), std::string::npos) << received;
    EXPECT_EQ(received.find("RETR"), std::string::npos) << received;
    EXPECT_EQ(received.find("TOP"), std::string::npos) << received;
    EXPECT_NE(received.find("QUIT\r\n"), std::string::npos) << received;
}

TEST(FetchedState, OneRunAtATimePerMailbox)
{
    TempFolder dir("fetched");
    std::string error;
    FetchedMessages first, other_mailbox, second;
    ASSERT_TRUE(first.load(key_of("imap", "u", "INBOX"), dir.path(), error)) << error;
    EXPECT_TRUE(other_mailbox.load(key_of("imap", "u", "Lists"), dir.path(), error)) << error;
    // While first holds INBOX's state, a second load of the same key fails with a message saying
    // another run is fetching. The same account's other mailbox loads fine. All three objects live
    // until the test ends.
    EXPECT_FALSE(second.load(key_of("imap", "u", "INBOX"), dir.path(), error));
    EXPECT_NE(error.find("Another run of -new is fetching from this mailbox now"), std::string::npos) << error;
}
