// The nodes: creation, ownership, removal marks and attributes. Subtrees
// are walked with explicit stacks, so a deeply nested document cannot
// exhaust the call stack. A root's store holds its document's nodes in
// blocks, and its texts in an arena: the document goes in one piece.
#include <algorithm>
#include <cstring>
#include <vector>

#include "xml/xml_arena.h"
#include "xml/xml_parse.h"

bool xml_debug = false;

namespace {

bool name_less(const std::pair<string, string>& entry, std::string_view name)
{
    return std::string_view(entry.first.c_str(), entry.first.length()) < name;
}

const string& default_version()
{
    static const string v("1.0");
    return v;
}

const string& default_encoding()
{
    static const string e("utf-8");
    return e;
}

}  // namespace

void XmlAttributeMap::set(const string& name, const string& value)
{
    std::string_view key(name.c_str(), name.length());
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, name_less);
    if (it != entries_.end() && std::string_view(it->first.c_str(), it->first.length()) == key) it->second = value;
    else entries_.insert(it, std::make_pair(name, value));
}

void XmlAttributeMap::assign(std::vector<std::pair<string, string>>& entries)
{
    auto less = [](const std::pair<string, string>& a, const std::pair<string, string>& b) {
        return std::string_view(a.first.c_str(), a.first.length()) < std::string_view(b.first.c_str(), b.first.length());
    };
    std::stable_sort(entries.begin(), entries.end(), less);
    entries_.clear();
    entries_.reserve(entries.size());
    for (auto& e : entries) {
        // Of equal names the last one written holds.
        if (!entries_.empty() && !less(entries_.back(), e)) entries_.back().second = e.second;
        else entries_.push_back(e);
    }
}

const string* XmlAttributeMap::find(std::string_view name) const
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name, name_less);
    if (it != entries_.end() && std::string_view(it->first.c_str(), it->first.length()) == name) return &it->second;
    return nullptr;
}


// What few nodes carry.
struct XmlParse::Extra {
    std::unique_ptr<XmlAttributeMap> attributes;
    std::unique_ptr<XmlRootData> root_data;
    std::unique_ptr<XmlStore> store;  // a root's
};

// A root's document: its nodes, cut from blocks of slots and destroyed by
// walking the blocks (no node is freed on its own), the arena of their
// texts, and the documents of their own added to it.
struct XmlStore {
    static constexpr size_t nodes_per_block = 4096;
    struct Slot {
        alignas(XmlParse) unsigned char bytes[sizeof(XmlParse)];
    };
    std::vector<std::unique_ptr<Slot[]>> blocks;
    size_t used_in_last = nodes_per_block;
    XmlArena arena;
    std::vector<XmlParse*> adopted;

    XmlStore() = default;
    XmlStore(const XmlStore&) = delete;
    XmlStore& operator=(const XmlStore&) = delete;
    ~XmlStore() { clear(); }

    void* slot()
    {
        if (used_in_last == nodes_per_block) {
            blocks.emplace_back(new Slot[nodes_per_block]);
            used_in_last = 0;
        }
        return blocks.back()[used_in_last++].bytes;
    }
    void clear()
    {
        for (size_t b = 0; b < blocks.size(); ++b) {
            size_t n = b + 1 == blocks.size() ? used_in_last : nodes_per_block;
            for (size_t i = 0; i < n; ++i) reinterpret_cast<XmlParse*>(blocks[b][i].bytes)->~XmlParse();
        }
        blocks.clear();
        used_in_last = nodes_per_block;
        for (XmlParse* d : adopted) delete d;
        adopted.clear();
        arena.clear();
    }
};

void List<XmlParse*>::add(XmlParse* const& child)
{
    List<XmlParse*>* links = child;
    links->next_ = nullptr;
    links->prev_ = last_;
    if (last_) static_cast<List<XmlParse*>*>(last_)->next_ = child;
    else first_ = child;
    last_ = child;
}

int List<XmlParse*>::take_first(XmlParse*& out)
{
    if (!first_) return 0;
    out = first_;
    List<XmlParse*>* links = first_;
    first_ = links->next_;
    if (first_) static_cast<List<XmlParse*>*>(first_)->prev_ = nullptr;
    else last_ = nullptr;
    links->next_ = links->prev_ = nullptr;
    return 1;
}

int32_t List<XmlParse*>::count() const
{
    int32_t n = 0;
    for (const XmlParse* c = first_; c; c = static_cast<const List<XmlParse*>*>(c)->next_) ++n;
    return n;
}

XmlParse::XmlParse() : main_root(this), sub_root(this) {}

XmlParse::XmlParse(XmlParse* parent, int32_t type, const string& held)
    : parent(parent),
      name(string::shared(held)),
      main_root(parent->main_root),
      sub_root(parent->sub_root),
      type(type),
      utf8(parent->utf8),
      in_store_(1)
{
}

// A node of a store is destroyed by its store, which walks every node:
// nothing here walks the children.
XmlParse::~XmlParse() { delete_children(); }

XmlParse::Extra& XmlParse::extra()
{
    if (!extra_) extra_.reset(new Extra);
    return *extra_;
}

XmlStore& XmlParse::store()
{
    Extra& e = main_root->extra();
    if (!e.store) e.store.reset(new XmlStore);
    return *e.store;
}

XmlArena& XmlParse::arena() { return store().arena; }

void XmlParse::delete_children()
{
    // The nodes cut from this node's store go with it; a node made with
    // new that was added here by hand is its document's to delete.
    if (extra_ && extra_->store) extra_->store->clear();
    first_ = last_ = nullptr;
}

void XmlParse::reset()
{
    delete_children();
    extra_.reset();
    raw_attributes_ = nullptr;
    main_root = sub_root = this;
    type = element;
    parent = nullptr;
    name = string();
    self_closed = origin_mark = 0;
    utf8 = 1;
}

XmlParse* XmlParse::new_child(XmlParse* parent, int32_t type, const string& name)
{
    return make_child(parent, type, parent->store().arena.text(name.c_str(), name.length()));
}

XmlParse* XmlParse::make_child(XmlParse* parent, int32_t type, const string& held)
{
    XmlParse* node = new (parent->store().slot()) XmlParse(parent, type, held);
    parent->add(node);
    return node;
}

void XmlParse::add_child(XmlParse* child)
{
    add(child);
    if (!child->in_store_) store().adopted.push_back(child);
}

void XmlParse::drop_node()
{
    std::vector<XmlParse*> pending{this};
    while (!pending.empty()) {
        XmlParse* node = pending.back();
        pending.pop_back();
        node->type = removed;
        ListIterator<XmlParse*> it(*node);
        XmlParse* child;
        for (int more = it.first(child); more; more = it.next(child)) pending.push_back(child);
    }
}

const char* XmlParse::raw_attributes(size_t& length) const
{
    if (!raw_attributes_) return nullptr;
    length = XmlArena::counted_length(raw_attributes_);
    return XmlArena::counted_bytes(raw_attributes_);
}

const XmlAttributeMap* XmlParse::made_attributes() const { return extra_ ? extra_->attributes.get() : nullptr; }

const XmlAttributeMap* XmlParse::attributes() const
{
    if (const XmlAttributeMap* map = made_attributes()) return map;
    if (!raw_attributes_) return nullptr;
    const_cast<XmlParse*>(this)->attributes_for_writing();
    return made_attributes();
}

XmlAttributeMap& XmlParse::attributes_for_writing()
{
    Extra& e = extra();
    if (e.attributes) return *e.attributes;
    std::vector<std::pair<string, string>> entries;
    size_t length;
    if (const char* raw = raw_attributes(length)) {
        xml_each_raw_attribute(raw, raw + length, [&](const XmlRawAttribute& a) {
            string value(a.value.data(), a.value.size());
            if (a.value.find('&') != std::string_view::npos) value = xml_unescape(value);
            if (!value.empty()) entries.emplace_back(string(a.name.data(), a.name.size()), value);
        });
    }
    e.attributes.reset(new XmlAttributeMap);
    e.attributes->assign(entries);
    raw_attributes_ = nullptr;
    return *e.attributes;
}

bool XmlParse::find_attribute(std::string_view wanted, std::string& value) const
{
    if (const XmlAttributeMap* map = made_attributes()) {
        const string* found = map->find(wanted);
        if (found) value.assign(found->c_str(), found->length());
        return found != nullptr;
    }
    size_t length;
    const char* raw = raw_attributes(length);
    if (!raw) return false;
    // Of equal names the last written holds; a value that unescapes to
    // nothing is no value.
    bool found = false;
    std::string candidate;
    xml_each_raw_attribute(raw, raw + length, [&](const XmlRawAttribute& a) {
        if (a.name != wanted) return;
        candidate.clear();
        xml_unescape_to(candidate, a.value.data(), a.value.size());
        if (candidate.empty()) return;
        value.swap(candidate);
        found = true;
    });
    return found;
}

bool XmlParse::get_attribute(const char* wanted, string& value) const
{
    std::string found;
    if (!find_attribute(std::string_view(wanted, std::strlen(wanted)), found)) return false;
    value = string(found.data(), found.size());
    return true;
}

void XmlParse::set_attribute(const string& name, const string& value) { attributes_for_writing().set(name, value); }

XmlRootData& XmlParse::root_data()
{
    Extra& e = extra();
    if (!e.root_data) e.root_data.reset(new XmlRootData);
    return *e.root_data;
}

const XmlRootData* XmlParse::root_data_if_any() const { return extra_ ? extra_->root_data.get() : nullptr; }

// Children take these from their parent when they are made; a node keeps
// them only when an ?xml declaration gave it its own.
const string& XmlParse::version() const
{
    for (const XmlParse* n = this; n; n = n->parent)
        if (const XmlRootData* d = n->root_data_if_any(); d && d->declared) return d->version;
    return default_version();
}

const string& XmlParse::encoding() const
{
    for (const XmlParse* n = this; n; n = n->parent)
        if (const XmlRootData* d = n->root_data_if_any(); d && d->declared) return d->encoding;
    return default_encoding();
}

const string& XmlParse::entity_source() const
{
    static const string none;
    const XmlRootData* d = root_data_if_any();
    return d ? d->entity_source : none;
}
