// Certificates made in memory for TLS tests: an authority, server
// certificates it signs (names, validity in the past or future, padding to
// any size), self-signed ones, and a chain of any length.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TestCertificate {
public:
    // A self-signed certificate (an authority when authority is true).
    // names: subjectAltName text ("DNS:localhost,IP:127.0.0.1"), or empty.
    static TestCertificate self_signed(const std::string& common_name, const std::string& names = "",
                                       bool authority = false)
    {
        return TestCertificate(common_name, names, authority, nullptr, -3600, 2 * 24 * 3600, 0);
    }
    // Signed by issuer, valid from from_s to until_s seconds from now;
    // padding adds a comment extension of that many bytes.
    static TestCertificate issued(const TestCertificate& issuer, const std::string& common_name,
                                  const std::string& names, long from_s = -3600, long until_s = 2 * 24 * 3600,
                                  size_t padding = 0, bool authority = false)
    {
        return TestCertificate(common_name, names, authority, &issuer, from_s, until_s, padding);
    }

    X509* x509() const { return cert_.get(); }
    EVP_PKEY* key() const { return key_.get(); }
    bool valid() const { return cert_ && key_; }
    // Writes the certificate as PEM; false when it could not.
    bool write_pem(const std::string& path) const
    {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return false;
        bool ok = PEM_write_X509(f, cert_.get()) == 1;
        return std::fclose(f) == 0 && ok;
    }

private:
    struct FreeX509 {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct FreeKey {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };

    TestCertificate(const std::string& cn, const std::string& names, bool authority, const TestCertificate* issuer,
                    long from_s, long until_s, size_t padding)
        : cert_(X509_new(), FreeX509()), key_(EVP_EC_gen("P-256"), FreeKey())
    {
        X509* x = cert_.get();
        if (!x || !key_) return;
        static long serial = 1;
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
        X509_gmtime_adj(X509_getm_notBefore(x), from_s);
        X509_gmtime_adj(X509_getm_notAfter(x), until_s);
        X509_set_pubkey(x, key_.get());
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        X509* signer = issuer ? issuer->x509() : x;
        X509_set_issuer_name(x, X509_get_subject_name(signer));
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, signer, x, nullptr, nullptr, 0);
        add(x, &ctx, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
        if (authority) add(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        if (!names.empty()) add(x, &ctx, NID_subject_alt_name, names);
        if (padding) add(x, &ctx, NID_netscape_comment, std::string(padding, 'p'));
        if (X509_sign(x, issuer ? issuer->key() : key_.get(), EVP_sha256()) <= 0) cert_.reset();
    }
    static void add(X509* x, X509V3_CTX* ctx, int nid, const std::string& value)
    {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
        if (e) X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    }

    std::shared_ptr<X509> cert_;
    std::shared_ptr<EVP_PKEY> key_;
};

// A chain of length certificates: [0] the server's, each signed by the
// next, the last self-signed (an authority nobody trusts).
inline std::vector<TestCertificate> certificate_chain(int length, const std::string& names)
{
    std::vector<TestCertificate> reversed;
    reversed.push_back(TestCertificate::self_signed("link " + std::to_string(length - 1), "", true));
    for (int i = length - 2; i >= 0; --i)
        reversed.push_back(TestCertificate::issued(reversed.back(), "link " + std::to_string(i), i == 0 ? names : "",
                                                   -3600, 2 * 24 * 3600, 0, i != 0));
    return std::vector<TestCertificate>(reversed.rbegin(), reversed.rend());
}
