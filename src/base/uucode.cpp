/*
 * Turns bytes into uuencoded lines inside a begin/end frame and back, writing through a ByteSink.
 * The encoder writes its begin line when built, each encode call then writes lines of up to 45
 * bytes, and end closes the frame; the decoder reads mode and name from the begin line once.
 */
#include "base/uucode.h"

#include <cstdio>

#include "base/path_names.h"

namespace {

inline char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }

}  // namespace

UuEncoder::UuEncoder(const char* file_name, ByteSink& out) : out_(out) { begin(file_name); }

UuEncoder::UuEncoder(const char* file_name) : own_(new MemorySink), out_(*own_) { begin(file_name); }

void UuEncoder::begin(const char* file_name)
{
    string line = string("begin 644 ") + file_part(file_name) + "\n";
    out_.write(line.c_str(), line.length());
}

void UuEncoder::encode(const void* bytes, size_t count)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    char line[2 + 60 + 1];
    while (count != 0) {
        // A full line holds 45 bytes as 15 groups of four characters; 46 bytes give a 45-byte
        // line, then a 1-byte line.
        size_t k = count < 45 ? count : 45;
        size_t n = 0;
        line[n++] = static_cast<char>(k + 32);
        if (dot_doubling && line[0] == '.') line[n++] = '.';
        for (size_t g = 0; g < k; g += 3) {
            unsigned b0 = p[g];
            // A short last group is padded with zero bytes and still writes four characters.
            unsigned b1 = g + 1 < k ? p[g + 1] : 0;
            unsigned b2 = g + 2 < k ? p[g + 2] : 0;
            line[n++] = uu_char(b0 >> 2);
            line[n++] = uu_char(((b0 << 4) | (b1 >> 4)) & 63);
            line[n++] = uu_char(((b1 << 2) | (b2 >> 6)) & 63);
            line[n++] = uu_char(b2 & 63);
        }
        line[n++] = '\n';
        out_.write(line, n);
        p += k;
        count -= k;
    }
}

void UuEncoder::end() { out_.write("`\nend\n", 6); }

UuDecoder::UuDecoder(const char* begin_line, ByteSink* out) : out_(out ? *out : memory_)
{
    char file[256] = "";
    if (begin_line) std::sscanf(begin_line, "begin %d %255[^\r\n]", &mode, file);
    name = file;
}

void UuDecoder::decode_line(const char* line, size_t length)
{
    if (!line || length == 0) return;
    size_t i = 0;
    auto value = [&](size_t at) -> unsigned {
        // Each character gives its value minus 32 in six bits, so a backquote and a space both
        // give 0.
        return at < length ? (static_cast<unsigned char>(line[at]) - 32u) & 63u : 0u;
    };
    int n = static_cast<int>(value(i++));
    char bytes[3];
    while (n > 0) {
        unsigned a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        i += 4;
        bytes[0] = static_cast<char>((a << 2) | (b >> 4));
        bytes[1] = static_cast<char>((b << 4) | (c >> 2));
        bytes[2] = static_cast<char>((c << 6) | d);
        // Only the bytes the count still claims are written: a count of 4 writes 3, then 1.
        out_.write(bytes, n >= 3 ? 3 : static_cast<size_t>(n));
        n -= 3;
    }
}
