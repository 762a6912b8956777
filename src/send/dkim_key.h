// A DKIM signing key: the domain and selector it signs for and the private
// key (RSA or Ed25519) read from a PEM file that only its owner may read.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

class DkimKey {
public:
    // "domain:selector:keyfile". False, with the reason in why, when the
    // text is not that, or the file cannot be read (missing, readable or
    // writable by group or others, not a plain file), holds no private key,
    // or a key of another kind or an RSA key under 1024 bits.
    bool load(const std::string& spec, std::string& why);
    // The same from the PEM text itself (name: what why calls it).
    bool load_pem(const std::string& pem, const std::string& name, std::string& why);

    const std::string& domain() const { return domain_; }
    const std::string& selector() const { return selector_; }
    void set_identity(const std::string& domain, const std::string& selector)
    {
        domain_ = domain, selector_ = selector;
    }
    // "rsa-sha256" or "ed25519-sha256".
    const char* algorithm() const { return ed25519_ ? "ed25519-sha256" : "rsa-sha256"; }
    // The signature of the header data in base64: RSA signs its SHA-256
    // hash (PKCS #1 v1.5); Ed25519 (PureEdDSA) signs the SHA-256 hash of
    // it (RFC 8463 3). Empty when signing failed.
    std::string sign(const std::string& data) const;

private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
    bool ed25519_ = false;
    std::string domain_, selector_;
};

// The longest key file read (a 16384-bit RSA key is under 13 KB).
constexpr size_t max_dkim_key_file = 65536;
