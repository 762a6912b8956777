// A protocol client's connection: the socket with its TLS layer, the command
// buffer every command is formatted in, an output block that collects what
// is written until a command or a block of a message is complete (so a run
// of small writes never waits on delayed acknowledgements), the last reply
// line, and the echo of the conversation at a trace level. Transports,
// readers and the HTTP client all talk through it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

#include "base/byte_sink.h"
#include "base/text_stream.h"
#include "net/ssl_sock.h"

class Connection : public SSL_SockClient {
public:
    static constexpr int reply_size = 1024;
    // The most lines one reply may have, and the most bytes of a line that
    // is longer than the reply buffer; past them the reply is refused.
    static constexpr int max_reply_lines = 1000;
    static constexpr size_t max_dropped_line_bytes = 1u << 20;
    static constexpr size_t output_block = 16384;
    static constexpr int min_command_size = 1024;

    Connection() : SSL_SockClient(0, '\n', 0) {}
    ~Connection() override;

    int close() override;

    // The command buffer's size ("-bufsiz", at least min_command_size); it
    // is allocated when first used.
    void set_buffer_size(int size);
    int buffer_size() const { return command_size_; }

    // Formats one command into the command buffer and sends it together
    // with whatever is queued, echoed at a trace level. A command that does
    // not fit the buffer is not sent: -1, and the reply buffer says why.
    int send_command(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    int send_command_list(const char* pattern, va_list args) __attribute__((format(printf, 2, 0)));
    // Formats one command as send_command does and queues it, neither
    // sending nor echoing it (for commands whose replies are read later:
    // the caller echoes each when its reply comes). The command's length;
    // 0 when it is refused (not queued; the reply buffer says why); else a
    // failed write's result.
    int queue_command(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    // The command last formatted (a refused one is gone), to send again.
    string last_command() const { return command_ ? string(command_.get()) : string(); }
    // Bytes to go out with the next flush; a full block is written at once.
    // The count queued, else the failed write's result.
    int queue(const char* data, size_t length);
    // Writes what is queued: 1, or the failed write's result (-1 for none).
    int flush();
    // Queue and flush.
    int send(const char* data, size_t length);

    // One line of at most capacity - 1 bytes into the reply buffer,
    // terminated, echoed at a trace level. The rest of a longer line is read
    // and dropped; a line cut short by a close or a time-out is a failure.
    // The stored length; else the read's result (-1 for a cut line), with
    // the reply emptied and the connection closed.
    int read_reply_line(int capacity = reply_size);

    // Tries the names of a host list (separated by blanks or commas) in turn.
    int connect_host_list(const char* hosts, const char* service);
    // Asks an HTTP proxy for a tunnel to host:port and reads its answer up
    // to the empty line: 1, or -1 when the proxy did not answer with a 2xx
    // status (its status line stays in the reply buffer).
    int open_tunnel(const char* host, const char* port);

    // After a protocol's STARTTLS step, when "-tls" asked for TLS: whether
    // the connection may go on. Still in clear text (the server did not
    // offer STARTTLS, or refused it), it may not when credentials are to
    // follow: false, with the reason on the error stream and in the reply
    // buffer. Without credentials it goes on, with a warning.
    bool go_on_without_tls(bool credentials_follow);
    // Whether credentials may be sent now. Over TLS always; in clear text
    // never after "-tls" asked for TLS (the reason above), and otherwise
    // only when the user allows it (plain_auth, "-plainauth") or the server
    // is a loopback address of this machine reached without a proxy. When
    // not: false, with the reason and what to add in failure_words.
    bool credentials_allowed(bool tls_asked);
    // Whether the connection goes to a loopback address (127.0.0.0/8) of
    // this machine itself, not through a proxy's tunnel.
    virtual bool peer_is_loopback() const;
    // Whether a protocol's STARTTLS step is taken when the server offers
    // it: "-tls" asked for it, or credentials are to follow (they go over
    // TLS whenever the server can).
    bool wants_starttls(bool tls_asked, bool credentials_follow) const
    {
        return !ssl && (tls_asked || credentials_follow);
    }

    // "-plainauth": credentials may go in clear text to a server that
    // offers no TLS.
    bool plain_auth = false;

    // Notes in failure_words that the server did not greet as the protocol
    // (SMTP, POP3, IMAP, NNTP) wants: what it said instead, else that it
    // said nothing.
    void note_wrong_greeting(const char* protocol, const char* said);

    // The conversation on the echo stream when the trace level is set.
    void echo(const char* text, size_t length);
    // A line the server sent (without its line end), its controls shown
    // as '?', and a line end.
    void echo_reply(const char* text, size_t length);

    char reply[reply_size] = "";
    // The error a server gave when it refused a token login (the JSON of
    // its last challenge, decoded), or empty.
    std::string sasl_error;
    int trace_level = 0;
    TextStream* echo_stream = &report_stream;

private:
    char* command_buffer();
    // The command in the command buffer: its length, or -1 (refused, with
    // the reason in the reply buffer).
    int format_command(const char* pattern, va_list args) __attribute__((format(printf, 2, 0)));

    std::unique_ptr<char[]> command_;
    int command_size_ = 4096;
    std::unique_ptr<char[]> out_;
    size_t out_used_ = 0;
    bool tunnelled_ = false;  // talks to a server behind an HTTP proxy
};

// Message bytes into a connection's output block.
class ConnectionSink : public ByteSink {
public:
    explicit ConnectionSink(Connection& connection) : connection_(connection) {}
    void write(const char* data, size_t length) override
    {
        if (!failed() && connection_.queue(data, length) <= 0 && length) fail();
    }

private:
    Connection& connection_;
};
