// Numbers as the reports write them, and the time and rate of a transfer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A real number as the report stream writes one by default ("%g").
std::string format_double(double v);

// The time since it was made, as the summary lines count it: whole seconds
// of the wall clock, or under one second the processor clock's
// milliseconds, and never 0 (a rate divides by it).
struct TransferTimer {
    time_t start = time(nullptr);
    clock_t start_clock = clock();
    long long elapsed_ms() const;
};

// "S seconds (R KB/s)": bytes moved in ms milliseconds.
std::string seconds_and_rate(uint64_t bytes, long long ms);
