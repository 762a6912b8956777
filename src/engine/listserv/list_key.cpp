/*
 * Keeps a secret hexadecimal key in a file beside the list file and makes truncated HMAC-SHA256
 * marks under it. load reads the key, or creates it with create; mark joins the fields with line
 * feeds and returns the digest as lower-case hex; matches recomputes the mark at the shown length
 * and compares the two in constant time. Helpers read day numbers and check mark text.
 */
#include "engine/listserv/list_key.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/text_stream.h"
#include "platform/file_replace.h"
#include "platform/os_random.h"
#include "platform/paths.h"

namespace {

// 32 bytes are 64 hex digits in the file; 64 is also the length of a SHA-256 digest in hex.
constexpr size_t key_bytes = 32;
constexpr size_t most_digits = 64;
// Fewer digits than this are too easy to guess to prove anything.
constexpr size_t shortest_shown = 16;

std::string hex(const unsigned char* bytes, size_t count)
{
    // High nibble first, lower case: the byte 0xA5 gives "a5".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

bool is_key(const std::string& text)
{
    // Exactly 64 hex digits, in either case; the text itself is the HMAC key.
    if (text.size() != key_bytes * 2) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

// The key file's first 64 bytes, or empty.
std::string read_key(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    char line[key_bytes * 2] = "";
    // At most 64 bytes, so a trailing newline is never included; a shorter file gives fewer bytes,
    // and is_key then rejects them.
    size_t n = std::fread(line, 1, sizeof line, f);
    std::fclose(f);
    return std::string(line, n);
}

}  // namespace

std::string list_key_path(const std::string& list_path) { return list_path + ".key"; }

long long day_number() { return static_cast<long long>(std::time(nullptr)) / 86400; }

bool read_day(const std::string& text, long long& day)
{
    // At most 8 digits keeps the value at or below 99999999, so strtoll cannot overflow.
    if (text.empty() || text.size() > 8) return false;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return false;
    day = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool is_mark_text(const std::string& text)
{
    // An empty text passes.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

std::string lower_case(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ListKey::load(const std::string& list_path, bool create)
{
    key_.clear();
    if (list_path.empty()) return false;
    std::string path = list_key_path(list_path);
    if (file_exists(path.c_str())) {
        std::string text = read_key(path);
        if (is_key(text)) {
            key_ = text;
            return true;
        }
        // A file that exists but holds no key is an error even with create, and it is not
        // replaced.
        error_stream << "The list's key file '" << path.c_str() << "' holds no key\r\n";
        return false;
    }
    if (!create) return false;
    std::string text = random_hex(key_bytes), reason;
    if (text.size() != key_bytes * 2) {
        error_stream << "No random bytes for the list's key\r\n";
        return false;
    }
    std::string line = text + "\n";
    if (!create_private_file(path.c_str(), line.data(), line.size(), reason)) {
        // Another run may have made it in the meantime.
        std::string other = read_key(path);
        if (is_key(other)) {
            key_ = other;
            return true;
        }
        error_stream << "Could not make the list's key file '" << path.c_str() << "': " << reason.c_str() << "\r\n";
        return false;
    }
    key_ = text;
    return true;
}

std::string ListKey::mark(std::initializer_list<std::string> fields, size_t digits) const
{
    if (key_.empty()) return std::string();
    std::string text;
    for (const std::string& field : fields) {
        // {"bounce", "a@x"} is signed as "bounce\na@x".
        if (&field != fields.begin()) text.push_back('\n');
        text += field;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length))
        return std::string();
    // A digits value of 0 gives an empty mark.
    if (digits > most_digits) digits = most_digits;
    return hex(digest, length).substr(0, digits);
}

bool ListKey::matches(const std::string& shown, std::initializer_list<std::string> fields) const
{
    // Shown text longer than 64 digits, or any shown text when no key is loaded, gives a mark of a
    // different size and so fails.
    if (shown.size() < shortest_shown) return false;
    std::string wanted = mark(fields, shown.size());
    return wanted.size() == shown.size() && CRYPTO_memcmp(wanted.data(), shown.data(), shown.size()) == 0;
}
