/*
 * Converts mailbox names between UTF-8 and IMAP's modified UTF-7. mailbox_to_imap reads code
 * points with next_code_point and copies printable ASCII. It gathers every other character as
 * UTF-16 units and writes each run through append_base64 between '&' and '-'. mailbox_from_imap
 * goes the other way: it decodes each run with value_of into 16-bit units, joins surrogate pairs
 * and refuses any malformed form. mailbox_for_command uses mailbox_from_imap to tell whether a
 * name is already encoded.
 */
#include "imap/mailbox_names.h"

#include <cstdint>
#include <vector>

#include "base/charset_convert.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// A character's position in the alphabet; -1 for any other character makes decoding fail.
int value_of(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// The next code point of a UTF-8 text; a byte that starts no well-formed
// sequence is taken alone, as a Latin-1 character.
uint32_t next_code_point(const std::string& s, size_t& i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead announces: C2 to DF one, E0 and above two, F0 to
    // F4 three.
    int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    // The whole sequence must lie inside the text.
    if (c >= 0x80 && extra > 0 && i + static_cast<size_t>(extra) < s.size()) {
        // The lead byte's payload bits: 0x3F >> 1 keeps five bits for a two-byte lead, and 0x07
        // keeps three for a four-byte lead.
        uint32_t cp = c & (0x3Fu >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // An overlong form is refused, so E0 80 80 (0 as three bytes) becomes U+00E0 alone,
        // followed by two more single bytes.
        bool shortest = (extra == 1) || (extra == 2 && cp >= 0x800) || (extra == 3 && cp >= 0x10000);
        if (ok && shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            i += static_cast<size_t>(extra) + 1;
            return cp;
        }
    }
    ++i;
    return c;
}

// The UTF-16 units in modified base64, without padding.
void append_base64(std::string& out, const std::vector<uint16_t>& units)
{
    // bits holds the bits not yet written, and held counts them.
    uint32_t bits = 0;
    int held = 0;
    for (uint16_t u : units) {
        bits = (bits << 16) | u;
        held += 16;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 0x3F];
        }
        // Only the held bits are kept, so shifting in the next unit loses nothing. After one unit,
        // 16 bits give two characters and 4 bits stay.
        bits &= (1u << held) - 1;
    }
    // The rest is padded with zero bits: one unit (16 bits) gives three characters.
    if (held > 0) out += alphabet[(bits << (6 - held)) & 0x3F];
}

}  // namespace

std::string mailbox_to_imap(const std::string& utf8)
{
    std::string out;
    std::vector<uint16_t> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out += '&';
        append_base64(out, pending);
        out += '-';
        pending.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = next_code_point(utf8, i);
        if (cp >= 0x20 && cp <= 0x7E) {
            flush();
            out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            pending.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
            pending.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            // Control characters, non-ASCII BMP characters and stray Latin-1 bytes are all
            // encoded.
            pending.push_back(static_cast<uint16_t>(cp));
        }
    }
    flush();
    return out;
}

std::string mailbox_for_command(const std::string& name)
{
    // A line end stays as it is, so the command that would carry it is
    // refused rather than sent with the name made harmless.
    if (name.find_first_of("\r\n") != std::string::npos) return name;
    std::string decoded;
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Only when the name reads as modified UTF-7 that holds an encoded run and has no "&-" is it
    // taken as already encoded. "Entw&APw-rfe" goes unchanged, while "INBOX" goes through
    // mailbox_to_imap and comes out the same.
    if (ascii && mailbox_from_imap(name, decoded) && decoded != name && name.find("&-") == std::string::npos)
        return name;
    return mailbox_to_imap(name);
}

bool mailbox_from_imap(const std::string& imap, std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < imap.size();) {
        char c = imap[i];
        if (c != '&') {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
            out += c;
            ++i;
            continue;
        }
        // A run ends at the next '-'; "&-" stands for '&'.
        size_t dash = imap.find('-', i + 1);
        if (dash == std::string::npos) return false;
        if (dash == i + 1) {
            out += '&';
            i = dash + 1;
            continue;
        }
        // Every 16 decoded bits make one UTF-16 unit.
        uint32_t bits = 0;
        int held = 0;
        std::vector<uint16_t> units;
        for (size_t k = i + 1; k < dash; ++k) {
            int v = value_of(imap[k]);
            if (v < 0) return false;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            held += 6;
            if (held >= 16) {
                held -= 16;
                units.push_back(static_cast<uint16_t>((bits >> held) & 0xFFFF));
                bits &= (1u << held) - 1;
            }
        }
        // Three characters give 18 bits: one unit and 2 zero bits. Two characters give 12 bits and
        // no unit, which fails.
        if (held >= 6 || bits != 0 || units.empty()) return false;  // padding bits must be zero
        for (size_t k = 0; k < units.size(); ++k) {
            uint32_t u = units[k];
            // A high surrogate must be followed by a low one.
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return false;
                u = 0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return false;
            }
            // Printable ASCII has a form of its own: encoding it is not well-formed.
            if (u >= 0x20 && u <= 0x7E) return false;
            append_utf8(out, u);
        }
        i = dash + 1;
    }
    // The result is swapped in only on success, so utf8 stays as it was after any failure.
    utf8.swap(out);
    return true;
}
