/*
 * Defines the two global streams and their write path, which hands each piece to the kept text,
 * then the tap, then the live sink.
 */
#include "base/text_stream.h"

#include <cstring>

TextStream report_stream;
TextStream error_stream;

void TextStream::write(const char* bytes, size_t length)
{
    if (!bytes || length == 0) return;
    if (keep_) text_.append(bytes, length);
    // Only the room left under tap_most_ is copied: with 10 bytes free, a 25-byte piece adds just
    // its first 10.
    if (tap_ && tap_->size() < tap_most_) tap_->append(bytes, length < tap_most_ - tap_->size() ? length : tap_most_ - tap_->size());
    if (sink_) {
        std::fwrite(bytes, 1, length, sink_);
        std::fflush(sink_);
    }
}

void TextStream::write(const char* text)
{
    if (text) write(text, std::strlen(text));
}

void TextStream::write_number(long long value)
{
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%lld", value);
    write(digits, static_cast<size_t>(n));
}

void clear_report()
{
    report_stream.clear();
    error_stream.clear();
}
