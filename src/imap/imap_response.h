// One IMAP server response as ImapParser hands it over: its kind, its tag
// and a tree of the values after the tag.
//
//   "* 12 FETCH (UID 7 BODY[1.2]<0> {5}..." -> untagged; arguments: number 12,
//       atom FETCH, list (atom UID, number 7, section BODY[1.2]<0>, literal)
//   "a3 NO [REFERRAL imap://h/] Go there" -> tagged "a3"; arguments: atom NO,
//       section [REFERRAL imap://h/] (children: atom REFERRAL, atom imap://h/);
//       text() "Go there"
//   "+ idling" -> continuation; no arguments; text() "idling"
//
// Values:
//   atom     any run of bytes other than blanks, control bytes, "(" and ")"
//            (and "]" inside brackets) that does not start as a quoted
//            string or literal does; "-3", "\Seen", "imap://x" are atoms
//   number   an atom of 1 to 10 digits whose value fits 32 bits unsigned;
//            text() keeps its digits ("007"), number() gives 7
//   quoted   a quoted string; text() is the string with its escapes undone
//   literal  {n}, {n+} or ~{n} (literal8); text() holds its n bytes, unless
//            it was streamed to the caller's sink: then streamed() is true,
//            text() is empty and literal_size() still says n
//   nil      the atom NIL in any case (a quoted "NIL" is a quoted string)
//   list     "( ... )"; its values are its children
//   section  a bracketed part: a FETCH item's section spec as in
//            "BODY[HEADER.FIELDS (FROM)]<0>" (only after BODY, BODY.PEEK,
//            BINARY, BINARY.PEEK and BINARY.SIZE; elsewhere brackets are
//            atom bytes, as in the mailbox name [Gmail]/Sent), or the
//            response code after OK, NO, BAD, BYE, PREAUTH or "+".
//            text() is the whole token as it came ("BODY[1.2]<0>",
//            "[UIDNEXT 5]"); section_name() the part before "[" ("BODY",
//            empty for a response code); the values between the brackets
//            are its children; origin() is the "<n>" of a partial FETCH.
//
// A response holds its values in one table in document order, each with
// the index behind its last descendant, so moving to the next value is
// constant time and walking a response of any size costs its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ImapKind : uint8_t { atom, number, quoted, literal, nil, list, section };

// A value of the tree as stored (the parser fills these; callers read them
// through ImapArg).
struct ImapNode {
    enum Flag : uint8_t { streamed = 1, literal8 = 2, has_origin = 4 };
    ImapKind kind = ImapKind::atom;
    uint8_t flags = 0;
    uint32_t end = 0;    // index behind this value and its children
    uint32_t count = 0;  // children of a list or section
    uint32_t value = 0;  // a number's value; a section's origin
    uint32_t text_at = 0;
    uint32_t text_size = 0;
    uint64_t size = 0;   // a literal's announced size
};

class ImapResponse;
class ImapArgIterator;

// A light view of one value in a response; the response must outlive it. A
// default-made view stands for "absent" and tests false; on it every
// operation returns an empty or zero answer.
class ImapArg {
public:
    ImapArg() = default;
    explicit operator bool() const { return response_ != nullptr; }

    ImapKind kind() const;
    bool is(ImapKind k) const { return response_ && kind() == k; }
    // The value's bytes (see above); empty for lists, NIL and streamed literals.
    std::string_view text() const;
    // An atom, number or quoted string equal to word, ignoring ASCII case.
    bool equals(std::string_view word) const;
    // A number's value; 0 for anything else (test is(ImapKind::number)).
    uint32_t number() const;
    uint64_t literal_size() const;
    bool streamed() const;
    bool literal8() const;
    std::string_view section_name() const;
    bool has_origin() const;
    uint32_t origin() const;

    // Children of a list or section, and the way along them.
    size_t count() const;
    ImapArg first() const;
    ImapArg next() const;
    // The i-th child, absent past the last (walks i values).
    ImapArg operator[](size_t i) const;

    // for (ImapArg value : list) walks the children.
    ImapArgIterator begin() const;
    ImapArgIterator end() const;

private:
    friend class ImapResponse;
    friend class ImapArgIterator;
    ImapArg(const ImapResponse* response, uint32_t index, uint32_t stop)
        : response_(response), index_(index), stop_(stop)
    {
    }
    const ImapNode& node() const;

    const ImapResponse* response_ = nullptr;
    uint32_t index_ = 0;
    uint32_t stop_ = 0;  // the end of the parent: no sibling at or past it
};

class ImapArgIterator {
public:
    explicit ImapArgIterator(ImapArg at) : at_(at) {}
    ImapArg operator*() const { return at_; }
    ImapArgIterator& operator++()
    {
        at_ = at_.next();
        return *this;
    }
    bool operator!=(const ImapArgIterator& other) const
    {
        return bool(at_) != bool(other.at_) || (at_ && at_.index_ != other.at_.index_);
    }

private:
    ImapArg at_;
};

inline ImapArgIterator ImapArg::begin() const { return ImapArgIterator(first()); }
inline ImapArgIterator ImapArg::end() const { return ImapArgIterator(ImapArg()); }

class ImapResponse {
public:
    enum class Kind { tagged, untagged, continuation };

    Kind kind() const { return kind_; }
    // The tag of a tagged response; empty for "*" and "+".
    const std::string& tag() const { return tag_; }
    // Every value after the tag (after "*" for untagged ones) as a list.
    ImapArg args() const { return ImapArg(this, 0, nodes_.empty() ? 0 : nodes_[0].end); }
    ImapArg arg(size_t i) const { return args()[i]; }
    // The human text: after OK, NO, BAD, BYE and PREAUTH (and their response
    // code), or the rest of a continuation line; empty otherwise.
    std::string_view text() const { return std::string_view(bytes_).substr(text_at_, text_size_); }
    // The status word of a status response ("OK", "NO", "BAD", "BYE",
    // "PREAUTH", as the server wrote it); empty for other responses.
    std::string_view status() const;
    // The bracketed response code of a status or continuation response
    // ("[UIDNEXT 5]"), absent when there is none.
    ImapArg code() const;
    // Whether this is a server's greeting: untagged OK, PREAUTH or BYE.
    // Anything else comes from a server of another protocol.
    bool is_greeting() const;

private:
    friend class ImapArg;
    friend class ImapParser;

    Kind kind_ = Kind::untagged;
    std::string tag_;
    std::vector<ImapNode> nodes_;  // [0] is the list of all arguments
    std::string bytes_;            // the text of every value
    uint32_t text_at_ = 0;
    uint32_t text_size_ = 0;
    bool status_ = false;  // arguments are the status word and maybe a code
};
