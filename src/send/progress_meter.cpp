/*
 * Passes the composer's progress reports on to a percentage file and, when one is set, to the
 * terminal's ProgressLine. A report of 0 starts the line's clock, byte reports redraw the line,
 * and progress_done erases it.
 */
#include "send/progress_meter.h"

#include <cstdio>
#include <ctime>

int ProgressMeter::progress(int percent)
{
    if (percent == 0 && line) line->start();
    if (path_.empty()) return 0;
    long now = static_cast<long>(time(nullptr));
    // Writes at most once per wall-clock second, except for 100. Each write replaces the file with
    // the latest number.
    if (now == last_write_ && percent != 100) return 0;
    if (FILE* f = std::fopen(path_.c_str(), "wb")) {
        std::fprintf(f, "%d\r\n", percent);
        std::fclose(f);
    }
    last_write_ = now;
    // Always 0, whether or not the file could be opened.
    return 0;
}

void ProgressMeter::progress_bytes(uint64_t done, uint64_t total)
{
    if (line) line->show(done, total);
}

void ProgressMeter::progress_done()
{
    if (line) line->erase();
}
