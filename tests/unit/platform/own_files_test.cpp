// Folders of the program's own and files written fresh: what the web mail
// keeps its users' files in, wherever another local user got there first.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../support/file_text.h"
#include "platform/fresh_file.h"
#include "platform/own_folder.h"

namespace {

class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-own-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST_F(OwnFiles, AFolderFoundInPlaceIsTakenOnlyWhenItIsOurOwnAndClosed)
{
    const std::string f = dir + "/f";
    const struct {
        const char* what;
        std::string prepare;  // shell commands run first
        const char* reason;   // nullptr: made or taken
    } cases[] = {
        {"missing", "", nullptr},
        {"ours and closed", "mkdir -m 0700 " + f, nullptr},
        {"open to others", "mkdir -m 0777 " + f, "group or others may enter it"},
        {"readable by the group", "mkdir -m 0750 " + f, "group or others may enter it"},
        {"a link to a folder of ours", "mkdir -m 0700 " + dir + "/real && ln -s real " + f, "it is a symbolic link"},
        {"a file", "touch " + f, "it is not a folder"},
    };
    for (const auto& c : cases) {
        std::system(("rm -rf " + f + " " + dir + "/real").c_str());
        if (!c.prepare.empty()) {
            ASSERT_EQ(std::system(c.prepare.c_str()), 0) << c.what;
        }
        std::string reason;
        bool made = make_own_folder(f.c_str(), reason);
        EXPECT_EQ(made, c.reason == nullptr) << c.what << ": " << reason;
        EXPECT_EQ(reason, c.reason ? c.reason : "") << c.what;
        if (made) {
            EXPECT_EQ(mode_of(f), 0700u) << c.what;
        }
    }
    // Another user's folder, closed or not, is never ours (root can make
    // one for the test).
    if (::geteuid() == 0) {
        std::system(("rm -rf " + f + " && mkdir -m 0700 " + f + " && chown 65534 " + f).c_str());
        std::string reason;
        EXPECT_FALSE(make_own_folder(f.c_str(), reason));
        EXPECT_EQ(reason, "another user owns it");
    }
    std::string reason;
    EXPECT_FALSE(is_own_folder((dir + "/none").c_str(), reason));
    EXPECT_EQ(reason, "");  // nothing there is no fault
}

TEST_F(OwnFiles, APathOfFoldersIsMadeClosedDownToTheLast)
{
    std::string reason;
    const std::string deep = dir + "/state/tavrin";
    ASSERT_TRUE(make_own_folder_path(deep.c_str(), reason)) << reason;
    EXPECT_EQ(mode_of(dir + "/state"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    ASSERT_EQ(::chmod(deep.c_str(), 0755), 0);
    EXPECT_FALSE(make_own_folder_path(deep.c_str(), reason));
}

TEST_F(OwnFiles, AFreshFileReplacesALinkAndNeverWritesThroughIt)
{
    const std::string victim = dir + "/victim", path = dir + "/part.bin";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    {
        FreshFile f(path.c_str(), 0600);
        ASSERT_TRUE(f.is_open()) << f.reason();
        ASSERT_TRUE(f.write("new", 3));
        ASSERT_TRUE(f.commit()) << f.reason();
    }
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(mode_of(path), 0600u);  // a plain file now, not the link

    // One never committed leaves nothing: neither the name nor its
    // temporary file.
    {
        FreshFile f((dir + "/cut.bin").c_str(), 0600);
        ASSERT_TRUE(f.write("half", 4));
    }
    EXPECT_EQ(std::system(("test \"$(ls " + dir + ")\" = \"part.bin\nvictim\"").c_str()), 0);
}
