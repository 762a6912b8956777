/*
 * Asks a name server about a name over an already connected socket, each message framed by a
 * two-byte length, and turns the answer records into a list of servers. query builds the request
 * with build_query, writes it, reads the length prefix and then the response, and hands the bytes
 * to parse_response. parse_response walks the question and answer sections and decodes names
 * through decode_name into name_. MX, A, NS and TXT records become Server entries ordered by
 * preference. A failed write or read closes the connection.
 */
#include "net/dns.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "base/domain_names.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "platform/name_servers.h"

namespace {

// Shared by every DNS object; each query takes the next id, and the count wraps after 65535.
uint16_t query_id = 0;

// Bounds the request built here, not counting its length prefix.
constexpr size_t max_query = 512;
constexpr int max_pointer_hops = 128;  // more than a 255-character name can need: a loop

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t get32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Skips a name in a record: labels up to a zero byte, or a compression
// pointer that ends it. Returns the offset after it, or 0 when it leaves the
// message.
size_t skip_name(const unsigned char* m, size_t length, size_t at)
{
    while (at < length) {
        unsigned char n = m[at];
        if (n == 0) return at + 1;
        // A byte of 192 or more has both top bits set and starts a two-byte pointer, which ends
        // the name.
        if (n >= 192) return at + 2 <= length ? at + 2 : 0;
        at += 1 + n;
    }
    return 0;
}

// Builds the query (after its two-byte length); 0 when the name does not fit.
size_t build_query(unsigned char* q, const char* name, int type, uint16_t id)
{
    size_t n = 2;
    q[n++] = static_cast<unsigned char>(id >> 8);
    q[n++] = static_cast<unsigned char>(id);
    // Flags 0x0100 set recursion desired; then the counts: one question, and no answer, authority
    // or additional records.
    const unsigned char header[] = {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(q + n, header, sizeof header);
    n += sizeof header;
    for (const char* label = name; *label;) {
        const char* dot = std::strchr(label, '.');
        size_t len = dot ? static_cast<size_t>(dot - label) : std::strlen(label);
        // Five bytes are kept for the closing zero byte, the type and the class. Example:
        // "mx.example" becomes 2 "mx" 7 "example" 0.
        if (len > 63 || n + 1 + len + 5 > max_query) return 0;
        q[n++] = static_cast<unsigned char>(len);
        std::memcpy(q + n, label, len);
        n += len;
        if (!dot) break;
        label = dot + 1;
    }
    q[n++] = 0;
    q[n++] = static_cast<unsigned char>(type >> 8);
    q[n++] = static_cast<unsigned char>(type);
    // Class 1, Internet.
    q[n++] = 0;
    q[n++] = 1;
    // The prefix counts the bytes after itself.
    q[0] = static_cast<unsigned char>((n - 2) >> 8);
    q[1] = static_cast<unsigned char>(n - 2);
    return n;
}

// A TXT record's data: its character strings (each after its length byte)
// joined, cut at max_txt_text; a string running past the data ends it.
std::string txt_text(const unsigned char* data, size_t length)
{
    std::string text;
    for (size_t at = 0; at < length;) {
        size_t n = data[at++];
        // A string whose length byte runs past the data is cut at the data's end.
        if (at + n > length) n = length - at;
        text.append(reinterpret_cast<const char*>(data + at), std::min(n, max_txt_text - text.size()));
        at += n;
    }
    return text;
}

void hex_dump(const unsigned char* m, size_t length)
{
    char cell[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(cell, sizeof cell, "%02x ", m[i]);
        report_stream << cell;
        if (i % 16 == 15 || i + 1 == length) report_stream << "\r\n";
    }
}

}  // namespace

// A preference as ten digits, so the keys sort in its order.
std::string zero_padded_number(unsigned value)
{
    char digits[16];
    // Only the low 16 bits are used. 9 becomes "0000000009" and sorts before "0000000010", whereas
    // plain "9" would sort after "10".
    std::snprintf(digits, sizeof digits, "%010u", value & 0xFFFFu);
    return digits;
}

int DNS::disconnect()
{
    // An already closed connection gives 1 without closing again.
    if (!connected()) return 1;
    return close();
}

bool DNS::decode_name(const unsigned char* m, size_t length, size_t at)
{
    size_t used = 0;
    int hops = 0;
    auto fail = [this] {
        name_[0] = 0;
        return false;
    };
    for (;;) {
        if (at >= length) return fail();  // no zero byte before the end
        unsigned char n = m[at];
        if (n == 0) break;
        if (n >= 192) {
            // Each pointer counts as a hop, so a pointer cycle ends here instead of looping.
            if (at + 2 > length || ++hops > max_pointer_hops) return fail();  // cut, or a loop
            // The pointer's low 14 bits are an offset from the start of the message.
            at = static_cast<size_t>(((n & 0x3F) << 8) | m[at + 1]);
            continue;
        }
        if (at + 1 + n > length) return fail();
        // Bytes past name_'s size are dropped, and the shortened name still counts as decoded.
        for (size_t i = 0; i < n && used < sizeof name_ - 1; ++i) name_[used++] = static_cast<char>(m[at + 1 + i]);
        if (used < sizeof name_ - 1) name_[used++] = '.';
        at += 1 + n;
    }
    // The last label's dot is removed; the root name gives an empty string.
    if (used > 0 && name_[used - 1] == '.') --used;
    name_[used] = 0;
    return true;
}

int DNS::parse_response(const unsigned char* m, size_t length, List<Server>& servers)
{
    // A message shorter than the 12-byte header yields no servers.
    if (length < 12) return 0;
    uint16_t questions = get16(m + 4), answers = get16(m + 6);
    size_t at = 12;
    for (uint16_t i = 0; i < questions; ++i) {
        at = skip_name(m, length, at);
        // Each question is a name followed by four bytes of type and class; a malformed question
        // section gives 0.
        if (at == 0 || at + 4 > length) return 0;
        at += 4;
    }
    std::multimap<std::string, Server> ordered;
    for (uint16_t i = 0; i < answers; ++i) {
        at = skip_name(m, length, at);
        // An answer's fixed part is type, class, TTL and data length, 10 bytes in all. A cut
        // record ends the walk, and the records read before it are kept.
        if (at == 0 || at + 10 > length) break;
        uint16_t type = get16(m + at);
        uint32_t ttl = get32(m + at + 4);
        size_t data_length = get16(m + at + 8);
        size_t data = at + 10;
        if (data + data_length > length) break;
        // at moves past the data before the type is checked, so a skipped record still leads on to
        // the next one.
        at = data + data_length;
        Server record;
        record.ttl = static_cast<int32_t>(ttl);
        if (type == dns_mx && data_length >= 3) {
            record.preference = static_cast<int16_t>(get16(m + data));
            if (decode_name(m, length, data + 2)) record.host = name_;
            if (verbose >= 1)
                report_stream << "Got MX pref: " << static_cast<int>(static_cast<uint16_t>(record.preference))
                              << "\r\nMX = '" << record.host << ", pref=" << static_cast<int>(record.preference)
                              << "\r\n";
        } else if (type == dns_a && data_length >= 4) {
            char dotted[16];
            std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", m[data], m[data + 1], m[data + 2], m[data + 3]);
            record.host = dotted;
            if (verbose >= 1) report_stream << "Got A address: " << dotted << "\r\n";
        } else if (type == dns_ns) {
            if (decode_name(m, length, data)) record.host = name_;
        } else if (type == dns_txt) {
            record.host = txt_text(m + data, data_length).c_str();
            if (verbose >= 1) report_stream << "Got TXT: '" << record.host << "'\r\n";
        } else {
            continue;
        }
        std::string key = zero_padded_number(static_cast<uint16_t>(record.preference));
        ordered.insert(ordered.lower_bound(key), {key, record});  // before the earlier ones of this key
    }
    int added = 0;
    // Servers are added in key order, that is, by preference.
    for (const auto& entry : ordered) {
        servers.add(entry.second);
        ++added;
    }
    return added;
}

int DNS::query(List<Server>& servers, const char* name, int type)
{
    size_t n = name ? std::strlen(name) : 0;
    // A bracketed literal is added without a lookup, with preference and TTL -1.
    if (n >= 2 && name[0] == '[' && name[n - 1] == ']') {
        Server literal;
        literal.host = string(name + 1, n - 2);
        literal.preference = -1;
        literal.ttl = -1;
        servers.add(literal);
        return 1;
    }
    // An international name is asked for by its A-labels: DNS knows no other.
    std::string ascii;
    if (!domain_to_ascii(name ? name : "", ascii)) {
        if (verbose >= 1) report_stream << "Not a valid domain name: '" << name << "'\r\n";
        return -1;
    }
    if (verbose >= 1) report_stream << "Query for (" << type << ") '" << ascii.c_str() << "'\r\n";
    // The request is sent only over a connection that is already open.
    if (!connected()) return -1;

    unsigned char request[max_query + 2];
    size_t request_length = build_query(request, ascii.c_str(), type, ++query_id);
    if (request_length == 0) return -1;
    time_t started = time(nullptr);
    if (write(reinterpret_cast<char*>(request), static_cast<int>(request_length)) != static_cast<int>(request_length)) {
        if (verbose >= 1) report_stream << "Request write failure\r\n";
        close();
        return -1;
    }
    // This time-out governs the reads of the response below.
    timeout = 300;
    unsigned char prefix[2];
    if (read(reinterpret_cast<char*>(prefix), 2) != 2) {
        if (verbose >= 1) report_stream << static_cast<long>(time(nullptr) - started) << "s Request read failure\r\n";
        close();
        return -1;
    }
    size_t length = get16(prefix);
    // A zero length still allocates one byte, but nothing is read and parse_response then finds no
    // header.
    std::unique_ptr<unsigned char[]> response(new unsigned char[length ? length : 1]);
    int got = length ? read(reinterpret_cast<char*>(response.get()), static_cast<int>(length)) : 0;
    if (got < 0) {
        if (verbose >= 1) report_stream << "Response read failure\r\n";
        close();
        return -1;
    }
    // A short response is still parsed, over only the bytes that came.
    if (static_cast<size_t>(got) < length && verbose >= 1)
        report_stream << "Response short " << got << " < " << static_cast<long>(length) << "\r\n";
    if (verbose >= 2) {
        report_stream << "Response bytes: " << got << "\r\n";
        hex_dump(response.get(), static_cast<size_t>(got));
    }
    return parse_response(response.get(), static_cast<size_t>(got), servers);
}

void find_dns_config(string& primary, string& secondary, string& domain)
{
    read_name_servers(primary, secondary, domain);
    // Without configured servers the local host is asked, and the domain defaults to "unknown".
    if (primary.empty()) primary = "localhost";
    if (domain.empty()) domain = "unknown";
}
