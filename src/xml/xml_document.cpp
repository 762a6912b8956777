// Building the tree from the tokens: the stack of open nodes, names and
// attributes, the ?xml declaration and the entity declarations of a
// DOCTYPE.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_times.h"
#include "platform/memory_pages.h"
#include "xml/xml_arena.h"
#include "xml/xml_entity_loader.h"
#include "xml/xml_parse.h"
#include "xml/xml_tokenizer.h"

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_with(std::string_view s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// Element and instruction names repeat throughout a document: one record
// of each in the document's arena is shared by every node that carries it.
class NameTable {
public:
    explicit NameTable(XmlArena& arena) : arena_(arena) {}
    // Null for a name too long to be worth keeping (made afresh per node).
    const string* get(std::string_view text)
    {
        if (text.size() > max_length) return nullptr;
        auto it = names_.find(text);
        if (it != names_.end()) return it->second.get();
        std::unique_ptr<string> s(new string(arena_.text(text.data(), text.size())));
        const string* held = s.get();
        names_.emplace(std::string_view(held->c_str(), held->length()), std::move(s));
        return held;
    }

private:
    static constexpr size_t max_length = 64;
    XmlArena& arena_;
    std::unordered_map<std::string_view, std::unique_ptr<string>> names_;
};

// A quoted literal (or a word up to white space) at p; p moves past it.
std::string_view literal(const char*& p, const char* end)
{
    if (p < end && (*p == '"' || *p == '\'')) {
        char q = *p++;
        const char* start = p;
        while (p < end && *p != q) ++p;
        std::string_view v(start, static_cast<size_t>(p - start));
        if (p < end) ++p;
        return v;
    }
    const char* start = p;
    while (p < end && !is_white(*p)) ++p;
    return std::string_view(start, static_cast<size_t>(p - start));
}

void skip_white(const char*& p, const char* end)
{
    while (p < end && is_white(*p)) ++p;
}

void read_declaration(XmlParse& node)
{
    XmlRootData& d = node.root_data();
    d.declared = true;
    node.get_attribute("version", d.version);
    node.get_attribute("encoding", d.encoding);
    node.utf8 = d.encoding == "utf-8" || d.encoding == "UTF-8";
}

// Each "<!ENTITY name ...>" of a DOCTYPE into the main root's maps.
void read_entity_declarations(std::string_view text, XmlParse& main_root)
{
    const char* p = text.data();
    const char* end = p + text.size();
    static const char marker[] = "<!ENTITY";
    const size_t n = sizeof marker - 1;
    for (;;) {
        const char* hit = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), marker, n));
        if (!hit) return;
        p = hit + n;
        skip_white(p, end);
        const char* start = p;
        while (p < end && !is_white(*p)) ++p;
        std::string_view name(start, static_cast<size_t>(p - start));
        skip_white(p, end);
        if (name.empty() || name == "%") continue;  // parameter entities are not referred to by '&'
        std::string key = "&" + std::string(name) + ";";
        XmlRootData& maps = main_root.root_data();
        std::string_view rest(p, static_cast<size_t>(end - p));
        bool is_public = starts_with(rest, "PUBLIC");
        if (is_public || starts_with(rest, "SYSTEM")) {
            p += 6;
            skip_white(p, end);
            if (is_public) {
                literal(p, end);  // the public identifier
                skip_white(p, end);
            }
            std::string_view id = literal(p, end);
            string system_id(id.data(), id.size());
            maps.external_entities[key] = system_id;
            if (!is_public) maps.entity_file_times[std::string(id)] = file_modified_time(entity_file_path(system_id).c_str());
        } else if (p < end && (*p == '"' || *p == '\'')) {
            std::string_view value = literal(p, end);
            maps.general_entities[key] = string(value.data(), value.size());
        }
    }
}

int32_t node_type(const XmlToken& t)
{
    if (t.cdata) return XmlParse::cdata;
    if (t.data[0] == '!') return XmlParse::comment;
    if (t.data[0] == '?') return XmlParse::instruction;
    if (!t.entity_source.empty()) return XmlParse::external_entity;
    return XmlParse::element;
}

}  // namespace

void XmlParse::parse_document(const string& text, const XmlEntityPolicy& policy)
{
    xml_build_tree(*this, text.c_str(), text.length(), policy, nullptr);
}

void XmlParse::parse_document(const char* data, size_t length, const XmlEntityPolicy& policy)
{
    xml_build_tree(*this, data, length, policy, nullptr);
}

void XmlParse::parse_document_consuming(char* data, size_t length, const XmlEntityPolicy& policy)
{
    xml_build_tree(*this, data, length, policy, data);
}

// consumable: the input when what has been read of it may be given back.
void xml_build_tree(XmlParse& root, const char* data, size_t length, const XmlEntityPolicy& policy,
                    char* consumable)
{
    // Given back in steps of this size, behind every token already stored.
    constexpr size_t release_step = size_t(2) << 20;
    root.reset();
    XmlTokenizer tokens(data, length, root, policy);
    XmlArena& arena = root.arena();
    NameTable names(arena);
    std::vector<XmlParse*> open;
    XmlParse* current = nullptr;
    char* released = consumable;
    XmlToken t;
    while (tokens.next_token(t)) {
        if (consumable && tokens.input_position() - released >= static_cast<ptrdiff_t>(release_step)) {
            // The token just read may still lie before the position.
            const char* keep = t.data >= data && t.data < data + length ? t.data : tokens.input_position();
            if (keep - released >= static_cast<ptrdiff_t>(release_step)) {
                release_pages(released, const_cast<char*>(keep));
                released = const_cast<char*>(keep);
            }
        }
        if (t.length == 0) continue;
        std::string_view text = t.view();
        if (t.kind == XmlToken::text) {
            XmlParse::make_child(current ? current : &root, t.cdata ? XmlParse::cdata : XmlParse::text,
                                 arena.text(t.data, t.length));
            continue;
        }
        if (t.kind == XmlToken::end_tag) {
            if (!open.empty()) current = open.back(), open.pop_back();
            continue;
        }
        int32_t kind = node_type(t);
        // Elements and instructions are named by their first word and carry
        // attributes; other nodes are named by their whole text.
        bool named = kind == XmlParse::element || kind == XmlParse::instruction;
        size_t name_length = text.size();
        if (named) {
            name_length = 0;
            while (name_length < text.size() && !is_white(text[name_length])) ++name_length;
        }
        const string* shared = named ? names.get(text.substr(0, name_length)) : nullptr;
        XmlParse* node;
        if (current) {
            open.push_back(current);
            node = shared ? XmlParse::make_child(current, kind, *shared)
                          : XmlParse::make_child(current, kind, arena.text(t.data, name_length));
        } else {
            node = &root;  // the first tag of the document
            root.type = kind;
            root.name = string(t.data, name_length);
        }
        current = node;
        if (kind == XmlParse::external_entity) {
            node->root_data().entity_source = t.entity_source;
            node->sub_root = node;
        }
        node->self_closed = t.kind == XmlToken::self_contained;
        if (named) {
            // The attributes stay as written until they are asked for; a
            // tag without '=' has none.
            const char* rest = t.data + name_length;
            const char* end = t.data + t.length;
            while (rest < end && is_white(*rest)) ++rest;
            // (Past 4 GiB of attributes in one tag the rest is cut.)
            size_t n = std::min(static_cast<size_t>(end - rest), size_t(UINT32_MAX));
            if (n > 0 && std::memchr(rest, '=', n)) node->raw_attributes_ = arena.counted(rest, n);
        }
        if (starts_with(text, "?xml ")) read_declaration(*node);
        if (starts_with(text, "!DOCTYPE ")) read_entity_declarations(text, *root.main_root);
        if (t.kind == XmlToken::self_contained && !open.empty()) current = open.back(), open.pop_back();
    }
}
