/*
 * Layers TLS over SockClient's socket with OpenSSL. One SSL_CTX, kept in tls_state, serves every
 * connection and is made by the first start_tls, while each SSL_SimSock owns its own SSL object
 * from start_tls until end_tls. start_tls must follow a connect, with nothing buffered. After it,
 * the read paths decrypt through SSL_read into the same receive_buffer and reuse SimSock's take
 * helpers, and every override falls back to SockClient's while ssl is null. Waits look first at
 * buffered lines and decrypted bytes, then at records read ahead. close ends TLS before closing
 * the socket, and release_tls_context frees the shared context.
 */
#include "net/ssl_sock.h"

#include <cstdio>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/text_stream.h"
#include "net/tls_trust.h"
#include "platform/environment.h"
#include "platform/no_sigpipe.h"
#include "platform/sockets.h"

namespace {

// One context for every TLS connection of the process.
struct TlsContext {
    // Counts starts. It is reset to 0 when creating the context fails, and set to 1 after any
    // start that gets past creation.
    int start_counter = 0;
    // Set once the context was made; start_tls waits briefly on it before using the context.
    int ready = 0;
    SSL_CTX* context = nullptr;
};

TlsContext tls_state;

void report_openssl_error(TextStream* to)
{
    // Only peeks at the newest queued error, leaving OpenSSL's error queue as it is.
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    if (to) *to << "SSL ERROR: " << (reason ? reason : "") << "\r\n";
}

bool create_context(const char* certificate_file, TextStream* diagnostics)
{
    OPENSSL_init_ssl(0, nullptr);
    tls_state.context = SSL_CTX_new(TLS_client_method());
    if (!tls_state.context) {
        report_openssl_error(diagnostics);
        return false;
    }
    SSL_CTX_set_options(tls_state.context, SSL_OP_ALL);
    // eNULL is excluded so that no cipher without encryption is offered.
    SSL_CTX_set_cipher_list(tls_state.context, "ALL:!COMPLEMENTOFDEFAULT:!eNULL");
    trust_system_store(tls_state.context);
    // A certificate file that cannot be loaded is only reported; the context is still marked ready
    // and used.
    if (certificate_file && *certificate_file &&
        SSL_CTX_use_certificate_file(tls_state.context, certificate_file, SSL_FILETYPE_PEM) != 1)
        if (diagnostics) *diagnostics << "SSL ERROR: load certificate failed\r\n";
    tls_state.ready = 1;
    return true;
}

}  // namespace

void release_tls_context()
{
    if (tls_state.context) SSL_CTX_free(tls_state.context);
    // Resetting start_counter to 0 makes the next start_tls build a new context.
    tls_state = TlsContext();
    release_trust_stores();
}

int tls_context_starts() { return tls_state.start_counter; }

SSL_SimSock::~SSL_SimSock() { end_tls(); }

int SSL_SimSock::start_tls(const char* certificate_file, int level, int)
{
    // tls is set even when the start then fails.
    tls = 1;
    tls_verified = false;
    // Bytes that came in the clear before the handshake would be read as if
    // they had come through TLS (an injected reply): the start is refused.
    if (buffered > 0) {
        if (diagnostics) *diagnostics << "SSL ERROR: unencrypted data before the handshake\r\n";
        return 0;
    }
    // Only the start that finds the counter at 0 creates the context.
    if (tls_state.start_counter++ == 0 && !create_context(certificate_file, diagnostics)) {
        tls_state.start_counter = 0;  // the next start tries again
        return 0;
    }
    // Waits up to about 10 ms for another start's creation to finish, then goes on regardless.
    for (int i = 0; i < 10 && !tls_state.ready; ++i) sleep_ms(1);
    tls_state.ready = 1;
    tls_state.start_counter = 1;
    if (!tls_state.context) return 0;

    ssl = SSL_new(tls_state.context);
    if (!ssl) {
        report_openssl_error(diagnostics);
        return 0;
    }
    SSL_set_ssl_method(ssl, TLS_client_method());
    // Authorities named by tls_ca_file are added for each connection; if none of them can be read,
    // the start stops.
    if (!trust_extra_authorities(ssl, tls_ca_file)) {
        if (diagnostics)
            *diagnostics << "SSL ERROR: no certificate authority could be read from '" << tls_ca_file.c_str()
                         << "'\r\n";
        return 0;
    }
    const std::string peer = !tls_peer_name.empty() ? tls_peer_name : std::string(host_name.c_str());
    expect_peer_name(ssl, peer);
    // Peer verification is demanded only with a level above 0 and a certificate file. Otherwise
    // the handshake does not stop on a bad chain, and the verify result read below decides what
    // follows.
    bool verify = level > 0 && certificate_file && *certificate_file;
    SSL_set_verify(ssl, verify ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE, nullptr);
    SSL_set_fd(ssl, handle);
    // TLS reads block inside OpenSSL; the socket's own time-out bounds them,
    // so a silent peer cannot hold the engine for ever.
    if (timeout >= 0) socket_set_io_timeout(handle, timeout);
    int connected_tls;
    ERR_clear_error();  // what an earlier connection left says nothing of this one
    {
        NoSigpipe guard;
        connected_tls = SSL_connect(ssl);
    }
    // Anything but a completed handshake fails: a peer that closes in the
    // middle of it (0) has not given a connection to talk over.
    if (connected_tls != 1) {
        // The reason is taken before the messages so that failure_words can carry it; ssl stays
        // allocated until end_tls.
        const char* reason = ERR_peek_last_error() ? ERR_reason_error_string(ERR_peek_last_error()) : nullptr;
        if (ERR_peek_last_error() == 0) {
            if (diagnostics) *diagnostics << "SSL ERROR: the handshake did not complete\r\n";
        } else {
            report_openssl_error(diagnostics);
        }
        failure_words = std::string("TLS handshake failed: ") +
                        (reason ? reason : "the server ended the connection before it was complete");
        return 0;
    }
    const char* cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    cipher_name[0] = 0;
    // Keeps at most 255 characters of the cipher name, stopping at white space.
    if (cipher) std::sscanf(cipher, "%255s", cipher_name);
    // SSL_get1_peer_certificate adds a reference, which X509_free gives back once the verify
    // result is read.
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (!certificate) {
        // Without a certificate, the connection goes on unverified unless a level above 0 or
        // tls_strict is set.
        if (level > 0 || tls_strict) {
            if (diagnostics) *diagnostics << "SSL ERROR: No server certificate\r\n";
            return 0;
        }
    } else {
        // Verified against the system's authorities, those of "-cafile:",
        // and the name: the result is said once, for this connection.
        long v = SSL_get_verify_result(ssl);
        X509_free(certificate);
        tls_verified = v == X509_V_OK;
        // Outside strict mode, an untrusted certificate is only a warning and the connection is
        // kept, with tls_verified false.
        if (!tls_verified) {
            if (diagnostics)
                *diagnostics << (tls_strict ? "SSL ERROR: " : "SSL WARNING: ") << "certificate for '" << peer.c_str()
                             << "' not trusted: " << X509_verify_cert_error_string(v) << "\r\n";
            if (tls_strict) {
                failure_words = "TLS handshake failed: the certificate for '" + peer + "' is not trusted (" +
                                X509_verify_cert_error_string(v) + ")";
                return 0;
            }
        }
    }
    // Read-ahead lets OpenSSL take more than one record from the socket at a time, which is why
    // records_ready also looks at SSL_has_pending.
    SSL_set_read_ahead(ssl, 1);
    return 1;
}

void SSL_SimSock::end_tls()
{
    if (!ssl) return;
    // Marking the peer's close as received keeps SSL_shutdown from waiting for it. At most four
    // calls are made while it reports the shutdown unfinished.
    SSL_set_shutdown(ssl, SSL_RECEIVED_SHUTDOWN);
    NoSigpipe guard;
    for (int i = 0; i < 4 && SSL_shutdown(ssl) == 0; ++i) {
    }
    SSL_free(ssl);
    ssl = nullptr;
}

// Waiting: a whole line buffered or decrypted bytes pending answer at once;
// otherwise the socket is watched for as long as the caller says.
bool SSL_SimSock::bytes_ready() { return ssl && SSL_pending(ssl) > 0; }

// Records OpenSSL has read ahead but not yet decrypted count only once they
// turn out to hold data.
bool SSL_SimSock::records_ready() { return ssl && SSL_has_pending(ssl) && take_arrived(); }

long SSL_SimSock::fill_tls_buffer()
{
    NoSigpipe guard;
    // Overwrites the buffer from its start, so it runs only when buffered is 0.
    int r = SSL_read(ssl, receive_buffer, buffer_size);
    if (r > 0) {
        read_position = receive_buffer;
        buffered = r;
        bytes_received += static_cast<uint32_t>(r);
        ++receive_calls;
        return r;
    }
    int reason = SSL_get_error(ssl, r);
    // A close notice, or the socket ending without one, gives 0; any other failure, a time-out
    // included, gives -1.
    return reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && r == 0) ? 0 : -1;
}

int SSL_SimSock::take_arrived()
{
    // Appends after the unread bytes, as receive_more does; a full buffer answers 1 at once.
    if (buffered > 0 && read_position != receive_buffer) std::memmove(receive_buffer, read_position, buffered);
    read_position = receive_buffer;
    int room = buffer_size - buffered;
    if (room <= 0) return 1;
    // The socket is non-blocking for this one read only, so an incomplete record gives want-read
    // instead of a wait; the socket's own mode is then restored.
    socket_set_nonblocking(handle, true);
    int r;
    {
        NoSigpipe guard;
        r = SSL_read(ssl, receive_buffer + buffered, room);
    }
    int reason = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    socket_set_nonblocking(handle, (flags & sock_nonblocking) != 0);
    if (r > 0) {
        buffered += r;
        bytes_received += static_cast<uint32_t>(r);
        ++receive_calls;
        return 1;
    }
    if (buffered == 0) read_position = nullptr;
    // Gives 0 only when OpenSSL wants more bytes. Any other failure answers 1, so the next read
    // meets that failure.
    return reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE ? 0 : 1;
}

int SSL_SimSock::wait_readable(long seconds, long microseconds)
{
    if (!ssl) return SockClient::wait_readable(seconds, microseconds);
    if (!connected()) return -1;
    bool forever = seconds < 0;
    // The deadline is in milliseconds: seconds 2 and microseconds 500000 give now plus 2500. With
    // 1700 ms left, the wait asks for 1 s and 700000 µs. A negative seconds waits without bound.
    long long deadline = monotonic_ms() + seconds * 1000LL + microseconds / 1000;
    for (;;) {
        if (terminator_buffered() || bytes_ready() || records_ready()) return 1;
        long long left = forever ? 0 : deadline - monotonic_ms();
        if (left < 0) left = 0;
        int w = socket_wait(handle, wait_for_read | wait_for_error, forever ? -1 : static_cast<long>(left / 1000),
                            forever ? 0 : static_cast<long>(left % 1000) * 1000);
        if (w <= 0) return w;
        // Readable bytes that do not yet make a complete record loop back until the deadline.
        if (take_arrived()) return 1;
        if (!forever && monotonic_ms() >= deadline) return 0;
    }
}

int SSL_SimSock::read(char* buffer, int n)
{
    if (!ssl) return SockClient::read(buffer, n);
    // Buffered bytes go first. Otherwise SSL_read writes straight into the caller's buffer, and
    // its result, including 0 or less, is returned unchanged.
    if (buffered > 0) return take_buffered(buffer, n);
    NoSigpipe guard;
    int r = SSL_read(ssl, buffer, n);
    if (r > 0) bytes_received += static_cast<uint32_t>(r);
    return r;
}

int SSL_SimSock::read_in_place(const char*& at, int n)
{
    if (!ssl) return SockClient::read_in_place(at, n);
    if (!connected()) return -1;
    if (buffered == 0 && n > 0) {
        long r = fill_tls_buffer();
        // At most one record is read, so the count may be less than n; a failure gives -1.
        if (r <= 0) return r == 0 ? 0 : -1;
    }
    return take_in_place(at, n);
}

int SSL_SimSock::read_now(char* buffer, int n)
{
    if (!ssl) return SockClient::read_now(buffer, n);
    if (buffered > 0) return take_buffered(buffer, n);
    // Only decrypted bytes count. Records not yet decrypted, or bytes still in the socket, give
    // would-block.
    if (!bytes_ready()) return -wsa_would_block;
    return read(buffer, n);
}

// A line cut by the peer closing gives 0, not the partial count.
int SSL_SimSock::read_line(char* buffer, int capacity)
{
    if (!ssl) return SockClient::read_line(buffer, capacity);
    if (!connected()) return -1;
    int stored = 0;
    for (;;) {
        if (take_line(buffer, capacity, stored)) return stored;
        long r = fill_tls_buffer();
        if (r <= 0) return r == 0 ? 0 : -1;
    }
}

int SSL_SimSock::peek_byte(char& out)
{
    if (!ssl) return SockClient::peek_byte(out);
    // Fills from one record when the buffer is empty; the byte stays buffered for the next read.
    if (buffered == 0) {
        long r = fill_tls_buffer();
        if (r <= 0) return static_cast<int>(r);
    }
    out = *read_position;
    return 1;
}

int SSL_SimSock::peek(char* buffer, int n)
{
    if (!ssl) return SockClient::peek(buffer, n);
    if (buffered == 0) {
        long r = fill_tls_buffer();
        if (r <= 0) return static_cast<int>(r);
    }
    // At most the buffered bytes are copied; no further record is read to reach n.
    int copied = buffered < n ? buffered : n;
    std::memcpy(buffer, read_position, static_cast<size_t>(copied));
    return copied;
}

int SSL_SimSock::write(const char* data, int n)
{
    if (!ssl) return SockClient::write(data, n);
    // bytes_sent grows by n before the write, whatever SSL_write returns.
    bytes_sent += static_cast<uint32_t>(n);
    NoSigpipe guard;
    return SSL_write(ssl, data, n);
}

int SSL_SimSock::close()
{
    // TLS ends before the socket closes so the close notice can still be sent, and the peer name
    // is cleared for the next connection.
    end_tls();
    tls_peer_name.clear();
    return SockClient::close();
}

int SSL_SimSock::pending()
{
    if (!ssl) return SockClient::pending();
    // Gives 1 or 0 for whether anything is waiting, not a count as in the base class.
    return (SSL_has_pending(ssl) || buffered > 0) ? 1 : 0;
}

int SSL_SimSock::receive_more()
{
    if (!ssl) return SockClient::receive_more();
    char byte;
    // Peeks at one raw byte without decrypting or buffering anything: 1 when encrypted bytes are
    // waiting, 0 on a close, else the negated error.
    long r = socket_recv(handle, &byte, 1, true);
    return r >= 0 ? static_cast<int>(r) : -socket_error();
}
