// Programs run with an argument vector: every word arrives as it was given,
// the standard streams go where they are sent, and the way the program
// ended is told apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/file_text.h"
#include "../../support/temp_folder.h"
#include "platform/process.h"

namespace {

class Process : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    TempFolder folder{"tavrin-process-"};
    const std::string& dir = folder.path();
};

}  // namespace

// Each word would create dir/X if it were ever run through a shell: command substitution,
// backquotes, ';' and '|'. The rest are words a careless quoting would change or drop: a line
// break, a word that looks like an option, an empty word and quote characters.
TEST_F(Process, EveryWordArrivesAsItWasGiven)
{
    const std::vector<std::string> hostile = {"$(touch " + dir + "/X)", "`touch " + dir + "/X`", "a;touch " + dir + "/X",
                                              "b|touch " + dir + "/X", "line\nbreak", "-n", "", "'\"\\"};
    std::string out = dir + "/out";
    NewOutputFile file;
    ASSERT_TRUE(file.create(out.c_str()));
    ChildStreams streams;
    streams.out = ChildStream::to(file.fd());
    // The shell only prints its positional parameters, NUL after each.
    ProgramEnd end = run_program(shell_command("printf '%s\\0' \"$@\"", hostile), streams);
    ASSERT_TRUE(end.succeeded()) << end.why;
    std::string expected;
    for (const std::string& w : hostile) expected += w + '\0';
    EXPECT_EQ(slurp(out), expected);
    // The absence of X shows that none of the words was run as shell code.
    EXPECT_NE(access((dir + "/X").c_str(), F_OK), 0);
}

TEST_F(Process, StreamsGoWhereTheyAreSent)
{
    std::string in = dir + "/in", out = dir + "/out";
    { std::ofstream(in) << "from the file\n"; }
    int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in_fd, 0);
    NewOutputFile file;
    ASSERT_TRUE(file.create(out.c_str()));
    ChildStreams streams;
    streams.in = ChildStream::to(in_fd);
    streams.out = ChildStream::to(file.fd());
    // Standard error goes to the null device, so "hidden" must not reach out, which holds only
    // what cat copied from the input file.
    streams.err = ChildStream::to_null();
    ProgramEnd end = run_program({"/bin/sh", "-c", "cat; echo hidden >&2"}, streams);
    // The test's own descriptor for the input file is closed only after run_program has returned.
    close(in_fd);
    ASSERT_TRUE(end.succeeded()) << end.why;
    EXPECT_EQ(slurp(out), "from the file\n");
}

TEST_F(Process, HowTheProgramEndedIsToldApart)
{
    ChildStreams quiet;
    quiet.in = quiet.out = quiet.err = ChildStream::to_null();
    ProgramEnd exited = run_program({"sh", "-c", "exit 3"}, quiet);  // found in PATH
    EXPECT_TRUE(exited.started);
    EXPECT_EQ(exited.exit_status, 3);
    EXPECT_FALSE(exited.succeeded());

    // The shell kills itself, so the program ends by a signal and not with an exit status, and why
    // names it by its first argument.
    ProgramEnd killed = run_program({"/bin/sh", "-c", "kill -TERM $$"}, quiet);
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.why, "'/bin/sh' was ended by signal 15");

    // SIGPIPE has its default action in the program, whatever ours is: a
    // writer whose reader has gone is ended by it (status 128 + 13).
    auto old = std::signal(SIGPIPE, SIG_IGN);
    std::string status = dir + "/status";
    ProgramEnd piped =
        run_program({"/bin/sh", "-c", "{ yes 2>/dev/null; echo $? >\"$1\"; } | head -c 1 >/dev/null", "sh", status}, quiet);
    std::signal(SIGPIPE, old);
    EXPECT_TRUE(piped.succeeded()) << piped.why;
    EXPECT_EQ(slurp(status), "141\n");

    // A program that cannot be run is never started, and why carries the system's error text.
    ProgramEnd missing = run_program({dir + "/no-such-program"}, quiet);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.why, "'" + dir + "/no-such-program' could not be run: No such file or directory");
    // An empty argument vector starts nothing.
    EXPECT_FALSE(run_program({}, quiet).started);
}

TEST_F(Process, AnOutputFileIsAlwaysNew)
{
    std::string there = dir + "/there", link = dir + "/link", fresh = dir + "/fresh";
    { std::ofstream(there) << "kept"; }
    ASSERT_EQ(symlink((dir + "/target").c_str(), link.c_str()), 0);
    NewOutputFile a, b, c;
    // create refuses a name that already exists and leaves its content alone.
    EXPECT_FALSE(a.create(there.c_str()));
    EXPECT_EQ(slurp(there), "kept");
    // A link whose target does not exist is refused too, and the target is not created through it.
    EXPECT_FALSE(b.create(link.c_str()));
    EXPECT_NE(access((dir + "/target").c_str(), F_OK), 0);
    ASSERT_TRUE(c.create(fresh.c_str()));
    struct stat st;
    ASSERT_EQ(fstat(c.fd(), &st), 0);
    // A newly created output file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
