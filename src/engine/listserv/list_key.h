// The list's secret key, and the keyed marks made with it.
//
// The key is 32 random bytes, in hexadecimal, in the file beside the list
// file (its name with ".key" added), readable by its owner only; the first
// use that may make one makes it. Removing it makes every earlier mark
// worthless (the return addresses of posts already sent, confirmations
// not yet answered, links already handed out).
//
// A mark is HMAC-SHA256 under the key (its hexadecimal text is the HMAC
// key) of fields joined with line feeds, the first field naming what the
// mark is for ("bounce", "confirm", ...), so a mark made for one use never
// passes for another. Addresses are put in lower case by the caller
// that wants them compared without case.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

class ListKey {
public:
    // Reads the key kept beside the list file; with create, makes one when
    // there is none. False without a key (the reason on the error stream
    // when one could not be read or made).
    bool load(const std::string& list_path, bool create);
    bool loaded() const { return !key_.empty(); }

    // The first digits (at most 64) of the lower-case hexadecimal HMAC of
    // the fields; empty without a key.
    std::string mark(std::initializer_list<std::string> fields, size_t digits) const;
    // Whether shown (16 digits or more) begins the mark of the fields,
    // compared in a time that does not depend on where they differ.
    bool matches(const std::string& shown, std::initializer_list<std::string> fields) const;

private:
    std::string key_;
};

// The key file of a list file.
std::string list_key_path(const std::string& list_path);

// The current day: whole days since 1970-01-01 in UTC.
long long day_number();

// A day as marks write it: 1 to 8 decimal digits; false for anything else.
bool read_day(const std::string& text, long long& day);
// Whether text is lower-case hexadecimal digits only, as a mark is.
bool is_mark_text(const std::string& text);

// The text in lower case (ASCII letters only).
std::string lower_case(std::string text);
