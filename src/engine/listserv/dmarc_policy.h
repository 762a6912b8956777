// The poster's domain's DMARC policy (RFC 7489), asked of the run's name
// server before a post goes out: a domain that asks receivers to reject or
// quarantine mail whose From it did not sign would see its members' copies
// refused, so the post is then sent from the list instead.
//
// The record is the TXT record of "_dmarc." + the domain and, when that
// has none, of the organizational domain's. The organizational domain is
// taken as the last two labels of the domain (no public-suffix list: under
// a two-label public suffix such as "co.uk" the second lookup asks the
// suffix itself, which publishes no record).
#pragma once

#include <string>

#include "engine/options/option_state.h"

enum class DmarcPolicy {
    none,    // no record, or p=none (or a policy word that is none of these)
    strict,  // p=reject or p=quarantine
    unknown, // no name server answered
};

// The value of a tag ("p", "sp") of a DMARC record ("v=DMARC1; p=reject;
// ..."), in lower case; empty when the text is no DMARC record or has no
// such tag.
std::string dmarc_tag(const std::string& record, const char* name);

// The last two labels of domain (the domain itself when it has fewer).
std::string organizational_domain(const std::string& domain);

// What the record text says.
DmarcPolicy policy_of(const std::string& word);

// Asks the run's name server (the one "-host:" names, else "localhost"),
// waiting timeout seconds (the run's), for the policy of domain: its own record's "p",
// else its organizational domain's "sp" (or "p" when it has none).
DmarcPolicy find_dmarc_policy(const OptionState& o, int timeout, const std::string& domain);
