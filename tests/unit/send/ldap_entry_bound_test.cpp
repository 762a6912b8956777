// The bound on one directory entry between the connection and the LDAP
// library: messages pass byte for byte, a search entry past the bound
// comes out as its id and name alone, and the stream stays whole however
// the connection cuts it (a piece of one byte, a read that would block).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "send/ldap_entry_bound.h"

namespace {

std::string length_of(size_t n)
{
    if (n < 0x80) return std::string(1, static_cast<char>(n));
    std::string bytes;
    for (; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string tlv(unsigned char tag, const std::string& content)
{
    return std::string(1, static_cast<char>(tag)) + length_of(content.size()) + content;
}

// An LDAP message: its id and the operation.
std::string message(int id, const std::string& operation) { return tlv(0x30, tlv(0x02, std::string(1, static_cast<char>(id))) + operation); }

// A search entry: its name and one attribute of these values.
std::string entry(int id, const std::string& dn, const std::string& value)
{
    return message(id, tlv(0x64, tlv(0x04, dn) + tlv(0x30, tlv(0x30, tlv(0x04, "mail") + tlv(0x31, tlv(0x04, value))))));
}

// What comes out of the bound when the connection delivers stream at most
// piece bytes at a time, every other read first failing as a non-blocking
// one does.
std::string through(LdapEntryBound& bound, const std::string& stream, size_t piece)
{
    size_t at = 0;
    bool block = false;
    auto below = [&](char* buf, size_t len) -> long {
        if ((block = !block)) {
            errno = EAGAIN;
            return -1;
        }
        if (at == stream.size()) return 0;
        size_t n = std::min({len, piece, stream.size() - at});
        std::copy(stream.data() + at, stream.data() + at + n, buf);
        at += n;
        return static_cast<long>(n);
    };
    std::string out;
    char buf[7];
    for (int reads = 0; reads < 1000000; ++reads) {
        long r = bound.read(below, buf, sizeof buf);
        if (r == 0) break;
        if (r < 0) {
            EXPECT_EQ(errno, EAGAIN);
            continue;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

}  // namespace

TEST(LdapEntryBound, AnEntryPastTheBoundKeepsItsNameAloneAndTheRestPasses)
{
    const std::string big_value(5000, 'x'), dn = "uid=huge,ou=big,dc=test,dc=example";
    const std::string small = entry(2, "uid=amy", "dora@test.example");
    const std::string done = message(2, tlv(0x65, tlv(0x0A, std::string(1, '\0')) + tlv(0x04, "") + tlv(0x04, "")));
    // Not a search entry: past the bound all the same, for the library to refuse.
    const std::string other = message(3, tlv(0x73, tlv(0x04, big_value)));
    const std::string stream = small + entry(2, dn, big_value) + small + done + other;
    const std::string expected = small + message(2, tlv(0x64, tlv(0x04, dn) + tlv(0x30, ""))) + small + done + other;
    for (size_t piece : {size_t{1}, size_t{3}, size_t{100}, size_t{65536}}) {
        SCOPED_TRACE(piece);
        LdapEntryBound bound(1000);
        EXPECT_EQ(through(bound, stream, piece), expected);
        std::vector<LdapEntryBound::Skipped> skipped = bound.take_skipped();
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].dn, dn);
        EXPECT_EQ(skipped[0].size, entry(2, dn, big_value).size() - 4);  // the content, after tag and length
        EXPECT_TRUE(bound.take_skipped().empty());
    }
    // A name longer than the part kept is cut to it.
    LdapEntryBound bound(1000);
    std::string long_dn = "cn=" + std::string(LdapEntryBound::max_kept_dn + 500, 'n');
    through(bound, entry(5, long_dn, big_value), 512);
    EXPECT_EQ(bound.take_skipped().at(0).dn, long_dn.substr(0, LdapEntryBound::max_kept_dn));
}

TEST(LdapEntryBound, NamesAreShownCutAndWithoutControls)
{
    EXPECT_EQ(shown_dn("uid=a\r\nb,dc=x\x7f"), "uid=a??b,dc=x?");
    EXPECT_EQ(shown_dn("cn=\xc2\x9b" "x,cn=\xc3\xa9"), "cn=?x,cn=\xc3\xa9");
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(shown_dn(accents), accents.substr(0, 200) + "...");
    EXPECT_EQ(shown_dn("a" + accents), "a" + accents.substr(0, 198) + "...");
}
