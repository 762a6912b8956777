// Reading the values of a parsed IMAP response.
#include "imap/imap_response.h"

#include "base/nocase.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only; strings of different lengths never match.
bool same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

// Does not check response_; the other members test it, or call is(), before reaching here.
const ImapNode& ImapArg::node() const { return response_->nodes_[index_]; }

// An empty ImapArg, such as first() or next() gives past the end, reads as nil.
ImapKind ImapArg::kind() const { return response_ ? node().kind : ImapKind::nil; }

std::string_view ImapArg::text() const
{
    if (!response_) return std::string_view();
    const ImapNode& n = node();
    return std::string_view(response_->bytes_).substr(n.text_at, n.text_size);
}

// Literals and sections never match, even when their bytes equal word.
bool ImapArg::equals(std::string_view word) const
{
    if (!is(ImapKind::atom) && !is(ImapKind::number) && !is(ImapKind::quoted)) return false;
    return same_nocase(text(), word);
}

uint32_t ImapArg::number() const { return is(ImapKind::number) ? node().value : 0; }

uint64_t ImapArg::literal_size() const { return is(ImapKind::literal) ? node().size : 0; }

bool ImapArg::streamed() const { return is(ImapKind::literal) && (node().flags & ImapNode::streamed); }

bool ImapArg::literal8() const { return is(ImapKind::literal) && (node().flags & ImapNode::literal8); }

// A section's text is its bytes as read, e.g. "BODY.PEEK[1]<0>" gives "BODY.PEEK"; a response
// code's text starts with '[', so its name is empty.
std::string_view ImapArg::section_name() const
{
    if (!is(ImapKind::section)) return std::string_view();
    std::string_view all = text();
    return all.substr(0, all.find('['));
}

bool ImapArg::has_origin() const { return is(ImapKind::section) && (node().flags & ImapNode::has_origin); }

uint32_t ImapArg::origin() const { return has_origin() ? node().value : 0; }

size_t ImapArg::count() const { return response_ ? node().count : 0; }

// Nodes are stored depth first, so the first child sits right after its parent, and the parent's
// end bounds all its children.
ImapArg ImapArg::first() const
{
    if (!response_ || node().count == 0) return ImapArg();
    return ImapArg(response_, index_ + 1, node().end);
}

// A node's end is the index just past its subtree, so it is the next sibling; stop_, the parent's
// end, ends the walk.
ImapArg ImapArg::next() const
{
    if (!response_ || node().end >= stop_) return ImapArg();
    return ImapArg(response_, node().end, stop_);
}

// Walks i siblings one by one; past the last child it returns an empty ImapArg.
ImapArg ImapArg::operator[](size_t i) const
{
    ImapArg at = first();
    for (; at && i > 0; --i) at = at.next();
    return at;
}

std::string_view ImapResponse::status() const { return status_ ? arg(0).text() : std::string_view(); }

bool ImapResponse::is_greeting() const
{
    if (kind_ != Kind::untagged) return false;
    // A response without a status word gives an empty word, which matches no greeting.
    std::string word(status());
    for (const char* greeting : {"OK", "PREAUTH", "BYE"})
        if (nocase_compare(word.c_str(), greeting) == 0) return true;
    return false;
}

ImapArg ImapResponse::code() const
{
    // After "+" the parser goes straight to the text with no status word, so a code there is the
    // first value.
    if (kind_ == Kind::continuation) {
        ImapArg first = arg(0);
        return first.is(ImapKind::section) ? first : ImapArg();
    }
    if (!status_) return ImapArg();
    ImapArg second = arg(1);
    return second.is(ImapKind::section) ? second : ImapArg();
}
