/*
 * Hands a directory search's addresses to recipients: added_to appends them to their field's text,
 * and fill_if_empty fills that field only when it is empty.
 */
#include "engine/delivery/directory_addresses.h"

string DirectoryRecipients::added_to(const string& text, DirectoryField f) const
{
    if (f != field || addresses.empty()) return text;
    std::string joined(text.c_str(), text.length());
    // Text "a@x" with addresses "b@y" gives "a@x,b@y"; an empty text gives just "b@y".
    if (!joined.empty()) joined += ',';
    joined += addresses;
    return string(joined.data(), joined.size());
}

void DirectoryRecipients::fill_if_empty(std::string& to, std::string& cc, std::string& bcc) const
{
    if (!asked) return;
    std::string& text = field == DirectoryField::to ? to : field == DirectoryField::cc ? cc : bcc;
    if (text.empty()) text = addresses;
}
