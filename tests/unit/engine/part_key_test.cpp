// How a stored part is named and how its download is named to the browser.
#include <gtest/gtest.h>

#include <string>

#include "engine/webmail/content_disposition.h"
#include "engine/webmail/part_key.h"

TEST(PartKey, EveryMessageAndPartHasAPrefixOfItsOwn)
{
    // Each row after the first changes one field of the first key, so every field is shown to
    // change the prefix. When the second field is empty, the third field appears instead, as "n7".
    // A 41-byte mailbox is shown as an "h" form rather than in full.
    const struct {
        PartKey key;
        const char* prefix;
    } cases[] = {
        {{"INBOX", "12", 3, 2}, "494e424f58.12.2."},
        {{"INBOX", "13", 3, 2}, "494e424f58.13.2."},
        {{"INBOX", "12", 3, 3}, "494e424f58.12.3."},
        {{"Sent", "12", 3, 2}, "53656e74.12.2."},
        {{"INBOX", "AB1.x", 3, 2}, "494e424f58.x4142312e78.2."},  // a POP3 unique id
        {{"INBOX", "", 7, 1}, "494e424f58.n7.1."},                // none known
        {{std::string(41, 'a'), "1", 1, 1}, "hc0f8bd4dbc2b0c03107c1c37913f2a75.1.1."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(part_key_prefix(c.key), c.prefix) << c.key.mailbox << " " << c.key.uid;
        // The stored name is the prefix with the part's own name after it, and part_name_of must
        // give back exactly that own name.
        std::string stored = stored_part_name(c.key, "invoice.txt"), own;
        EXPECT_EQ(stored, std::string(c.prefix) + "invoice.txt");
        ASSERT_TRUE(part_name_of(stored, own)) << stored;
        EXPECT_EQ(own, "invoice.txt");
    }
}

TEST(PartKey, ALongNameKeepsItsEndingAndWholeCharacters)
{
    PartKey key{"INBOX", "4", 4, 2};
    std::string ideographs;
    for (int i = 0; i < 100; ++i) ideographs += "\xE6\x97\xA5";  // 300 bytes
    std::string stored = stored_part_name(key, ideographs + ".pdf"), own;
    // With 300 bytes of three-byte characters plus ".pdf", the name must be cut to fit
    // max_part_file_name.
    EXPECT_LE(stored.size(), max_part_file_name);
    ASSERT_TRUE(part_name_of(stored, own));
    // ".pdf" is 4 bytes and the rest is whole three-byte sequences, so the size mod 3 must be 1.
    EXPECT_EQ(own.size() % 3, 4 % 3) << "cut inside a character";
    EXPECT_EQ(own.substr(own.size() - 4), ".pdf");
    EXPECT_EQ(own.substr(0, 3), "\xE6\x97\xA5");
}

TEST(PartKey, NamesWithoutAKeyAreNotTakenForOne)
{
    std::string own;
    // Each name breaks the prefix shape: missing segments, an empty own name, odd-length hex, or a
    // non-hex or non-numeric segment.
    for (const char* name : {"d.bin", "a_.._b.bin", "a.b.c.d", "494e424f58.12.2.", "494e424f5.12.2.x", "..1.x",
                             "494e424f58.y12.2.x", "494e424f58.12.z.x"})
        EXPECT_FALSE(part_name_of(name, own)) << name;
}

TEST(ContentDisposition, PlainNamesAsTheyAreOthersWithAnAsciiStandInAndTheirUtf8)
{
    const struct {
        bool attachment;
        const char* name;
        const char* value;
    } cases[] = {
        {true, "invoice.txt", "attachment; filename=\"invoice.txt\""},
        {false, "my photo.jpg", "inline; filename=\"my photo.jpg\""},
        {true, "Rechnung f\xC3\xBCr M\xC3\xA4rz.pdf",
         "attachment; filename=\"Rechnung f_r M_rz.pdf\"; filename*=UTF-8''Rechnung%20f%C3%BCr%20M%C3%A4rz.pdf"},
        {true, "\xE6\x97\xA5\xE6\x9C\xAC.txt", "attachment; filename=\"__.txt\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt"},
        {true, "a\\b%'.txt", "attachment; filename=\"a_b%'.txt\"; filename*=UTF-8''a%5Cb%25%27.txt"},
        // Not UTF-8 (Latin-1): the stand-in alone.
        {true, "caf\xE9.txt", "attachment; filename=\"caf_.txt\""},
    };
    // Backslash and non-ASCII bytes become "_" in the quoted name. The filename* value
    // percent-encodes space, backslash, "%" and "'". Non-UTF-8 input gets only the quoted name.
    for (const auto& c : cases) EXPECT_EQ(content_disposition(c.attachment, c.name), c.value) << c.name;
    // Non-ASCII bytes are percent-encoded here, while the space is left as it is.
    EXPECT_EQ(ascii_url_path("f\xC3\xBCr a.txt"), "f%C3%BCr a.txt");
}
