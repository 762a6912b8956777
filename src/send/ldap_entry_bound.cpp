#include "send/ldap_entry_bound.h"

#include <algorithm>
#include <cstring>

namespace {

// BER tags of the parts read: an LDAP message (SEQUENCE), its id
// (INTEGER), a search entry ([APPLICATION 4]) and its name (OCTET STRING).
constexpr unsigned char message_tag = 0x30, id_tag = 0x02, entry_tag = 0x64, name_tag = 0x04;

// Bytes read from below at a time while a message's head is looked at.
constexpr size_t chunk_size = 16384;

struct Header {
    unsigned char tag = 0;
    uint64_t length = 0;  // of the content
    size_t size = 0;      // of the tag and the length
};

enum class Parsed { more, ok, odd };

// The tag and length at p, of which have bytes are there. Odd: a form LDAP
// does not use (an indefinite length, or one past four bytes).
Parsed header_at(const unsigned char* p, size_t have, Header& h)
{
    if (have < 2) return Parsed::more;
    h.tag = p[0];
    if (p[1] < 0x80) {
        h.length = p[1];
        h.size = 2;
        return Parsed::ok;
    }
    size_t n = p[1] & 0x7F;
    if (n == 0 || n > 4) return Parsed::odd;
    if (have < 2 + n) return Parsed::more;
    h.length = 0;
    for (size_t i = 0; i < n; ++i) h.length = h.length << 8 | p[2 + i];
    h.size = 2 + n;
    return Parsed::ok;
}

void put_length(std::string& out, size_t length)
{
    if (length < 0x80) {
        out += static_cast<char>(length);
        return;
    }
    unsigned char bytes[sizeof(size_t)];
    size_t n = 0;
    for (; length; length >>= 8) bytes[n++] = static_cast<unsigned char>(length & 0xFF);
    out += static_cast<char>(0x80 | n);
    while (n) out += static_cast<char>(bytes[--n]);
}

void put(std::string& out, unsigned char tag, const std::string& content)
{
    out += static_cast<char>(tag);
    put_length(out, content.size());
    out += content;
}

}  // namespace

// Where the next message begins in the bytes read: whether it passes, is
// skipped (its shortened form is then in out_), or more must be read to
// know.
LdapEntryBound::Next LdapEntryBound::classify()
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in_.data()) + in_at_;
    size_t have = in_.size() - in_at_;
    Header message, id, entry, name;
    Parsed parsed = header_at(p, have, message);
    if (parsed == Parsed::more) return Next::more;
    if (parsed == Parsed::odd) {
        pass_ = UINT64_MAX;  // the library judges the rest
        return Next::pass;
    }
    uint64_t whole = message.size + message.length;
    if (message.tag != message_tag || message.length <= bound_) {
        pass_ = whole;
        return Next::pass;
    }
    // Over the bound: a search entry's id and name are wanted.
    size_t at = message.size;
    auto next = [&](Header& h, unsigned char tag, bool with_content) {
        Parsed r = header_at(p + at, have - at, h);
        if (r != Parsed::ok) return r;
        if (h.tag != tag || at + h.size + h.length > whole) return Parsed::odd;
        if (with_content && have < at + h.size + h.length) return Parsed::more;
        return Parsed::ok;
    };
    if ((parsed = next(id, id_tag, true)) == Parsed::ok) {
        size_t id_end = at + id.size + static_cast<size_t>(id.length);
        at = id_end;
        if ((parsed = next(entry, entry_tag, false)) == Parsed::ok) {
            at += entry.size;
            if ((parsed = next(name, name_tag, false)) == Parsed::ok) {
                size_t kept = static_cast<size_t>(std::min<uint64_t>(name.length, max_kept_dn));
                size_t name_at = at + name.size;
                if (have < name_at + kept) return Next::more;
                std::string dn(reinterpret_cast<const char*>(p) + name_at, kept);
                std::string attributes(1, static_cast<char>(message_tag));
                attributes += '\0';
                std::string named, shortened;
                put(named, name_tag, dn);
                put(shortened, entry_tag, named + attributes);
                out_.clear();
                put(out_, message_tag, std::string(reinterpret_cast<const char*>(p) + message.size,
                                                   id_end - message.size) +
                                           shortened);
                out_at_ = 0;
                in_at_ += name_at + kept;
                drop_ = whole - (name_at + kept);
                skipped_.push_back(Skipped{dn, message.length});
                return Next::skip;
            }
        }
    }
    if (parsed == Parsed::more) return Next::more;
    pass_ = whole;  // not a search entry: the library refuses it
    return Next::pass;
}

long LdapEntryBound::take(const Source& below, char* buf, size_t len)
{
    if (in_at_ == in_.size()) return below(buf, len);
    size_t n = std::min(len, in_.size() - in_at_);
    std::memcpy(buf, in_.data() + in_at_, n);
    in_at_ += n;
    if (in_at_ == in_.size()) {
        in_.clear();
        in_at_ = 0;
    }
    return static_cast<long>(n);
}

long LdapEntryBound::read(const Source& below, char* buf, size_t len)
{
    if (len == 0) return 0;
    for (;;) {
        if (out_at_ < out_.size()) {
            size_t n = std::min(len, out_.size() - out_at_);
            std::memcpy(buf, out_.data() + out_at_, n);
            out_at_ += n;
            return static_cast<long>(n);
        }
        if (pass_) {
            long r = take(below, buf, static_cast<size_t>(std::min<uint64_t>(len, pass_)));
            if (r > 0 && pass_ != UINT64_MAX) pass_ -= static_cast<uint64_t>(r);
            return r;
        }
        if (drop_) {
            char scratch[chunk_size];
            long r = take(below, scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, drop_)));
            if (r <= 0) return r;
            drop_ -= static_cast<uint64_t>(r);
            continue;
        }
        if (classify() != Next::more) continue;
        // The head of the next message is not all here yet.
        in_.erase(0, in_at_);
        in_at_ = 0;
        char chunk[chunk_size];
        long r = below(chunk, sizeof chunk);
        if (r <= 0) return r;
        in_.append(chunk, static_cast<size_t>(r));
    }
}

std::vector<LdapEntryBound::Skipped> LdapEntryBound::take_skipped()
{
    std::vector<Skipped> taken;
    taken.swap(skipped_);
    return taken;
}

std::string shown_dn(const std::string& dn)
{
    constexpr size_t most = 200;
    size_t cut = dn.size();
    if (cut > most) {
        cut = most;
        while (cut > 0 && (static_cast<unsigned char>(dn[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string shown;
    for (size_t i = 0; i < cut; ++i) {
        unsigned char c = static_cast<unsigned char>(dn[i]);
        // C1 controls are U+0080..U+009F, in UTF-8 0xC2 0x80..0x9F.
        if (c == 0xC2 && i + 1 < cut && static_cast<unsigned char>(dn[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(dn[i + 1]) <= 0x9F) {
            shown += '?';
            ++i;
        } else {
            shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
    }
    return cut < dn.size() ? shown + "..." : shown;
}
