// Which attribute descriptions of an entry hold the values of the attribute
// a search asked for.
#include <gtest/gtest.h>

#include "send/ldap_directory.h"

TEST(LdapDirectory, AnAttributeIsItselfOrItWithOptions)
{
    const struct {
        const char* description;
        const char* attribute;
        bool holds;
    } cases[] = {
        {"mail", "mail", true},
        {"MAIL", "mail", true},
        {"mail;lang-de", "mail", true},
        {"Mail;lang-de;x-work", "mail", true},
        {"mail;lang-de", "mail;lang-de", true},
        // Another attribute whose name begins with it, or the attribute
        // without the option asked for.
        {"mailPreferenceOption", "mail", false},
        {"mai", "mail", false},
        {"mail", "mail;lang-de", false},
        {"mail;lang-fr", "mail;lang-de", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describes_attribute(c.description, c.attribute), c.holds) << c.description << " / " << c.attribute;
}
