// One line on a terminal that shows how far a long send or fetch has come:
// the bytes done of the whole, the rate and the time left (and messages
// n/N for a fetch). It is drawn only once the job has run a quarter of a
// second, again at most four times a second, and erased at the end, so a
// short job leaves no trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class ProgressLine {
public:
    // Where the line goes: a terminal, or null for none.
    void set_output(std::FILE* terminal) { out_ = terminal; }
    bool active() const { return out_ != nullptr; }
    // A new job starts its clock.
    void start();
    // done of total bytes (total 0: unknown); message and messages > 0 for a fetch.
    void show(uint64_t done, uint64_t total, int message = 0, int messages = 0);
    // Removes the line, if one was drawn.
    void erase();

    // The text of the line, for the numbers given.
    static std::string text(uint64_t done, uint64_t total, long long elapsed_ms, int message, int messages);

private:
    std::FILE* out_ = nullptr;
    long long started_ms_ = -1;
    long long drawn_ms_ = 0;
    size_t drawn_ = 0;  // characters on the terminal now
};
