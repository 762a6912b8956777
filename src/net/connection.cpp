/*
 * Implements the connection's output buffering, command formatting and checks, reply-line reading,
 * and the TLS and proxy steps, all on top of the SSL socket client. format_command writes each
 * command into a command buffer that is allocated on first use, and refuses one that overflows it
 * or gains a line end from its values. send_command_list then echoes and sends the command, while
 * queue_command only queues it. queue gathers bytes in a 16 KB output block, flush writes the
 * block out, and send does both; a failed write empties the block. read_reply_line fills the
 * public reply buffer, which the refusal paths here also use to give their reasons.
 */
#include "net/connection.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/report_text.h"

namespace {

// Blanks and commas both separate names, so "a, b" yields the two names "a" and "b".
bool is_list_separator(char c) { return c == ' ' || c == ','; }

// CR and LF are counted one by one, so "\r\n" counts as two; format_command compares this count
// for the formatted command and for its pattern.
size_t line_ends(const char* text, size_t length)
{
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) n += text[i] == '\r' || text[i] == '\n';
    return n;
}

}  // namespace

Connection::~Connection() = default;

int Connection::close()
{
    // Queued bytes must not go out on a later connection, and a new connection starts without a
    // tunnel until open_tunnel marks one again.
    out_used_ = 0;
    tunnelled_ = false;
    return SSL_SockClient::close();
}

void Connection::set_buffer_size(int size)
{
    // The old buffer is freed so that command_buffer allocates one of the new size for the next
    // command, and last_command is then empty. For example, 0 or -5 gives 4096, 300 is raised to
    // 1024, and 8192 stays 8192.
    command_.reset();
    // A smaller "-bufsiz" still leaves room for a whole command line (mail
    // allows 512 bytes), so a command is never refused for want of buffer.
    command_size_ = size <= 0 ? 4096 : size < min_command_size ? min_command_size : size;
}

char* Connection::command_buffer()
{
    if (!command_) command_.reset(new char[static_cast<size_t>(command_size_)]);
    return command_.get();
}

void Connection::echo(const char* text, size_t length)
{
    if (trace_level && echo_stream) echo_stream->write(text, length);
}

void Connection::echo_reply(const char* text, size_t length)
{
    if (trace_level && echo_stream) *echo_stream << report_safe(text, length) << "\r\n";
}

int Connection::queue(const char* data, size_t length)
{
    if (!connected()) return -1;
    // The block is allocated on first use and kept across flushes.
    if (!out_) out_.reset(new char[output_block]);
    // Example: with 16000 bytes queued, 500 more would overflow the block, so the 16000 are
    // written first and the 500 then start an empty block.
    if (out_used_ + length > output_block) {
        int r = flush();
        if (r <= 0) return r;
    }
    // Data larger than the block is written straight from the caller's buffer, in chunks of at
    // most 1 GiB so that each length fits write's int. Whatever was queued before it has already
    // gone out through the flush above.
    if (length > output_block) {
        for (size_t done = 0; done < length;) {
            size_t piece = length - done < (1u << 30) ? length - done : (1u << 30);
            int r = write(data + done, static_cast<int>(piece));
            if (r <= 0) return r == 0 ? -1 : r;
            done += static_cast<size_t>(r);
        }
    } else {
        std::memcpy(out_.get() + out_used_, data, length);
        out_used_ += length;
    }
    // Success is always positive: the length, capped at INT_MAX, or 1 for empty data, so callers
    // can test r <= 0 for failure.
    return static_cast<int>(length > INT_MAX ? INT_MAX : (length ? length : 1));
}

int Connection::flush()
{
    if (!connected()) return -1;
    size_t done = 0;
    while (done < out_used_) {
        // write may take fewer bytes than asked, and the loop goes on from where it stopped.
        int r = write(out_.get() + done, static_cast<int>(out_used_ - done));
        if (r <= 0) {
            // The block is emptied on failure too, so its bytes are not sent later on the same
            // connection.
            out_used_ = 0;
            return r == 0 ? -1 : r;
        }
        done += static_cast<size_t>(r);
    }
    out_used_ = 0;
    return 1;
}

int Connection::send(const char* data, size_t length)
{
    // A failure from queue is passed on as it is; on success the result is flush's, 1.
    int r = queue(data, length);
    if (r <= 0) return r;
    return flush();
}

int Connection::send_command(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    int r = send_command_list(pattern, args);
    va_end(args);
    return r;
}

int Connection::format_command(const char* pattern, va_list args)
{
    char* buffer = command_buffer();
    // vsnprintf writes at most command_size_ bytes including the NUL, so a result of command_size_
    // or more means the text was cut.
    int n = std::vsnprintf(buffer, static_cast<size_t>(command_size_), pattern, args);
    if (n < 0) return -1;
    if (n >= command_size_) {
        // Cut, it would lose its line end and run into the next command.
        buffer[0] = 0;
        std::snprintf(reply, sizeof reply, "command longer than the buffer (%d bytes)", command_size_);
        return -1;
    }
    // A value with a line end of its own would end the command and start
    // another ("RCPT TO:<x\nDATA>"): such a command is not sent.
    if (line_ends(buffer, static_cast<size_t>(n)) != line_ends(pattern, std::strlen(pattern))) {
        // Emptying the buffer means a refused command cannot be sent again through last_command.
        buffer[0] = 0;
        std::snprintf(reply, sizeof reply, "a value in the command holds a line end");
        return -1;
    }
    return n;
}

int Connection::send_command_list(const char* pattern, va_list args)
{
    int n = format_command(pattern, args);
    if (n < 0) return n;
    // The command is echoed as formatted, before it goes out with any bytes that were waiting in
    // the block.
    echo(command_.get(), static_cast<size_t>(n));
    return send(command_.get(), static_cast<size_t>(n));
}

int Connection::queue_command(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    int n = format_command(pattern, args);
    va_end(args);
    // A refusal gives 0 rather than -1, so callers can tell it apart from a failed write; nothing
    // was queued.
    if (n < 0) return 0;
    int r = queue(command_.get(), static_cast<size_t>(n));
    return r <= 0 ? r : n;
}

int Connection::read_reply_line(int capacity)
{
    // The reply buffer's size caps the capacity, so a larger request cannot overflow reply.
    if (capacity > reply_size) capacity = reply_size;
    if (!connected()) {
        reply[0] = 0;
        return -1;
    }
    // One byte is kept for the terminating NUL stored at reply[n].
    int n = read_line(reply, capacity - 1);
    if (n <= 0) {
        reply[0] = 0;
        close();
        return n;
    }
    reply[n] = 0;
    // A piece with no line end that still left room ended early. One that filled capacity - 1
    // bytes is only a long line and is handled below. With capacity 1024, 1023 bytes without '\n'
    // is a long line, while 10 such bytes is a cut line.
    if (reply[n - 1] != terminator && n < capacity - 1) {
        // Cut by a close or a time-out: half a reply is no reply ("2", and
        // the "50 ok" that follows would answer the next command).
        reply[0] = 0;
        close();
        return -1;
    }
    // A NUL would hide the rest of the line from whoever reads the text.
    for (int i = 0; i < n; ++i)
        if (reply[i] == 0) reply[i] = ' ';
    if (reply[n - 1] != terminator) {
        // Too long for the buffer: the rest of the line is not a reply.
        char rest[reply_size];
        size_t dropped = 0;
        int m;
        // Pieces are read and dropped until the line end arrives, a read fails, or
        // max_dropped_line_bytes have been dropped.
        do {
            m = read_line(rest, sizeof rest);
            dropped += m > 0 ? static_cast<size_t>(m) : 0;
        } while (m > 0 && rest[m - 1] != terminator && dropped < max_dropped_line_bytes);
        // A failed read, or a line still running at the bound, closes the connection, because the
        // next bytes would not start a reply; a read of 0 becomes -1.
        if (m <= 0 || rest[m - 1] != terminator) {
            reply[0] = 0;
            close();
            return m < 0 ? m : -1;
        }
    }
    echo_reply(reply, std::strcspn(reply, "\r\n"));  // the reply's own line end is not echoed twice
    return n;
}

int Connection::connect_host_list(const char* hosts, const char* service)
{
    int result = -1;
    // A null list is read as empty, and the do loop still makes one attempt, with an empty name.
    const char* p = hosts ? hosts : "";
    do {
        while (is_list_separator(*p)) ++p;
        const char* end = p;
        while (*end && !is_list_separator(*end)) ++end;
        std::string name(p, static_cast<size_t>(end - p));
        // The first positive result returns at once; when every name fails, the result of the last
        // attempt is returned.
        result = SockClient::connect(name.c_str(), service);
        if (result > 0) return result;
        p = end;
    } while (*p);
    return result;
}

bool Connection::go_on_without_tls(bool credentials_follow)
{
    if (ssl) return true;
    static const char reason[] = "TLS was asked for but the server does not offer it";
    if (credentials_follow) {
        if (diagnostics) *diagnostics << reason << "\r\n";
        std::snprintf(reply, sizeof reply, "%s", reason);
        return false;
    }
    if (diagnostics) *diagnostics << "SSL WARNING: " << reason << "; going on in clear text\r\n";
    return true;
}

void Connection::note_wrong_greeting(const char* protocol, const char* said)
{
    std::string where = std::string(host_name.c_str()) + ":" + service_name.c_str();
    std::string text = said ? said : "";
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    // The server's words are cut at the first line end and at 200 characters, and control bytes
    // become blanks, so the message stays on one line.
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    if (!text.empty()) {
        failure_words = "the server at " + where + " does not speak " + protocol + " (it said: " + text + ")";
    } else {
        failure_words = "the server at " + where + " sent no " + protocol + " greeting (it closed the connection" +
                        (timeout >= 0 ? " or was silent for " + std::to_string(timeout) + " s)" : ")");
    }
}

bool Connection::peer_is_loopback() const
{
    // Through a tunnel the socket's peer is the proxy, not the server, so a tunnelled connection
    // never counts as loopback.
    return connected() && !tunnelled_ && socket_peer_is_loopback(handle);
}

bool Connection::credentials_allowed(bool tls_asked)
{
    if (ssl) return true;
    if (tls_asked) return go_on_without_tls(true);
    if (plain_auth || peer_is_loopback()) return true;
    failure_words = std::string("the server at ") + host_name.c_str() + ":" + service_name.c_str() +
                    " does not offer TLS (STARTTLS), so the password would go in clear text: it was not sent. "
                    "Use -ssl if the server has a TLS port, or add -plainauth (keyword PLAINAUTH) to send it in "
                    "clear text anyway";
    std::snprintf(reply, sizeof reply, "credentials not sent in clear text");
    return false;
}

int Connection::open_tunnel(const char* target_host, const char* target_port)
{
    // The request ends with an empty line, as a block of HTTP headers does.
    int r = send_command("CONNECT %s:%s HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", target_host, target_port);
    if (r <= 0) return r;
    // The status line first: only a 2xx opens the tunnel. Whatever else
    // answered must not be taken for the server behind it.
    if (read_reply_line() <= 0) return -1;
    int status = 0;
    // Example: "HTTP/1.1 200 Connection established" scans to 200 and the tunnel opens; a 407
    // status, or a line that is not HTTP, closes the connection.
    if (std::sscanf(reply, "HTTP/%*d.%*d %d", &status) != 1 || status < 200 || status > 299) {
        close();
        return -1;
    }
    char line[reply_size];
    // Header lines are read and dropped until the empty line, a read that fails, or
    // max_reply_lines lines; none of these counts as a failure.
    for (int lines = 0; lines < max_reply_lines; ++lines) {
        int n = read_line(line, sizeof line - 1);
        if (n <= 0) break;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
        if (n == 0) break;
    }
    // TLS through the tunnel is with the host behind it.
    tls_peer_name = target_host ? target_host : "";
    // Setting this flag makes peer_is_loopback false for as long as the connection lasts.
    tunnelled_ = true;
    return 1;
}
