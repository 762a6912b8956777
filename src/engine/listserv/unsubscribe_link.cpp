#include "engine/listserv/unsubscribe_link.h"

#include <cctype>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "engine/listserv/bounce_mark.h"
#include "engine/listserv/list_file.h"

namespace {

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every byte but the unreserved ones (RFC 3986) and '/' and '@' as %XX.
std::string encoded(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr("-._~/@", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string unsubscribe_token(const std::string& key, const std::string& list_path, const std::string& member)
{
    if (key.empty()) return std::string();
    // The path and the address, apart by a byte neither may hold.
    std::string text = "unsubscribe\n" + list_path + '\n' + lower(member);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), digest, &length))
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

std::string unsubscribe_link(const std::string& base, const std::string& key, const std::string& list_path,
                             const std::string& member)
{
    std::string token = unsubscribe_token(key, list_path, member);
    if (base.empty() || token.empty()) return std::string();
    return base + "?-cgiunsub&list=" + encoded(list_path) + "&member=" + encoded(member) + "&token=" + token;
}

OneClickResult unsubscribe_by_token(const std::string& list_path, const std::string& member, const std::string& token)
{
    BounceKey key;
    if (list_path.empty() || member.empty() || !key.load(list_path, false)) return OneClickResult::refused;
    std::string expected = unsubscribe_token(key.key(), list_path, member);
    if (expected.empty() || token.size() != expected.size() ||
        CRYPTO_memcmp(token.data(), expected.data(), expected.size()) != 0)
        return OneClickResult::refused;
    SubscriberList list;
    if (!list.read(list_path.c_str())) return OneClickResult::failed;
    if (!list.unsubscribe(member)) return OneClickResult::not_member;
    return write_list_file(list, list_path.c_str()) ? OneClickResult::removed : OneClickResult::failed;
}
