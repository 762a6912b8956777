// A small, lenient XML document model: a tokenizer and tree builder over a
// whole document, entities declared in its DOCTYPE (external ones loaded
// from files or over HTTP), the tree of nodes, XPath-like axis searches and
// an indenting writer. Nothing is validated: end tags are not matched and
// whatever cannot be read stays text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_sink.h"
#include "base/lists.h"
#include "base/text_string.h"
#include "xml/xml_entity_loader.h"

// Turns on the navigation traces on standard output ("-dbg"); stays on.
extern bool xml_debug;

// Attribute name -> value, kept in ascending byte order of the names; a
// sorted vector, as elements carry a handful of attributes at most.
class XmlAttributeMap {
public:
    // Inserts, or replaces the value of an existing name.
    void set(const string& name, const string& value);
    const string* find(std::string_view name) const;
    size_t count() const { return entries_.size(); }
    const std::pair<string, string>& at(size_t i) const { return entries_[i]; }
    // Replaces the map by these entries (of equal names the last holds).
    void assign(std::vector<std::pair<string, string>>& entries);

private:
    std::vector<std::pair<string, string>> entries_;
};

// An attribute as written in its tag: the name, and the value between its
// quotes with its references still in it.
struct XmlRawAttribute {
    std::string_view name;
    std::string_view value;
};
// Calls each(attribute) for every attribute of a tag's text after its name,
// in the order written, leaving out bare words and empty names or values
// (a value that unescapes to nothing is the caller's to drop).
template <typename Each>
void xml_each_raw_attribute(const char* p, const char* end, Each each);

// What only a root (or a node read from a document of its own) carries:
// the entity maps of the main root, version and encoding of an ?xml
// declaration, the system identifier of an external-entity node.
struct XmlRootData {
    // Maps keyed by the reference text ("&name;"); looked up by views.
    std::map<std::string, string, std::less<>> general_entities;
    std::map<std::string, string, std::less<>> external_entities;
    std::map<std::string, int64_t, std::less<>> entity_file_times;
    bool declared = false;  // version and encoding come from an ?xml declaration
    string version = "1.0";
    string encoding = "utf-8";
    string entity_source;
};

class XmlArena;
class XmlParse;
struct XmlStore;

// The children of a node are linked through the nodes themselves: a
// document of two million nodes costs no list record per node.
template <>
class List<XmlParse*> {
public:
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Appends a node that is in no other list.
    void add(XmlParse* const& child);
    int take_first(XmlParse*& out);
    // Counted by walking the children.
    int32_t count() const;

private:
    friend class ListIterator<XmlParse*>;
    friend class XmlParse;
    XmlParse* first_ = nullptr;
    XmlParse* last_ = nullptr;
    // This node's neighbours among its parent's children.
    XmlParse* next_ = nullptr;
    XmlParse* prev_ = nullptr;
};

template <>
class ListIterator<XmlParse*> {
public:
    explicit ListIterator(List<XmlParse*>& list) : list_(&list) {}
    int first(XmlParse*& out);
    int next(XmlParse*& out);
    int last(XmlParse*& out);
    int prev(XmlParse*& out);
    void rewind() { current_ = nullptr; }

private:
    int deliver(XmlParse*& out)
    {
        if (!current_) return 0;
        out = current_;
        return 1;
    }
    List<XmlParse*>* list_;
    XmlParse* current_ = nullptr;
};

// A node. The nodes of a parsed document, their names and texts live in
// the document root's arena and go with it in one piece; a node made with
// new (a document of its own) and added with add_child is deleted with the
// document it was added to. The name as first read is not kept beside the
// name: nothing reads it back.
class XmlParse : public List<XmlParse*> {
public:
    enum : int32_t {
        removed = 0,
        element = 1,
        text = 2,
        comment = 3,  // also a declaration: a tag starting with '!'
        instruction = 4,
        external_entity = 5,
        cdata = 6,
    };

    // A document root, reset.
    XmlParse();
    ~XmlParse();
    XmlParse(const XmlParse&) = delete;
    XmlParse& operator=(const XmlParse&) = delete;

    // Empties the maps, deletes every child, and makes the node a root of
    // its own again.
    void reset();
    // A new node of that type and name under parent, appended to its
    // children; roots and flags come from the parent.
    static XmlParse* new_child(XmlParse* parent, int32_t type, const string& name = string());
    // Appends child, a node made with new that is in no list (it becomes
    // owned by this node's document); its parent stays.
    void add_child(XmlParse* child);
    // Marks the node and its whole subtree removed.
    void drop_node();

    bool get_attribute(const char* name, string& value) const;
    void set_attribute(const string& name, const string& value);

    // Resets the node, then builds the tree of the text under it; the
    // policy says what external entities may load.
    void parse_document(const string& text, const XmlEntityPolicy& policy = XmlEntityPolicy());
    void parse_document(const char* data, size_t length, const XmlEntityPolicy& policy = XmlEntityPolicy());
    // The same over a buffer the caller will not read again: what has been
    // read is handed back to the system as the reading goes on (the
    // buffer's pages then read as zeros), so that a large document and its
    // tree are not held in full at the same time.
    void parse_document_consuming(char* data, size_t length, const XmlEntityPolicy& policy = XmlEntityPolicy());

    // The node as indented text. With references_only, an external-entity
    // node is written as its reference alone, not with the content it was
    // read from (what a save writes back into the document).
    string serialize(int indent, bool references_only);
    void serialize_to(ByteSink& sink, int indent, bool references_only);

    bool node_matches(const char* test, const char* attribute, const char* value) const;
    XmlParse* find_id(const char* id);
    XmlParse* nth_child(long n, const char* test, const char* attribute, const char* value);
    XmlParse* nth_descendant(long n, const char* test, const char* attribute, const char* value);
    XmlParse* nth_following(long n, const char* test, const char* attribute, const char* value);
    XmlParse* nth_sibling(long n, const char* test, const char* attribute, const char* value);
    XmlParse* nth_ancestor(long n, const char* test, const char* attribute, const char* value);

    // Version and encoding of the (sub)document, "1.0" and "utf-8" unless
    // an ?xml declaration said otherwise.
    const string& version() const;
    const string& encoding() const;
    const string& entity_source() const;
    // Created on first use.
    XmlRootData& root_data();
    const XmlRootData* root_data_if_any() const;
    // The attributes as a map, made from the tag's text on first use.
    const XmlAttributeMap* attributes() const;
    XmlAttributeMap& attributes_for_writing();
    // The value of an attribute, unescaped, without making the map; false
    // when the node has none of that name.
    bool find_attribute(std::string_view name, std::string& value) const;
    // Each attribute in name order (of equal names the last written), the
    // value unescaped; scratch holds what is made on the way.
    template <typename Each>
    void each_attribute(std::vector<std::pair<std::string_view, std::string_view>>& scratch, std::string& unescaped,
                        Each each) const;

    XmlParse* parent = nullptr;
    string name;
    XmlParse* main_root;
    XmlParse* sub_root;
    int32_t type = element;
    uint8_t utf8 = 1;
    uint8_t self_closed = 0;
    uint8_t origin_mark = 0;

private:
    friend class List<XmlParse*>;
    friend class ListIterator<XmlParse*>;
    friend struct XmlStore;
    struct Extra;

    XmlParse(XmlParse* parent, int32_t type, const string& held);
    // A new child named by held, a text in this document's arena, shared.
    static XmlParse* make_child(XmlParse* parent, int32_t type, const string& held);
    Extra& extra();
    XmlStore& store();
    // The arena of this node's document.
    XmlArena& arena();
    void delete_children();
    // The attributes in the order written (nothing when the map was made).
    const char* raw_attributes(size_t& length) const;
    friend void xml_build_tree(XmlParse& root, const char* data, size_t length, const XmlEntityPolicy& policy,
                               char* consumable);

    uint8_t in_store_ = 0;  // cut from a document's arena, not made with new
    const XmlAttributeMap* made_attributes() const;
    // The tag's text after the name, in the arena behind its length.
    const char* raw_attributes_ = nullptr;
    // Attribute map, root data and a root's store: few nodes have any.
    mutable std::unique_ptr<Extra> extra_;
};

template <typename Each>
void xml_each_raw_attribute(const char* p, const char* end, Each each)
{
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (;;) {
        while (p < end && white(*p)) ++p;
        if (p >= end) return;
        const char* start = p;
        while (p < end && *p != '=' && !white(*p)) ++p;
        std::string_view attribute(start, static_cast<size_t>(p - start));
        const char* q = p;
        while (q < end && white(*q)) ++q;
        if (q >= end || *q != '=') continue;  // a bare word: dropped
        p = q + 1;
        while (p < end && white(*p)) ++p;
        // A quoted literal, or a word up to white space.
        std::string_view value;
        if (p < end && (*p == '"' || *p == '\'')) {
            char quote = *p++;
            const char* v = p;
            while (p < end && *p != quote) ++p;
            value = std::string_view(v, static_cast<size_t>(p - v));
            if (p < end) ++p;
        } else {
            const char* v = p;
            while (p < end && !white(*p)) ++p;
            value = std::string_view(v, static_cast<size_t>(p - v));
        }
        if (!attribute.empty() && !value.empty()) each(XmlRawAttribute{attribute, value});
    }
}

inline int ListIterator<XmlParse*>::first(XmlParse*& out)
{
    current_ = list_->first_;
    return deliver(out);
}

inline int ListIterator<XmlParse*>::next(XmlParse*& out)
{
    if (!current_) return first(out);
    current_ = current_->next_;
    return deliver(out);
}

inline int ListIterator<XmlParse*>::last(XmlParse*& out)
{
    current_ = list_->last_;
    return deliver(out);
}

inline int ListIterator<XmlParse*>::prev(XmlParse*& out)
{
    if (!current_ || !current_->prev_) return 0;
    current_ = current_->prev_;
    return deliver(out);
}

// "&amp;" for '&', "&lt;", "&gt;"; in attributes also "&quot;", "&apos;".
string xml_escape(const string& text, bool in_attribute);
void xml_escape_to(std::string& out, const char* text, size_t length, bool in_attribute);
// The five named references and numeric ones (the low 8 bits of the
// number) become their characters; any other reference stays as it is.
string xml_unescape(const string& text);
void xml_unescape_to(std::string& out, const char* text, size_t length);

template <typename Each>
void XmlParse::each_attribute(std::vector<std::pair<std::string_view, std::string_view>>& scratch,
                              std::string& unescaped, Each each) const
{
    if (const XmlAttributeMap* map = made_attributes()) {
        for (size_t i = 0; i < map->count(); ++i) {
            const auto& entry = map->at(i);
            each(std::string_view(entry.first.c_str(), entry.first.length()),
                 std::string_view(entry.second.c_str(), entry.second.length()));
        }
        return;
    }
    size_t length;
    const char* raw = raw_attributes(length);
    if (!raw) return;
    scratch.clear();
    unescaped.clear();
    // Unescaping never lengthens a value: views into it stay where they are.
    unescaped.reserve(length);
    xml_each_raw_attribute(raw, raw + length, [&](const XmlRawAttribute& a) {
        std::string_view value = a.value;
        if (value.find('&') != std::string_view::npos) {
            size_t at = unescaped.size();
            xml_unescape_to(unescaped, value.data(), value.size());
            value = std::string_view(unescaped.data() + at, unescaped.size() - at);
        }
        if (!value.empty()) scratch.emplace_back(a.name, value);
    });
    // In byte order of the names, stable, so that of equal names the last
    // written comes last (insertion for the usual handful).
    auto less = [](const std::pair<std::string_view, std::string_view>& x,
                   const std::pair<std::string_view, std::string_view>& y) { return x.first < y.first; };
    if (scratch.size() > 16) {
        std::stable_sort(scratch.begin(), scratch.end(), less);
    } else {
        for (size_t i = 1; i < scratch.size(); ++i)
            for (size_t j = i; j > 0 && less(scratch[j], scratch[j - 1]); --j) std::swap(scratch[j], scratch[j - 1]);
    }
    for (size_t i = 0; i < scratch.size(); ++i) {
        if (i + 1 < scratch.size() && scratch[i + 1].first == scratch[i].first) continue;
        each(scratch[i].first, scratch[i].second);
    }
}
