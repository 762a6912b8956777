/*
 * Builds the two halves of a Message-ID. message_id_stamp joins the decimal seconds, a dot and 24
 * characters made from 15 random bytes. message_id_domain takes the domain of a From value, else
 * the host name, else "localhost", so each domain it returns has passed is_domain or is that
 * literal.
 */
#include "send/message_id.h"

#include "base/domain_names.h"
#include "net/sim_sock.h"
#include "platform/os_random.h"

namespace {

// Must stay a multiple of 5, because the loop in message_id_stamp reads five bytes at a time.
constexpr size_t random_bytes_in_id = 15;  // 120 bits, 24 base32 characters

// Letters, digits and '-' in labels joined by '.': a domain that can
// stand on the right of a Message-ID.
bool is_domain(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) return false;
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
           std::string::npos;
}

}  // namespace

std::string message_id_stamp(time_t now)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bits[random_bytes_in_id];
    unique_bytes(bits, sizeof bits);
    std::string stamp = std::to_string(static_cast<long long>(now)) + ".";
    // Five bytes give eight characters of five bits each.
    for (size_t at = 0; at < sizeof bits; at += 5) {
        unsigned long long group = 0;
        for (size_t k = 0; k < 5; ++k) group = group << 8 | bits[at + k];
        // Eight 5-bit indices per 40-bit group, highest bits first, each masked to 0–31 to pick
        // from the 32-letter alphabet.
        for (int shift = 35; shift >= 0; shift -= 5) stamp += alphabet[(group >> shift) & 31];
    }
    return stamp;
}

std::string message_id_domain(const char* from)
{
    std::string text = from ? from : "", address;
    size_t open = text.find('<');
    // With no '>' after the '<', the whole rest of the text is taken.
    if (open != std::string::npos) address = text.substr(open + 1, text.find('>', open) - open - 1);
    else address = text.substr(0, text.find('('));
    size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? "" : address.substr(at + 1), ascii;
    while (!domain.empty() && (domain.back() == ' ' || domain.back() == '\t')) domain.pop_back();
    if (domain_to_ascii(domain, ascii) && is_domain(ascii)) return ascii;
    std::string machine = local_host_name();
    return is_domain(machine) ? machine : "localhost";
}
