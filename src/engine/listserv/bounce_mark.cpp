#include "engine/listserv/bounce_mark.h"

#include <cctype>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/text_stream.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace {

constexpr size_t key_bytes = 32;
constexpr size_t mark_digits = 20;
const char* const mark_label = "+bounce-";

std::string hex(const unsigned char* bytes, size_t count)
{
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
    if (text.size() != key_bytes * 2) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

// The key file's first line, or empty.
std::string read_key(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    char line[key_bytes * 2 + 2] = "";
    size_t n = std::fread(line, 1, key_bytes * 2, f);
    std::fclose(f);
    return std::string(line, n);
}

}  // namespace

std::string bounce_key_path(const std::string& list_path) { return list_path + ".key"; }

bool BounceKey::load(const std::string& list_path, bool create)
{
    key_.clear();
    if (list_path.empty()) return false;
    std::string path = bounce_key_path(list_path);
    if (file_exists(path.c_str())) {
        std::string text = read_key(path);
        if (is_key(text)) {
            key_ = text;
            return true;
        }
        error_stream << "The list's key file '" << path.c_str() << "' holds no key\r\n";
        return false;
    }
    if (!create) return false;
    unsigned char random[key_bytes];
    if (RAND_bytes(random, sizeof random) != 1) {
        error_stream << "No random bytes for the list's key\r\n";
        return false;
    }
    std::string text = hex(random, sizeof random), reason;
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

std::string BounceKey::return_address(const std::string& list_address, const std::string& member) const
{
    size_t at = list_address.rfind('@');
    if (key_.empty() || at == std::string::npos || at == 0) return std::string();
    std::string lower = member;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char*>(lower.data()), lower.size(), digest, &length))
        return std::string();
    return list_address.substr(0, at) + mark_label + hex(digest, mark_digits / 2) + list_address.substr(at);
}
