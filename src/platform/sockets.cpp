/*
 * Wraps POSIX IPv4 socket calls so that each failure returns -1 and leaves a Windows Sockets error
 * number in a per-thread slot, which socket_error reads. Failing paths go through fail(), which
 * maps errno with map_socket_error; socket_wait sets its own number for a descriptor select cannot
 * take. Addresses and ports pass through in network order inside sockaddr_in values built by
 * ipv4(). socket_connect bounds a connect in time with socket_set_nonblocking and socket_wait.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// thread_local, so a failure on one thread does not overwrite the number another thread is about
// to read.
thread_local int last_error = 0;

int fail()
{
    last_error = map_socket_error(errno);
    return -1;
}

struct ErrorMapping {
    int posix;
    int wsa;
};

// Searched in order: EAGAIN and EWOULDBLOCK both give 10035, and EPIPE shares 10054 with a reset.
const ErrorMapping error_mappings[] = {
    {EINTR, 10004},        {EWOULDBLOCK, 10035}, {EAGAIN, 10035},       {EINPROGRESS, 10036},
    {EADDRINUSE, 10048},   {ENETUNREACH, 10051}, {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {EPIPE, 10054},        {ENOTCONN, 10057},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
    {EHOSTUNREACH, 10065},
};

sockaddr_in ipv4(uint32_t address, uint16_t port)
{
    sockaddr_in a;
    // Zeroing clears sin_zero. Address and port are stored unchanged, so both must already be in
    // network order.
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = port;
    return a;
}

}  // namespace

int map_socket_error(int posix_error)
{
    for (const ErrorMapping& m : error_mappings)
        if (m.posix == posix_error) return m.wsa;
    // An unlisted errno is offset, so an errno of 22 gives 10022.
    return 10000 + posix_error;
}

int socket_error() { return last_error; }

SocketHandle socket_open(SocketKind kind, int protocol)
{
    int type = kind == SocketKind::raw ? SOCK_RAW : kind == SocketKind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    if (kind == SocketKind::raw && protocol == 0) protocol = IPPROTO_ICMP;  // Linux has no raw socket for protocol 0
    // SOCK_CLOEXEC keeps the descriptor out of programs this process runs.
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    return s >= 0 ? s : fail();
}

int socket_close(SocketHandle s) { return ::close(s) == 0 ? 0 : fail(); }

int socket_shutdown(SocketHandle s) { return ::shutdown(s, SHUT_RDWR) == 0 ? 0 : fail(); }

int socket_connect(SocketHandle s, uint32_t address, uint16_t port, int timeout_seconds)
{
    sockaddr_in a = ipv4(address, port);
    if (timeout_seconds < 0) {
        for (;;) {
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
            if (errno != EINTR) return fail();
        }
    }
    // A bounded connect runs non-blocking, and blocking mode is restored only when the connect
    // succeeds.
    if (socket_set_nonblocking(s, true) != 0) return -1;
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r != 0 && errno == EINPROGRESS) {
        // A writable socket means the attempt ended, and SO_ERROR then tells whether it succeeded.
        // A select time-out becomes ETIMEDOUT, which maps to 10060.
        int w = socket_wait(s, wait_for_write, timeout_seconds, 0);
        if (w == 0) {
            errno = ETIMEDOUT;
            r = -1;
        } else if (w > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
            errno = error;
            r = error ? -1 : 0;
        }
    }
    if (r != 0) return fail();
    return socket_set_nonblocking(s, false);
}

int socket_bind_any(SocketHandle s, uint16_t port)
{
    sockaddr_in a = ipv4(htonl(INADDR_ANY), port);
    return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : fail();
}

int socket_set_reuse_address(SocketHandle s)
{
    int one = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 ? 0 : fail();
}

int socket_set_nonblocking(SocketHandle s, bool on)
{
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return fail();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == 0 ? 0 : fail();
}

int socket_set_io_timeout(SocketHandle s, int seconds)
{
    // A zero timeval disables the limit, so negative seconds become 0.
    timeval tv{seconds < 0 ? 0 : seconds, 0};
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail();
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : fail();
}

long socket_send(SocketHandle s, const void* data, size_t length)
{
    // With MSG_NOSIGNAL a closed peer gives EPIPE, reported as 10054, instead of raising SIGPIPE.
    ssize_t n = ::send(s, data, length, MSG_NOSIGNAL);
    return n >= 0 ? static_cast<long>(n) : fail();
}

long socket_recv(SocketHandle s, void* buffer, size_t length, bool peek)
{
    ssize_t n = ::recv(s, buffer, length, peek ? MSG_PEEK : 0);
    return n >= 0 ? static_cast<long>(n) : fail();
}

long socket_recv_now(SocketHandle s, void* buffer, size_t length)
{
    // MSG_DONTWAIT makes only this call non-blocking and leaves the socket's own flags unchanged.
    ssize_t n = ::recv(s, buffer, length, MSG_DONTWAIT);
    return n >= 0 ? static_cast<long>(n) : fail();
}

int socket_wait(SocketHandle s, int mode, long seconds, long microseconds)
{
    // select cannot take descriptors at or above FD_SETSIZE. 10038 is set directly, so errno plays
    // no part.
    if (s < 0 || s >= FD_SETSIZE) {
        last_error = 10038;  // not a socket select can take
        return -1;
    }
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    if (mode & wait_for_read) FD_SET(s, &reads);
    if (mode & wait_for_write) FD_SET(s, &writes);
    if (mode & wait_for_error) FD_SET(s, &errors);
    timeval tv{seconds, microseconds};
    // Negative seconds pass no timeval, so select waits without limit. The result counts ready
    // sets, up to 3 for one socket when all modes are asked.
    int n = ::select(s + 1, &reads, &writes, &errors, seconds < 0 ? nullptr : &tv);
    return n >= 0 ? n : fail();
}

int socket_set_ip_option(SocketHandle s, int option, const void* value, size_t length)
{
    int native;
    unsigned char byte;
    switch (option) {
    case ip_multicast_ttl: native = IP_MULTICAST_TTL; break;
    case ip_multicast_loop: native = IP_MULTICAST_LOOP; break;
    case ip_add_membership: native = IP_ADD_MEMBERSHIP; break;
    default: native = option;
    }
    // An int value for these two options is narrowed to one byte, so a TTL of 300 becomes 44.
    if ((option == ip_multicast_ttl || option == ip_multicast_loop) && length == sizeof(int)) {
        byte = static_cast<unsigned char>(*static_cast<const int*>(value));
        value = &byte;
        length = 1;
    }
    return ::setsockopt(s, IPPROTO_IP, native, value, static_cast<socklen_t>(length)) == 0 ? 0 : fail();
}

namespace {

// One end's IPv4 address, by getsockname or getpeername.
bool socket_end_address(SocketHandle s, uint32_t& address, int (*which)(int, sockaddr*, socklen_t*))
{
    sockaddr_in a;
    socklen_t length = sizeof a;
    // Any family other than AF_INET fails and leaves address untouched.
    if (which(s, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return false;
    address = a.sin_addr.s_addr;
    return true;
}

}  // namespace

bool socket_local_address(SocketHandle s, uint32_t& address) { return socket_end_address(s, address, ::getsockname); }

bool socket_peer_is_loopback(SocketHandle s)
{
    uint32_t address = 0;
    return socket_end_address(s, address, ::getpeername) && (ntohl(address) >> 24) == 127;
}

// inet_addr returns INADDR_NONE for text it rejects, which is the same value as 255.255.255.255.
uint32_t parse_ipv4(const char* text) { return ::inet_addr(text); }

bool lookup_ipv4(const char* name, uint32_t& address)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    // Only the first result is used. AF_INET in hints makes ai_addr a sockaddr_in.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

bool lookup_name_of(uint32_t address, char* name, size_t capacity)
{
    sockaddr_in a = ipv4(address, 0);
    // NI_NAMEREQD makes an address with no name fail instead of returning its dotted text.
    return ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, static_cast<socklen_t>(capacity), nullptr, 0,
                         NI_NAMEREQD) == 0;
}

int lookup_service_port(const char* service)
{
    servent entry, *found = nullptr;
    char work[1024];
    // Any error, including a work buffer too small for the entry, gives 0, as an unknown name
    // does.
    if (::getservbyname_r(service, "tcp", &entry, work, sizeof work, &found) != 0 || !found) return 0;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

bool read_host_name(char* name, size_t capacity)
{
    if (::gethostname(name, capacity) != 0) return false;
    // gethostname need not end truncated text with a 0 byte, so the last byte is forced to 0.
    name[capacity - 1] = 0;
    return true;
}

uint16_t network_order16(uint16_t value) { return htons(value); }
