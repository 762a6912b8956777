// Recipients from the directory: with an LDAP filter ("-search:" before
// "-imap", or SEARCH), the send asks the directory, and every address found
// goes to To, or to Cc with "-ldapcc", or to Bcc with "-ldapbcc".
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "base/text_string.h"
#include "engine/delivery/directory_addresses.h"
#include "send/ldap_directory.h"

class TextStream;
struct OptionState;

// The longest address taken from the directory (RFC 3696's 64 + 1 + 255);
// a longer value is skipped with a note.
constexpr size_t max_directory_address = 320;
// The most addresses one search may give; a search that finds more fails
// and nothing is sent, rather than a part of the group getting the message.
constexpr size_t max_directory_addresses = 50000;

// A value is taken as a recipient when it is one plain address (non-ASCII
// bytes allowed): an '@' with text on both sides, no blank, control
// character, quote, comment or list separator that could make it more
// than one recipient or a header line of its own.
bool is_plain_directory_address(const char* bytes, size_t length);

// Keeps the plain addresses of the values handed to it, each once, up to
// the limit (past it the search is ended), with a note on notes for each of
// the first few values it skips.
class AddressCollector : public DirectoryListener {
public:
    explicit AddressCollector(TextStream& notes) : notes_(notes) {}
    bool value(const char* entry_dn, const char* bytes, size_t length) override;

    const std::string& addresses() const { return addresses_; }
    size_t count() const { return seen_.size(); }
    size_t skipped() const { return skipped_; }
    bool over_limit() const { return over_limit_; }

    static constexpr size_t notes_shown = 10;

private:
    TextStream& notes_;
    std::string addresses_;
    std::unordered_set<std::string> seen_;
    size_t skipped_ = 0;
    bool over_limit_ = false;
};

// Whether the run asks the directory: an LDAP filter that is not the IMAP
// search of an "-imap" run.
bool directory_wanted(const OptionState& o);

// Asks the directory when the run wants it. False after a message on the
// error stream: the bind or the search failed, found nothing, or found too
// much, and nothing is to be sent.
bool ask_directory(const OptionState& o, int timeout, DirectoryRecipients& found);
