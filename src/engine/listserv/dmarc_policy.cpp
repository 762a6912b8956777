/*
 * Looks up a domain's DMARC policy over DNS and reduces it to none, strict or unknown.
 * find_dmarc_policy asks for the TXT records of "_dmarc." and the domain, takes the first one that
 * dmarc_tag accepts as a DMARC record and reads its p tag. When there is none, it asks once more
 * at the organizational domain and prefers that record's sp tag. A failed connection or query
 * gives unknown.
 */
#include "engine/listserv/dmarc_policy.h"

#include <cctype>

#include "base/lists.h"
#include "engine/delivery/exchangers.h"
#include "net/dns.h"

namespace {

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first DMARC record among the answers; false when there is none.
bool first_record(List<Server>& answers, std::string& record)
{
    Server s;
    while (answers.take_first(s)) {
        // Each answer's text is carried in host; answers are taken off the list as they are tried.
        record = s.host.c_str();
        if (!dmarc_tag(record, "v").empty()) return true;
    }
    return false;
}

}  // namespace

std::string dmarc_tag(const std::string& record, const char* wanted)
{
    // Tags are "name=value" pairs apart by ';'; the first must be v=DMARC1.
    bool first = true;
    for (size_t at = 0; at <= record.size();) {
        size_t end = record.find(';', at);
        if (end == std::string::npos) end = record.size();
        std::string tag = trimmed(record.substr(at, end - at));
        size_t eq = tag.find('=');
        // A tag without '=' keeps its whole text, not lowered, as its name and has an empty value.
        std::string name = eq == std::string::npos ? tag : lower(trimmed(tag.substr(0, eq)));
        std::string value = eq == std::string::npos ? std::string() : trimmed(tag.substr(eq + 1));
        // The first tag must be exactly v=DMARC1, value in that case, or the text is not a DMARC
        // record.
        if (first && (name != "v" || value != "DMARC1")) return std::string();
        if (name == wanted) return lower(value);
        first = false;
        // Past the last tag, at becomes size()+1 and the loop ends; a trailing ';' only adds an
        // empty tag.
        at = end + 1;
    }
    return std::string();
}

std::string organizational_domain(const std::string& domain)
{
    std::string d = domain;
    while (!d.empty() && d.back() == '.') d.pop_back();
    size_t last = d.rfind('.');
    // A single label, or a name whose only dot comes first, is its own organizational domain.
    if (last == std::string::npos || last == 0) return d;
    size_t before = d.rfind('.', last - 1);
    // For "mail.example.org" the dot before "org" is found, then the one before "example", giving
    // "example.org".
    return before == std::string::npos ? d : d.substr(before + 1);
}

DmarcPolicy policy_of(const std::string& word)
{
    return word == "reject" || word == "quarantine" ? DmarcPolicy::strict : DmarcPolicy::none;
}

DmarcPolicy find_dmarc_policy(const OptionState& o, int timeout, const std::string& domain)
{
    if (domain.empty()) return DmarcPolicy::none;
    DNS dns;
    prepare_dns(dns, o.verbose, timeout);
    if (dns.connect(o.ns_host, string("53")) <= 0) return DmarcPolicy::unknown;
    std::string organizational = organizational_domain(domain), record;
    List<Server> own, parent;
    int n = dns.query(own, ("_dmarc." + domain).c_str(), dns_txt);
    DmarcPolicy policy = DmarcPolicy::none;
    if (n < 0) {
        policy = DmarcPolicy::unknown;
    } else if (first_record(own, record)) {
        policy = policy_of(dmarc_tag(record, "p"));
    } else if (lower(organizational) != lower(domain)) {
        n = dns.query(parent, ("_dmarc." + organizational).c_str(), dns_txt);
        if (n < 0) {
            policy = DmarcPolicy::unknown;
        } else if (first_record(parent, record)) {
            std::string sub = dmarc_tag(record, "sp");
            // An sp tag, when present, rules for subdomains; otherwise the parent's p applies.
            policy = policy_of(sub.empty() ? dmarc_tag(record, "p") : sub);
        }
    }
    dns.disconnect();
    return policy;
}
