// The quoted-printable decoder on any bytes, whole and cut in two, and the
// encoder's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/quoted_printable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> buffer(data, data + size);
    size_t n = decode_quoted_printable(buffer.data(), buffer.size());
    if (n > size) std::abort();

    // Cut in two, what the first piece leaves undecided put in front of the
    // second, the bytes decode as they do whole (while that is within its bound).
    size_t cut = size ? data[size - 1] % (size + 1) : 0;
    if (cut < qp_most_undecided) {
        std::string first(reinterpret_cast<const char*>(data), cut);
        size_t taken = 0;
        size_t decoded = first.empty() ? 0 : decode_quoted_printable(&first[0], first.size(), false, &taken);
        std::string rest = first.substr(taken);
        rest.append(reinterpret_cast<const char*>(data) + cut, size - cut);
        rest.resize(rest.empty() ? 0 : decode_quoted_printable(&rest[0], rest.size()));
        if (first.substr(0, decoded) + rest != std::string(buffer.data(), n)) std::abort();
    }

    int column = size ? 1 + data[0] % 80 : 1;
    std::vector<char> out(qp_encoded_capacity(size));
    size_t consumed = 0;
    size_t written = qp_encode(column, reinterpret_cast<const char*>(data), size, false, false, out.data(), consumed);
    if (written > out.size() || consumed != size) std::abort();
    // The encoded text, soft line breaks and all, decodes to the input.
    std::string encoded(out.data(), written);
    size_t decoded = encoded.empty() ? 0 : decode_quoted_printable(&encoded[0], encoded.size());
    if (decoded != size || std::memcmp(encoded.data(), data, size) != 0) std::abort();
    return 0;
}
