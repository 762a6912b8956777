/*
 * Builds the recipients found in the directory. ask_directory decides whether the run wants a
 * search, fills the server and search settings from the options, and hands an AddressCollector to
 * search_directory, which calls value for each attribute value. The collector keeps plain
 * addresses, drops duplicates, joins the rest with commas and ends the search past the limit.
 * ask_directory then turns a search error, an over-limit result or an empty result into a failure.
 */
#include "engine/send/directory_recipients.h"

#include <cstring>

#include "base/text_stream.h"
#include "engine/options/option_state.h"

namespace {

// Bytes that a plain address never holds here: blanks and controls (a line
// end would start a header line), and what would make one value several
// recipients or a display name: separators, quotes, comments, brackets.
bool refused_byte(unsigned char c) { return c <= ' ' || c == 0x7f || std::strchr(",;<>\"()\\", c) != nullptr; }

// The "-ssl" port when "-ldap:" named none.
constexpr const char* default_ldap_port = "389";
constexpr const char* default_ldaps_port = "636";

}  // namespace

bool is_plain_directory_address(const char* bytes, size_t length)
{
    // Empty values and values over 320 bytes are refused before any byte is examined.
    if (length == 0 || length > max_directory_address) return false;
    size_t at = length;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0 || refused_byte(c)) return false;
        if (c == '@') {
            if (at != length) return false;  // a second '@'
            at = i;
        }
    }
    // The '@' needs text on both sides: "a@b" passes, while "@b" and "a@" fail. A value with no
    // '@' also fails, because at then stays equal to length.
    return at > 0 && at + 1 < length;
}

bool AddressCollector::value(const char* entry_dn, const char* bytes, size_t length)
{
    if (!is_plain_directory_address(bytes, length)) {
        // Every skipped value is counted, but only the first ten get a note.
        if (++skipped_ <= notes_shown) {
            notes_ << "LDAP: a value of '" << entry_dn << "' skipped: ";
            if (length > max_directory_address)
                notes_ << "longer than " << static_cast<unsigned long>(max_directory_address) << " bytes\r\n";
            else
                notes_ << "not one plain address\r\n";
        }
        return true;
    }
    // Duplicates are matched on exact bytes, so two addresses that differ only in case are both
    // kept.
    if (!seen_.emplace(bytes, length).second) return true;  // found twice: one recipient
    // The check comes after the insert, so the value that crosses the limit is counted but never
    // appended; returning false ends the search.
    if (seen_.size() > max_directory_addresses) {
        over_limit_ = true;
        return false;
    }
    if (!addresses_.empty()) addresses_ += ',';
    addresses_.append(bytes, length);
    return true;
}

bool directory_wanted(const OptionState& o) { return !o.ldap_search.empty() && !(o.imap && !o.search.empty()); }

bool ask_directory(const OptionState& o, int timeout, DirectoryRecipients& found)
{
    // Reset first, so a run that wants no search gets empty recipients with asked false.
    found = DirectoryRecipients();
    if (!directory_wanted(o)) return true;
    found.asked = true;
    // "-ldapbcc" wins over "-ldapcc"; with neither, the addresses go to To.
    found.field = o.ldapbcc ? DirectoryField::bcc : o.ldapcc ? DirectoryField::cc : DirectoryField::to;

    DirectoryServer server;
    server.host = o.ldap_host.c_str();
    server.port = o.ldap_port.c_str();
    server.tls = o.ssl ? DirectoryServer::Tls::implicit : o.tls ? DirectoryServer::Tls::starttls
                                                                : DirectoryServer::Tls::none;
    if (o.ssl && server.port == default_ldap_port) server.port = default_ldaps_port;
    server.ca_file = o.cafile.c_str();
    server.strict = o.tlsverify != 0;
    server.timeout_seconds = timeout;
    DirectorySearch search;
    search.bind_dn = o.binddn.c_str();
    search.bind_password = o.bindpwd.c_str();
    search.base = o.ldap_base.c_str();
    search.filter = o.ldap_search.c_str();
    search.attribute = o.attrib.empty() ? "mail" : o.attrib.c_str();

    AddressCollector collector(error_stream);
    std::string error;
    int r = search_directory(server, search, collector, &error_stream, error);
    // The skipped count is reported whether the search then succeeds or fails.
    if (collector.skipped())
        error_stream << "LDAP: " << static_cast<unsigned long>(collector.skipped())
                     << (collector.skipped() == 1 ? " value" : " values") << " skipped\r\n";
    std::string where = "'" + search.filter + "' under '" + search.base + "'";
    // Failures are checked in this order: a search error, then too many addresses, then none
    // found.
    if (r < 0) {
        error_stream << error.c_str() << "\r\n";
        return false;
    }
    if (collector.over_limit()) {
        error_stream << "LDAP: the search for " << where.c_str() << " finds more than "
                     << static_cast<unsigned long>(max_directory_addresses) << " addresses: nothing sent\r\n";
        return false;
    }
    if (collector.count() == 0) {
        error_stream << "LDAP: no addresses found for " << where.c_str() << " (attribute " << search.attribute.c_str()
                     << "): nothing sent\r\n";
        return false;
    }
    if (o.verbose >= 1 && !o.quiet)
        report_stream << "LDAP: " << static_cast<unsigned long>(collector.count()) << " addresses found\r\n";
    found.addresses = collector.addresses();
    found.count = collector.count();
    return true;
}
