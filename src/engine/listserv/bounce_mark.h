// The mark that ties a delivery-failure report to one copy of a post.
//
// Each copy of a post goes to one member, in a transaction of its own (all
// over one connection), from a return address made for that member: the
// list address with "+bounce-" and 20 hexadecimal digits (80 bits of
// HMAC-SHA256 under the list's key, of the member's address in lower case)
// after its local part. A report goes back to that address (its To), and
// only such a report may mark a member: the report's own words (a sender
// "MAILER-DAEMON", "Final-Recipient:") prove nothing, as anyone can write
// them, while the mark is seen only by the member's own mail system. The
// mail server must take "list+anything" for the list's mailbox (Postfix's
// and Dovecot's recipient_delimiter "+").
//
// The key is 32 random bytes, in hexadecimal, in the file beside the list
// file (its name with ".key" added), readable by its owner only; the first
// post makes it. Removing it makes every earlier mark worthless.
#pragma once

#include <string>

class BounceKey {
public:
    // Reads the key kept beside the list file; with create, makes one when
    // there is none. False without a key (the reason on the error stream
    // when one could not be read or made).
    bool load(const std::string& list_path, bool create);

    // The return address of member's copies; empty when the list address
    // has no '@' or there is no key.
    std::string return_address(const std::string& list_address, const std::string& member) const;

    // The key as its file holds it (hexadecimal), or empty.
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// The key file of a list file.
std::string bounce_key_path(const std::string& list_path);
