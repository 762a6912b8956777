// The directory client library, loaded the first time a run asks a
// directory. Most runs never do, and linking it would load it, with the
// TLS stack and the SASL library it brings, at every start of the program
// and of the extender: some milliseconds on each short run.
#pragma once

#include <ldap.h>

#include <string>

// Every function the directory client calls, by its own name.
#define TAVRIN_LDAP_FUNCTIONS(X)                                                                               \
    X(ber_free)                                                                                               \
    X(ber_memfree)                                                                                            \
    X(ber_sockbuf_add_io)                                                                                     \
    X(ber_sockbuf_ctrl)                                                                                       \
    X(ldap_abandon_ext)                                                                                       \
    X(ldap_connect)                                                                                           \
    X(ldap_err2string)                                                                                        \
    X(ldap_first_attribute)                                                                                   \
    X(ldap_first_entry)                                                                                       \
    X(ldap_get_dn)                                                                                            \
    X(ldap_get_option)                                                                                        \
    X(ldap_get_values_len)                                                                                    \
    X(ldap_initialize)                                                                                        \
    X(ldap_memfree)                                                                                           \
    X(ldap_msgfree)                                                                                           \
    X(ldap_next_attribute)                                                                                    \
    X(ldap_next_entry)                                                                                        \
    X(ldap_parse_result)                                                                                      \
    X(ldap_result)                                                                                            \
    X(ldap_sasl_bind_s)                                                                                       \
    X(ldap_search_ext)                                                                                        \
    X(ldap_set_option)                                                                                        \
    X(ldap_start_tls_s)                                                                                       \
    X(ldap_unbind_ext_s)                                                                                      \
    X(ldap_value_free_len)

struct LdapLibrary {
#define TAVRIN_LDAP_MEMBER(name) decltype(&::name) name = nullptr;
    TAVRIN_LDAP_FUNCTIONS(TAVRIN_LDAP_MEMBER)
#undef TAVRIN_LDAP_MEMBER
};

// The library's functions, loaded once for the process (a library once
// loaded stays); null when it cannot be loaded, with the reason in error.
const LdapLibrary* ldap_library(std::string& error);
