// The settings of the network diagnostics (a SAP (RFC 2974 announcement)
// multicast exchange, a plain UDP exchange and a raw-socket reader, outside
// any mail protocol), each declared in a header of its own.
//
// Progress goes to the report stream and failures to the error stream; the
// tavrin program shows the two live on standard output and standard error.
// Each diagnostic returns 0, or 1 when it failed (a socket that could not be
// opened, bound, joined or connected, a send that failed, a read error).
// A read that times out ends a listening diagnostic without failing it.
#pragma once

// Which way datagrams go.
enum class DatagramRole {
    send,   // "-mcastdump" with a verbose level above 0
    count,  // "-mcastdump" alone: a line for every datagram received
    dump,   // no "-mcastdump": the SAP test shows what it receives, UDP reads silently
};

struct DiagnosticSettings {
    const char* host;               // "-host:"
    const char* port;               // "-port:"
    const char* interface_address;  // "-if:"; null or empty: the system's choice
    DatagramRole role;
    int verbose;  // "-v:" level; the SAP sender's multicast TTL is this less one
    int timeout;  // seconds a read or send may wait ("-tmo:"); negative: no limit
};

// The SAP group when the host is the engine's default "localhost": the
// global-scope SAP address of RFC 2974.
constexpr const char* default_sap_host = "224.2.127.254";
constexpr const char* default_sap_port = "9875";

