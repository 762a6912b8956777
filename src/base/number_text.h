// Numbers as the reports write them.
#pragma once

#include <string>

// A real number as the report stream writes one by default ("%g").
std::string format_double(double v);
