/*
 * Pulls the user and host[:port] out of an IMAP referral URL with two sscanf patterns. The text is
 * cut at any NUL first. A port after the host's colon replaces the default.
 */
#include "protocol/referral.h"

#include <cstdio>

bool read_imap_referral_url(std::string_view url, const std::string& default_port, ImapReferral& out)
{
    std::string text(url.substr(0, url.find('\0')));
    const char* at = text.c_str();
    char user[256] = "", host[256] = "";
    std::sscanf(at, "%*[^:]://%255[^;@]", user);
    if (std::sscanf(at, "%*[^:]://%*[^@]@%255[^/]", host) != 1 || !host[0]) return false;
    out.user = user;
    out.host = host;
    out.port = default_port;
    size_t colon = out.host.find(':');
    if (colon != std::string::npos) {
        out.port = out.host.substr(colon + 1);
        out.host.resize(colon);
    }
    return !out.host.empty();
}
