#include "net/diagnostics/raw_socket_dump.h"

#include "base/text_stream.h"
#include "net/diagnostics/datagram_loops.h"

int raw_socket_dump(const DiagnosticSettings& s)
{
    // Opening needs CAP_NET_RAW; without it the connect fails like any other.
    SockClient socket(sock_raw | sock_datagram, '\n', 0);
    socket.set_timeout(s.timeout);
    int result = socket.connect(s.host, "0");
    if (result <= 0) {
        report_stream << "Connect failed: " << result << "\r\n";
        return 1;
    }
    // Packets until a read returns nothing (the time-out) or fails, and
    // no more than a listener takes.
    char packet[1024];
    for (int packets = 0; packets < max_datagrams_read; ++packets) {
        int n = socket.read(packet, sizeof packet);
        if (n <= 0) return n < 0 ? 1 : 0;
        report_stream << "Got " << n << " raw bytes\r\n";
    }
    return 0;
}
