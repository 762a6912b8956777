// The node test and the axis searches, with their debug traces.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xml/xml_parse.h"

namespace {

bool blank(const char* s) { return !s || !*s; }

// |n| without overflow.
unsigned long magnitude(long n) { return n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n); }

// Writes one line per candidate when xml_debug is set: the node's name and type, then n, the
// matches counted so far, and the test, attribute and value (a null one written as empty).
void trace_step(const XmlParse& node, long n, unsigned long counter, const char* test, const char* attribute,
                const char* value)
{
    if (!xml_debug) return;
    std::string line(node.name.c_str(), node.name.length());
    line += ", type=" + std::to_string(node.type) + " descendant(" + std::to_string(n) + "," +
            std::to_string(counter) + "," + (test ? test : "") + "," + (attribute ? attribute : "") + "," +
            (value ? value : "") + ")\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The children of a node, from the first or from the last.
class Children {
public:
    Children(XmlParse& node, bool forward) : it_(node), forward_(forward) {}
    // The first call takes the first child (or the last when walking backward), and later calls
    // step on from there. It returns false once the end is passed.
    bool next(XmlParse*& child)
    {
        int got = started_ ? (forward_ ? it_.next(child) : it_.prev(child))
                           : (forward_ ? it_.first(child) : it_.last(child));
        started_ = true;
        return got != 0;
    }

private:
    ListIterator<XmlParse*> it_;
    bool forward_;
    bool started_ = false;
};

// The search state shared by the axes: what to match and how many.
struct Search {
    // Zero takes the first match; otherwise the |n|-th match is wanted. For example, n = -2 asks
    // for the second match, and the negative sign makes the axes that care walk from the last
    // child.
    long n;
    const char* test;
    const char* attribute;
    const char* value;
    unsigned long counter = 0;

    // With no test, attribute or value every node offered matches, so callers must filter out
    // non-elements themselves.
    bool everything() const { return blank(test) && blank(attribute) && blank(value); }
    // Counts a match; true when it is the one asked for.
    bool take(const XmlParse& node)
    {
        trace_step(node, n, counter, test, attribute, value);
        // The trace comes before the test, so every candidate shows in the debug output, not only
        // the matches.
        if (!everything() && !node.node_matches(test, attribute, value)) return false;
        ++counter;
        return n == 0 || counter == magnitude(n);
    }
};

}  // namespace

// A removed node never matches. "#text" matches text and CDATA nodes, "#pi" matches instructions,
// and "#element" or "*" match any element. Any other name starting with '#' matches nothing, and a
// plain name matches only an element of that name. Then the attribute must be present and, when a
// value is given, its unescaped text must equal that value exactly.
bool XmlParse::node_matches(const char* test, const char* attribute, const char* value) const
{
    if (type == removed) return false;
    if (!blank(test)) {
        if (std::strcmp(test, "#text") == 0) {
            if (type != XmlParse::text && type != cdata) return false;
        } else if (std::strcmp(test, "#pi") == 0) {
            if (type != instruction) return false;
        } else if (std::strcmp(test, "#element") == 0 || std::strcmp(test, "*") == 0) {
            if (type != element) return false;
        } else if (test[0] == '#') {
            return false;  // no other node kinds are named
        } else if (type != element || name != test) {
            return false;
        }
    }
    if (blank(attribute)) return true;
    std::string found;
    if (!find_attribute(attribute, found)) return false;
    return blank(value) || std::strcmp(found.c_str(), value) == 0;
}

// Walks depth-first in document order, starting with this node itself, using a stack of child
// walkers instead of recursion. Removed nodes are passed over with their subtrees. A null id is
// compared as the empty string.
XmlParse* XmlParse::find_id(const char* id)
{
    if (type == removed) return nullptr;
    std::vector<Children> pending;
    std::string value;
    XmlParse* node = this;
    for (;;) {
        if (xml_debug) {
            std::string line(node->name.c_str(), node->name.length());
            line += std::string(" id(") + (id ? id : "") + ")\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        // Read from the tag's text: no map is made for every node passed.
        if (node->find_attribute("id", value) && std::strcmp(value.c_str(), id ? id : "") == 0) return node;
        // The children are queued only after the node itself is tested, so its whole subtree is
        // searched before its following siblings.
        pending.emplace_back(*node, true);
        node = nullptr;
        while (!pending.empty() && !node) {
            XmlParse* child;
            if (!pending.back().next(child)) pending.pop_back();
            else if (child->type != removed) node = child;
        }
        if (!node) return nullptr;
    }
}

XmlParse* XmlParse::nth_child(long n, const char* test, const char* attribute, const char* value)
{
    Search s{n, test, attribute, value};
    Children children(*this, n >= 0);
    XmlParse* child;
    while (children.next(child)) {
        if (child->type == removed) continue;
        // With no test, only element children count toward n.
        if (blank(test) && child->type != element) continue;
        if (s.take(*child)) return child;
    }
    return nullptr;
}

XmlParse* XmlParse::nth_descendant(long n, const char* test, const char* attribute, const char* value)
{
    // This holds only when the node was marked by nth_following with no parent, so a root has no
    // following nodes.
    if (origin_mark) return nullptr;
    Search s{n, test, attribute, value};
    std::vector<Children> pending;
    // Each node is taken before its children. With n < 0 the children are walked from the last,
    // but a node still comes before its descendants.
    pending.emplace_back(*this, n >= 0);
    while (!pending.empty()) {
        XmlParse* node;
        if (!pending.back().next(node)) {
            pending.pop_back();
            continue;
        }
        // The node an axis starts from is left out with its subtree.
        if (node->type == removed || node->origin_mark) continue;
        // Without a test only elements are candidates; what lies below
        // other nodes (an external entity's content) is still searched.
        if ((!blank(test) || node->type == element) && s.take(*node)) return node;
        pending.emplace_back(*node, n >= 0);
    }
    return nullptr;
}

XmlParse* XmlParse::nth_following(long n, const char* test, const char* attribute, const char* value)
{
    // The mark makes the parent's descendant search leave out this node and its subtree. Preceding
    // siblings' subtrees are still searched. The mark is cleared afterwards, so no later search
    // sees it.
    origin_mark = 1;
    XmlParse* found = (parent ? parent : this)->nth_descendant(n, test, attribute, value);
    origin_mark = 0;
    return found;
}

XmlParse* XmlParse::nth_sibling(long n, const char* test, const char* attribute, const char* value)
{
    // The node itself counts among its siblings; a root has none.
    return parent ? parent->nth_child(n, test, attribute, value) : nullptr;
}

XmlParse* XmlParse::nth_ancestor(long n, const char* test, const char* attribute, const char* value)
{
    Search s{n, test, attribute, value};
    // With n ≥ 0 the search counts from the nearest ancestor up. With n < 0 it counts from the
    // outermost: n = -1 gives the topmost matching ancestor. Removed ancestors are skipped, but
    // the walk goes on past them.
    if (n >= 0) {
        for (XmlParse* a = parent; a; a = a->parent)
            if (a->type != removed && s.take(*a)) return a;
        return nullptr;
    }
    std::vector<XmlParse*> chain;
    for (XmlParse* a = parent; a; a = a->parent) chain.push_back(a);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->type != removed && s.take(**it)) return *it;
    return nullptr;
}
