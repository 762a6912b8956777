// The list server's pieces that need no mail: the list file read and
// written back, the names a fetch request may use, the file index, what a
// failure report says, and which senders may get a reply.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/file_text.h"
#include "base/text_stream.h"
#include "engine/listserv/failure_report.h"
#include "engine/listserv/fetch_folder.h"
#include "engine/listserv/list_file.h"
#include "engine/listserv/list_server.h"

namespace {

using Kind = SubscriberList::Kind;

// Builds a SubscriberList straight from text, so parsing and writing back are checked without
// touching the disk. data() and size() are passed, so a lone '\r' inside a line reaches the parser
// unchanged.
SubscriberList parsed(const std::string& text)
{
    SubscriberList list;
    list.parse(text.data(), text.size());
    return list;
}

// Gives each test a fresh folder made by mkdtemp under /tmp. It also clears error_stream, so a
// test sees only the messages its own calls wrote.
class ListFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so the template must be a writable array and
        // not a string literal. If it fails, the ASSERT ends SetUp and the test body does not run.
        char t[] = "/tmp/tavrin-list-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        error_stream.clear();
    }
    // Write permission is given back before removal, because an entry a test made read-only would
    // keep rm -rf from emptying it.
    void TearDown() override { std::system(("chmod -R u+w " + dir + "; rm -rf " + dir).c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        // Binary mode writes "\r\n" and every other byte exactly as given, so the file matches the
        // test's text byte for byte.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    // How many names the folder holds.
    int files_in_folder() const
    {
        // Counts names with ls -A, which includes dot files, and asks the shell whether the count
        // equals n for n from 0 to 9. With only list.txt present, the check for 0 fails and the
        // check for 1 succeeds, so 1 is returned. The result is -1 when there are ten or more
        // names or the shell check never succeeds.
        std::string cmd = "test $(ls -A " + dir + " | wc -l) -eq ";
        for (int n = 0; n < 10; ++n)
            if (std::system((cmd + std::to_string(n)).c_str()) == 0) return n;
        return -1;
    }
    std::string dir;
};

}  // namespace

// Each physical line gives one or more entries. A '#' directly before text marks an unsubscribed
// address. A lone '#', '#' followed by a blank, a line starting with a backslash, and an empty
// line are kept as other. Commas split a line into several entries except inside a quoted name, so
// "Smith, Carl" stays whole. A last line without a line end is still read.
TEST(SubscriberList, LinesBecomeEntriesAndEveryOtherLineIsKept)
{
    const std::string file =
        "# members of the list\r\n"           // a comment
        "ann@test.example\r\n"
        "#bob@test.example\n"                  // left the list
        "\"Smith, Carl\" <carl@test.example>, dora@test.example\r\n"
        "\\not read\r\n"
        "\r\n"
        "#\r\n"
        "# eve@test.example\r\n"               // a blank after '#': a comment
        "hal@test.example, #ida@test.example\r\n"  // each entry is what it will be on its own line
        "Fay (the editor) <fay@test.example>";  // no line end
    SubscriberList list = parsed(file);
    std::vector<std::pair<std::string, Kind>> got;
    // Pairs of text and kind let one comparison show the order and the classification of every
    // entry together.
    for (const auto& e : list.entries()) got.emplace_back(e.text, e.kind);
    std::vector<std::pair<std::string, Kind>> want = {
        {"# members of the list", Kind::other},
        {"ann@test.example", Kind::subscriber},
        {"#bob@test.example", Kind::unsubscribed},
        {"\"Smith, Carl\" <carl@test.example>", Kind::subscriber},
        {"dora@test.example", Kind::subscriber},
        {"\\not read", Kind::other},
        {"", Kind::other},
        {"#", Kind::other},
        {"# eve@test.example", Kind::other},
        {"hal@test.example", Kind::subscriber},
        {"#ida@test.example", Kind::unsubscribed},
        {"Fay (the editor) <fay@test.example>", Kind::subscriber},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.recipients("dora@TEST.example"),
              "ann@test.example,carl@test.example,hal@test.example,fay@test.example");
    // Written back: every line where it was, one entry a line.
    EXPECT_EQ(list.file_text(),
              "# members of the list\r\nann@test.example\r\n#bob@test.example\r\n"
              "\"Smith, Carl\" <carl@test.example>\r\ndora@test.example\r\n\\not read\r\n\r\n#\r\n"
              "# eve@test.example\r\nhal@test.example\r\n#ida@test.example\r\nFay (the editor) <fay@test.example>\r\n");
}

TEST(SubscriberList, AddressesAreComparedWholeAndWithoutCase)
{
    SubscriberList list = parsed("joann@test.example\r\nann@test.example.org\r\n#ann@other.example\r\n");
    EXPECT_FALSE(list.is_subscriber("ann@test.example"));
    EXPECT_FALSE(list.is_subscriber("ann@other.example")) << "one who left is no subscriber";
    EXPECT_FALSE(list.unsubscribe("ann@test.example"));
    // An empty address is never a subscriber, even though the list holds other-kind entries.
    EXPECT_FALSE(list.is_subscriber(""));

    EXPECT_TRUE(list.subscribe("ann@test.example"));
    EXPECT_TRUE(list.is_subscriber("ANN@Test.Example"));
    EXPECT_FALSE(list.subscribe("Ann@test.EXAMPLE")) << "already there";
    EXPECT_TRUE(list.subscribe("ann@OTHER.example"));  // "#ann@other.example" comes back in its place
    EXPECT_EQ(list.file_text(),
              "joann@test.example\r\nann@test.example.org\r\nann@other.example\r\nann@test.example\r\n");

    // Unsubscribing turns the entry into its '#' form instead of deleting it. The bool tells
    // whether anything changed, so a repeat returns false and leaves the text alone.
    EXPECT_TRUE(list.unsubscribe("ANN@test.example"));
    EXPECT_FALSE(list.unsubscribe("ann@test.example")) << "a second time changes nothing";
    EXPECT_EQ(list.file_text(),
              "joann@test.example\r\nann@test.example.org\r\nann@other.example\r\n#ann@test.example\r\n");
}

TEST(SubscriberList, LeavingAndComingBackKeepTheEntry)
{
    // Blanks around an entry are trimmed on reading. Unsubscribe marks every entry holding the
    // address, here both the named one and the bare one.
    SubscriberList list = parsed("  Ann Smith <ann@test.example>  \r\nann@test.example\r\n");
    EXPECT_TRUE(list.unsubscribe("ann@test.example"));  // every entry of the address
    EXPECT_EQ(list.file_text(), "#Ann Smith <ann@test.example>\r\n#ann@test.example\r\n");
    // What was written reads back the same.
    SubscriberList again = parsed(list.file_text());
    // After reading back, neither '#' entry is a recipient, so the unsubscribed form survives a
    // write and a read.
    EXPECT_EQ(again.recipients(""), "");
    // Subscribing revives only the first '#' entry of the address and keeps its display name; the
    // second stays unsubscribed.
    EXPECT_TRUE(again.subscribe("ann@test.example"));
    EXPECT_EQ(again.file_text(), "Ann Smith <ann@test.example>\r\n#ann@test.example\r\n");
}

TEST(SubscriberList, AddressesWithControlCharactersAreNoRecipients)
{
    // The lone '\r' does not end the first line, so that entry keeps a control character followed
    // by more text. recipients drops that entry whole and returns only bob.
    SubscriberList list = parsed(std::string("ann@test.example\rRCPT TO:x@test.example\r\nbob@test.example\r\n"));
    EXPECT_EQ(list.recipients(""), "bob@test.example");
}

TEST_F(ListFolder, LongLinesAreReadAndWrittenWhole)
{
    // A line of 100000 characters checks that read neither cuts nor splits long lines.
    std::string huge(100000, 'x');
    write("list.txt", "#" + huge + "\r\nann@test.example\r\n" + huge + "@test.example\r\n");
    SubscriberList list;
    ASSERT_TRUE(list.read((dir + "/list.txt").c_str()));
    // Three entries: the long '#' line as unsubscribed, ann, and the long address.
    ASSERT_EQ(list.entries().size(), 3u);
    EXPECT_TRUE(list.is_subscriber(huge + "@test.example"));
    EXPECT_TRUE(list.unsubscribe("ann@test.example"));
    // write_list_file writes the whole list to the path. The comparison shows both long lines
    // intact and only ann's line changed.
    ASSERT_TRUE(write_list_file(list, (dir + "/list.txt").c_str()));
    EXPECT_EQ(slurp(dir + "/list.txt"), "#" + huge + "\r\n#ann@test.example\r\n" + huge + "@test.example\r\n");
}

TEST_F(ListFolder, TheListIsReplacedWholeOrNotAtAll)
{
    std::string path = dir + "/list.txt";
    write("list.txt", "ann@test.example\r\n");
    // Setting 0640 on the existing file lets the check below show that the written file keeps the
    // old permission bits instead of those a new file would get.
    chmod(path.c_str(), 0640);
    SubscriberList list = parsed("bob@test.example\r\n");
    ASSERT_TRUE(write_list_file(list, path.c_str()));
    EXPECT_EQ(slurp(path), "bob@test.example\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the mode stays";
    // Exactly one name left in the folder shows that the write left no other file beside list.txt.
    EXPECT_EQ(files_in_folder(), 1) << "no temporary file stays behind";

    // Through a link: the file it points to is replaced, the link stays.
    ASSERT_EQ(symlink(path.c_str(), (dir + "/link.txt").c_str()), 0);
    ASSERT_TRUE(write_list_file(parsed("carl@test.example\r\n"), (dir + "/link.txt").c_str()));
    EXPECT_EQ(slurp(path), "carl@test.example\r\n");
    struct stat link;
    ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &link), 0);
    // lstat does not follow the link, so S_ISLNK shows that link.txt is still a link and was not
    // replaced by a regular file.
    EXPECT_TRUE(S_ISLNK(link.st_mode));

    // A list that cannot be written leaves the old one and says so.
    EXPECT_FALSE(write_list_file(list, (dir + "/missing/list.txt").c_str()));
    EXPECT_NE(error_stream.contents().find("Could not write list file: '" + dir + "/missing/list.txt': "),
              std::string::npos)
        << error_stream.contents();
    // The file still holds carl's line from the last write that succeeded.
    EXPECT_EQ(slurp(path), "carl@test.example\r\n");

    // A file that is there but cannot be read is no empty list.
    SubscriberList unread;
    // Reading a folder returns false, while a path with nothing there returns true and reads as an
    // empty list.
    EXPECT_FALSE(unread.read(dir.c_str()));
    EXPECT_TRUE(unread.read((dir + "/not-there.txt").c_str()));
    EXPECT_TRUE(unread.entries().empty());
}

// The verb fetch or get is matched without case and extra blanks are skipped. Only the first word
// after the verb becomes the name. A request is refused for ".." anywhere in the subject, or for a
// '/' or '\\' in the name. A missing name is empty but not refused.
TEST(FetchRequest, NamesOutsideTheFetchFolderAreRefused)
{
    const struct {
        const char* subject;
        const char* name;
        bool refused;
    } cases[] = {
        {"fetch notes.txt", "notes.txt", false},
        {"GET  notes.txt  please", "notes.txt", false},
        {"fetch", "", false},
        {"get ", "", false},
        {"fetch ../list.txt", "../list.txt", true},
        {"fetch notes.txt ..", "notes.txt", true},  // ".." anywhere in the subject
        {"get a..b", "a..b", true},
        {"fetch a/b", "a/b", true},
        {"fetch /etc/passwd", "/etc/passwd", true},
        {"fetch sub\\x.txt", "sub\\x.txt", true},
        {"fetch C:\\boot.ini", "C:\\boot.ini", true},
    };
    for (const auto& c : cases) {
        FetchRequest r = fetch_request(c.subject);
        // The name is checked for refused requests too, so it is taken from the subject whether or
        // not the request is refused.
        EXPECT_EQ(r.name, c.name) << c.subject;
        EXPECT_EQ(r.refused, c.refused) << c.subject;
    }
    // A name of 1023 characters is accepted; one more character makes the request refused.
    EXPECT_FALSE(fetch_request("fetch " + std::string(1023, 'n')).refused);
    EXPECT_TRUE(fetch_request("fetch " + std::string(1024, 'n')).refused) << "longer than a name may be";
}

TEST_F(ListFolder, TheIndexListsThePlainFilesWithTheirSizes)
{
    write("small.txt", "hello");
    write("big.bin", std::string(5000, 'b'));
    mkdir((dir + "/folder").c_str(), 0755);
    // Only small.txt and big.bin are plain files; the folder named "folder" must stay out of the
    // index.
    std::string text = file_index_text(dir);
    // rfind with position 0 returns 0 only when the text begins with the heading and a blank line.
    // The last four characters show that the index ends with an empty line.
    ASSERT_EQ(text.rfind("FILE INDEX:\r\n\r\n", 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - 4), "\r\n\r\n") << text;
    EXPECT_EQ(text.find("folder"), std::string::npos) << "folders are not listed";
    // Sizes are whole kilobytes rounded down, right-aligned in eight columns and followed by three
    // blanks. So 5 bytes give "0K" and 5000 bytes give "4K", since 5000/1024 is 4.88.
    for (const auto& f : {std::make_pair(std::string("small.txt"), "       0K   "),
                          std::make_pair(std::string("big.bin"), "       4K   ")}) {
        // Dots pad the full path (folder, '/', name) out to 50 characters. For a 23-character
        // folder path such as /tmp/tavrin-list- plus six characters, and small.txt, full is
        // 23+1+9=33, so 17 dots follow. A path of 50 or more characters gets no dots.
        size_t full = dir.size() + 1 + f.first.size();
        std::string start = f.first + " " + std::string(full < 50 ? 50 - full : 0, '.') + " " + f.second;
        size_t at = text.find(start);
        ASSERT_NE(at, std::string::npos) << start << "\n" << text;
        // The time as ctime writes it: "Thu Dec 10 10:00:00 2026".
        size_t end = text.find("\r\n", at);
        // Subtracting the matched start from the span up to the line end leaves only the time,
        // which must be exactly 24 characters.
        EXPECT_EQ(end - at - start.size(), 24u) << text.substr(at, end - at);
    }
}

// Each row gives a report body and what read_failure_report should find in it. Labels and the
// action value match without case, and blanks after ':' are skipped. The recipient is the address
// after "rfc822;" or inside angle brackets. The status keeps the code without its parenthesized
// comment. "delayed" sets has_action but not failed. "rfc822;" with nothing after it gives an
// empty recipient.
TEST(FailureReport, WhatTheReportSays)
{
    const struct {
        const char* text;
        bool has_action, failed;
        const char* recipient;
        const char* status;
    } cases[] = {
        {"Final-Recipient: rfc822; bob@test.example\r\nAction: failed\r\n", true, true, "bob@test.example", ""},
        {"final-recipient: RFC822;bob@test.example  \r\naction:   FAILED\r\nstatus: 5.1.1 (no such user)\r\n", true,
         true, "bob@test.example", "5.1.1"},
        {"Action: failed\nFinal-Recipient: Bob <bob@test.example>\n", true, true, "bob@test.example", ""},
        {"Action: delayed\r\nFinal-Recipient: rfc822; bob@test.example\r\nStatus: 4.4.1\r\n", true, false,
         "bob@test.example", "4.4.1"},
        {"Action: failed\r\n", true, true, "", ""},
        // Only a label that begins a line is the status.
        {"X-Status: 5.1.1\r\nAction: failed\r\nFinal-Recipient: rfc822;\r\nStatus:\t5.7.1\r\n", true, true, "",
         "5.7.1"},
        {"Your message could not be delivered.\r\n", false, false, "", ""},
    };
    for (const auto& c : cases) {
        FailureReport r = read_failure_report(c.text);
        EXPECT_EQ(r.has_action, c.has_action) << c.text;
        EXPECT_EQ(r.failed, c.failed) << c.text;
        EXPECT_EQ(r.recipient, c.recipient) << c.text;
        EXPECT_EQ(r.status, c.status) << c.text;
    }
    // The status must be exactly three dot-separated numbers. 5.7.x is policy, any other 5.x.x is
    // permanent, and 4.x.x is delay. Everything else is unknown: a 2.x.x code, two or four parts,
    // an empty part, a bare three-digit code, and a four-digit last part.
    const struct {
        const char* status;
        FailureClass kind;
    } classes[] = {
        {"5.1.1", FailureClass::permanent}, {"5.2.2", FailureClass::permanent}, {"5.0.0", FailureClass::permanent},
        {"4.2.2", FailureClass::delay},     {"4.4.7", FailureClass::delay},     {"5.7.1", FailureClass::policy},
        {"5.7.26", FailureClass::policy},   {"2.0.0", FailureClass::unknown},   {"", FailureClass::unknown},
        {"5.1", FailureClass::unknown},     {"5.1.1.1", FailureClass::unknown}, {"5..1", FailureClass::unknown},
        {"550", FailureClass::unknown},     {"5.1.1234", FailureClass::unknown},
    };
    for (const auto& c : classes) EXPECT_EQ(failure_class(c.status), c.kind) << c.status;
    // is_failure_report takes the subject and then the sender. "Undeliverable" or "returned mail"
    // are enough from any sender. A postmaster sender is enough with any subject. "Undelivered
    // Mail Returned to Sender" counts only when the sender is not an ordinary person like ann.
    EXPECT_TRUE(is_failure_report("Undeliverable: hello", "x@test.example"));
    EXPECT_TRUE(is_failure_report("returned mail: see transcript", "x@test.example"));
    EXPECT_TRUE(is_failure_report("hello", "Mail Delivery Subsystem <postmaster@test.example>"));
    EXPECT_TRUE(is_failure_report("Undelivered Mail Returned to Sender", "mailer-daemon@test.example"));
    EXPECT_FALSE(is_failure_report("Undelivered Mail Returned to Sender", "ann@test.example"));
}

TEST(ListSenders, OnlyOnePlainAddressGetsAReply)
{
    // Only one bare address with a dotted domain passes; dots, '+' and subdomains are allowed.
    for (const char* ok : {"ann@test.example", "ann.smith+list@mail.test.example"})
        EXPECT_TRUE(plain_address(ok)) << ok;
    // Refused: empty input, no '@', brackets, a domain without a dot, two addresses with a comma
    // or a blank, control characters, slashes, a pipe, a leading '#', '!' or '\\', a doubled '@',
    // a quoted local part, and an address literal.
    for (const char* bad : {"", "ann", "[unknown]", "ann@localhost", "ann@test.example, eve@test.example",
                            "ann@test.example eve@test.example", "ann@test.example\r\nRCPT TO:<eve@test.example>",
                            "../../etc/passwd", "/tmp/x@test.example", "a/b@test.example", "|cmd@test.example",
                            "#ann@test.example", "!ann@test.example", "\\ann@test.example", "ann@@test.example",
                            "\"ann\"@test.example", "ann@[127.0.0.1]"})
        EXPECT_FALSE(plain_address(bad)) << bad;
    // 250 + 1 + 12 gives 263 characters, which is refused.
    EXPECT_FALSE(plain_address(std::string(250, 'a') + "@test.example")) << "longer than an address may be";
    // Each control character (CR, LF, tab and DEL) becomes one blank, so the 7-character input
    // stays 7 long: "a\r\nb\tc\x7f" becomes "a  b c ".
    EXPECT_EQ(without_controls("a\r\nb\tc\x7f", 7), "a  b c ");
}
