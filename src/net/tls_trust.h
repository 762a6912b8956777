// What a TLS client trusts: the system's store of certificate authorities,
// with the authorities of a PEM file added when the user names one, and the
// name the server's certificate must carry.
#pragma once

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// Loads the system's authorities (OpenSSL's default file and folder) into a
// new context.
void trust_system_store(SSL_CTX* context);
// Has ssl verify with the system's authorities and those of ca_file, when
// one is named. The store for a file is kept for the next connection that
// names the same file, while the file is not written again. False when the file holds no certificate that can
// be read.
bool trust_extra_authorities(SSL* ssl, const std::string& ca_file);
// Frees the kept store.
void release_trust_stores();
// Has the handshake check the certificate against name: a host name is
// also sent as the server name indication; an address (IPv4 or IPv6) is
// compared with the certificate's addresses and never sent. An empty name
// checks nothing.
void expect_peer_name(SSL* ssl, const std::string& name);
