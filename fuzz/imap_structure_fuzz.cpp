// Body structures of any bytes, read by the IMAP parser and walked: the
// walk ends, stays within its bound on parts, and numbers every part
// "TEXT" or with dotted numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imap/imap_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    List<imap_part> parts;
    parse_structure(std::string_view(reinterpret_cast<const char*>(data), size), parts);
    if (static_cast<size_t>(parts.count()) > max_structure_parts) std::abort();
    imap_part part;
    while (parts.take_first(part)) {
        const string& number = part.part_number;
        if (number.empty() || part.depth < 1) std::abort();
        if (number == "TEXT") continue;
        for (size_t i = 0; i < number.length(); ++i) {
            char c = number.c_str()[i];
            if (!(c >= '0' && c <= '9') && c != '.') std::abort();
        }
    }
    return 0;
}
