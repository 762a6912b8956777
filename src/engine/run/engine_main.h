// The engine's entry: one call is one engine job.
#pragma once

// 0 for success, 1 for failure (usage shown, request refused, driver failed).
int engine_main(int argc, const char* const* argv);
