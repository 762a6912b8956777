// Mail exchangers: the route to the recipients' domain.
#pragma once

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_style.h"
#include "engine/options/option_state.h"
#include "net/dns.h"

// A domain of digits and dots with more than two dots is the mail host itself.
bool domain_is_address(const string& domain);
// Asks for MX records and, when none come back, AAAA and then A records;
// only records with a host name reach exchangers, in their order.
void query_exchangers(DNS& dns, const string& domain, List<Server>& exchangers);
// A DNS client with the run's verbose level and time-out (in seconds).
void prepare_dns(DNS& dns, int verbose, int timeout);

// The route to domain: the address it names, else its exchangers from the
// run's name server ("-ns:"), asked with the caller's attempts; timeout is
// the name server's, in seconds. False after the caller's line: no name
// server answered, or the domain has no usable exchanger.
bool find_exchangers(const OptionState& o, int timeout, const string& domain, DeliveryCaller caller, Route& route);
