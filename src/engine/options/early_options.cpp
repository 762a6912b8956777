/*
 * Holds the options engine_main reads from argv before the configuration file, and reads them.
 * read_early_options walks every element and applies the first row whose name prefixes it, passing
 * the unquoted value and the raw text after the prefix. It also decides whether the configuration
 * file is used. The rows write the run's OptionState, except -tmo:, which writes ProcessState, and
 * -config:, which names the call's file.
 */
#include "engine/options/early_options.h"

#include <cstdlib>
#include <cstring>

#include "base/text_utils.h"
#include "engine/options/config_location.h"
#include "engine/options/option_state.h"
#include "platform/user_files.h"

namespace {

// Splits "host[:port]" at its first colon.
void split_host_port(const string& value, string& host, string& port)
{
    long colon = -1;
    for (size_t i = 0; i < value.length(); ++i)
        if (value.char_at(i) == ':') {
            colon = static_cast<long>(i);
            break;
        }
    // Without a colon the port is left as it was, so the caller's default stands: "proxy:8080"
    // gives proxy and 8080, and "proxy" gives proxy and the old port.
    if (colon < 0) {
        host = value;
        return;
    }
    host = value.substr(0, static_cast<size_t>(colon));
    port = string(value.c_str(static_cast<size_t>(colon) + 1));
}

}  // namespace

const EarlyOption early_options[] = {
    {"-host:", true, [](OptionState& o, ProcessState&, const string& v, const char*) {
         // One host for every protocol; host_given lets the configuration file's host keywords
         // give way to it.
         o.smtp_host = o.pop3_host = o.imap_host = o.nntp_host = o.ns_host = o.cap_host = v;
         o.host_given = 1;
     },
     {"server", "the SMTP, POP3, IMAP, NNTP, name-server and CAP host"}},
    {"-if:", true, [](OptionState& o, ProcessState&, const string& v, const char*) { o.interface_address = v; },
     {"address", "local interface address on which the SAP test joins its multicast group"}},
    {"-firewall:", false, [](OptionState& o, ProcessState&, const string& v, const char*) { o.firewall = v; },
     {"text", "line sent to a firewall before the protocol dialogue"}},
    {"-port:", false, [](OptionState& o, ProcessState&, const string& v, const char*) {
         // The name-server and LDAP ports are not among those set.
         o.nntp_port = o.smtp_port = o.pop3_port = o.imap_port = o.cap_port = v;
         o.port_given = 1;
     },
     {"service", "the NNTP, SMTP, POP3, IMAP and CAP port (a number or a service name)"}},
    {"-tunnel:", false, [](OptionState& o, ProcessState&, const string& v, const char*) {
         // Set before the split, which leaves the port alone when the value has no colon.
         o.tunnel_port = "80";
         split_host_port(v, o.tunnel_host, o.tunnel_port);
     },
     {"host[:port]", "connect through this HTTP proxy with CONNECT (port 80 when none is given)"}},
    {"-ldap:", false, [](OptionState& o, ProcessState&, const string& v, const char*) {
         // "-ldap:dir" keeps ldap_port's current value, "389" unless it was changed.
         split_host_port(v, o.ldap_host, o.ldap_port);
     },
     {"host[:port]", "LDAP directory server asked for recipients (default localhost, port 389; 636 with -ssl)"}},
    {"-search:", false, [](OptionState& o, ProcessState&, const string& v, const char*) {
         o.ldap_search = v;
         // An empty host becomes localhost; a later -ldap: still replaces it.
         if (o.ldap_host.empty()) o.ldap_host = "localhost";
     },
     {"filter", "LDAP search filter: every address found is a recipient; after -imap the IMAP SEARCH criteria instead"}},
    {"-base:", false, [](OptionState& o, ProcessState&, const string& v, const char*) { o.ldap_base = v; },
     {"dn", "LDAP search base"}},
    {"-binddn:", false, [](OptionState& o, ProcessState&, const string& v, const char*) { o.binddn = v; },
     {"dn", "LDAP bind name (an anonymous bind when empty)"}},
    {"-bindpwd:", false, [](OptionState& o, ProcessState&, const string& v, const char*) { o.bindpwd = v; },
     {"password", "LDAP bind password"}},
    {"-attrib:", false, [](OptionState& o, ProcessState&, const string& v, const char*) { o.attrib = v; },
     {"name", "LDAP attribute that holds the address (default mail)"}},
    {"-tmo:", false, [](OptionState&, ProcessState& process, const string&, const char* raw) {
         // Reads the raw text rather than the unquoted value, and text with no leading digits
         // gives 0. The value is kept in ProcessState, so reset_run_options leaves it alone.
         process.timeout = static_cast<int>(std::strtol(raw, nullptr, 10));
     },
     {"seconds", "network time-out; it stays in force for later runs in the same process (default 300)"}},
    {"-config:", true,
     [](OptionState&, ProcessState&, const string& v, const char*) { name_config_file(call_state(), v); },
     {"file", "read this configuration file"}},
    // A document asked for ("-url:", URL) takes them with its request
    // wherever they stand; the main pass reads them again, after the
    // configuration file.
    {"-cafile:", false,
     [](OptionState& o, ProcessState&, const string& v, const char*) { o.cafile = expand_home(v); },
     {"file", "PEM file of certificate authorities trusted beside the system's"}},
    {"-tlsverify", false, [](OptionState& o, ProcessState&, const string&, const char*) { o.tlsverify = 1; },
     {"", "end the connection when the server's certificate fails verification"}},
};

const size_t early_option_count = sizeof early_options / sizeof early_options[0];

void read_early_options(OptionState& o, ProcessState& process, int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        // "-tmo:9" alone leaves use_config as it was, since its row has switches_config false.
        // "-host:x", or any element that is no early option such as "-to:a", turns it on.
        bool switches = true;  // an element that is no early option does
        for (const EarlyOption& option : early_options) {
            size_t n = std::strlen(option.name);
            // Prefix match in table order. An element read here may still match a main option as
            // well: "-search:" sets the LDAP filter here and, after -imap, the IMAP criteria in
            // the main pass.
            if (std::strncmp(arg, option.name, n) != 0) continue;
            // unquote strips '"' for the value, while the raw pointer keeps the text after the
            // prefix as given.
            option.apply(o, process, unquote(arg + n, '"'), arg + n);
            switches = option.switches_config;
            break;
        }
        if (switches) process.use_config = 1;
    }
}
