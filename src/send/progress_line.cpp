/*
 * Formats and throttles a one-line terminal progress display. text builds the line from the byte
 * counts and the elapsed time, show redraws it over the previous one with a carriage return, and
 * erase blanks it. Between calls, started_ms_, drawn_ms_ and drawn_ keep the job's clock, the time
 * of the last draw and the width on screen. start resets the clock, and erase sets it to -1 so
 * that the next show starts it again.
 */
#include "send/progress_line.h"

#include <cstring>

#include "platform/environment.h"

namespace {

constexpr long long first_draw_ms = 250;
constexpr long long redraw_ms = 250;

// "512 B", "12.3 KB", "4.0 MB", "1.2 GB".
std::string amount(double bytes)
{
    // Divides by 1000 while the value is at least 1000 and below TB: 12345 gives 12.345 and prints
    // "12.3 KB". Anything past that stays in TB.
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000.0 && unit < 4) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[32];
    // Plain bytes get no decimals, so 512 prints "512 B".
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

void ProgressLine::start()
{
    started_ms_ = monotonic_ms();
    drawn_ms_ = 0;
}

// Example: done 2000000, total 5000000 and 4000 ms elapsed give a rate of 500000 and 3000000 /
// 500000 = 6, so the line is "2.0 MB of 5.0 MB  500.0 KB/s  6 s left".
std::string ProgressLine::text(uint64_t done, uint64_t total, long long elapsed_ms, int message, int messages)
{
    std::string line;
    if (messages > 0) line += "message " + std::to_string(message) + "/" + std::to_string(messages) + "  ";
    line += amount(static_cast<double>(done));
    if (total > 0) line += " of " + amount(static_cast<double>(total));
    if (elapsed_ms > 0) {
        double rate = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed_ms);
        line += "  " + amount(rate) + "/s";
        if (total > done && rate > 0) {
            // Adding 0.5 before truncating rounds to the nearest second.
            long long left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
            line += "  " + std::to_string(left) + " s left";
        }
    }
    return line;
}

void ProgressLine::show(uint64_t done, uint64_t total, int message, int messages)
{
    // With no output set, nothing is drawn and no state changes.
    if (!out_) return;
    long long now = monotonic_ms();
    // A show without a start starts the clock here.
    if (started_ms_ < 0) started_ms_ = now;
    // drawn_ms_ 0 means nothing has been drawn yet, so only the first-draw delay applies.
    if (now - started_ms_ < first_draw_ms || (drawn_ms_ && now - drawn_ms_ < redraw_ms)) return;
    drawn_ms_ = now;
    std::string line = text(done, total, now - started_ms_, message, messages);
    // Shorter than before: blanks cover what the last line left.
    size_t width = line.size();
    if (line.size() < drawn_) line.append(drawn_ - line.size(), ' ');
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    // Keeps the unpadded width: the padding cells are blank already, so the next line only has to
    // cover real text, e.g. 30 then 26 characters gives 4 blanks.
    drawn_ = width;
}

void ProgressLine::erase()
{
    if (out_ && drawn_) {
        // Overwrites the line with blanks and returns the cursor to column 0.
        std::fprintf(out_, "\r%s\r", std::string(drawn_, ' ').c_str());
        std::fflush(out_);
    }
    drawn_ = 0;
    drawn_ms_ = 0;
    started_ms_ = -1;
}
