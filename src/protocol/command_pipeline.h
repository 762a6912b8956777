// One queue of commands, each with the completion that reads its reply, and
// a window: how many commands may be written before the oldest one's reply
// is read (1 when the server does not pipeline). The pipeline writes as
// many waiting commands as the window allows in one write, then calls the
// oldest written command's completion, which reads that command's whole
// reply (a one-line answer or a whole message) and says whether to go on.
// It knows no protocol: the client hands it the two calls that queue one
// command's bytes and write what is queued.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

// What a command's completion is told when its turn comes.
struct CommandTurn {
    // Written: its reply waits to be read. False for a command the output
    // refused (too long, or a value with a line end): nothing went, there
    // is nothing to read, and the client's reason is wherever its queue
    // call put it.
    bool sent;
    // False once cancel() has been called: the reply is still read (the
    // conversation stays in step) and then dropped.
    bool wanted;
    // The command as submitted (to echo it when its reply comes).
    const std::string* command = nullptr;
};

class CommandPipeline {
public:
    // Reads the command's reply, or drops it. Above 0 the pipeline goes on;
    // 0 or less means the conversation cannot go on (a read failed, the
    // connection is closed): every other command is forgotten, no further
    // completion is called, and the result is handed back. A completion
    // that only wants no more of the commands calls cancel() and goes on.
    using Completion = std::function<int(const CommandTurn&)>;

    struct Output {
        // Queues one command's bytes (its line end included): above 0
        // queued; 0 refused, not written (its completion is told so in its
        // turn); below 0 a failed write, which ends the pipeline.
        std::function<int(const std::string& command)> queue;
        // Writes what is queued: above 0, else the failed write's result.
        std::function<int()> flush;
    };

    // When waiting commands are written: only once every written one has
    // had its completion (a window is a batch: write, read all, write the
    // next), or whenever the window has room (a sliding window, topped up
    // before each completion).
    enum class Refill { when_drained, when_room };

    static constexpr size_t max_window = 100;

    explicit CommandPipeline(Output output, size_t window = 1, Refill refill = Refill::when_drained);

    // 1 to max_window; a value outside is brought inside. Takes effect at
    // the next write.
    void set_window(size_t window);
    size_t window() const { return window_; }
    void set_refill(Refill refill) { refill_ = refill; }

    // Queues a command (its bytes as they go, line end included); nothing
    // is written until a completion is asked for.
    void submit(std::string command, Completion completion);

    // Writes what the window allows, then calls the oldest written
    // command's completion. 1 when nothing was waiting; else the
    // completion's result, or a failed write's (which forgets every
    // command, as a completion's failure does).
    int complete_next();
    // Completes commands until none is left: 1, or the first result of 0
    // or less (from a completion or a write).
    int run();

    // Drops every command not yet written; those written are told in their
    // turn that they are no longer wanted. A completion may call it.
    void cancel();

    // Submitted and not yet written.
    size_t waiting() const { return waiting_.size(); }
    // Written (or refused by the output) and not yet completed.
    size_t outstanding() const { return outstanding_.size(); }
    bool idle() const { return waiting_.empty() && outstanding_.empty(); }

private:
    struct Entry {
        std::string command;
        Completion completion;
        bool sent = false;
        bool wanted = true;
    };
    // Writes waiting commands as the window and the refill allow: 1, or a
    // failed write's result.
    int write_waiting();
    void forget_all();

    Output output_;
    size_t window_;
    Refill refill_;
    std::deque<Entry> waiting_;
    std::deque<Entry> outstanding_;
};
