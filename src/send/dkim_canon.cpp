/*
 * Builds the relaxed DKIM forms: header_fields splits a header block into fields,
 * dkim_relaxed_header rewrites one field as it is signed, and DkimBodyHash hashes a body with
 * SHA-256 as it streams. In DkimBodyHash, update sorts each byte into CR, LF, blank or text. Text
 * goes through content and line ends through end_line, and both reach the digest through emit,
 * which fills block_ and hands it on only when it is full or at finish. Empty lines are only
 * counted, and blanks only flagged, until text follows. That is how trailing empty lines and
 * trailing blanks vanish. finish must be the last call.
 */
#include "send/dkim_canon.h"

#include <algorithm>
#include <cstring>

#include "base/base64.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string dkim_base64(const void* bytes, size_t count)
{
    std::string text = base64_encode(bytes, count);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string dkim_relaxed_header(const std::string& field)
{
    size_t colon = field.find(':');
    // A field without a colon counts as all name with an empty value: "Foo" gives "foo:\r\n".
    if (colon == std::string::npos) colon = field.size();
    std::string out;
    out.reserve(field.size() + 2);
    size_t name_end = colon;
    while (name_end > 0 && blank(field[name_end - 1])) --name_end;
    for (size_t i = 0; i < name_end; ++i) {
        char c = field[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out += ':';
    bool pending = false, first = true;
    // Line ends and blanks only set pending, and a space is written only before a later character,
    // so trailing blanks vanish. For example, "Subject:  a \r\n\tb " gives "subject:a b\r\n".
    for (size_t i = colon + 1; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\r' || c == '\n' || blank(c)) {
            pending = true;
            continue;
        }
        // Blanks right after the colon go; any others become one space.
        if (pending && !first) out += ' ';
        pending = first = false;
        out += c;
    }
    out += "\r\n";
    return out;
}

std::vector<std::string> header_fields(const std::string& block)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos) end = block.size();
        // A line that starts with a blank continues the previous field, and the append starts at
        // at - 2 to take the CR LF before it. A blank first line, with no field yet, starts a
        // field of its own.
        if (blank(block[at]) && !fields.empty())
            fields.back().append(block, at - 2, end - at + 2);  // a fold: the line end stays in the field
        else
            fields.emplace_back(block, at, end - at);
        // Skips the CR LF; a bare LF is not a line end here, so it stays inside the field.
        at = end + 2;
    }
    return fields;
}

std::string header_field_name(const std::string& field)
{
    size_t colon = field.find(':');
    std::string name = field.substr(0, colon == std::string::npos ? 0 : colon);
    while (!name.empty() && blank(name.back())) name.pop_back();
    return name;
}

DkimBodyHash::DkimBodyHash() : ctx_(EVP_MD_CTX_new())
{
    if (ctx_) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}

DkimBodyHash::~DkimBodyHash() { EVP_MD_CTX_free(ctx_); }

void DkimBodyHash::emit(const char* data, size_t length)
{
    while (length) {
        // The flush happens only when a full block must make room, so a partial last block waits
        // for finish.
        if (used_ == sizeof block_) flush();
        size_t n = std::min(length, sizeof block_ - used_);
        std::memcpy(block_ + used_, data, n);
        used_ += n, data += n, length -= n;
    }
}

void DkimBodyHash::flush()
{
    if (used_ && ctx_) EVP_DigestUpdate(ctx_, block_, used_);
    used_ = 0;
}

void DkimBodyHash::content(const char* data, size_t length)
{
    if (!has_text_) {
        // Empty lines held back are written now, before this line's first text, so empty lines
        // inside the body survive.
        for (; empty_lines_; --empty_lines_) emit("\r\n", 2);
        has_text_ = true;
    }
    if (blank_) emit(" ", 1);
    blank_ = false;
    emit(data, length);
}

void DkimBodyHash::end_line()
{
    // A line with no text, including one of blanks only, is only counted; clearing blank_ drops
    // blanks that end a line.
    if (has_text_)
        emit("\r\n", 2);
    else
        ++empty_lines_;
    has_text_ = blank_ = false;
}

void DkimBodyHash::update(const char* data, size_t length)
{
    const char* end = data + length;
    const char* p = data;
    while (p < end) {
        // A CR that ended the previous piece waits in cr_, so a CR LF split across two calls still
        // ends one line.
        if (cr_) {
            cr_ = false;
            if (*p == '\n') {
                end_line();
                ++p;
                continue;
            }
            content("\r", 1);  // a CR alone is text
        }
        char c = *p;
        if (c == '\r') {
            cr_ = true;
            ++p;
        } else if (c == '\n') {
            end_line();
            ++p;
        } else if (blank(c)) {
            blank_ = true;
            ++p;
        } else {
            const char* run = p;
            while (p < end && *p != '\r' && *p != '\n' && !blank(*p)) ++p;
            content(run, static_cast<size_t>(p - run));
        }
    }
}

std::string DkimBodyHash::finish()
{
    // A CR left at the end is text; a last line without a line end gets one; counted empty lines
    // are never written.
    if (cr_) content("\r", 1);
    cr_ = false;
    if (has_text_) emit("\r\n", 2);
    flush();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The result is empty when there is no context or the digest fails.
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, digest, &n) != 1) return std::string();
    return dkim_base64(digest, n);
}
