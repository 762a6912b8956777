// Where a shown message's part is kept for download: the session's parts
// folder holds it under a name that says which mailbox, message (its UID)
// and part it is, followed by the part's own name:
//   <mailbox>.<uid>.<part>.<name>
// so two messages whose attachments share a name never share a file, and
// the download link, which names the stored file, names all of these.
// The mailbox is its name's bytes in hexadecimal ("h" and a digest when
// that would be long); the UID its digits ("x" and hexadecimal when the
// server's id is not a number, "n" and the message number when there is
// none); the part its number in the message, from 1.
#pragma once

#include <cstddef>
#include <string>

struct PartKey {
    std::string mailbox;
    std::string uid;  // empty: not known
    int number = 0;   // the message's number, when no UID is known
    size_t part = 0;  // from 1
};

// Longest stored name (a file name's limit).
constexpr size_t max_part_file_name = 255;

// "<mailbox>.<uid>.<part>." for key.
std::string part_key_prefix(const PartKey& key);

// The stored name of a part called name: the prefix, then the name, whose
// beginning is cut when the whole would be over max_part_file_name (the
// ending, which gives the download's type, stays).
std::string stored_part_name(const PartKey& key, const std::string& name);

// The part's own name in a stored name; false when stored does not begin
// with a key.
bool part_name_of(const std::string& stored, std::string& name);
