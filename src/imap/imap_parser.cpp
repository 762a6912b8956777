// The IMAP response parser: a state machine that takes one byte at a time
// (literal bodies in blocks), so a response split anywhere between feeds
// parses exactly as a whole one, and every byte is looked at a bounded
// number of times. Lists and brackets are kept on an explicit stack, never
// by recursion.
#include "imap/imap_parser.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "imap/imap_limits.h"

namespace {

constexpr uint32_t none = UINT32_MAX;

// Where a response is, above the values.
enum class State : uint8_t {
    line_start,   // the first byte: '*', '+' or a tag
    tag,          // in the tag
    star,         // after '*': a blank
    tokens,       // values (see Token)
    status_after, // after OK, NO, BAD, BYE, PREAUTH
    text,         // the rest of the line as text
};

// Where a value is.
enum class Token : uint8_t {
    between,       // before a value, or between two
    atom,
    quoted,
    quoted_escape, // after a backslash in a quoted string
    tilde,         // '~': a literal8 when '{' follows, else an atom
    literal_size,  // the digits of {n}
    literal_plus,  // after the '+' of {n+}
    literal_close, // after '}': the line end
    literal_body,  // the literal's bytes
    after_section, // after the ']' of a section: maybe "<n>"
    origin,        // the digits of "<n>"
};

struct Open {
    uint32_t index;  // the list or section (0: every argument)
    uint32_t last;   // its last child so far, none before the first
};

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_nocase(std::string_view a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (upper(a[i]) != b[i]) return false;
    return i == a.size() && !b[i];
}

// The FETCH items whose "[" opens a section.
bool section_item(std::string_view word)
{
    for (const char* name : {"BODY", "BODY.PEEK", "BINARY", "BINARY.PEEK", "BINARY.SIZE"})
        if (same_nocase(word, name)) return true;
    return false;
}

bool status_word(std::string_view word)
{
    for (const char* name : {"OK", "NO", "BAD", "BYE", "PREAUTH"})
        if (same_nocase(word, name)) return true;
    return false;
}

// 1 to 10 digits with a value that fits 32 bits unsigned.
bool number_value(std::string_view word, uint32_t& value)
{
    if (word.empty() || word.size() > 10) return false;
    uint64_t v = 0;
    for (char c : word) {
        if (!digit(c)) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

std::string format(const char* pattern, unsigned long long a, unsigned long long b = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

struct ImapParser::Machine {
    std::string input;
    size_t pos = 0;
    ImapLiteralSink* sink = nullptr;
    uint64_t threshold = UINT64_MAX;

    bool failed = false;
    std::string error;

    // The response being read.
    ImapResponse r;
    State state = State::line_start;
    Token token = Token::between;
    bool cr = false;             // a CR was read: LF must follow
    bool ready = false;          // a whole response is in r
    bool status_possible = false;
    std::vector<Open> open;
    std::string word;            // the tag, atom, quoted string, digits or text being read
    std::string raw;             // a section's bytes as they came, while it is read
    size_t section_at = 0;       // its place in open (0: no section open)
    uint64_t text_bytes = 0;     // bytes outside literals
    uint64_t kept = 0;           // bytes of literals kept in r
    uint64_t literal_size = 0;
    uint64_t literal_left = 0;
    uint32_t literal_node = 0;
    ImapLiteralSink* literal_sink = nullptr;  // the one streaming it: a new setting waits for the next literal
    bool literal8 = false;
    bool literal_digits = false;
    // Reading a response code out of the text: a failure there is not an
    // error of the stream (the text stays text).
    bool code_mode = false;
    bool code_failed = false;
    bool code_closed = false;

    Machine() { reset(); }

    void reset()
    {
        r = ImapResponse();
        ImapNode all;
        all.kind = ImapKind::list;
        all.end = 1;
        r.nodes_.push_back(all);
        open.assign(1, Open{0, none});
        state = State::line_start;
        token = Token::between;
        cr = ready = status_possible = false;
        word.clear();
        raw.clear();
        section_at = 0;
        text_bytes = kept = 0;
    }

    bool fail(const std::string& why)
    {
        if (code_mode) {
            code_failed = true;
        } else if (!failed) {
            failed = true;
            error = why;
        }
        return false;
    }

    bool stopped() const { return failed || code_failed; }

    uint32_t store(std::string_view bytes)
    {
        uint32_t at = static_cast<uint32_t>(r.bytes_.size());
        r.bytes_.append(bytes.data(), bytes.size());
        return at;
    }

    // A new value as the last child of the innermost open list or section.
    bool add(ImapKind kind, uint32_t& index)
    {
        if (r.nodes_.size() - 1 >= imap_limits::max_nodes)
            return fail(format("more than %llu values in one response (imap_limits::max_nodes)",
                               imap_limits::max_nodes));
        index = static_cast<uint32_t>(r.nodes_.size());
        ImapNode node;
        node.kind = kind;
        node.end = index + 1;
        r.nodes_.push_back(node);
        ++r.nodes_[open.back().index].count;
        open.back().last = index;
        return true;
    }

    bool add_text(ImapKind kind, std::string_view bytes, uint32_t value = 0)
    {
        uint32_t index;
        if (!add(kind, index)) return false;
        ImapNode& node = r.nodes_[index];
        node.value = value;
        node.text_at = store(bytes);
        node.text_size = static_cast<uint32_t>(bytes.size());
        return completed(index);
    }

    bool push(ImapKind kind)
    {
        if (open.size() > imap_limits::max_depth)
            return fail(format("lists and brackets nested deeper than %llu (imap_limits::max_depth)",
                               imap_limits::max_depth));
        uint32_t index;
        if (!add(kind, index)) return false;
        open.push_back(Open{index, none});
        return true;
    }

    uint32_t pop()
    {
        uint32_t index = open.back().index;
        r.nodes_[index].end = static_cast<uint32_t>(r.nodes_.size());
        open.pop_back();
        return index;
    }

    // A value is whole. The first one at the top of a tagged or untagged
    // response may be a status word: then the rest of the line is text.
    bool completed(uint32_t index)
    {
        if (open.size() != 1 || !status_possible) return true;
        status_possible = false;
        const ImapNode& node = r.nodes_[index];
        if (node.kind == ImapKind::atom &&
            status_word(std::string_view(r.bytes_).substr(node.text_at, node.text_size))) {
            r.status_ = true;
            state = State::status_after;
        }
        return true;
    }

    bool finish_atom()
    {
        std::string atom;
        atom.swap(word);
        uint32_t value = 0;
        if (same_nocase(atom, "NIL")) return add_text(ImapKind::nil, std::string_view());
        if (number_value(atom, value)) return add_text(ImapKind::number, atom, value);
        return add_text(ImapKind::atom, atom);
    }

    bool open_section()
    {
        raw = word;
        raw += '[';
        if (!push(ImapKind::section)) return false;
        section_at = open.size() - 1;
        return true;
    }

    bool finish_section(bool with_origin, uint32_t origin)
    {
        uint32_t index = open.back().index;  // still open from its ']' until its origin was known
        ImapNode& node = r.nodes_[index];
        node.text_at = store(raw);
        node.text_size = static_cast<uint32_t>(raw.size());
        if (with_origin) {
            node.flags |= ImapNode::has_origin;
            node.value = origin;
        }
        pop();
        raw.clear();
        return completed(index);
    }

    bool line_end()
    {
        if (open.size() > 1)
            return fail(section_at ? "the line ended inside brackets" : "the line ended inside a list");
        ready = true;
        return true;
    }

    // The literal's announcement is whole: its bytes come next.
    bool start_literal()
    {
        uint32_t before = open.back().last, index;
        if (!add(ImapKind::literal, index)) return false;
        ImapNode& node = r.nodes_[index];
        node.size = literal_size;
        node.text_at = static_cast<uint32_t>(r.bytes_.size());
        if (literal8) node.flags |= ImapNode::literal8;
        literal_sink = nullptr;
        if (sink && literal_size >= threshold) {
            ImapLiteralStart start;
            start.size = literal_size;
            start.literal8 = literal8;
            start.message = fetch_number();
            start.item = item_text(before);
            if (sink->wants(start)) {
                literal_sink = sink;
                node.flags |= ImapNode::streamed;
                literal_sink->begin(start);
            }
        }
        if (!literal_sink) {
            if (literal_size > imap_limits::max_literal_bytes - kept)
                return fail(format("a literal of %llu bytes passes the %llu bytes of literals kept in "
                                   "memory for one response (imap_limits::max_literal_bytes)",
                                   literal_size, imap_limits::max_literal_bytes));
            kept += literal_size;
        }
        literal_node = index;
        literal_left = literal_size;
        token = Token::literal_body;
        if (literal_left == 0) return literal_done();
        return true;
    }

    // The literal's next bytes out of the available ones at bytes: to its
    // sink, or kept. Gives how many it took.
    size_t literal_piece(const char* bytes, size_t available)
    {
        size_t n = available < literal_left ? available : static_cast<size_t>(literal_left);
        if (literal_sink)
            literal_sink->data(bytes, n);
        else
            r.bytes_.append(bytes, n);
        literal_left -= n;
        if (literal_left == 0) literal_done();
        return n;
    }

    bool literal_done()
    {
        ImapNode& node = r.nodes_[literal_node];
        if (node.flags & ImapNode::streamed)
            literal_sink->end();
        else
            node.text_size = static_cast<uint32_t>(r.bytes_.size() - node.text_at);
        token = Token::between;
        return completed(literal_node);
    }

    uint32_t fetch_number() const
    {
        if (r.kind_ != ImapResponse::Kind::untagged || r.nodes_.size() < 3) return 0;
        const ImapNode& n = r.nodes_[1];
        const ImapNode& word = r.nodes_[2];
        if (n.kind != ImapKind::number || word.kind != ImapKind::atom) return 0;
        return same_nocase(std::string_view(r.bytes_).substr(word.text_at, word.text_size), "FETCH") ? n.value
                                                                                                      : 0;
    }

    // The text of an atom or section (the item before a literal).
    std::string_view item_text(uint32_t before) const
    {
        if (before == none) return std::string_view();
        const ImapNode& node = r.nodes_[before];
        if (node.kind != ImapKind::atom && node.kind != ImapKind::section) return std::string_view();
        return std::string_view(r.bytes_).substr(node.text_at, node.text_size);
    }

    // One byte outside a literal body. True when the byte must be read
    // again in the state it led to.
    bool step(char c)
    {
        switch (state) {
        case State::line_start:
            if (c == '*') {
                r.kind_ = ImapResponse::Kind::untagged;
                state = State::star;
            } else if (c == '+') {
                r.kind_ = ImapResponse::Kind::continuation;
                state = State::status_after;
            } else if (c == '\n') {
                fail("an empty line where a response should start");
            } else if (c == ' ' || control(c)) {
                fail("a response that starts with neither '*', '+' nor a tag");
            } else {
                r.kind_ = ImapResponse::Kind::tagged;
                word.assign(1, c);
                state = State::tag;
            }
            return false;
        case State::tag:
            if (c == ' ') {
                r.tag_ = word;
                word.clear();
                status_possible = true;
                state = State::tokens;
            } else if (c == '\n') {
                fail("a tagged line without a status");
            } else if (control(c)) {
                fail("a control byte in a tag");
            } else {
                word += c;
            }
            return false;
        case State::star:
            if (c != ' ') return fail("'*' not followed by a blank");
            status_possible = true;
            state = State::tokens;
            return false;
        case State::tokens:
            return value_byte(c);
        case State::status_after:
            state = State::text;
            if (c == '\n') return finish_text();
            return c != ' ';  // one blank between the word and the text
        case State::text:
            if (c == '\n') return finish_text();
            word += c;
            return false;
        }
        return false;
    }

    // One byte, read again as long as the state it led to asks for it. A
    // section keeps its bytes as they came (the '<' and digits of its
    // origin are kept where they are read).
    void take(char c)
    {
        if (state == State::tokens && section_at && token != Token::after_section && token != Token::origin)
            raw += c;
        while (step(c) && !stopped()) {
        }
    }

    bool value_byte(char c)
    {
        switch (token) {
        case Token::between:
            return between(c);
        case Token::atom:
            if (c == ' ' || c == '(' || c == ')' || c == '\n' || (c == ']' && section_at)) {
                token = Token::between;
                if (finish_atom()) return true;
                return false;
            }
            if (c == '[' && !section_at && section_item(word)) {
                token = Token::between;
                open_section();
                return false;
            }
            if (control(c)) return fail("a control byte in an atom");
            word += c;
            return false;
        case Token::quoted:
            if (c == '"') {
                token = Token::between;
                add_text(ImapKind::quoted, word);
                return false;
            }
            if (c == '\\') {
                token = Token::quoted_escape;
                return false;
            }
            [[fallthrough]];
        case Token::quoted_escape:
            if (c == '\n') return fail("the line ended inside a quoted string");
            if (c == '\0') return fail("a NUL byte in a quoted string");
            token = Token::quoted;
            word += c;
            return false;
        case Token::tilde:
            if (c == '{') {
                literal8 = true;
                return literal_open();
            }
            token = Token::atom;
            word.assign(1, '~');
            return true;
        case Token::literal_size:
            if (digit(c)) {
                uint64_t d = static_cast<uint64_t>(c - '0');
                if (literal_size > (UINT64_MAX - d) / 10) return fail("a literal size past 64 bits");
                literal_size = literal_size * 10 + d;
                literal_digits = true;
                return false;
            }
            if (literal_digits && c == '+') {
                token = Token::literal_plus;
                return false;
            }
            if (literal_digits && c == '}') {
                token = Token::literal_close;
                return false;
            }
            return fail("a malformed literal announcement");
        case Token::literal_plus:
            if (c != '}') return fail("a malformed literal announcement");
            token = Token::literal_close;
            return false;
        case Token::literal_close:
            if (c != '\n') return fail("a literal announcement not at the end of its line");
            start_literal();
            return false;
        case Token::literal_body:
            return false;  // taken in blocks by next()
        case Token::after_section:
            token = Token::between;
            if (c == '<') {
                raw += c;
                token = Token::origin;
                word.clear();
                return false;
            }
            if (!finish_section(false, 0)) return false;
            return true;
        case Token::origin:
            raw += c;
            if (digit(c) && word.size() < 10) {
                word += c;
                return false;
            }
            uint32_t origin;
            if (c != '>' || !number_value(word, origin)) return fail("a malformed partial origin <n>");
            word.clear();
            token = Token::between;
            finish_section(true, origin);
            return false;
        }
        return false;
    }

    bool between(char c)
    {
        switch (c) {
        case ' ':
            return false;
        case '\n':
            line_end();
            return false;
        case '(':
            push(ImapKind::list);
            return false;
        case ')':
            if (open.size() == 1 || r.nodes_[open.back().index].kind != ImapKind::list)
                return fail("')' without its '('");
            completed(pop());
            return false;
        case '"':
            word.clear();
            token = Token::quoted;
            return false;
        case '{':
            literal8 = false;
            return literal_open();
        case '~':
            token = Token::tilde;
            return false;
        case ']':
            if (section_at) {
                if (open.size() - 1 != section_at) return fail("']' inside a list not closed");
                // The section stays on the stack until its "<n>" is known.
                section_at = 0;
                if (code_mode) {
                    code_closed = true;
                    finish_section(false, 0);
                    return false;
                }
                token = Token::after_section;
                return false;
            }
            break;
        default:
            break;
        }
        if (control(c)) return fail("a control byte outside a quoted string or literal");
        word.assign(1, c);
        token = Token::atom;
        return false;
    }

    bool literal_open()
    {
        if (code_mode || section_at) return fail("a literal inside brackets");
        literal_size = 0;
        literal_digits = false;
        token = Token::literal_size;
        return false;
    }

    // The line of text is whole: a response code at its start, then the text.
    bool finish_text()
    {
        std::string line;
        line.swap(word);
        size_t rest = 0;
        if (!line.empty() && line[0] == '[') rest = read_code(line);
        if (rest < line.size() && line[rest] == ' ' && rest > 0) ++rest;
        r.text_at_ = store(std::string_view(line).substr(rest));
        r.text_size_ = static_cast<uint32_t>(line.size() - rest);
        ready = true;
        return false;
    }

    // The response code at the start of line: where the text after it
    // starts, or 0 (and no code) when the brackets do not hold one.
    size_t read_code(const std::string& line)
    {
        size_t nodes = r.nodes_.size(), bytes = r.bytes_.size();
        uint32_t count = r.nodes_[0].count, last = open[0].last;
        code_mode = true;
        code_failed = code_closed = false;
        token = Token::between;
        state = State::tokens;
        size_t at = 1;
        if (push(ImapKind::section)) {
            section_at = 1;
            raw = "[";
            for (; at < line.size() && !code_failed && !code_closed; ++at) take(line[at]);
        }
        bool whole = code_closed && !code_failed;
        state = State::text;
        code_mode = code_failed = code_closed = false;
        token = Token::between;
        section_at = 0;
        raw.clear();
        word.clear();
        if (whole) return at;
        r.nodes_.resize(nodes);
        r.bytes_.resize(bytes);
        r.nodes_[0].count = count;
        open.assign(1, Open{0, last});
        return 0;
    }
};

ImapParser::ImapParser() : m_(new Machine) {}
ImapParser::~ImapParser() = default;
ImapParser::ImapParser(ImapParser&&) noexcept = default;
ImapParser& ImapParser::operator=(ImapParser&&) noexcept = default;

void ImapParser::set_literal_sink(ImapLiteralSink* sink, uint64_t threshold)
{
    m_->sink = sink;
    m_->threshold = sink ? threshold : UINT64_MAX;
}

uint64_t ImapParser::literal_bytes_wanted() const
{
    const Machine& m = *m_;
    bool waiting = !m.failed && m.token == Token::literal_body && m.pos == m.input.size();
    return waiting ? m.literal_left : 0;
}

void ImapParser::feed(const char* data, size_t count)
{
    Machine& m = *m_;
    if (m.failed) return;
    if (m.pos == m.input.size()) {
        m.input.clear();
        m.pos = 0;
        // Inside a streamed literal with nothing held before these bytes:
        // they go to the sink from where the caller has them, not through
        // the input (a message body would otherwise be copied once more).
        if (m.token == Token::literal_body && m.literal_sink && count) {
            size_t n = m.literal_piece(data, count);
            data += n;
            count -= n;
        }
    }
    m.input.append(data, count);
}

ParseResult ImapParser::next(ImapResponse& out)
{
    Machine& m = *m_;
    while (!m.failed && m.pos < m.input.size()) {
        if (m.token == Token::literal_body) {
            m.pos += m.literal_piece(m.input.data() + m.pos, m.input.size() - m.pos);
            continue;
        }
        char c = m.input[m.pos++];
        if (++m.text_bytes > imap_limits::max_text_bytes) {
            m.fail(format("a response of more than %llu bytes outside its literals (imap_limits::max_text_bytes)",
                          imap_limits::max_text_bytes));
            break;
        }
        if (m.cr) {
            m.cr = false;
            if (c != '\n') {
                m.fail("a CR not followed by LF");
                break;
            }
        } else if (c == '\r') {
            m.cr = true;
            continue;
        }
        m.take(c);
        if (m.ready) {
            m.r.nodes_[0].end = static_cast<uint32_t>(m.r.nodes_.size());
            out = std::move(m.r);
            m.reset();
            // Drop what was taken once it is most of the buffer: each byte
            // is moved at most once more.
            if (m.pos * 2 >= m.input.size()) {
                m.input.erase(0, m.pos);
                m.pos = 0;
            }
            return ParseResult::response;
        }
    }
    m.input.clear();
    m.pos = 0;
    return m.failed ? ParseResult::error : ParseResult::need_more;
}

bool ImapParser::finish()
{
    Machine& m = *m_;
    if (m.failed) return false;
    if (m.pos < m.input.size()) return m.fail("the input ended before next() took every response");
    if (m.state == State::line_start && !m.cr) return true;
    if (m.token == Token::literal_body)
        return m.fail(format("the input ended inside a literal, %llu of %llu bytes read",
                             m.literal_size - m.literal_left, m.literal_size));
    return m.fail("the input ended inside a response");
}

const std::string& ImapParser::error() const { return m_->error; }
