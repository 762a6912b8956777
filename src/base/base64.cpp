/*
 * Encodes and decodes base64 through a SinkBuffer in front of a ByteSink, with lookup tables built
 * once for the standard alphabet and again for a coder given another 63rd character. The encoder
 * turns each 12-bit half of a three-byte group into two characters with one table read and keeps
 * up to two bytes pending between writes. The decoder tries whole vector blocks, then ORs four
 * pre-shifted entries per group, and falls back to one character at a time. finish writes what is
 * still pending and flushes.
 */
#include "base/base64.h"

#include <cstring>

#include "base/base64_blocks.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t invalid = 0x01000000u;  // set in a decoding table entry outside the alphabet

void fill_pairs(uint16_t* pairs, char char63)
{
    char a[64];
    std::memcpy(a, alphabet, 64);
    a[63] = char63;
    for (unsigned v = 0; v < 4096; ++v) {
        // Entry v holds the characters for its high and low six bits in memory order: v = 0x4D0
        // gives 'T' then 'Q'.
        char two[2] = {a[v >> 6], a[v & 63]};
        std::memcpy(&pairs[v], two, 2);
    }
}

void fill_tables(uint32_t* t, char char63)
{
    // Every byte starts invalid; each alphabet character then holds its value already shifted to
    // 18, 12, 6 or 0, so one entry from each table ORed gives the 24-bit group, with bit 24 set if
    // any character was outside.
    for (int i = 0; i < 4 * 256; ++i) t[i] = invalid;
    for (unsigned v = 0; v < 64; ++v) {
        unsigned char c = static_cast<unsigned char>(v == 63 ? char63 : alphabet[v]);
        t[c] = v << 18;
        t[256 + c] = v << 12;
        t[512 + c] = v << 6;
        t[768 + c] = v;
    }
}

const uint16_t* standard_pairs()
{
    static uint16_t pairs[4096];
    static bool ready = (fill_pairs(pairs, '/'), true);
    (void)ready;
    return pairs;
}

const uint32_t* standard_tables()
{
    static uint32_t tables[4 * 256];
    static bool ready = (fill_tables(tables, '/'), true);
    (void)ready;
    return tables;
}

}  // namespace

Base64Encoder::Base64Encoder(ByteSink& out, int line_length, char char63)
    : out_(out), pairs_(standard_pairs()), breaking_(line_length > 0), limit_(line_length)
{
    if (char63 != '/') {
        own_pairs_.reset(new uint16_t[4096]);
        fill_pairs(own_pairs_.get(), char63);
        pairs_ = own_pairs_.get();
    }
}

void Base64Encoder::encode_run(const unsigned char* in, size_t groups, char* out) const
{
    for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
        std::memcpy(out, &pairs_[v >> 12], 2);
        std::memcpy(out + 2, &pairs_[v & 0xFFF], 2);
    }
}

void Base64Encoder::emit(const unsigned char* group, int valid)
{
    unsigned char g[3] = {group[0], 0, 0};
    if (valid > 1) g[1] = group[1];
    if (valid > 2) g[2] = group[2];
    char* o = out_.reserve(6);
    encode_run(g, 1, o);
    // The zeroed bytes' characters become '=': a lone byte 'M' comes out as `TQ==`.
    if (valid < 2) o[2] = '=';
    if (valid < 3) o[3] = '=';
    out_.commit(4);
    line_length_ += 4;
    // Lines grow by four, so one ends at the first multiple of four at or past the limit: 76 for a
    // limit of 75.
    if (breaking_ && line_length_ >= limit_) {
        out_.put("\r\n", 2);
        line_length_ = 0;
    }
}

void Base64Encoder::write(const void* bytes, size_t count)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (pending_count_ != 0 && count != 0) {
        pending_[pending_count_++] = *p++;
        --count;
        if (pending_count_ == 3) {
            emit(pending_, 3);
            pending_count_ = 0;
        }
    }
    // The limit rounded up to four; 75 or 76 give 76 characters, 57 bytes, per whole line.
    size_t line_chars = breaking_ ? 4 * ((static_cast<size_t>(limit_) + 3) / 4) : 0;
    // Whole lines with their CR LF are written in one piece only when one fits the buffer.
    if (breaking_ && line_chars + 2 <= SinkBuffer::capacity) {
        // Finish the current line group by group, then write whole lines.
        while (count >= 3 && line_length_ != 0) {
            emit(p, 3);
            p += 3, count -= 3;
        }
        size_t line_bytes = line_chars / 4 * 3;
        while (count >= line_bytes) {
            char* o = out_.reserve(line_chars + 2);
            encode_run(p, line_bytes / 3, o);
            o[line_chars] = '\r';
            o[line_chars + 1] = '\n';
            out_.commit(line_chars + 2);
            p += line_bytes, count -= line_bytes;
        }
    } else if (!breaking_) {
        constexpr size_t chunk_groups = SinkBuffer::capacity / 4;
        while (count >= 3) {
            size_t groups = count / 3 < chunk_groups ? count / 3 : chunk_groups;
            char* o = out_.reserve(groups * 4);
            encode_run(p, groups, o);
            out_.commit(groups * 4);
            // Here line_length_ only records that characters were written, so finish ends the
            // output with CR LF.
            line_length_ += static_cast<int64_t>(groups * 4);
            p += groups * 3, count -= groups * 3;
        }
    }
    // Leftover groups, or all of them when lines are too long for the buffer, go through emit; at
    // most two bytes then wait in pending_.
    while (count >= 3) {
        emit(p, 3);
        p += 3, count -= 3;
    }
    while (count != 0) pending_[pending_count_++] = *p++, --count;
}

uint64_t base64_line_size(uint64_t n, int line_length)
{
    uint64_t chars = (n + 2) / 3 * 4;
    if (line_length <= 0) return chars ? chars + 2 : 0;  // one line, ended at the finish
    // A line ends once it holds line_length characters or more, in groups of four.
    uint64_t per_line = (static_cast<uint64_t>(line_length) + 3) / 4 * 4;
    return chars + (chars + per_line - 1) / per_line * 2;
}

void Base64Encoder::finish()
{
    if (pending_count_ != 0) emit(pending_, pending_count_);
    pending_count_ = 0;
    // A line cut short gets its CR LF here; a full one already ended in emit.
    if (line_length_ != 0) out_.put("\r\n", 2);
    line_length_ = 0;
    out_.flush();
}

Base64Decoder::Base64Decoder(ByteSink& out, char char63) : out_(out), tables_(standard_tables())
{
    // Other alphabets get their own tables, which also keeps them off the vector path, built for
    // the standard one.
    if (char63 != '/') {
        own_tables_.reset(new uint32_t[4 * 256]);
        fill_tables(own_tables_.get(), char63);
        tables_ = own_tables_.get();
    }
}

void Base64Decoder::write(const void* chars, size_t count)
{
    const unsigned char* p = static_cast<const unsigned char*>(chars);
    const uint32_t* t0 = tables_;
    const uint32_t* t1 = tables_ + 256;
    const uint32_t* t2 = tables_ + 512;
    const uint32_t* t3 = tables_ + 768;
    // Chunks keep each reservation within the buffer: 5461 groups make 16383 bytes, and 682 blocks
    // make 16368 plus the 8 the wide stores spill.
    constexpr size_t chunk_quads = SinkBuffer::capacity / 3;
    constexpr size_t chunk_blocks = (SinkBuffer::capacity - 8) / 24;
    while (count != 0) {
        if (pending_count_ == 0 && count >= 4) {
            // Blocks of 32 with vector instructions where there are some,
            if (!own_tables_ && count >= 32) {
                size_t blocks = count / 32 < chunk_blocks ? count / 32 : chunk_blocks;
                size_t taken = decode_base64_blocks(p, blocks * 32, out_.reserve(blocks * 24 + 8));
                out_.commit(taken / 32 * 24);
                p += taken;
                count -= taken;
                // Back for more blocks only when all decoded and 32 characters remain; a block
                // holding a foreign character, or a short tail, goes to the group loop instead.
                if (count < 4 || (taken == blocks * 32 && count >= 32)) continue;
            }
            // then whole groups of four alphabet characters at a time; anything
            // else drops to the character-by-character path below.
            size_t quads = count / 4 < chunk_quads ? count / 4 : chunk_quads;
            char* o = out_.reserve(quads * 3);
            size_t done = 0;
            for (; done < quads; ++done, p += 4, o += 3) {
                uint32_t v = t0[p[0]] | t1[p[1]] | t2[p[2]] | t3[p[3]];
                // The group with a foreign character is not passed over: p still points at it, and
                // it is read a character at a time below.
                if (v & invalid) break;
                o[0] = static_cast<char>(v >> 16);
                o[1] = static_cast<char>(v >> 8);
                o[2] = static_cast<char>(v);
            }
            out_.commit(done * 3);
            count -= done * 4;
            if (done == quads) continue;
        }
        uint32_t v = t3[*p++];
        --count;
        // Characters outside the alphabet, '=' padding among them, are dropped; once four are
        // assembled pending_ empties and the faster paths resume.
        if (v & invalid) continue;
        pending_[pending_count_++] = static_cast<unsigned char>(v);
        if (pending_count_ == 4) {
            char* o = out_.reserve(3);
            o[0] = static_cast<char>((pending_[0] << 2) | (pending_[1] >> 4));
            o[1] = static_cast<char>((pending_[1] << 4) | (pending_[2] >> 2));
            o[2] = static_cast<char>((pending_[2] << 6) | pending_[3]);
            out_.commit(3);
            pending_count_ = 0;
        }
    }
}

void Base64Decoder::finish()
{
    if (pending_count_ != 0) {
        for (int i = pending_count_; i < 4; ++i) pending_[i] = 0;
        out_.put(static_cast<char>((pending_[0] << 2) | (pending_[1] >> 4)));
        // Two pending values give one byte and three give two, as after `==` and `=` padding.
        if (pending_count_ == 3) out_.put(static_cast<char>((pending_[1] << 4) | (pending_[2] >> 2)));
    }
    pending_count_ = 0;
    out_.flush();
}

std::string base64_encode(const void* bytes, size_t count, int line_length)
{
    MemorySink sink;
    {
        Base64Encoder encoder(sink, line_length);
        encoder.write(bytes, count);
        encoder.finish();
    }
    return sink.take();
}

std::string base64_decode(const char* text, size_t length)
{
    MemorySink sink;
    {
        Base64Decoder decoder(sink);
        decoder.write(text, length);
        decoder.finish();
    }
    return sink.take();
}
