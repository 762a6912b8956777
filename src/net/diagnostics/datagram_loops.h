// The send and receive loops the network diagnostics share, with their
// bounds: no loop here runs without end.
#pragma once

#include "net/sim_sock.h"

// A sender stops by itself after this many datagrams, sent about a
// millisecond apart (so about a second in all), or at the first failed send.
constexpr int max_datagrams_sent = 1000;
constexpr unsigned long send_pause_ms = 1;
// A listener stops after this many datagrams, at the first read that fails,
// or when no datagram comes within the socket's time-out ("-tmo:").
constexpr int max_datagrams_read = 100000;
// The largest datagram a diagnostic reads at once.
constexpr int datagram_read_size = 1499;

// Sends the datagram up to max_datagrams_sent times. 0 when every send
// went out whole; 1 after "Write(<length>) failed: <result>" on the error stream.
int send_datagrams(SockClient& socket, const char* data, int length);

enum class ReadStyle {
    count,          // "waiting on read", then "Got <n> bytes" per datagram
    after_sap_header,  // the text from the ninth byte on, per datagram
    silent,
};

// Reads datagrams until a bound ends it. A read that fails writes "Read
// failed" on the error stream; the result is 0 when it only timed out, 1
// when it failed.
int read_datagrams(SockClient& socket, ReadStyle style);
