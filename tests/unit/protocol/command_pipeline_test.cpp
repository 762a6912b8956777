// The command pipeline over a fake output: what goes in each write, in what
// order the completions come and what they are told, for each window, and
// how a refused command, a cancel and a failure end things.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/command_pipeline.h"

namespace {

using Refill = CommandPipeline::Refill;

// One run of commands "A", "B", ... and the log of what happened: a write
// is "[AB]"; a completion is its command's letter ("A"), in lower case when
// no longer wanted ("a"), with '!' when the output refused it ("A!").
struct Case {
    const char* name;
    size_t window;
    Refill refill;
    std::string commands;
    std::string refused;       // the output refuses these
    char queue_fails;          // the output fails on queueing this one (0: none)
    int flush_fails;           // this flush fails (1 the first; 0: none)
    std::string cancels;       // their completions cancel what is left
    std::string fails;         // their completions end the conversation
    std::string log;
    int result;
};

const Case cases[] = {
    {"window 1: each command alone, answered before the next goes", 1, Refill::when_drained, "ABC", "", 0, 0, "", "",
     "[A] A [B] B [C] C", 1},
    {"a batch window writes again only when every reply is read", 2, Refill::when_drained, "ABCDE", "", 0, 0, "", "",
     "[AB] A B [CD] C D [E] E", 1},
    {"a sliding window is topped up before each completion", 2, Refill::when_room, "ABCDE", "", 0, 0, "", "",
     "[AB] A [C] B [D] C [E] D E", 1},
    {"a window wider than the queue writes everything at once", 100, Refill::when_drained, "ABC", "", 0, 0, "", "",
     "[ABC] A B C", 1},
    {"a refused command keeps its place and reads nothing", 3, Refill::when_drained, "ABC", "B", 0, 0, "", "",
     "[AC] A B! C", 1},
    {"a refused first command is told before anything is written", 3, Refill::when_drained, "ABC", "A", 0, 0, "", "",
     "A! [BC] B C", 1},
    {"its completion may cancel the rest: nothing is written", 3, Refill::when_drained, "ABC", "A", 0, 0, "A", "",
     "A!", 1},
    {"cancel: written commands are read as unwanted, waiting ones dropped", 2, Refill::when_drained, "ABCD", "", 0, 0,
     "A", "", "[AB] A b", 1},
    {"cancel under a sliding window drops what the top-up did not write", 3, Refill::when_room, "ABCDE", "", 0, 0, "B",
     "", "[ABC] A [D] B c d", 1},
    {"a completion that fails ends everything at once", 3, Refill::when_drained, "ABCD", "", 0, 0, "", "B",
     "[ABC] A B", -1},
    {"a failed queueing ends it before any write", 3, Refill::when_drained, "ABCD", "", 'B', 0, "", "", "", -10054},
    {"a failed flush ends it before any completion", 2, Refill::when_drained, "ABCD", "", 0, 2, "", "", "[AB] A B",
     -10054},
};

struct Played {
    std::string log;
    int result = 0;
};

Played play(const Case& c)
{
    Played run;
    std::string batch;
    int flushes = 0;
    CommandPipeline::Output output{
        [&](const std::string& command) {
            if (command[0] == c.queue_fails) return -10054;
            if (c.refused.find(command[0]) != std::string::npos) return 0;
            batch += command;
            return static_cast<int>(command.size());
        },
        [&]() {
            if (++flushes == c.flush_fails) return -10054;
            run.log += (run.log.empty() ? "[" : " [") + batch + "]";
            batch.clear();
            return 1;
        }};
    CommandPipeline pipeline(output, c.window, c.refill);
    for (char command : c.commands) {
        pipeline.submit(std::string(1, command), [&, command](const CommandTurn& turn) {
            std::string said(1, turn.wanted ? command : static_cast<char>(command - 'A' + 'a'));
            if (!turn.sent) said += '!';
            run.log += (run.log.empty() ? "" : " ") + said;
            if (c.cancels.find(command) != std::string::npos) pipeline.cancel();
            return c.fails.find(command) != std::string::npos ? -1 : 1;
        });
    }
    run.result = pipeline.run();
    EXPECT_TRUE(pipeline.idle()) << c.name;
    return run;
}

}  // namespace

TEST(CommandPipeline, WritesAndCompletionsFollowTheWindow)
{
    for (const Case& c : cases) {
        Played run = play(c);
        EXPECT_EQ(run.log, c.log) << c.name;
        EXPECT_EQ(run.result, c.result) << c.name;
    }
}

TEST(CommandPipeline, TheWindowStaysBetweenOneAndTheMost)
{
    CommandPipeline::Output output{[](const std::string&) { return 1; }, [] { return 1; }};
    for (size_t asked : {size_t(0), size_t(1), size_t(57), size_t(100), size_t(101), size_t(100000)}) {
        CommandPipeline pipeline(output, asked);
        size_t expected = asked < 1 ? 1 : asked > CommandPipeline::max_window ? CommandPipeline::max_window : asked;
        EXPECT_EQ(pipeline.window(), expected) << asked;
    }
}

// A completion that submits (a reply that asks for a next command) puts it
// behind what is waiting; complete_next leaves the rest outstanding, as a
// reader that asks ahead needs.
TEST(CommandPipeline, CompletionsMaySubmitAndOneAtATimeLeavesTheRestOutstanding)
{
    std::string log;
    std::string written;
    CommandPipeline pipeline({[&](const std::string& c) {
                                  written += c;
                                  return 1;
                              },
                              [&] {
                                  log += "[" + written + "]";
                                  written.clear();
                                  return 1;
                              }},
                             3, Refill::when_room);
    auto done = [&](char name) {
        return [&log, name](const CommandTurn&) {
            log += name;
            return 1;
        };
    };
    pipeline.submit("A", [&](const CommandTurn&) {
        log += 'A';
        pipeline.submit("D", done('D'));
        return 1;
    });
    pipeline.submit("B", done('B'));
    pipeline.submit("C", done('C'));
    EXPECT_EQ(pipeline.complete_next(), 1);
    EXPECT_EQ(log, "[ABC]A");
    EXPECT_EQ(pipeline.outstanding(), 2u);
    EXPECT_EQ(pipeline.waiting(), 1u);
    EXPECT_EQ(pipeline.run(), 1);
    EXPECT_EQ(log, "[ABC]A[D]BCD");
    EXPECT_EQ(pipeline.complete_next(), 1);  // nothing left: nothing done
}
