// The temporaries that exist at a moment, removed when a signal ends the
// program: what is held goes (files before their folder), what was released
// stays, and a signal the program was started with ignored stays ignored.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../../support/temp_folder.h"
#include "platform/live_temporaries.h"

namespace {

class LiveTemporaries : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string make(const std::string& name) const
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }
    bool there(const std::string& name) const { return access((dir + "/" + name).c_str(), F_OK) == 0; }
    TempFolder folder{"tavrin-live-"};
    const std::string& dir = folder.path();
};

}  // namespace

TEST_F(LiveTemporaries, ASignalRemovesWhatIsHeldAndEndsTheProgram)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto run = [&] {
            remove_temporaries_on_signals();
            ASSERT_EQ(mkdir((dir + "/work").c_str(), 0700), 0);
            LiveTemporary folder((dir + "/work").c_str(), LiveTemporary::folder);
            LiveTemporary inside(make("work/a").c_str(), LiveTemporary::file);
            LiveTemporary kept(make("kept").c_str(), LiveTemporary::file);
            kept.release();
            // A relative name is held as the file it names now.
            ASSERT_EQ(chdir(dir.c_str()), 0);
            make("relative");
            LiveTemporary relative("relative", LiveTemporary::file);
            ASSERT_EQ(chdir("/"), 0);
            std::raise(sig);
            std::_Exit(0);  // not reached: the signal ends the program
        };
        EXPECT_EXIT(run(), testing::KilledBySignal(sig), "");
        EXPECT_FALSE(there("work/a"));
        EXPECT_FALSE(there("work"));
        EXPECT_FALSE(there("relative"));
        EXPECT_TRUE(there("kept"));
        std::remove((dir + "/kept").c_str());
    }
}

TEST_F(LiveTemporaries, AnIgnoredSignalStaysIgnored)
{
    auto run = [&] {
        std::signal(SIGINT, SIG_IGN);
        remove_temporaries_on_signals();
        LiveTemporary held(make("held").c_str(), LiveTemporary::file);
        std::raise(SIGINT);
        std::_Exit(there("held") ? 7 : 8);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(7), "");
}

TEST_F(LiveTemporaries, TheTableIsBoundedAndItsSlotsComeBack)
{
    std::string path = make("f");
    {
        LiveTemporary all[max_live_temporaries];
        for (LiveTemporary& t : all) EXPECT_TRUE(t.hold(path.c_str(), LiveTemporary::file));
        LiveTemporary one_more;
        EXPECT_FALSE(one_more.hold(path.c_str(), LiveTemporary::file));
        EXPECT_FALSE(one_more.held());
    }
    LiveTemporary again(path.c_str(), LiveTemporary::file);
    EXPECT_TRUE(again.held());
    std::string too_long(5000, 'a');
    LiveTemporary refused(too_long.c_str(), LiveTemporary::file);
    EXPECT_FALSE(refused.held());
    again.release();
    remove_live_temporaries();  // nothing is held: nothing goes
    EXPECT_TRUE(there("f"));
}
