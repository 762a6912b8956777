/*
 * Builds a small tree in a fresh temporary folder before each test and removes it after. The tree
 * holds three top-level files, two nested ones and a link from sub back to the root. Each test
 * then runs DirList::scan with a pattern, a folders-instead-of-files flag and a depth. It reads
 * the counts and drains the entries with take_entry until that returns 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dir_list.h"

namespace {

class DirListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-dirlist-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        mkdir((root + "/sub").c_str(), 0755);
        mkdir((root + "/sub/deeper").c_str(), 0755);
        write("a.txt", "12345");
        write("b.TXT", "1");
        write("c.doc", "xx");
        write("sub/d.txt", "abc");
        write("sub/deeper/e.txt", "abcd");
        // sub/loop points back at root, so a recursive scan that followed linked folders would
        // never end; the recursive test shows the link is not entered.
        symlink(root.c_str(), (root + "/sub/loop").c_str());
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }
    void write(const char* name, const char* body) { std::ofstream(root + "/" + name) << body; }

    std::set<std::string> take_all(DirList& list)
    {
        std::set<std::string> names;
        DirEntry e;
        while (list.take_entry(e)) names.insert(std::string(e.path.c_str()).substr(root.size() + 1));
        return names;
    }

    std::string root;
};

}  // namespace

TEST_F(DirListTest, FilesMatchingPatternIgnoringCase)
{
    DirList list(0, 0);
    list.scan((root + "/*.txt").c_str(), 0, 0);
    EXPECT_EQ(list.entry_count(), 2);
    EXPECT_EQ(list.file_count(), 3);     // every regular file is counted
    // The sum covers all three top-level files, not just the matches: 5 + 1 + 2 = 8 bytes, while
    // only 2 entries match the pattern.
    EXPECT_EQ(list.total_bytes(), 8);
    EXPECT_EQ(take_all(list), (std::set<std::string>{"a.txt", "b.TXT"}));
    DirEntry e;
    // Once every entry has been taken, a further take_entry returns 0.
    EXPECT_EQ(list.take_entry(e), 0);
}

TEST_F(DirListTest, RecursiveScanSkipsLinkedFolders)
{
    DirList list(0, 0);
    list.scan((root + "/*.txt").c_str(), 0, 1);
    EXPECT_EQ(take_all(list), (std::set<std::string>{"a.txt", "b.TXT", "sub/d.txt", "sub/deeper/e.txt"}));
}

TEST_F(DirListTest, NegativeDepthLimitsRecursionAndFoldersCanBeListed)
{
    DirList list(0, 0);
    // A depth of -1 gives the same top-level-only result as 0: nothing from sub or sub/deeper.
    list.scan((root + "/*.txt").c_str(), 0, -1);
    EXPECT_EQ(take_all(list), (std::set<std::string>{"a.txt", "b.TXT"}));
    DirList dirs(0, 0);
    // The second argument 1 lists folders instead of files. Only "sub" comes back, and the
    // top-level files are not listed.
    dirs.scan((root + "\\*").c_str(), 1, 0);  // a Windows-style separator works too
    EXPECT_EQ(take_all(dirs), (std::set<std::string>{"sub"}));
}

TEST_F(DirListTest, MissingFolderLeavesListEmpty)
{
    DirList list(0, 0);
    list.scan((root + "/nope/*").c_str(), 0, 0);
    EXPECT_EQ(list.entry_count(), 0);
}
