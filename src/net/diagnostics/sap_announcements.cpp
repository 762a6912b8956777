/*
 * Runs the SAP diagnostic. It connects a multicast socket to the group and joins it; only then
 * does it either send a fixed announcement repeatedly, with a TTL taken from the verbose level, or
 * read what the group receives and show it. When the engine's default host or port is given, the
 * SAP defaults are used instead. A failed connect or join returns 1 before either loop runs.
 */
#include "net/diagnostics/sap_announcements.h"

#include <cstring>

#include "base/text_stream.h"
#include "net/diagnostics/datagram_loops.h"

namespace {

// Four zero bytes and the start of a session description.
const char sap_datagram[] = "\0\0\0\0v=0\no=blah\n";
// sizeof counts the string's terminating NUL, which is not sent; the four leading zero bytes are
// sent.
const int sap_datagram_length = sizeof sap_datagram - 1;

// IP_MULTICAST_TTL takes 0 to 255.
int multicast_ttl(int verbose)
{
    int ttl = verbose - 1;
    // Example: a verbose level of 0 or 1 gives 0, 3 gives 2, and 300 is capped at 255.
    return ttl < 0 ? 0 : ttl > 255 ? 255 : ttl;
}

int send_announcements(SockClient& socket, int verbose)
{
    report_stream << "Multicast set hops\r\n";
    int ttl = multicast_ttl(verbose);
    if (socket.set_multicast_options(ttl, 0) < 0) {
        error_stream << "SetMulticast(" << ttl << "," << 1 << ") failed\r\n";
        return 1;
    }
    report_stream << "Writing...\r\n";
    return send_datagrams(socket, sap_datagram, sap_datagram_length);
}

}  // namespace

int sap_announcements(const DiagnosticSettings& s)
{
    // The engine's own defaults name no SAP endpoint: they become the SAP group and port.
    const char* host = std::strcmp(s.host, "localhost") == 0 ? default_sap_host : s.host;
    const char* port = std::strcmp(s.port, "25") == 0 ? default_sap_port : s.port;
    bool sending = s.role == DatagramRole::send;
    // Only the sender's socket is a connected datagram socket; a listener's is not.
    SockClient socket(sock_multicast | (sending ? sock_connected_datagram : 0), '\n', 0);
    socket.set_timeout(s.timeout);

    report_stream << "Multicast connect: " << host << ":" << port << "\r\n";
    int result = socket.connect(host, port);
    if (result <= 0) {
        error_stream << "Connect SAP failure '" << host << ":" << port << "', status = " << result << "\r\n";
        return 1;
    }
    bool named_interface = s.interface_address && *s.interface_address;
    report_stream << "Multicast join, if=" << (named_interface ? s.interface_address : "default") << "\r\n";
    // A null interface leaves the choice to the system, as the empty setting asks.
    result = socket.join_multicast(host, port, named_interface ? s.interface_address : nullptr);
    if (result < 0) {
        error_stream << "JoinMulticast SAP failure '" << host << ":" << port
                     << "', if=" << (s.interface_address ? s.interface_address : "") << ", status = " << result
                     << "\r\n";
        return 1;
    }
    if (sending) return send_announcements(socket, s.verbose);
    // A count line per datagram for "-mcastdump" alone, and otherwise the announcement text after
    // its header.
    return read_datagrams(socket, s.role == DatagramRole::count ? ReadStyle::count : ReadStyle::after_sap_header);
}
