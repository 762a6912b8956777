/*
 * Runs the UDP diagnostic: it connects a datagram socket to the host and port, then either sends a
 * fixed greeting repeatedly or reads datagrams, counting them or reading them silently.
 */
#include "net/diagnostics/udp_exchange.h"

#include "base/text_stream.h"
#include "net/diagnostics/datagram_loops.h"

int udp_exchange(const DiagnosticSettings& s)
{
    bool sending = s.role == DatagramRole::send;
    // Only the sender's socket is a connected datagram socket.
    SockClient socket(sock_datagram | (sending ? sock_connected_datagram : 0), '\n', 0);
    socket.set_timeout(s.timeout);

    report_stream << "Datagram connect: " << s.host << ":" << s.port << "\r\n";
    int result = socket.connect(s.host, s.port);
    if (result <= 0) {
        error_stream << "Connect UDP failure '" << s.host << ":" << s.port << "', status = " << result << "\r\n";
        return 1;
    }
    if (sending) {
        report_stream << "Writing...\r\n";
        static const char greeting[] = "Hello, world!\n";
        return send_datagrams(socket, greeting, sizeof greeting - 1);
    }
    return read_datagrams(socket, s.role == DatagramRole::count ? ReadStyle::count : ReadStyle::silent);
}
