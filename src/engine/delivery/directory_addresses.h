// The addresses a directory search gave a send, and the field they go to
// (engine/send/directory_recipients.h asks the directory): added to the
// run's own recipients, or given to each message description whose field
// is empty.
#pragma once

#include <cstddef>
#include <string>

#include "base/text_string.h"

enum class DirectoryField { to, cc, bcc };

// What the directory gave a send.
struct DirectoryRecipients {
    bool asked = false;  // the run has an LDAP filter
    DirectoryField field = DirectoryField::to;
    std::string addresses;  // joined with ','
    size_t count = 0;

    bool gives(DirectoryField f) const { return asked && field == f; }
    // text, with the addresses added when they go to field f.
    string added_to(const string& text, DirectoryField f) const;
    // Gives an empty recipient text of the field the addresses go to
    // (in a message description) the addresses.
    void fill_if_empty(std::string& to, std::string& cc, std::string& bcc) const;
};
