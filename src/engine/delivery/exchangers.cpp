/*
 * Finds the hosts that take mail for a domain. find_exchangers asks the run's name server, using
 * the attempts and error lines of the caller's LookupStyle, and query_exchangers fills the route
 * with the answers: current holds the first host and further holds the rest. A domain that is
 * itself a numeric address skips the lookup.
 */
#include "engine/delivery/exchangers.h"

#include <cstring>

#include "base/text_stream.h"

bool domain_is_address(const string& domain)
{
    if (domain.empty() || std::strspn(domain.c_str(), "0123456789.") != domain.length()) return false;
    int dots = 0;
    for (size_t i = 0; i < domain.length(); ++i) dots += domain.char_at(i) == '.';
    return dots > 2;
}

void query_exchangers(DNS& dns, const string& domain, List<Server>& exchangers)
{
    List<Server> found;
    // AAAA is asked only when MX gave nothing, and A only when AAAA also gave nothing.
    if (dns.query(found, domain.c_str(), dns_mx) <= 0 && dns.query(found, domain.c_str(), dns_aaaa) <= 0)
        dns.query(found, domain.c_str(), dns_a);
    dns.disconnect();
    // An answer without a usable host (the root name, or a name that could
    // not be decoded) is dropped; an MX answer made only of such records
    // still means no address lookup.
    Server s;
    while (found.take_first(s))
        if (!s.host.empty()) exchangers.add(s);
}

void prepare_dns(DNS& dns, int verbose, int timeout)
{
    dns.verbose = verbose;
    dns.timeout = timeout;
}

bool find_exchangers(const OptionState& o, int timeout, const string& domain, DeliveryCaller caller, Route& route)
{
    const LookupStyle& style = delivery_style(caller).lookup;
    route = one_host(domain, o.ns_host);
    route.exchangers = true;
    if (domain_is_address(domain)) return true;
    if (style.shows_dns_check && o.verbose >= 1) report_stream << "Check DNS = " << o.ns_host << "\r\n";
    DNS dns;
    prepare_dns(dns, o.verbose, timeout);
    int r = -1;
    // Stops at the first connection that returns above zero; the message-file style tries six
    // times, the send driver once.
    for (int attempt = 0; attempt < style.dns_attempts && r <= 0; ++attempt) {
        if (style.says_trying) error_stream << "Trying " << o.ns_host << "\r\n";
        r = dns.connect(o.ns_host, string("53"));
    }
    if (r <= 0) {
        error_stream << style.dns_failed << o.ns_host << ", error= " << r << "\r\n";
        return false;
    }
    query_exchangers(dns, domain, route.further);
    if (!route.further.take_first(route.current)) {
        error_stream << style.no_route[0] << domain << style.no_route[1] << "\r\n";
        return false;
    }
    return true;
}
