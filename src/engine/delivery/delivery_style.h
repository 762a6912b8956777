// How each caller of the delivery speaks and connects: one row a caller,
// in delivery_style.cpp. The lines differ where the callers always said
// different things; the delivery itself is the same for all.
#pragma once

#include "engine/options/option_state.h"

struct Route;

enum class DeliveryCaller {
    send,          // the send driver: its message, to the host or the exchangers
    message_file,  // each message of a description file in exchanger mode ("-mx")
    read_receipt,  // a receive run's read receipt
    relay,         // a receive run's relay ("-relay:")
    list,          // the list server's replies, posts and reports
};

// Looking up the exchangers of the recipients' domain.
struct LookupStyle {
    bool shows_dns_check = false;    // "Check DNS = <server>" first, with "-v"
    int dns_attempts = 1;            // connections tried to the name server
    bool says_trying = false;        // "Trying <server>" before each, on the error stream
    const char* dns_failed = "";     // then "<server>, error= <r>"
    const char* no_route[2] = {"", ""};  // around the domain when it has no usable exchanger
};

// Connecting to the route's hosts.
struct ConnectStyle {
    // A line before an attempt (attempt counts from 0 over the route), or none.
    void (*announce)(const OptionState& o, const Route& route, int attempt);
    bool run_certificate;        // the run's client certificate and level, else none
    bool logs_in_nowhere;        // no login follows the connection (login_follows 0)
    bool retries;                // the first host gets the run's retries ("-retry:")
    int connected_from;          // the lowest result that counts as a connection
    bool failure_words;          // why it failed, in words, before the line
    const char* connect_failed;  // then "<host>:<port>, error= <r>"
    bool status_line;            // then "Status: <reply>" when the server said anything
};

struct DeliveryStyle {
    DeliveryCaller caller;
    LookupStyle lookup;
    ConnectStyle connect;
};

const DeliveryStyle& delivery_style(DeliveryCaller caller);
