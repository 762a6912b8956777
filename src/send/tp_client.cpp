/*
 * Connects a transport that reads numbered replies and hands it messages. open_connection reaches
 * the host or tunnel, sends any firewall text, opens the tunnel, starts implicit TLS and reads the
 * greeting. Sending is two calls sharing prepared_ and wire_size: prepare_message starts and signs
 * the message and may measure it, then transmit writes it through a chain of sinks, ends it with
 * "." and reads the final reply. A transmit with nothing prepared prepares the message itself.
 */
#include "send/tp_client.h"

#include <cstdio>
#include <cstring>

#include "protocol/reply.h"
#include "send/dot_stuffing.h"

namespace {

// Counts what passes on to the next sink.
class CountedSink : public ByteSink {
public:
    // The count grows by each length handed in, before any framing the next sink adds, so
    // message_bytes is the composer's own output; the next sink's failure is copied into this one
    // after each write.
    explicit CountedSink(ByteSink& next) : next_(next) {}
    void write(const char* data, size_t length) override
    {
        count += length;
        next_.write(data, length);
        if (next_.failed()) fail();
    }
    void write_clean_lines(const char* data, size_t length) override
    {
        count += length;
        next_.write_clean_lines(data, length);
        if (next_.failed()) fail();
    }
    uint64_t count = 0;

private:
    ByteSink& next_;
};

}  // namespace

TpClient::TpClient()
{
    timeout = 300;
    composer.listener = this;
}

TpClient::~TpClient() = default;

void TpClient::set_buffer_size(int size)
{
    Connection::set_buffer_size(size);
    // A size of zero or less gives attachment pieces of 4096 bytes.
    composer.piece_size = static_cast<size_t>(size > 0 ? size : 4096);
}

void TpClient::set_trace_level(int level) { trace_level = composer.trace_level = level; }

int TpClient::load_recipients(const char*) { return 0; }

int TpClient::progress(int percent) { return meter ? meter->progress(percent) : 0; }

int TpClient::open_connection(const char* host_text, const char* port_text, const char* cert_file,
                              int tls_level_given)
{
    bool tunnel = !tunnel_host.empty();
    std::string cert = cert_file ? cert_file : "";  // may point into tls_cert_file
    tls_cert_file = cert;
    tls_level = tls_level_given;
    // With a tunnel the socket goes to the tunnel's host and port; the host and port given are
    // used only by open_tunnel.
    host = tunnel ? tunnel_host : string(host_text);
    port = tunnel ? tunnel_port : string(port_text);
    reply[0] = 0;
    int r = connect_host_list(host.c_str(), port.c_str());
    if (r <= 0) return r;
    if (!firewall.empty() && send(firewall.c_str(), firewall.length()) <= 0) return -1;
    if (tunnel && (r = open_tunnel(host_text, port_text)) <= 0) return r;
    if (implicit_tls && !start_tls(tls_cert(), tls_level)) {
        close();
        // A failed implicit TLS handshake closes the connection and reports 0 rather than a
        // negative result.
        return 0;
    }
    // The greeting is read only after firewall text, tunnel and TLS, so with implicit TLS it
    // arrives over the encrypted channel.
    r = read_reply();
    // Not a numbered reply: some other protocol's greeting, or none.
    if (r == 0 && firewall.empty()) note_wrong_greeting(kind(), connected() ? reply : "");
    else if (r < 0 && !connected()) note_wrong_greeting(kind(), "");
    return r;
}

int TpClient::read_reply() { return read_line_reply(*this, numbered_reply); }

int TpClient::quit()
{
    set_timeout(30);
    int r = send_command("QUIT\r\n");
    if (r <= 0) return r;
    return read_reply();
}

int TpClient::disconnect()
{
    clear_attachments(0);
    // QUIT's result is ignored; disconnect returns what close returns.
    if (connected()) quit();
    reply[0] = 0;
    return close();
}

int TpClient::composer_failure(int result, const char* otherwise)
{
    std::snprintf(reply, sizeof reply, "%s", composer.error().empty() ? otherwise : composer.error().c_str());
    // Zero or negative results pass through; a positive one becomes -1, so a composer failure
    // never reads as success.
    return result <= 0 ? result : -1;
}

int TpClient::send_message(const Envelope& envelope, const char* body, size_t length)
{
    // Only the text form refuses an empty sender or recipient text, before anything is written.
    if (envelope.from.empty() || envelope.to.empty()) return -1;
    return transmit(envelope, false, body, length);
}

int TpClient::send_message_lists(const Envelope& envelope, const char* body, size_t length)
{
    return transmit(envelope, true, body, length);
}

int TpClient::prepare_message(const Envelope& envelope, bool lists, const char* body, size_t length,
                              bool size_wanted, bool same_id)
{
    composer.begin_message(same_id);
    wire_size = 0;
    // Signed before it is measured: the signatures count in its size.
    if (composer.sign(envelope, lists, body, length) <= 0) return composer_failure(-1);
    prepared_ = true;
    // With no size wanted and no meter, wire_size stays 0, which transmit reads as not measured.
    if (!size_wanted && !(meter && meter->wanted())) return 1;
    CountingSink counted;
    DotStuffingSink stuffed(counted);
    // Measured behind the same framing transmit uses, plain or dot-stuffed, so wire_size matches
    // the bytes written later.
    int r = no_terminator ? composer.measure(envelope, lists, body, length, counted, false)
                          : composer.measure(envelope, lists, body, length, stuffed, true);
    if (r > 0 && !no_terminator) stuffed.finish();
    if (r <= 0 || counted.failed() || stuffed.failed()) return composer_failure(-1);
    wire_size = counted.count();
    return 1;
}

int TpClient::transmit(const Envelope& envelope, bool lists, const char* body, size_t length, bool same_message)
{
    data_sent = 0;
    if (!prepared_) {
        // Another transaction of the same message: measured again when it was.
        int r = prepare_message(envelope, lists, body, length, wire_size != 0, same_message);
        if (r <= 0) return r;
    }
    // Cleared before writing, so the next transmit prepares again even if this one fails.
    prepared_ = false;
    ConnectionSink wire(*this);
    DotStuffingSink stuffed(wire);
    ByteSink& framed = no_terminator ? static_cast<ByteSink&>(wire) : stuffed;
    CountedSink out(framed);
    int r = composer.write_message(envelope, lists, body, length, out, !no_terminator);
    // Set even after a failed write, to what got through.
    message_bytes = out.count;
    if (r > 0 && !no_terminator) stuffed.finish();
    if (r <= 0 || framed.failed()) {
        // The server still takes message text: any command now would land
        // in the message, so the connection ends here, without QUIT.
        close();
        return composer_failure(r, "the connection failed while the message was sent");
    }
    data_sent = 1;
    // Without a terminator no reply is read; the flush's result is returned.
    if (no_terminator) return flush();
    if ((r = send_command(".\r\n")) <= 0) return r;
    if (trace_level) *echo_stream << (composer.was_multipart() ? "data sent1" : "data sent2") << "\r\n";
    r = read_reply();
    if (observer) observer->message_sent(*this, r);
    return r;
}
