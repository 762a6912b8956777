/*
 * Makes a DKIM-Signature field. dkim_signed_names chooses the h= list, and dkim_signature_field
 * writes the tags through FieldFolder. That field, ending in "b=", goes with the fields to
 * dkim_header_data, and the key signs the result before the signature is appended. DkimMessageSink
 * takes the message in wire form, removes the doubled leading dots, keeps the header up to the
 * empty line and streams the body to DkimBodyHash. Call fields and body_hash after all bytes are
 * written, and body_hash only once, since it finishes the hash.
 */
#include "send/dkim_signature.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// The fields signed when present, in the order h= names them.
const char* const signed_fields[] = {
    "From",         "To",          "Cc",         "Subject",     "Date",       "Message-ID",
    "MIME-Version", "Content-Type", "Reply-To",  "In-Reply-To", "References",
};

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// "List-" alone, with nothing after it, is not a list field.
bool is_list_field(const std::string& name) { return name.size() > 5 && strncasecmp(name.c_str(), "List-", 5) == 0; }

// Writes a header field of words at most width characters a line, folding
// before a word (or a piece of one) that would pass it.
class FieldFolder {
public:
    static constexpr size_t width = 78;
    explicit FieldFolder(const char* name) : text_(name), column_(text_.size()) {}
    // A word after a blank.
    void word(const std::string& w)
    {
        // The +1 is the blank before the word; on a fold, the line's leading space stands in for
        // it. At column 75, "d=x;" gives 75 + 1 + 4 = 80 > 78, so it folds.
        if (column_ + 1 + w.size() > width) fold();
        else text_ += ' ', ++column_;
        append(w);
    }
    // A piece that may follow without a blank, or begin a folded line.
    void piece(const std::string& p)
    {
        if (column_ + p.size() > width) fold();
        append(p);
    }
    // A value that may be cut anywhere (base64), after the text so far.
    void cut_anywhere(const std::string& value)
    {
        size_t at = 0;
        while (at < value.size()) {
            // Each line is filled exactly to width. At column 74, ten characters put four on the
            // line and six after the fold, ending at column 7.
            if (column_ >= width) fold();
            size_t n = std::min(value.size() - at, width - column_);
            append(value.substr(at, n));
            at += n;
        }
    }
    const std::string& text() const { return text_; }

private:
    void fold()
    {
        text_ += "\r\n ";
        // Column 1 counts the space that begins the folded line.
        column_ = 1;
    }
    void append(const std::string& s)
    {
        text_ += s;
        column_ += s.size();
    }
    std::string text_;
    size_t column_;
};

}  // namespace

std::vector<std::string> dkim_signed_names(const std::vector<std::string>& fields)
{
    std::vector<std::string> names;
    // The outer loop over signed_fields sets h= order whatever the header's order, and a name
    // appears once for each field that has it.
    for (const char* wanted : signed_fields)
        for (const std::string& f : fields)
            if (same_name(header_field_name(f), wanted)) names.emplace_back(wanted);
    for (const std::string& f : fields) {
        std::string name = header_field_name(f);
        if (is_list_field(name)) names.push_back(name);
    }
    // The extra From is added only when one is present. dkim_signature_field relies on From coming
    // first, which holds because it leads signed_fields.
    for (const std::string& n : names)
        if (same_name(n, "From")) {
            names.emplace_back("From");
            break;
        }
    return names;
}

std::string dkim_header_data(const std::vector<std::string>& fields, const std::vector<std::string>& names,
                             const std::string& signature_field)
{
    std::string data;
    std::vector<bool> taken(fields.size(), false);
    for (const std::string& name : names) {
        // Searching from the bottom and marking taken gives repeated names successive fields
        // upward. The extra From finds none left and adds nothing.
        for (size_t i = fields.size(); i-- > 0;) {
            if (taken[i] || !same_name(header_field_name(fields[i]), name)) continue;
            taken[i] = true;
            data += dkim_relaxed_header(fields[i]);
            break;
        }
    }
    std::string last = dkim_relaxed_header(signature_field);
    // The DKIM-Signature field itself goes in without its CR LF.
    last.resize(last.size() - 2);
    return data + last;
}

bool dkim_signature_field(const DkimKey& key, const std::vector<std::string>& fields, const std::string& body_hash,
                          std::time_t now, std::string& field, std::string& why)
{
    std::vector<std::string> names = dkim_signed_names(fields);
    if (names.empty() || !same_name(names.front(), "From")) {
        why = "the message has no From line, which a DKIM signature must cover";
        return false;
    }
    FieldFolder f("DKIM-Signature:");
    f.word("v=1;");
    f.word(std::string("a=") + key.algorithm() + ";");
    f.word("c=relaxed/relaxed;");
    f.word("d=" + key.domain() + ";");
    f.word("s=" + key.selector() + ";");
    // t= is the time in seconds, as now holds it.
    f.word("t=" + std::to_string(static_cast<long long>(now)) + ";");
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i] + (i + 1 < names.size() ? "" : ";");
        if (i == 0) f.word("h=" + name);
        else f.piece(":" + name);
    }
    f.word("bh=" + body_hash + ";");
    f.word("b=");
    // The field so far ends in "b=", so the data signed holds the signature field with an empty b=
    // value.
    std::string signature = key.sign(dkim_header_data(fields, names, f.text()));
    if (signature.empty()) {
        why = "the DKIM key of " + key.domain() + " (selector " + key.selector() + ") could not sign";
        return false;
    }
    f.cut_anywhere(signature);
    field = f.text() + "\r\n";
    return true;
}

void DkimMessageSink::write(const char* data, size_t length)
{
    // Once the empty line is past, every byte goes to the body.
    if (in_body_) {
        body_bytes(data, length);
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        // A CR at a line's start, followed by LF, is the empty line that ends the header.
        // Otherwise the CR is kept as text.
        if (header_cr_) {
            header_cr_ = false;
            if (c == '\n') {
                in_body_ = true;
                line_start_ = true;
                // The rest of this piece goes to the body, with line_start_ true, so a doubled dot
                // on the first body line is also removed.
                body_bytes(data + i + 1, length - i - 1);
                return;
            }
            header_ += '\r';  // a CR alone begins a line of text
            line_start_ = false;
        }
        if (line_start_ && c == '\r') {
            header_cr_ = true;
            continue;
        }
        if (line_start_ && c == '.') {
            line_start_ = false;  // the dot the wire form doubled
            continue;
        }
        // Past max_header bytes the sink fails, and nothing more is kept.
        if (header_.size() >= max_header) {
            fail();
            return;
        }
        header_ += c;
        line_start_ = c == '\n';
    }
}

void DkimMessageSink::body_bytes(const char* data, size_t length)
{
    const char* end = data + length;
    while (data < end) {
        if (line_start_ && *data == '.') ++data;  // the dot the wire form doubled
        line_start_ = false;
        // The body is passed on one line at a time, so each line's leading dot can be checked.
        // line_start_ carries that across pieces.
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        const char* stop = lf ? lf + 1 : end;
        body_.update(data, static_cast<size_t>(stop - data));
        line_start_ = lf != nullptr;
        data = stop;
    }
}
