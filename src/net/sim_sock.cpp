/*
 * Implements the buffered socket under the network clients. Each SimSock owns one handle and a
 * receive buffer in which read_position and buffered mark the unread bytes, with read_position
 * null whenever buffered is 0. fill_buffer refills the buffer only from its start, so the read,
 * read_line, peek and in-place paths first drain what is buffered through take_buffered,
 * take_in_place or take_line, and refill only once it is empty; receive_more appends instead.
 * SockClient::connect must succeed before any read or write, which return -1 while open_count is
 * 0. Failures come back as negated socket_error() numbers, and failure texts go to diagnostics.
 */
#include "net/sim_sock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sockets.h"

namespace {

// How many socket objects this process has made; the first would start the
// socket library on the other platform, here there is nothing to start.
int socket_objects = 0;

struct FailureWords {
    int error;
    const char* words;
};

const FailureWords failure_words_table[] = {
    {10061, "connection refused"},     {10060, "timed out"},          {10065, "host unreachable"},
    {10051, "network unreachable"},    {10054, "connection reset"},   {10053, "connection aborted"},
    {10049, "address not available"},  {10013, "permission denied"},
};

}  // namespace

// Finds the words for error, taking a negated number as its positive: -10061 and 10061 both give
// "connection refused", and 10060 with timeout 30 gives "timed out after 30 s" while a negative
// timeout gives plain "timed out". A number above 10000 that is not in the table gets the C
// library's strerror text for the number less 10000 (10002 asks for 2). Anything else, or an empty
// text, gives "error " and the number.
std::string socket_failure_words(int error, int timeout)
{
    if (error < 0) error = -error;
    for (const FailureWords& f : failure_words_table) {
        if (f.error != error) continue;
        if (error == 10060 && timeout >= 0) return "timed out after " + std::to_string(timeout) + " s";
        return f.words;
    }
    if (error > 10000 && error < 10000 + 4096) {
        const char* text = std::strerror(error - 10000);
        if (text && *text) return text;
    }
    return "error " + std::to_string(error);
}

// The 0x2 bit of the given flags is never kept, and a multicast or connected-datagram socket is
// always made a datagram one, so later checks need test only sock_datagram.
SimSock::SimSock(int flags_in, char terminator_in, int user_word_in)
    : flags(flags_in & ~0x2), user_word(user_word_in), terminator(terminator_in)
{
    if (flags & (sock_multicast | sock_connected_datagram)) flags |= sock_datagram;
    ++socket_objects;
}

SimSock::~SimSock()
{
    // Releases the handle directly, without the shutdown that close() does first.
    if (handle != invalid_socket) socket_close(handle);
}

bool SimSock::terminator_buffered() const
{
    return buffered > 0 && std::memchr(read_position, static_cast<unsigned char>(terminator), buffered) != nullptr;
}

// Answers 1 without touching the socket when a whole line is buffered or bytes_ready() says a
// layer above holds data, since the socket itself would show none. Only read waits take that
// shortcut; every other wait gets the socket wait's own result.
int SimSock::wait(int mode, long seconds, long microseconds)
{
    if (!connected()) return -1;
    if ((mode & wait_for_read) && (terminator_buffered() || bytes_ready())) return 1;
    return socket_wait(handle, mode, seconds, microseconds);
}

int SimSock::wait_readable(long seconds, long microseconds) { return wait(wait_for_read, seconds, microseconds); }

int SimSock::wait_read_or_error(long seconds, long microseconds)
{
    return wait(wait_for_read | wait_for_error, seconds, microseconds);
}

int SimSock::wait_write_or_error(long seconds, long microseconds)
{
    return wait(wait_for_write | wait_for_error, seconds, microseconds);
}

int SimSock::take_buffered(char* out, int n)
{
    // Copies the smaller of buffered and n: with 10 buffered and n of 4, 4 bytes go out,
    // read_position moves 4 on and 6 stay. A zero or negative n gives 0 and changes nothing.
    int k = buffered < n ? buffered : n;
    if (k <= 0) return 0;
    std::memcpy(out, read_position, static_cast<size_t>(k));
    read_position += k;
    buffered -= k;
    // Keeps the rule that read_position is null whenever nothing is buffered.
    if (buffered == 0) read_position = nullptr;
    return k;
}

int SimSock::take_in_place(const char*& at, int n)
{
    int k = buffered < n ? buffered : n;
    if (k <= 0) return 0;
    // at points into receive_buffer, so its bytes stay valid only until the next fill overwrites
    // them.
    at = read_position;
    read_position += k;
    buffered -= k;
    if (buffered == 0) read_position = nullptr;
    return k;
}

long SimSock::fill_buffer(bool now)
{
    // Always receives to the start of receive_buffer, so it may run only when buffered is 0;
    // otherwise unread bytes would be overwritten.
    long r = now ? socket_recv_now(handle, receive_buffer, buffer_size)
                 : socket_recv(handle, receive_buffer, buffer_size, false);
    if (r > 0) {
        read_position = receive_buffer;
        buffered = static_cast<int32_t>(r);
        bytes_received += static_cast<uint32_t>(r);
        ++receive_calls;
        return r;
    }
    // A close gives 0 and a failure gives the negated socket_error(), so callers can tell
    // would-block and interrupted results apart.
    return r == 0 ? 0 : -socket_error();
}

long SimSock::fill_buffer_waiting(int& waited)
{
    // Trying first without waiting takes data already there at once. Only a would-block leads to a
    // wait of up to timeout seconds. A wait that gives 0 or less returns the would-block result,
    // with waited set to that wait's result.
    waited = 1;
    long r = fill_buffer(true);
    if (r != -wsa_would_block) return r;
    waited = wait_read_or_error(timeout, 0);
    return waited > 0 ? fill_buffer() : r;
}

int SimSock::read(char* buffer, int n)
{
    if (!connected()) return -1;
    // Buffered bytes go first; the loop then refills and copies until n bytes are had. Example: n
    // of 100 with 30 buffered on a stream socket copies 30, then fills again. A close or
    // would-block afterwards returns 30, and a failure is returned only when nothing was
    // delivered.
    int delivered = take_buffered(buffer, n);
    // A datagram is a message of its own: one read never joins two.
    bool one_datagram = (flags & sock_datagram) != 0;
    if (one_datagram && delivered > 0) return delivered;
    // Waits bounded by the time-out are used only on a blocking socket with a non-negative
    // time-out; otherwise each fill is one plain receive.
    bool waits = !(flags & sock_nonblocking) && timeout >= 0;
    while (delivered < n) {
        int w = 1;
        long r = waits ? fill_buffer_waiting(w) : fill_buffer();
        // A wait that timed out (0) or failed returns what was delivered, else that wait's result.
        if (w <= 0) return delivered ? delivered : w;
        if (r == 0) return delivered;
        if (r < 0) {
            if (r == -wsa_interrupted) continue;
            if (r == -wsa_would_block || delivered) return delivered;
            return static_cast<int>(r);
        }
        delivered += take_buffered(buffer + delivered, n - delivered);
        if (one_datagram) break;
    }
    return delivered;
}

int SimSock::read_in_place(const char*& at, int n)
{
    if (!connected()) return -1;
    // With bytes buffered, no receive is made even when fewer than n are there; an n of 0 or less
    // gives 0.
    if (buffered > 0 || n <= 0) return take_in_place(at, n);
    bool waits = !(flags & sock_nonblocking) && timeout >= 0;
    for (;;) {
        int w = 1;
        long r = waits ? fill_buffer_waiting(w) : fill_buffer();
        if (w <= 0) return w;
        // Only one receive is made, so the count may be less than n.
        if (r > 0) return take_in_place(at, n);
        if (r == -wsa_interrupted) continue;
        return r == 0 || r == -wsa_would_block ? 0 : static_cast<int>(r);
    }
}

int SimSock::read_now(char* buffer, int n)
{
    if (!connected()) return -1;
    // Buffered bytes must go first to keep their order. Only an empty buffer lets recv write
    // straight into the caller's buffer, bypassing receive_buffer.
    if (buffered > 0) return take_buffered(buffer, n);
    for (;;) {
        long r = socket_recv_now(handle, buffer, static_cast<size_t>(n));
        if (r > 0) {
            bytes_received += static_cast<uint32_t>(r);
            ++receive_calls;
            return static_cast<int>(r);
        }
        if (r == 0) return 0;
        int error = socket_error();
        if (error == wsa_interrupted) continue;
        // Would-block comes back here as its negated number, not as 0.
        return -error;
    }
}

bool SimSock::take_line(char* buffer, int capacity, int& stored)
{
    // Looks for the terminator only within the room left. Example: capacity 10, stored 0 and
    // buffered "ab\ncd" copies 3 bytes including the terminator, leaves 2 buffered and counts one
    // line. Without a terminator in that span, all of it is copied, and true comes only once
    // capacity is reached. No terminating zero is added.
    if (buffered > 0 && stored < capacity) {
        int room = capacity - stored;
        int span = buffered < room ? buffered : room;
        const void* end = std::memchr(read_position, terminator, static_cast<size_t>(span));
        int n = end ? static_cast<int>(static_cast<const char*>(end) - read_position) + 1 : span;
        std::memcpy(buffer + stored, read_position, static_cast<size_t>(n));
        read_position += n;
        buffered -= n;
        stored += n;
        if (buffered == 0) read_position = nullptr;
        if (end) {
            ++lines_read;
            return true;
        }
    }
    if (buffered == 0) read_position = nullptr;
    return stored >= capacity;
}

int SimSock::read_line(char* buffer, int capacity)
{
    if (!connected()) return -1;
    int stored = 0;
    bool waits = (flags & sock_nonblocking) || timeout >= 0;
    for (;;) {
        // A line longer than capacity returns capacity bytes, and its rest stays buffered for the
        // next call.
        if (take_line(buffer, capacity, stored)) return stored;
        int w = 1;
        long r = waits ? fill_buffer_waiting(w) : fill_buffer();
        // A timed-out or failed wait returns the partial line, which may be 0 bytes.
        if (w <= 0) return stored;
        if (r == 0) return stored;  // an orderly close: what was stored, or 0
        if (r < 0) {
            if (r == -wsa_interrupted) continue;
            // When nothing arrives on a socket that would block, the result is -1, not the bytes
            // already stored.
            if (r == -wsa_would_block) return -1;
            return static_cast<int>(r);
        }
    }
}

// Fills the buffer when it is empty and reports its first byte without consuming it, so the next
// read starts with that byte.
int SimSock::peek_byte(char& out)
{
    if (!connected()) return -1;
    for (;;) {
        if (buffered > 0) {
            out = *read_position;
            return 1;
        }
        // A bounded wait that times out or fails gives -1.
        if (!(flags & sock_nonblocking) && timeout >= 0 && wait_read_or_error(timeout, 0) <= 0) return -1;
        long r = fill_buffer();
        if (r > 0) continue;
        if (r == 0) return 0;
        if (r == -wsa_interrupted) continue;
        return r == -wsa_would_block ? -1 : static_cast<int>(r);
    }
}

int SimSock::peek(char* buffer, int n)
{
    if (!connected()) return -1;
    // Buffered bytes are copied first. If there are fewer than n, the rest is received straight
    // after them into the caller's buffer with socket_recv's true argument, and is not stored in
    // receive_buffer.
    int copied = buffered < n ? buffered : n;
    if (copied > 0) std::memcpy(buffer, read_position, static_cast<size_t>(copied));
    if (copied >= n) return copied;
    for (;;) {
        if (!(flags & sock_nonblocking) && timeout >= 0 && wait_read_or_error(timeout, 0) <= 0) return -1;
        long r = socket_recv(handle, buffer + copied, static_cast<size_t>(n - copied), true);
        if (r > 0) return copied + static_cast<int>(r);
        // A closed peer is reported as a connection reset rather than 0.
        if (r == 0) return -wsa_connection_reset;
        int error = socket_error();
        if (error == wsa_interrupted) continue;
        return error == wsa_would_block ? copied : -error;
    }
}

// Sends until all n bytes have gone, counting a would-block or interrupted send as 0 and then
// waiting for room. A wait that times out or fails gives -1 even after a partial send; success
// always returns n.
int SimSock::write(const char* data, int n)
{
    if (!connected()) return -1;
    int sent = 0;
    while (sent < n) {
        long r = socket_send(handle, data + sent, static_cast<size_t>(n - sent));
        if (r < 0) {
            int error = socket_error();
            if (error != wsa_would_block && error != wsa_interrupted) return -error;
            r = 0;
        } else {
            bytes_sent += static_cast<uint32_t>(r);
            ++send_calls;
        }
        sent += static_cast<int>(r);
        if (sent < n && wait_write_or_error(timeout, 0) <= 0) return -1;
    }
    return n;
}

int SimSock::close()
{
    // Shuts the connection down before closing it. open_count and the buffer are reset even when
    // the socket was not connected, and 1 is always returned.
    if (connected()) {
        socket_shutdown(handle);
        socket_close(handle);
        handle = invalid_socket;
    }
    open_count = 0;
    empty_buffer();
    return 1;
}

int SimSock::pending() { return buffered; }

void SimSock::set_timeout(int seconds)
{
    timeout = seconds;
    // Only a connected socket's handle is set here; connect applies the time-out to the handle it
    // opens.
    if (connected() && timeout >= 0) socket_set_io_timeout(handle, timeout);
}

int SimSock::receive_more()
{
    if (!connected()) return -1;
    // Unread bytes move to the buffer's start so that new ones append: 100 bytes at offset 500
    // move to 0, leaving 65436 bytes of room. With no room left the result is 0, the same as a
    // close.
    if (buffered > 0 && read_position != receive_buffer) std::memmove(receive_buffer, read_position, buffered);
    read_position = receive_buffer;
    int room = buffer_size - buffered;
    for (;;) {
        long r = room > 0 ? socket_recv(handle, receive_buffer + buffered, static_cast<size_t>(room), false) : 0;
        if (r > 0) {
            buffered += static_cast<int32_t>(r);
            bytes_received += static_cast<uint32_t>(r);
            ++receive_calls;
            return static_cast<int>(r);
        }
        if (buffered == 0) read_position = nullptr;
        if (r == 0) return 0;
        int error = socket_error();
        if (error == wsa_interrupted) continue;
        // Would-block gives -1; other failures give their negated number.
        return error == wsa_would_block ? -1 : -error;
    }
}

int SimSock::set_multicast_options(int ttl, int loop)
{
    // Loop is set first and its result is ignored; the ttl call's result is returned. Only
    // datagram sockets take these options.
    if (!(flags & sock_datagram)) return -1;
    socket_set_ip_option(handle, ip_multicast_loop, &loop, sizeof loop);
    return socket_set_ip_option(handle, ip_multicast_ttl, &ttl, sizeof ttl);
}

int SimSock::join_multicast(const char* group, const char* service, const char* interface_address)
{
    (void)service;
    if (!(flags & sock_datagram)) return -1;
    uint32_t group_address;
    if (!resolve_host(group, group_address)) return -1;
    // The membership pairs the group address with the interface address, or with 0 when none is
    // given.
    uint32_t membership[2] = {group_address, interface_address ? parse_ipv4(interface_address) : 0u};
    return socket_set_ip_option(handle, ip_add_membership, membership, sizeof membership);
}

SockClient::~SockClient()
{
    // Called from here, close() runs SimSock's version, because a derived class's override is no
    // longer reached during destruction. A derived class must end its own layer in its own
    // destructor.
    if (connected()) close();
}

int SockClient::disconnect() { return close(); }

int SockClient::connect(const string& host, const string& service)
{
    int result = connect(host.c_str(), service.c_str());
    return result >= 0 ? 1 : result;
}

void SimSock::report_failure(const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    // Output longer than 511 bytes is cut. vsnprintf returns the full length, say 600, but writes
    // only 511 bytes, so length is clamped to that. Empty output or a null diagnostics writes
    // nothing.
    int n = std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    if (n <= 0) return;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    if (diagnostics) diagnostics->write(text, length);
}

int SockClient::connect(const char* host, const char* service)
{
    // A reconnect first drops the old connection through the virtual disconnect, so a derived
    // layer can end its own state too.
    if (connected()) disconnect();
    int host_port = resolve_port(service);
    uint16_t net_port = network_order16(static_cast<uint16_t>(host_port));
    // Raw takes precedence over datagram. Protocol 1 or 2 is asked for only through the icmp and
    // igmp flags, and 0 otherwise.
    SocketKind kind = (flags & sock_raw) ? SocketKind::raw : (flags & sock_datagram) ? SocketKind::datagram : SocketKind::stream;
    int protocol = (flags & sock_icmp) ? 1 : (flags & sock_igmp) ? 2 : 0;
    // An unconnected datagram socket is only bound to the port on any address; connected datagrams
    // and streams connect to host.
    bool bind_only = (flags & sock_datagram) && !(flags & sock_connected_datagram);

    failure_words.clear();
    for (int attempt = 1;; ++attempt) {
        uint32_t address;
        // The name is looked up a second time before giving up.
        if (!resolve_host(host, address) && !resolve_host(host, address)) {
            report_failure("Could not connect to %s:%s: host not found\r\n", host ? host : "", service ? service : "");
            return -1;
        }
        SocketHandle previous = handle;
        handle = socket_open(kind, protocol);
        if (handle == invalid_socket) {
            report_failure("*** bind(IPv4) to fd: %lld, port: %d failed\n", static_cast<long long>(previous),
                           host_port);
            return -1;
        }
        if (bind_only) {
            if (socket_set_reuse_address(handle) != 0 || socket_bind_any(handle, net_port) != 0) {
                int error = socket_error();
                report_failure("*** bind(IPv4) to fd: %d, port: %d, failed: %d\n", handle, host_port, error);
                socket_close(handle);
                handle = invalid_socket;
                return -error;
            }
        } else if (socket_connect(handle, address, net_port, timeout) != 0) {
            int error = socket_error();
            socket_close(handle);
            // An address-in-use failure retries with a new socket, up to 999 more times.
            if (error == wsa_address_in_use && attempt < 1000) continue;
            // The cause in words first; the numbers follow, for scripts that read them.
            report_failure("Could not connect to %s:%s: %s\r\n", host ? host : "", service ? service : "",
                           socket_failure_words(error, timeout).c_str());
            // handle still holds the closed number here so the message can show it; it is cleared
            // just after.
            report_failure("*** connect(IPv4) to '%s' fd %d failed: %d\n", host ? host : "", handle, error);
            handle = invalid_socket;
            return -error;
        }
        break;
    }
    open_count = 1;
    port = host_port;
    // Blocking mode is chosen only after the connect, which runs with its own time-out.
    socket_set_nonblocking(handle, (flags & sock_nonblocking) != 0);
    // A peer that stops reading must not hold a send for ever.
    if (timeout >= 0) socket_set_io_timeout(handle, timeout);
    host_name = host;
    service_name = service;
    // Drops bytes left from any earlier connection, so the first read sees only this connection's
    // bytes.
    empty_buffer();
    return 1;
}
