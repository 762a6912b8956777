/*
 * Loads a DKIM key from "domain:selector:keyfile" and signs with it through OpenSSL's EVP calls.
 * load checks the spec's form and reads the file with read_private_file. It then sets the identity
 * and hands the PEM text to load_pem, which parses it, checks the key's kind and size, and records
 * whether it is Ed25519. sign uses that flag to choose what it signs.
 */
#include "send/dkim_key.h"

#include <cctype>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "platform/private_file.h"
#include "send/dkim_canon.h"

namespace {

// A domain name or selector as a tag value may carry it: labels of letters,
// digits, '-' and '_', joined by dots.
bool plain_name(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

}  // namespace

bool DkimKey::load(const std::string& spec, std::string& why)
{
    // Only the first two colons split the spec, so the path may hold colons. For example,
    // "example.org:sel:/k.pem" gives first = 11, second = 15 and path "/k.pem". An empty path
    // fails the check below.
    size_t first = spec.find(':');
    size_t second = first == std::string::npos ? first : spec.find(':', first + 1);
    if (second == std::string::npos || second + 1 >= spec.size() || !plain_name(spec.substr(0, first)) ||
        !plain_name(spec.substr(first + 1, second - first - 1))) {
        why = "'" + spec + "' is not domain:selector:keyfile";
        return false;
    }
    std::string path = spec.substr(second + 1), pem, reason;
    std::string name = "the DKIM key file '" + path + "'";
    // Only the missing and refused outcomes are reported here; any other result goes on to
    // parsing.
    PrivateRead read = read_private_file(path.c_str(), max_dkim_key_file, pem, reason);
    if (read == PrivateRead::missing) {
        why = name + " does not exist";
        return false;
    }
    if (read == PrivateRead::refused) {
        why = name + " cannot be used: " + reason;
        if (reason.find("group or others") != std::string::npos) why += "; make it private (chmod 600)";
        return false;
    }
    set_identity(spec.substr(0, first), spec.substr(first + 1, second - first - 1));
    return load_pem(pem, name, why);
}

bool DkimKey::load_pem(const std::string& pem, const std::string& name, std::string& why)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // An empty string as the passphrase, with no callback, makes a key that needs a passphrase
    // fail to load rather than prompt.
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("")) : nullptr;
    BIO_free(bio);
    // key_ owns the key from here, so each failure below resets it and leaves the object with no
    // key.
    key_.reset(key);
    if (!key) {
        why = name + " holds no private key in PEM form (or one protected by a passphrase)";
        return false;
    }
    int type = EVP_PKEY_get_base_id(key);
    ed25519_ = type == EVP_PKEY_ED25519;
    if (type != EVP_PKEY_RSA && !ed25519_) {
        why = name + " holds a key that is neither RSA nor Ed25519";
        key_.reset();
        return false;
    }
    if (!ed25519_ && EVP_PKEY_get_bits(key) < 1024) {
        why = name + " holds an RSA key of fewer than 1024 bits";
        key_.reset();
        return false;
    }
    return true;
}

std::string DkimKey::sign(const std::string& data) const
{
    if (!key_) return std::string();
    std::string input = data;
    // For Ed25519, input becomes the SHA-256 digest of data, and EVP_DigestSignInit gets no
    // digest. For RSA, data is passed whole and hashed inside the sign call.
    if (ed25519_) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr) != 1) return std::string();
        input.assign(reinterpret_cast<const char*>(digest), n);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature;
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    // The first EVP_DigestSign call, with no buffer, gives the largest length; the second fills
    // the buffer and may shrink length. Any failure leaves signature empty.
    if (ctx && EVP_DigestSignInit(ctx, nullptr, ed25519_ ? nullptr : EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, in, input.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&signature[0]), &length, in, input.size()) == 1)
            signature.resize(length);
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    return signature.empty() ? std::string() : dkim_base64(signature.data(), signature.size());
}
