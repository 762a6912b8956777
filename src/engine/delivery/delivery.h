// The delivery every engine room sends through: the transport connected to
// the hosts of a route in turn (the exchangers of the recipients' domain
// in preference order, or the one host), with the retries the caller
// allows, and one envelope and body sent a number of times, each copy with
// its summary line. What each caller writes on the way, and the few ways
// it connects differently, are its row of the style table
// (engine/delivery/delivery_style.h).
#pragma once

#include <string>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/core/run_state.h"
#include "engine/delivery/delivery_style.h"
#include "engine/options/client_modes.h"
#include "engine/options/option_state.h"
#include "net/dns.h"
#include "send/tp_client.h"

// The hosts one delivery tries, in order.
struct Route {
    string dns_server;       // the name server asked (shown with "-v")
    Server current;          // the host tried now; after a connection, the host connected to
    List<Server> further;    // the exchangers after it, in preference order
    bool exchangers = false; // the hosts are the recipients' domain's (or the address it names)
};

// A route of one host, which is no exchanger (preference -1).
Route one_host(const string& host, const string& dns_server = string());

// Connects the transport to the route's hosts in turn, each at port: the
// first with the run's retries when the caller gives them, each further
// one once. True when connected (route.current is then the host), false
// after the caller's lines for every failed attempt.
bool connect_route(const OptionState& o, TpClient& transport, Route& route, const string& port,
                   DeliveryCaller caller);

// Sends the message count times through the transport, with a summary line
// for each (none when quiet); false after the first failure.
bool send_with_summary(const OptionState& o, const RunState& run, TpClient& transport, const Envelope& envelope,
                       const std::string& body, int count, bool quiet);

// The transport that read receipts, relays and the list server's mail
// leave through: news with "-news", else SMTP.
const TransportMode& answer_mode(const OptionState& o);
// Connects the transport for one of those to host (by default the
// answering transport's) at the answering transport's port, as caller.
bool connect_answer(const OptionState& o, TpClient& transport, DeliveryCaller caller);
bool connect_answer(const OptionState& o, TpClient& transport, DeliveryCaller caller, const string& host);
