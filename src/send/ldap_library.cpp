#include "send/ldap_library.h"

#include <dlfcn.h>

namespace {

// The names the library goes by: first the one of the version whose header
// this was built with, then OpenLDAP 2.6 and later, 2.5, 2.4, and the
// unversioned name a development package adds.
#if LDAP_VENDOR_VERSION_MAJOR == 2 && LDAP_VENDOR_VERSION_MINOR == 5
#define TAVRIN_LDAP_BUILT_WITH "libldap-2.5.so.0"
#elif LDAP_VENDOR_VERSION_MAJOR == 2 && LDAP_VENDOR_VERSION_MINOR == 4
#define TAVRIN_LDAP_BUILT_WITH "libldap-2.4.so.2"
#else
#define TAVRIN_LDAP_BUILT_WITH "libldap.so.2"
#endif
constexpr const char* library_names[] = {TAVRIN_LDAP_BUILT_WITH, "libldap.so.2", "libldap-2.5.so.0",
                                         "libldap-2.4.so.2", "libldap.so"};

struct Loaded {
    LdapLibrary functions;
    std::string error;  // empty when every function was found
};

Loaded load()
{
    Loaded loaded;
    void* handle = nullptr;
    for (const char* name : library_names)
        if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!handle) {
        const char* why = dlerror();
        loaded.error = std::string("the LDAP client library (libldap) could not be loaded") + (why ? ": " : "") +
                       (why ? why : "");
        return loaded;
    }
    // Symbols of liblber are found through libldap, which depends on it.
#define TAVRIN_LDAP_LOAD(name)                                                                    \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));           \
    if (!loaded.functions.name && loaded.error.empty())                                           \
        loaded.error = "the LDAP client library has no function " #name;
    TAVRIN_LDAP_FUNCTIONS(TAVRIN_LDAP_LOAD)
#undef TAVRIN_LDAP_LOAD
    return loaded;
}

}  // namespace

const LdapLibrary* ldap_library(std::string& error)
{
    static const Loaded loaded = load();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}
