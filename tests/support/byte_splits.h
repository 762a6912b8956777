// The ways of feeding a stream that must all read the same: whole, a byte
// at a time, and in two pieces cut at every offset.
#pragma once

#include <cstddef>
#include <vector>

namespace byte_splits {

// The cut offsets of each way (none: the whole stream at once).
inline std::vector<std::vector<size_t>> every_split(size_t size)
{
    std::vector<std::vector<size_t>> ways;
    ways.push_back({});
    std::vector<size_t> bytes;
    for (size_t i = 1; i < size; ++i) bytes.push_back(i);
    ways.push_back(bytes);
    for (size_t i = 1; i < size; ++i) ways.push_back({i});
    return ways;
}

}  // namespace byte_splits
