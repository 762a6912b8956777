// The bound on one search entry of a directory answer, kept between the
// connection and the LDAP library's reader. Every LDAP message passes as it
// comes, except a search entry whose content is longer than the bound: of
// that one only its message id and its name (DN) are read, the library gets
// the entry without attributes, the rest is read and dropped, and the name
// is noted for the caller. So one huge entry costs the search that entry,
// not the session; memory stays within the bound whatever the server sends.
// Other messages over the bound pass, for the library to refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class LdapEntryBound {
public:
    // Reads up to len bytes from the connection below, as read(2) does (-1
    // with errno set, 0 at its end).
    using Source = std::function<long(char* buf, size_t len)>;
    struct Skipped {
        std::string dn;     // as the server sent it, cut to max_kept_dn bytes
        uint64_t size = 0;  // the entry's length
    };
    // The most bytes of a skipped entry's name kept.
    static constexpr size_t max_kept_dn = 4096;

    explicit LdapEntryBound(uint64_t bound) : bound_(bound) {}

    // Up to len bytes of the stream as the library is to see it: the
    // source's result when it gave nothing.
    long read(const Source& below, char* buf, size_t len);
    // Whether bytes wait here that the connection below no longer shows.
    bool buffered() const { return out_at_ < out_.size() || in_at_ < in_.size(); }
    // The entries skipped since the last call, in order.
    std::vector<Skipped> take_skipped();

private:
    enum class Next { more, pass, skip };
    Next classify();
    long take(const Source& below, char* buf, size_t len);

    uint64_t bound_;
    std::string in_;   // read from below, not yet handed on
    size_t in_at_ = 0;
    std::string out_;  // a shortened entry to hand up
    size_t out_at_ = 0;
    uint64_t pass_ = 0, drop_ = 0;  // bytes of the current message still to pass, to drop
    std::vector<Skipped> skipped_;
};

// The name of a skipped entry as a line may show it: cut to about 200
// bytes (on a UTF-8 character boundary, "..." after it), control
// characters as '?'.
std::string shown_dn(const std::string& dn);
