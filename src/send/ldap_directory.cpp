#include "send/ldap_directory.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/time.h>

#include <utility>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "send/ldap_entry_bound.h"
#include "send/ldap_library.h"

namespace {

// The loaded library: search_directory has made sure it loads before
// anything here calls it.
const LdapLibrary& api()
{
    std::string unused;
    return *ldap_library(unused);
}

// The entry bound as a layer of the library's socket buffer, above TLS:
// the library reads what it hands on.
ber_slen_t bound_read(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    auto* bound = static_cast<LdapEntryBound*>(sbiod->sbiod_pvt);
    auto below = [sbiod](char* bytes, size_t n) {
        return static_cast<long>(LBER_SBIOD_READ_NEXT(sbiod, bytes, static_cast<ber_len_t>(n)));
    };
    return static_cast<ber_slen_t>(bound->read(below, static_cast<char*>(buf), static_cast<size_t>(len)));
}

ber_slen_t bound_write(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    return LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
}

// Bytes the layer holds are data ready, though the socket has none.
int bound_ctrl(Sockbuf_IO_Desc* sbiod, int option, void* arg)
{
    if (option == LBER_SB_OPT_DATA_READY && static_cast<LdapEntryBound*>(sbiod->sbiod_pvt)->buffered()) return 1;
    return LBER_SBIOD_CTRL_NEXT(sbiod, option, arg);
}

int bound_setup(Sockbuf_IO_Desc* sbiod, void* bound)
{
    sbiod->sbiod_pvt = bound;
    return 0;
}

int bound_remove(Sockbuf_IO_Desc*) { return 0; }

Sockbuf_IO bound_io = {bound_setup, bound_remove, bound_ctrl, bound_read, bound_write, nullptr};

// Each entry skipped for its size, named on diagnostics.
void note_skipped(LdapEntryBound& bound, TextStream* diagnostics)
{
    for (const LdapEntryBound::Skipped& entry : bound.take_skipped())
        if (diagnostics)
            *diagnostics << "LDAP: the entry '" << shown_dn(entry.dn).c_str() << "' skipped: "
                         << static_cast<unsigned long>(entry.size) << " bytes, more than "
                         << static_cast<unsigned long>(max_directory_message) << "\r\n";
}

// One handle, unbound (and its connection closed) when it goes.
struct Session {
    LDAP* ld = nullptr;
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        if (ld) api().ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

// The library's words for a result, its number, and what the server (or
// the library, for a local failure) added.
std::string result_words(LDAP* ld, int code, const char* added = nullptr)
{
    std::string text = api().ldap_err2string(code);
    text += " (" + std::to_string(code) + ")";
    char* diagnostic = nullptr;
    if (!added && ld && api().ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS)
        added = diagnostic;
    if (added && *added) text += std::string(": ") + added;
    if (diagnostic) api().ldap_memfree(diagnostic);
    return text;
}

enum class Opened { yes, tls_failed, no };

// The authorities: the system's (OpenSSL's default file, and with a file of
// the user's also the default folder, which holds the same), and the user's.
bool set_authorities(LDAP* ld, const std::string& ca_file)
{
    std::string file = ca_file.empty() ? X509_get_default_cert_file() : ca_file;
    if (api().ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, file.c_str()) != LDAP_OPT_SUCCESS) return false;
    return ca_file.empty() ||
           api().ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, X509_get_default_cert_dir()) == LDAP_OPT_SUCCESS;
}

// Connects (with TLS as asked, the certificate checked as require_cert
// says) and bounds what one answer may hold. tls_failed: the connection
// was made and TLS did not come up, or implicit TLS did not connect.
Opened open_session(const DirectoryServer& s, int require_cert, Session& session, std::string& error)
{
    std::string uri = directory_uri(s);
    int rc = api().ldap_initialize(&session.ld, uri.c_str());
    if (rc != LDAP_SUCCESS || !session.ld) {
        error = "LDAP: " + uri + " cannot be used: " + result_words(nullptr, rc);
        return Opened::no;
    }
    LDAP* ld = session.ld;
    int version = LDAP_VERSION3;
    api().ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    api().ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);  // no other server is asked
    timeval limit{s.timeout_seconds > 0 ? s.timeout_seconds : 300, 0};
    api().ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    api().ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
    if (s.tls != DirectoryServer::Tls::none) {
        int client = 0;
        if (!set_authorities(ld, s.ca_file) ||
            api().ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require_cert) != LDAP_OPT_SUCCESS ||
            api().ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client) != LDAP_OPT_SUCCESS) {
            error = s.ca_file.empty() ? "SSL ERROR: the system's certificate authorities could not be read"
                                      : "SSL ERROR: no certificate authority could be read from '" + s.ca_file + "'";
            return Opened::no;
        }
    }
    rc = api().ldap_connect(ld);
    if (rc != LDAP_SUCCESS) {
        error = "LDAP: could not connect to " + uri + ": " + result_words(ld, rc);
        return s.tls == DirectoryServer::Tls::implicit ? Opened::tls_failed : Opened::no;
    }
    if (s.tls == DirectoryServer::Tls::starttls) {
        rc = api().ldap_start_tls_s(ld, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            error = "LDAP: StartTLS with " + uri + " failed: " + result_words(ld, rc);
            return Opened::tls_failed;
        }
    }
    Sockbuf* sb = nullptr;
    ber_len_t most = max_directory_message;
    if (api().ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb)
        api().ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &most);
    return Opened::yes;
}

// Why the certificate of an unchecked session fails: the words OpenSSL
// gives for it (as the other clients say them), checked against the
// system's authorities, those of ca_file and the host; empty when they
// find nothing wrong or the certificate cannot be had.
std::string certificate_reason(LDAP* ld, const std::string& host, const std::string& ca_file)
{
    berval der{};
    if (api().ldap_get_option(ld, LDAP_OPT_X_TLS_PEERCERT, &der) != LDAP_OPT_SUCCESS || !der.bv_val) return "";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.bv_val);
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.bv_len));
    api().ber_memfree(der.bv_val);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    std::string reason;
    if (certificate && store && check) {
        X509_STORE_set_default_paths(store);
        if (!ca_file.empty()) X509_STORE_load_locations(store, ca_file.c_str(), nullptr);
        if (X509_STORE_CTX_init(check, store, certificate, nullptr) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check);
            if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
                X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            if (X509_verify_cert(check) != 1)
                reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(check));
        }
    }
    X509_STORE_CTX_free(check);
    X509_STORE_free(store);
    X509_free(certificate);
    return reason;
}

// Opens the session with the certificate verified. When TLS fails that way
// and comes up without the check, the certificate was the reason: warned
// about (and the second session used), or with strict refused.
bool open_checked(const DirectoryServer& s, Session& session, TextStream* diagnostics, std::string& error)
{
    Opened opened = open_session(s, LDAP_OPT_X_TLS_DEMAND, session, error);
    if (opened == Opened::yes) return true;
    if (opened == Opened::no) return false;
    std::string why = error.substr(error.rfind("): ") == std::string::npos ? 0 : error.rfind("): ") + 3);
    Session unchecked;
    std::string unchecked_error;
    if (open_session(s, LDAP_OPT_X_TLS_ALLOW, unchecked, unchecked_error) != Opened::yes) {
        error = unchecked_error;
        return false;
    }
    std::string reason = certificate_reason(unchecked.ld, s.host, s.ca_file);
    std::string line = "certificate for '" + s.host + "' not trusted: " + (reason.empty() ? why : reason);
    if (s.strict) {
        error = "SSL ERROR: " + line;
        return false;
    }
    if (diagnostics) *diagnostics << "SSL WARNING: " << line.c_str() << "\r\n";
    std::swap(session.ld, unchecked.ld);
    return true;
}

// Hands the listener every value of the attribute in entry, under each
// description that names it; false when the listener ended the search.
bool hand_values(LDAP* ld, LDAPMessage* entry, const std::string& attribute, DirectoryListener& listener)
{
    bool more = true;
    char* dn = nullptr;
    BerElement* position = nullptr;
    for (char* description = api().ldap_first_attribute(ld, entry, &position); description && more;
         description = api().ldap_next_attribute(ld, entry, position)) {
        berval** values = describes_attribute(description, attribute)
                              ? api().ldap_get_values_len(ld, entry, description)
                              : nullptr;
        api().ldap_memfree(description);
        if (!values) continue;
        if (!dn) dn = api().ldap_get_dn(ld, entry);
        for (berval** v = values; *v && more; ++v) more = listener.value(dn ? dn : "", (*v)->bv_val, (*v)->bv_len);
        api().ldap_value_free_len(values);
    }
    if (position) api().ber_free(position, 0);
    if (dn) api().ldap_memfree(dn);
    return more;
}

}  // namespace

bool describes_attribute(const char* description, const std::string& attribute)
{
    size_t n = attribute.size();
    return nocase_compare_n(description, attribute.c_str(), n) == 0 && (description[n] == '\0' || description[n] == ';');
}

std::string directory_uri(const DirectoryServer& server)
{
    std::string host = server.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 address
    return (server.tls == DirectoryServer::Tls::implicit ? "ldaps://" : "ldap://") + host + ":" + server.port;
}

int search_directory(const DirectoryServer& server, const DirectorySearch& search, DirectoryListener& listener,
                     TextStream* diagnostics, std::string& error)
{
    std::string why;
    if (!ldap_library(why)) {
        error = "LDAP: " + why;
        return -1;
    }
    // The bound outlives the session whose socket buffer holds it.
    LdapEntryBound bound(max_directory_message);
    Session session;
    if (!open_checked(server, session, diagnostics, error)) return -1;
    LDAP* ld = session.ld;
    Sockbuf* sb = nullptr;
    if (api().ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || !sb ||
        api().ber_sockbuf_add_io(sb, &bound_io, LBER_SBIOD_LEVEL_APPLICATION, &bound) != 0) {
        error = "LDAP: the connection to " + directory_uri(server) + " could not be set up";
        return -1;
    }

    berval password;
    password.bv_val = const_cast<char*>(search.bind_password.c_str());
    password.bv_len = search.bind_password.size();
    int rc =
        api().ldap_sasl_bind_s(ld, search.bind_dn.c_str(), LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        error = (search.bind_dn.empty() ? std::string("LDAP: the anonymous bind failed: ")
                                        : "LDAP: bind as '" + search.bind_dn + "' failed: ") +
                result_words(ld, rc);
        return -1;
    }

    std::string where = "'" + search.filter + "' under '" + search.base + "'";
    char* attributes[] = {const_cast<char*>(search.attribute.c_str()), nullptr};
    timeval limit{server.timeout_seconds > 0 ? server.timeout_seconds : 300, 0};
    int id = 0;
    rc = api().ldap_search_ext(ld, search.base.c_str(), LDAP_SCOPE_SUBTREE, search.filter.c_str(), attributes, 0,
                               nullptr, nullptr, &limit, LDAP_NO_LIMIT, &id);
    if (rc != LDAP_SUCCESS) {
        error = "LDAP: search for " + where + " failed: " + result_words(ld, rc);
        return -1;
    }
    // One answer at a time: an entry is handed on and freed before the next
    // is read.
    for (;;) {
        LDAPMessage* answer = nullptr;
        timeval wait = limit;
        int type = api().ldap_result(ld, id, LDAP_MSG_ONE, &wait, &answer);
        note_skipped(bound, diagnostics);
        if (type <= 0) {
            if (type == 0) api().ldap_abandon_ext(ld, id, nullptr, nullptr);
            if (type < 0 && api().ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc) != LDAP_OPT_SUCCESS) rc = LDAP_OTHER;
            error = "LDAP: search for " + where + " failed: " +
                    (type == 0 ? std::string("no answer within ") + std::to_string(limit.tv_sec) + " seconds"
                               : result_words(ld, rc));
            if (answer) api().ldap_msgfree(answer);
            return -1;
        }
        if (type == LDAP_RES_SEARCH_ENTRY) {
            bool more = true;
            for (LDAPMessage* entry = api().ldap_first_entry(ld, answer); entry && more;
                 entry = api().ldap_next_entry(ld, entry))
                more = hand_values(ld, entry, search.attribute, listener);
            api().ldap_msgfree(answer);
            if (!more) {
                api().ldap_abandon_ext(ld, id, nullptr, nullptr);
                return 0;
            }
            continue;
        }
        if (type == LDAP_RES_SEARCH_RESULT) {
            int code = LDAP_OTHER;
            char* text = nullptr;
            int parsed = api().ldap_parse_result(ld, answer, &code, nullptr, &text, nullptr, nullptr, 1);
            if (parsed != LDAP_SUCCESS) code = parsed;
            if (code != LDAP_SUCCESS) error = "LDAP: search for " + where + " failed: " + result_words(ld, code, text);
            if (text) api().ldap_memfree(text);
            return code == LDAP_SUCCESS ? 1 : -1;
        }
        api().ldap_msgfree(answer);  // a reference to another server: not followed
    }
}
