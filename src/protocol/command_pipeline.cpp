/*
 * Moves commands from waiting_ to outstanding_ as they are handed to Output::queue, flushes them
 * in one write, then pops the oldest outstanding entry and runs its completion. submit only
 * queues, so nothing goes out until complete_next or run is called. A failed queue, flush or
 * completion clears both queues, so no later completion runs.
 */
#include "protocol/command_pipeline.h"

#include <utility>

CommandPipeline::CommandPipeline(Output output, size_t window, Refill refill)
    : output_(std::move(output)), window_(1), refill_(refill)
{
    set_window(window);
}

void CommandPipeline::set_window(size_t window)
{
    // Clamps the window, so 0 becomes 1 and 250 becomes max_window (100).
    window_ = window < 1 ? 1 : window > max_window ? max_window : window;
}

void CommandPipeline::submit(std::string command, Completion completion)
{
    waiting_.push_back({std::move(command), std::move(completion)});
}

void CommandPipeline::cancel()
{
    waiting_.clear();
    for (Entry& entry : outstanding_) entry.wanted = false;
}

void CommandPipeline::forget_all()
{
    waiting_.clear();
    outstanding_.clear();
}

int CommandPipeline::write_waiting()
{
    // In batch mode nothing is written while any written command still awaits its completion; 1
    // means go on.
    if (waiting_.empty() || (refill_ == Refill::when_drained && !outstanding_.empty())) return 1;
    size_t queued = 0;
    while (!waiting_.empty() && outstanding_.size() < window_) {
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        int r = output_.queue(entry.command);
        if (r < 0) {
            forget_all();
            return r;
        }
        // A refused command still joins outstanding_, so its completion runs in order and is told
        // sent is false.
        entry.sent = r > 0;
        bool oldest = outstanding_.empty();
        outstanding_.push_back(std::move(entry));
        if (r > 0) {
            ++queued;
        } else if (oldest) {
            // Refused with nothing before it: its completion comes before
            // anything more is written (it may cancel the rest).
            break;
        }
    }
    // Flush runs only when at least one command was queued.
    if (queued == 0) return 1;
    int r = output_.flush();
    if (r <= 0) forget_all();
    return r;
}

int CommandPipeline::complete_next()
{
    int r = write_waiting();
    if (r <= 0 || outstanding_.empty()) return r;
    // Off the queue before its completion runs: the completion may submit
    // or cancel.
    Entry entry = std::move(outstanding_.front());
    outstanding_.pop_front();
    // An entry submitted without a completion is dropped, and the pipeline goes on.
    if (!entry.completion) return 1;
    r = entry.completion(CommandTurn{entry.sent, entry.wanted, &entry.command});
    if (r <= 0) forget_all();
    return r;
}

int CommandPipeline::run()
{
    while (!idle()) {
        int r = complete_next();
        if (r <= 0) return r;
    }
    return 1;
}
