/*
 * Checks how directory search results become recipients: which single values count as one plain
 * address, how AddressCollector keeps each address once, skips and notes odd values and ends the
 * search past max_directory_addresses, and how DirectoryRecipients joins its list only to its own
 * field. The collector writes its notes into a TextStream that the tests read back. The
 * DirectoryRecipients values are set by hand, not taken from a search.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_stream.h"
#include "engine/send/directory_recipients.h"

// Each value is passed as data and size, not as a C string, so the case with an embedded NUL is
// judged on all 18 bytes. The last two cases pin the length bound: 64 + 1 + 255 = 320 bytes is
// taken, and one more domain byte, 321, is not.
TEST(DirectoryAddress, OnlyOnePlainAddressIsARecipient)
{
    // taken is the answer expected from is_plain_directory_address for value; a std::string lets a
    // case carry a NUL byte.
    const struct {
        std::string value;
        bool taken;
    } cases[] = {
        {"ann@test.example", true},
        {"j\xc3\xbcrgen@b\xc3\xbc\x63her.example", true},  // UTF-8 goes as SMTPUTF8 or A-labels later
        {"root@[127.0.0.1]", true},
        {"", false},
        {"ann", false},
        {"@test.example", false},
        {"ann@", false},
        {"ann@b@test.example", false},
        {"ann@test.example, eve@test.example", false},  // one value, two recipients
        {"ann@test.example,eve@test.example", false},
        {"ann@test.example;eve@test.example", false},
        {"Ann <ann@test.example>", false},
        {"ann@test.example (Ann)", false},
        {"\"a b\"@test.example", false},
        {"ann@test.example\r\nBcc: eve@test.example", false},  // no header line of its own
        {std::string("ann@test.example\0x", 18), false},
        {"a\\b@test.example", false},
        {std::string(64, 'a') + "@" + std::string(255, 'b'), true},   // 320 bytes
        {std::string(64, 'a') + "@" + std::string(256, 'b'), false},  // 321
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_plain_directory_address(c.value.data(), c.value.size()), c.taken) << c.value;
}

// Four values with one repeat give three addresses, then one long value and twenty "a, b@c" values
// are skipped, 21 in all, while value() keeps returning true so the search goes on.
TEST(DirectoryAddress, CollectorKeepsEachAddressOnceAndNotesTheFirstSkippedValues)
{
    TextStream notes;
    AddressCollector collector(notes);
    for (const char* v : {"ann@test.example", "bob@test.example", "ann@test.example", "robert@test.example"})
        EXPECT_TRUE(collector.value("uid=x", v, std::strlen(v)));
    std::string long_value(400, 'x');
    // The value is 400 bytes with an '@' at index 10, so its length is the reason it is skipped.
    long_value[10] = '@';
    EXPECT_TRUE(collector.value("uid=long", long_value.data(), long_value.size()));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(collector.value("uid=odd", "a, b@c", 6));
    EXPECT_EQ(collector.addresses(), "ann@test.example,bob@test.example,robert@test.example");
    EXPECT_EQ(collector.count(), 3u);
    EXPECT_EQ(collector.skipped(), 21u);
    const std::string& text = notes.contents();
    // The length note sits at offset 0 because that value was the first one skipped.
    EXPECT_EQ(text.find("LDAP: a value of 'uid=long' skipped: longer than 320 bytes\r\n"), 0u) << text;
    EXPECT_NE(text.find("LDAP: a value of 'uid=odd' skipped: not one plain address\r\n"), std::string::npos);
    // Counting '\n' shows the notes stop at notes_shown lines although 21 values were skipped.
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, AddressCollector::notes_shown);  // not one a value
}

// The first max_directory_addresses distinct addresses are taken and the next one makes value()
// return false. The loop still increments i after that call, so i ends at max_directory_addresses
// + 1.
TEST(DirectoryAddress, CollectorEndsTheSearchPastTheLimit)
{
    TextStream notes;
    AddressCollector collector(notes);
    char address[32];
    size_t i = 0;
    bool more = true;
    for (; more && i < max_directory_addresses + 10; ++i) {
        // n is the length snprintf wrote, used as the value's size.
        int n = std::snprintf(address, sizeof address, "p%zu@bulk.test.example", i);
        more = collector.value("uid=p", address, static_cast<size_t>(n));
        if (i == 0) {
            EXPECT_TRUE(collector.value("uid=p", address, static_cast<size_t>(n)));  // a repeat counts once
        }
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(i, max_directory_addresses + 1);
    EXPECT_TRUE(collector.over_limit());
}

// added_to puts a comma between an existing list and the found addresses, returns the addresses
// alone for an empty list, and returns its input unchanged for a field other than found.field.
TEST(DirectoryAddress, AddressesJoinTheirFieldOnly)
{
    DirectoryRecipients found;
    found.asked = true;
    found.field = DirectoryField::bcc;
    found.addresses = "ann@test.example,bob@test.example";
    EXPECT_STREQ(found.added_to("me@test.example", DirectoryField::bcc).c_str(),
                 "me@test.example,ann@test.example,bob@test.example");
    EXPECT_STREQ(found.added_to("", DirectoryField::bcc).c_str(), "ann@test.example,bob@test.example");
    EXPECT_STREQ(found.added_to("me@test.example", DirectoryField::to).c_str(), "me@test.example");

    // A description keeps the recipients it names, and gets the directory's
    // where it names none.
    std::string to = "me@test.example", cc, bcc = "boss@test.example";
    // fill_if_empty changes only the field named by found.field, and only when that field is
    // empty: bcc already names a recipient here, so it stays.
    found.fill_if_empty(to, cc, bcc);
    EXPECT_EQ(bcc, "boss@test.example");
    bcc.clear();
    found.fill_if_empty(to, cc, bcc);
    EXPECT_EQ(to, "me@test.example");
    EXPECT_EQ(cc, "");
    EXPECT_EQ(bcc, "ann@test.example,bob@test.example");
    DirectoryRecipients none;  // a run without a filter changes nothing
    std::string empty;
    none.fill_if_empty(empty, cc, bcc);
    EXPECT_EQ(empty, "");
}
