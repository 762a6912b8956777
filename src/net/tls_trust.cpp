#include "net/tls_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/file_times.h"

namespace {

// The store of the system's authorities plus one file's, and that file.
struct ExtraStore {
    X509_STORE* store = nullptr;
    std::string file;
    int64_t written = -1;  // the file's time when it was read
};

ExtraStore extra;

X509_STORE* store_with(const std::string& ca_file)
{
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_set_default_paths(store);
    if (X509_STORE_load_locations(store, ca_file.c_str(), nullptr) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

// Whether name is an address (IPv4, or IPv6 with its colons) rather than a
// host name.
bool is_address_literal(const std::string& name)
{
    if (name.empty()) return false;
    if (name.find(':') != std::string::npos) return true;  // IPv6
    for (char c : name)
        if (!(c >= '0' && c <= '9') && c != '.') return false;
    return true;
}

}  // namespace

void trust_system_store(SSL_CTX* context) { SSL_CTX_set_default_verify_paths(context); }

bool trust_extra_authorities(SSL* ssl, const std::string& ca_file)
{
    if (ca_file.empty()) return true;
    int64_t written = file_modified_time(ca_file.c_str());
    if (!extra.store || extra.file != ca_file || extra.written != written) {
        X509_STORE* store = store_with(ca_file);
        if (!store) return false;
        release_trust_stores();
        extra.store = store;
        extra.file = ca_file;
        extra.written = written;
    }
    return SSL_set1_verify_cert_store(ssl, extra.store) == 1;
}

void release_trust_stores()
{
    if (extra.store) X509_STORE_free(extra.store);
    extra = ExtraStore();
}


void expect_peer_name(SSL* ssl, const std::string& name)
{
    if (name.empty()) return;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_address_literal(name)) {
        std::string address = name;
        // "[::1]" as a URL writes it.
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, address.c_str()) == 1) return;
        // Not an address OpenSSL can read: checked as a name below, which no
        // certificate carries, so it cannot pass unchecked.
    } else {
        SSL_set_tlsext_host_name(ssl, name.c_str());
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, name.c_str());
}
