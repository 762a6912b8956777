/*
 * Runs the bounded send and read loops that the datagram diagnostics share, with progress on the
 * report stream and failures on the error stream.
 */
#include "net/diagnostics/datagram_loops.h"

#include <cstring>

#include "base/text_stream.h"
#include "platform/environment.h"

int send_datagrams(SockClient& socket, const char* data, int length)
{
    for (int sent = 0; sent < max_datagrams_sent; ++sent) {
        // The pause comes between sends, never before the first.
        if (sent > 0) sleep_ms(send_pause_ms);
        int result = socket.write(data, length);
        // A datagram that goes out short counts as a failed send.
        if (result != length) {
            error_stream << "Write(" << length << ") failed: " << result << "\r\n";
            return 1;
        }
    }
    return 0;
}

namespace {

// The SAP header is eight bytes; what follows is shown as text, up to a
// NUL byte if one comes first.
void write_after_sap_header(const char* datagram, int length)
{
    const int header = 8;
    if (length > header) {
        size_t rest = static_cast<size_t>(length - header);
        const void* nul = std::memchr(datagram + header, 0, rest);
        // Only the bytes before the first NUL after the header are shown.
        if (nul) rest = static_cast<size_t>(static_cast<const char*>(nul) - (datagram + header));
        report_stream.write(datagram + header, rest);
    }
    // A datagram of eight bytes or fewer still gives an empty line.
    report_stream << "\r\n";
}

}  // namespace

int read_datagrams(SockClient& socket, ReadStyle style)
{
    char datagram[datagram_read_size];
    for (int received = 0; received < max_datagrams_read; ++received) {
        if (style == ReadStyle::count) report_stream << "waiting on read\r\n";
        int n = socket.read(datagram, datagram_read_size);
        if (n < 1) {
            error_stream << "Read failed\r\n";
            // "Read failed" is written in both cases, but a read of 0 is taken as the time-out and
            // ends the loop without failing; only a negative result gives 1.
            return n < 0 ? 1 : 0;
        }
        if (style == ReadStyle::count) report_stream << "Got " << n << " bytes\r\n";
        else if (style == ReadStyle::after_sap_header) write_after_sap_header(datagram, n);
    }
    return 0;
}
