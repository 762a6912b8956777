/*
 * Builds and reads back the stored names of downloadable message parts. part_key_prefix encodes
 * the mailbox, UID and part number as three dot-ended fields, and stored_part_name appends the
 * part's own name within max_part_file_name. part_name_of splits a stored name, checks each field
 * against the shapes the prefix writes, and returns the name that follows.
 */
#include "engine/webmail/part_key.h"

#include <cctype>

#include "base/digests.h"
#include "engine/webmail/session_store.h"

namespace {

const size_t max_mailbox_bytes = 40;  // longer mailbox names are a digest

bool all_digits(const std::string& text)
{
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string mailbox_text(const std::string& mailbox)
{
    // A name of up to 40 bytes gives an even count of hex digits. A longer name gives "h" plus 32
    // digits taken from 16 digest bytes, 33 characters in all; because plain hex is never odd in
    // length, is_key can tell the two apart.
    if (mailbox.size() <= max_mailbox_bytes) return hex_of(mailbox);
    unsigned char digest[32];
    sha256(mailbox.data(), mailbox.size(), digest);
    return "h" + hex_of(std::string(reinterpret_cast<const char*>(digest), 16));
}

std::string uid_text(const PartKey& key)
{
    // A UID of 1 to 20 digits is used as is. Any other UID becomes "x" plus the hex of its first
    // 70 bytes, and a missing UID becomes "n" plus the message number (message 7 gives "n7").
    if (all_digits(key.uid)) return key.uid;
    if (!key.uid.empty()) return "x" + hex_of(key.uid.substr(0, 70));
    return "n" + std::to_string(key.number);
}

bool hex_digits(const std::string& text, size_t from)
{
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The three fields of a key, as part_key_prefix writes them.
bool is_key(const std::string& mailbox, const std::string& uid, const std::string& part)
{
    bool box = (mailbox.size() % 2 == 0 && hex_digits(mailbox, 0)) || (mailbox.size() == 33 && mailbox[0] == 'h' &&
                                                                      hex_digits(mailbox, 1));
    bool id = all_digits(uid) || (uid[0] == 'x' && hex_digits(uid, 1)) || (uid[0] == 'n' && all_digits(uid.substr(1)));
    return box && id && all_digits(part);
}

}  // namespace

std::string part_key_prefix(const PartKey& key)
{
    return mailbox_text(key.mailbox) + "." + uid_text(key) + "." + std::to_string(key.part) + ".";
}

std::string stored_part_name(const PartKey& key, const std::string& name)
{
    std::string prefix = part_key_prefix(key);
    // room is whatever the prefix leaves under 255 bytes. A 30-byte prefix leaves 225, so a
    // 300-byte name keeps its bytes from 75 on. A prefix of 255 bytes or more leaves 0, and only
    // the prefix is returned.
    size_t room = max_part_file_name > prefix.size() ? max_part_file_name - prefix.size() : 0;
    if (name.size() <= room) return prefix + name;
    size_t from = name.size() - room;
    // Not inside a UTF-8 character.
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    return prefix + name.substr(from);
}

bool part_name_of(const std::string& stored, std::string& name)
{
    std::string fields[3];
    size_t at = 0;
    for (std::string& field : fields) {
        size_t dot = stored.find('.', at);
        // Each of the three fields must be non-empty and end in a dot, so "a..b" is refused. Dots
        // after the third belong to the part's name.
        if (dot == std::string::npos || dot == at) return false;
        field = stored.substr(at, dot - at);
        at = dot + 1;
    }
    if (at >= stored.size() || !is_key(fields[0], fields[1], fields[2])) return false;
    name = stored.substr(at);
    return true;
}
