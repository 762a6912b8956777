// The bounds on one IMAP response, all in one place. A response that passes
// one of them is refused with an error text that names the bound; nothing
// is cut silently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imap_limits {

// Bytes of one response outside its literals: every line of it, with the
// literal announcements and the line ends. The IMAP reader has kept this
// much of one response line so far.
constexpr size_t max_text_bytes = size_t{1} << 20;

// Bytes of literals kept in memory for one response, all of them together.
// A literal of the caller's streaming size or more goes to its sink instead
// and does not count. The IMAP reader has read this much past a line so far.
constexpr uint64_t max_literal_bytes = uint64_t{1} << 24;

// Lists and brackets open at once. The body-structure numbering keeps 255
// levels of parts; this leaves room for the FETCH list, the envelope and the
// address lists around them.
constexpr size_t max_depth = 300;

// Values (atoms, numbers, strings, literals, NILs, lists, brackets) in one
// response. Enough for a SEARCH answer as long as the text bound allows
// (about 160,000 distinct numbers) and for a body structure of the 10,000
// parts the structure reader keeps.
constexpr size_t max_nodes = size_t{1} << 18;

}  // namespace imap_limits
