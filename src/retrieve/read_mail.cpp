// The reader base: connecting, and the settings a parse reads.
#include "retrieve/read_mail.h"

#include <string>

#include "base/text_stream.h"

ReadMail::ReadMail() { timeout = 300; }

ReadMail::~ReadMail() { clear_results(); }

int ReadMail::disconnect()
{
    clear_results();
    reply[0] = 0;
    return close();
}

int ReadMail::open_connection(const string& host, const string& port, const char* cert, int verify)
{
    // Opening again first drops the previous connection and its parse results.
    if (connected()) disconnect();
    std::string cert_text = cert ? cert : "";  // may point into tls_cert_file
    tls_cert_file = cert_text;
    tls_level = verify;
    bool tunnel = !tunnel_host.empty();
    // With a tunnel host set, the socket goes to the tunnel, and open_tunnel then asks it for the
    // real host and port.
    connect_host = tunnel ? tunnel_host : host;
    connect_port = tunnel ? tunnel_port : port;
    reply[0] = 0;
    int r = connect(connect_host.c_str(), connect_port.c_str());
    if (r < 0) return r;
    // The firewall line goes out right after the connect, before any tunnel request or TLS
    // handshake.
    if (!firewall_line.empty() && send_command("%s\r\n", firewall_line.c_str()) <= 0) return -1;
    if (tunnel && (r = open_tunnel(host.c_str(), port.c_str())) <= 0) return r;
    // A failed handshake closes and returns 0, while a failed connect passes on its own negative
    // result.
    if (use_tls && !start_tls(tls_cert(), tls_level)) {
        close();
        return 0;
    }
    return 1;
}

int ReadMail::retrieve_headers(int n)
{
    // Runs this reader's retrieve for headers only; headers_only restores both modes afterwards.
    return headers_only([this, n] { return retrieve(n); });
}

ParseSettings ReadMail::parse_settings() const
{
    ParseSettings s;
    s.raw_mode = raw_mode;
    s.force_unfold = force_unfold;
    s.extract_parts = extract_parts;
    s.prefer_html = prefer_html;
    s.debug_level = debug_level;
    s.retrieve_mode = retrieve_mode;
    s.decode_headers = decode_headers;
    s.preset_base64 = preset_base64;
    s.preset_qp = preset_qp;
    s.most_kept = most_kept;
    return s;
}
