#include "engine/delivery/delivery_style.h"

#include "base/text_stream.h"
#include "engine/delivery/delivery.h"

namespace {

// The send driver, with "-v": the name server, the exchanger's preference
// and (in exchanger mode) its name, before every attempt.
void announce_every_attempt(const OptionState& o, const Route& route, int)
{
    if (o.quiet || o.verbose < 1) return;
    report_stream << "[" << route.dns_server << "] MX/A server (" << static_cast<int>(route.current.preference)
                  << ") = '" << (route.exchangers ? route.current.host : string()) << "'\r\n";
}

// A description file's message: the first exchanger, once (a bare LF ends
// the line, as it always has).
void announce_first_exchanger(const OptionState& o, const Route& route, int attempt)
{
    if (o.quiet || attempt > 0) return;
    report_stream << "MX server (" << static_cast<int>(route.current.preference) << ") = '" << route.current.host
                  << "'\n";
}

// Receipts, relays and the list server's mail look nothing up: each
// connects once to the one host the run names, and logs in nowhere.
const LookupStyle no_lookup;

const DeliveryStyle styles[] = {
    {DeliveryCaller::send,
     {true, 1, false, "Could not connect to Domain Name Server: ", {"Could not route to domain: ", ""}},
     {announce_every_attempt, true, false, true, 1, true, "Could not connect to server: ", true}},
    {DeliveryCaller::message_file,
     {false, 6, true, "Could not connect to Domain Name server: ", {"Could not get MX: '", "'"}},
     {announce_first_exchanger, false, false, true, 1, false, "Could not connect to server: ", true}},
    // A result of 0 (a greeting that was no numbered reply) counts as a
    // connection for a receipt and a relay, whose sends then fail on their own.
    {DeliveryCaller::read_receipt, no_lookup, {nullptr, true, true, false, 0, false, "Could not connect to: ", false}},
    {DeliveryCaller::relay, no_lookup, {nullptr, true, true, false, 0, false, "Could not connect to relay: ", false}},
    {DeliveryCaller::list, no_lookup, {nullptr, true, true, false, 1, false, "Could not connect to server: ", false}},
};

}  // namespace

const DeliveryStyle& delivery_style(DeliveryCaller caller)
{
    for (const DeliveryStyle& row : styles)
        if (row.caller == caller) return row;
    return styles[0];
}
