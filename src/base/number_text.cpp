#include "base/number_text.h"

#include <cstdio>

std::string format_double(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}
