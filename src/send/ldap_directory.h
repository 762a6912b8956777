// Recipients from an LDAP directory: one session with a simple bind and one
// subtree search, whose values of one attribute are handed to a listener
// one at a time as the entries arrive. The listener decides what to keep;
// the client holds one entry at a time.
#pragma once

#include <cstddef>
#include <string>

class TextStream;

// Where the directory is and how the session is protected.
struct DirectoryServer {
    enum class Tls { none, starttls, implicit };
    std::string host, port;
    Tls tls = Tls::none;
    std::string ca_file;  // authorities trusted beside the system's, or empty
    bool strict = false;  // a certificate that fails verification ends the session
    int timeout_seconds = 300;
};

// Who binds and what is searched.
struct DirectorySearch {
    std::string bind_dn, bind_password;  // an anonymous bind when both are empty
    std::string base, filter, attribute;
};

// Whether an attribute description of an entry is the attribute asked
// for, or it with options ("mail;lang-de" for "mail"): the server returns
// both for the attribute (RFC 4511 4.5.1.8), and both hold its values.
// Names are compared without regard to case.
bool describes_attribute(const char* description, const std::string& attribute);

// Told every value of the attribute (and of it with options), with the
// name of its entry.
class DirectoryListener {
public:
    virtual ~DirectoryListener() = default;
    // False ends the search: the rest is abandoned.
    virtual bool value(const char* entry_dn, const char* bytes, size_t length) = 0;
};

// The largest answer (one entry) the client reads. A larger search entry
// is skipped with a note on diagnostics naming it (the other entries are
// used); any other larger answer ends the session.
constexpr size_t max_directory_message = 4u << 20;

// "ldap://host:port", or "ldaps://" for implicit TLS.
std::string directory_uri(const DirectoryServer& server);

// Binds and searches. 1 when the search completed, 0 when the listener
// ended it, -1 after a failure, whose reason (with the server's own words
// when it gave some) is in error. A certificate that fails verification
// gives "SSL WARNING: ..." on diagnostics and the session goes on, or with
// strict "SSL ERROR: ..." and -1 before anything is sent.
int search_directory(const DirectoryServer& server, const DirectorySearch& search, DirectoryListener& listener,
                     TextStream* diagnostics, std::string& error);
