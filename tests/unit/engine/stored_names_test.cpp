// The names a run stores its parts under: a name is never written twice in
// a run, a file that was there before is kept with "-unique" only, and the
// search for a free name goes on where the last one for that name stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/stored_names.h"

namespace {

std::string claimed(StoredNames& names, const std::string& dir, const char* name, bool unique, std::string* used = nullptr)
{
    string n(name);
    string path = names.claim(string(dir.c_str()), n, unique);
    if (used) *used = n.c_str();
    return path.c_str();
}

}  // namespace

TEST(StoredNames, ANameIsWrittenOnceARunAndOldFilesOnlyStayWithUnique)
{
    char t[] = "/tmp/tavrin-names-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string dir = t;
    std::ofstream(dir + "/old.txt") << "there before";
    std::ofstream(dir + "/Copy1_p.txt") << "there before";
    StoredNames names;
    std::string used;
    EXPECT_EQ(claimed(names, dir, "old.txt", false), dir + "/old.txt");  // replaced without "-unique"
    EXPECT_EQ(claimed(names, dir, "old.txt", false, &used), dir + "/Copy1_old.txt");  // never twice in a run
    EXPECT_EQ(used, "Copy1_old.txt");
    EXPECT_EQ(claimed(names, dir, "p.txt", false), dir + "/p.txt");
    EXPECT_EQ(claimed(names, dir, "p.txt", false), dir + "/Copy2_p.txt");  // a copy name already there is kept
    EXPECT_EQ(claimed(names, dir, "Copy2_p.txt", true), dir + "/Copy1_Copy2_p.txt");
    EXPECT_EQ(claimed(names, dir, "new.txt", true), dir + "/new.txt");
    names.clear();  // a new run
    EXPECT_EQ(claimed(names, dir, "old.txt", true), dir + "/Copy1_old.txt");
    EXPECT_EQ(claimed(names, dir, "p.txt", false), dir + "/p.txt");
    std::system(("rm -rf " + dir).c_str());
}

// 100,000 parts of one name: each finds its name where the last one
// stopped (trying every number from 1 would take hours here).
TEST(StoredNames, TheHundredThousandthCopyIsFoundDirectly)
{
    StoredNames names;
    std::string dir = "/nonexistent-tavrin-folder", used;
    for (int i = 0; i < 100000; ++i) claimed(names, dir, "p.txt", true, &used);
    EXPECT_EQ(used, "Copy99999_p.txt");
}

// A name longer than the file system takes (94 Japanese characters, 282
// bytes and ".pdf") is shortened on a character boundary, keeping its
// extension; it and its copy names can be written, and they stay apart.
TEST(StoredNames, ALongNameIsShortenedToAFileThatCanBeWritten)
{
    char t[] = "/tmp/tavrin-names-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string dir = t, japanese;
    for (int i = 0; i < 94; ++i) japanese += "\xE6\x97\xA5";  // U+65E5, three bytes
    StoredNames names;
    std::string used[3];
    for (int i = 0; i < 3; ++i) {
        bool unique = i == 2;
        std::string path = claimed(names, dir, (japanese + ".pdf").c_str(), unique, &used[i]);
        EXPECT_LE(used[i].size(), 255u);
        EXPECT_EQ(used[i].substr(used[i].size() - 4), ".pdf");
        std::string stem = used[i].substr(i ? used[i].find('_') + 1 : 0);
        stem.resize(stem.size() - 4);
        EXPECT_EQ(stem.size() % 3, 0u) << used[i];  // no character cut in two
        EXPECT_EQ(japanese.compare(0, stem.size(), stem), 0) << used[i];
        std::ofstream(path) << i;
        EXPECT_TRUE(std::ifstream(path).good()) << path;
    }
    EXPECT_EQ(used[1].rfind("Copy1_", 0), 0u);
    EXPECT_EQ(used[2].rfind("Copy2_", 0), 0u);
    // Two long names alike in their first 255 bytes are still two files.
    std::string other = std::string(300, 'a') + "1.txt", again = std::string(300, 'a') + "2.txt", first, second;
    claimed(names, dir, other.c_str(), false, &first);
    claimed(names, dir, again.c_str(), false, &second);
    EXPECT_EQ(first, std::string(251, 'a') + ".txt");
    EXPECT_EQ(second, "Copy1_" + std::string(245, 'a') + ".txt");
    std::system(("rm -rf " + dir).c_str());
}
