/*
 * Binds a request to the server the configuration named before the request's tokens were applied.
 * remember_configured_server must run first and fills the file-wide snapshot; check_web_server
 * then compares the request's host and protocol with it, falls back to the webhosts list through
 * listed, and writes a 400 refusal through refuse when the request names another server.
 */
#include "engine/webmail/web_binding.h"

#include <string>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "engine/webmail/web_head.h"

namespace {

// host and protocol tell whether the configuration set them; when false, the matching check always
// passes.
struct Configured {
    bool host = false, protocol = false;
    int imap = 0;
    string imap_host, pop3_host;
};

Configured configured;

// True when the list (words apart by blanks or commas) holds host or "*".
bool listed(const string& list, const string& host)
{
    std::string text(list.c_str(), list.length());
    const char* separators = " \t,";
    // Each pass skips separators to a word's start and cuts at the next separator, so "a,, b"
    // yields "a" then "b".
    for (size_t at = text.find_first_not_of(separators); at != std::string::npos;
         at = text.find_first_not_of(separators, at)) {
        size_t end = text.find_first_of(separators, at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        if (word == "*" || nocase_compare(word.c_str(), host.c_str()) == 0) return true;
        at = end;
    }
    return false;
}

int refuse(OptionState& o, const char* why)
{
    error_stream << why << "\r\n";
    write_web_refusal("400 BAD REQUEST", why);
    // noop marks the run as refused; the caller also gets the 1 back.
    o.noop = 1;
    return 1;
}

}  // namespace

void remember_configured_server(const OptionState& o)
{
    configured.host = o.config_host != 0;
    configured.protocol = o.config_protocol != 0;
    configured.imap = o.imap;
    configured.imap_host = o.config_imap_host;
    configured.pop3_host = o.config_pop3_host;
}

int check_web_server(OptionState& o)
{
    const string& host = o.imap ? o.imap_host : o.pop3_host;
    const string& own_host = o.imap ? configured.imap_host : configured.pop3_host;
    // Host names match case-insensitively, so a configured "Mail.Local" accepts "mail.local".
    bool same_host = !configured.host || nocase_compare(host.c_str(), own_host.c_str()) == 0;
    bool same_protocol = !configured.protocol || (o.imap != 0) == (configured.imap != 0);
    bool own_server = same_host && same_protocol;
    if (!own_server && !listed(o.webhosts, host))
        return refuse(o, "Refused: this web mail reads mail from its own server only");
    // Without a configured host, -auth is refused even for a listed or matching host.
    if (o.auth && !(configured.host && own_server))
        return refuse(o, "Refused: Basic authorization is only for this web mail's own server");
    return 0;
}
