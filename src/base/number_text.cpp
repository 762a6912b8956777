/*
 * Formats numbers with %g and turns bytes and milliseconds into a duration and rate.
 */
#include "base/number_text.h"

#include <cstdio>

std::string format_double(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

long long TransferTimer::elapsed_ms() const
{
    long long ms = static_cast<long long>(time(nullptr) - start) * 1000;
    // Under one wall-clock second it falls back to processor time.
    if (ms == 0) ms = static_cast<long long>((clock() - start_clock) * 1000 / CLOCKS_PER_SEC);
    return ms == 0 ? 1 : ms;
}

std::string seconds_and_rate(uint64_t bytes, long long ms)
{
    // For example, 2048 bytes in 500 ms gives "0.5 seconds (4 KB/s)".
    double kbs = static_cast<double>(bytes) / 1024.0 / static_cast<double>(ms) * 1000.0;
    return format_double(static_cast<double>(ms) / 1000.0) + " seconds (" + format_double(kbs) + " KB/s)";
}
