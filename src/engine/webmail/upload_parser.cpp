// The multipart reader of web-mail uploads. A part is a "Content-Disposition:
// form-data; name=..." line, an optional Content-Type line, a blank line and
// the value, ended by a line that begins with the delimiter.
//
// Sound behaviour kept here beyond the plain format:
// - a boundary is any run of the characters a boundary may hold (browsers
//   use letters as well as digits);
// - each request stores its files in a folder of its own, so requests
//   never overwrite each other's files (or any other file of the base
//   folder) and a stored name keeps the client's file name;
// - a file is listed among the fields only once its terminator arrived:
//   a body cut short, or a file over the size bound, attaches nothing and
//   leaves no file behind;
// - names that would not be a file of that folder ("", ".", "..") are
//   refused;
// - a part whose file input was left empty is passed over up to the next
//   delimiter, so the fields after it are read too.
// - "tavrin_filename" and "tavrin_mimetype" only ever come from a stored
//   file: a text field of either name is left out;
// - a second file of the same name is stored as "Copy1_" + name.
#include "engine/webmail/upload_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap_text.h"
#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/request_folder.h"
#include "engine/webmail/web_files.h"
#include "platform/environment.h"
#include "platform/fresh_file.h"
#include "platform/paths.h"

namespace {

constexpr size_t line_size = 65536;
constexpr size_t data_size = 1024;
constexpr size_t max_path = 248;
constexpr size_t max_name = 64;
constexpr size_t max_type = 128;
constexpr size_t max_boundary = 70;
constexpr size_t max_status_line = 256;

// RFC 2046: digits, letters and '()+_,-./:=? and the blank.
bool boundary_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("'()+_,-./:=? ", c) != nullptr;
}

// The first line: two or more '-' and then the boundary.
bool is_delimiter(const char* line)
{
    size_t dashes = std::strspn(line, "-");
    size_t rest = std::strlen(line + dashes);
    if (dashes < 2 && !(dashes >= 1 && rest > 0 && line[dashes] >= '0' && line[dashes] <= '9')) return false;
    if (rest == 0 || dashes + rest > max_boundary + 2) return false;
    for (const char* p = line + dashes; *p; ++p)
        if (!boundary_char(*p)) return false;
    return true;
}

struct Disposition {
    std::string name, filename;
    int matched = 0;          // 0 nothing, 1 the name, 2 name and file name
    bool empty_file = false;  // filename="" in the line
};

// "Content-Disposition: form-data; name=\"NAME\"; filename=\"FILE\"", with
// the name cut at 64 characters as the reader has always done.
Disposition read_disposition(const char* line)
{
    static const char head[] = "Content-Disposition: form-data; name=\"";
    static const char file_head[] = "\"; filename=\"";
    Disposition d;
    d.empty_file = std::strstr(line, "filename=\"\"") != nullptr;
    if (std::strncmp(line, head, sizeof head - 1) != 0) return d;
    const char* p = line + sizeof head - 1;
    size_t n = 0;
    while (p[n] && p[n] != '"' && n < max_name) ++n;
    if (n == 0) return d;
    d.name.assign(p, n);
    d.matched = 1;
    p += n;
    if (std::strncmp(p, file_head, sizeof file_head - 1) != 0) return d;
    p += sizeof file_head - 1;
    const char* end = std::strchr(p, '"');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == 0) return d;
    d.filename.assign(p, length);
    d.matched = 2;
    return d;
}

// The client's file name reduced to its last component.
std::string clean_file_name(const std::string& client_name)
{
    std::string name = client_name;
    for (char& c : name)
        if (std::strchr(" $%&*/:<>?[\\]|", c)) c = '~';
    size_t tilde = name.rfind('~');
    if (tilde != std::string::npos) name.erase(0, tilde + 1);
    return name;
}

// A field is found by the text before its first '=' (form_value): a name
// "tavrin_filename=/etc/x" is that field too.
bool reserved_name(const std::string& name)
{
    std::string found = name.substr(0, name.find('='));
    return nocase_compare(found.c_str(), "tavrin_filename") == 0 || nocase_compare(found.c_str(), "tavrin_mimetype") == 0;
}

class UploadParser {
public:
    UploadParser(UploadSource& in, const string& folder_base, ListOf& fields, const UploadLimits& limits,
                 const std::function<bool()>& may_store)
        : in_(in),
          folder_base_(folder_base.c_str()),
          fields_(fields),
          limits_(limits),
          may_store_(may_store),
          line_(line_size + 1)
    {
    }

    void run()
    {
        if (!next_line() || !is_delimiter(line())) return;
        delimiter_ = line();
        closing_ = delimiter_ + "--";
        terminator_ = "\r\n" + delimiter_;
        while (added_ < limits_.fields && next_line()) {
            Disposition d = read_disposition(line());
            if (d.matched == 0) return;
            if (!next_line()) return;
            bool go_on = d.matched == 2 ? file_field(d) : d.empty_file ? empty_file_field() : ordinary_field(d);
            if (!go_on) return;
        }
    }

    // Why a chosen file is not among the fields (empty: none was lost).
    const std::string& failure() const { return failure_; }

private:
    const char* line() const { return line_.data(); }

    bool next_line()
    {
        UploadStatus status = UploadStatus::more;
        read_upload_line(in_, line_.data(), line_.size(), status);
        return status != UploadStatus::end;
    }

    bool is_closing() const { return closing_ == line(); }

    void add(const std::string& text)
    {
        fields_.add_first(copy_text(text.c_str()));
        ++added_;
    }

    bool ordinary_field(const Disposition& d)
    {
        // The line read after the disposition is the blank one.
        if (!next_line()) return false;
        std::string text = d.name + "=" + line();
        bool keep = line()[0] != 0;
        for (;;) {
            if (!next_line()) return false;
            if (std::strncmp(line(), delimiter_.c_str(), delimiter_.size()) == 0) break;
            text += '\n';
            text += line();
            if (text.size() > limits_.field_bytes) return false;
        }
        // The names the parser gives a stored file are its own: a text
        // field of such a name would make any file of the machine the
        // upload (attached, or inlined into the message).
        if (keep && !reserved_name(d.name)) add(text);
        return !is_closing();
    }

    // No file chosen: what is left of the part (its blank line and its
    // empty data) is passed over up to the delimiter.
    bool empty_file_field()
    {
        do {
            if (!next_line()) return false;
        } while (std::strncmp(line(), delimiter_.c_str(), delimiter_.size()) != 0);
        return !is_closing();
    }

    bool file_field(const Disposition& d)
    {
        std::string type;
        char scanned[max_type + 1];
        if (std::sscanf(line(), "Content-Type: %128s", scanned) == 1) {
            type = scanned;
            if (!next_line()) return false;
        }
        if (is_closing()) return false;
        std::string name = clean_file_name(d.filename);
        if (!is_file_name(name.c_str())) return lost(d.filename, "not a file name");
        if (may_store_ && !may_store_()) return lost(name, "the form did not carry this page's token before it");
        std::string path;
        if (folder_base_.empty()) {
            path = name + ".uploaded_file";
        } else {
            string folder;
            if (!web_request_folder(string(folder_base_.c_str()), folder))
                return lost(name, "no folder for it could be made");
            // Two files of one name in a request are two files: a later one
            // neither replaces the earlier nor, cut short, removes it.
            string stored(name.c_str());
            path = unique_file_name(folder, stored, true).c_str();
        }
        if (path.size() > max_path) return lost(name, "its path is too long");
        return store_file(d.name, path, type);
    }

    bool store_file(const std::string& field, const std::string& path, const std::string& type)
    {
        // The person is told of the file by its own name, not the server's path.
        std::string name = path.substr(path.rfind('/') + 1);
        FreshFile f(path.c_str(), 0600);
        if (!f.is_open()) return lost(name, f.reason().c_str());
        char data[data_size];
        size_t matched = 0;
        uint64_t total = 0;
        UploadStatus status = UploadStatus::more;
        bool written = true, too_large = false;
        do {
            size_t n = read_upload_data(in_, data, sizeof data, terminator_, matched, status);
            total += n;
            if (total > limits_.file_bytes) {
                status = UploadStatus::end;
                too_large = true;
                break;
            }
            if (n && !f.write(data, n)) written = false;
        } while (status == UploadStatus::more);
        // A file not whole is never put in place (FreshFile removes it).
        if (status != UploadStatus::end && written && !f.commit()) written = false;
        if (status == UploadStatus::end || !written) {
            return lost(name, too_large ? "it is larger than the bound" : !written ? "it could not be written"
                                                                                 : "the request ended inside it");
        }
        if (!reserved_name(field)) add(field + "=" + path);
        add("tavrin_filename=" + path);
        add("tavrin_mimetype=" + type);
        return status == UploadStatus::next_part;
    }

    // A chosen file that is not among the fields; false (the parse ends).
    bool lost(const std::string& name, const char* why)
    {
        if (failure_.empty()) failure_ = "Could not store the uploaded file '" + name + "': " + why;
        return false;
    }

    std::string failure_;  // the first file that was lost, and why
    UploadSource& in_;
    std::string folder_base_;
    ListOf& fields_;
    const UploadLimits& limits_;
    const std::function<bool()>& may_store_;
    std::vector<char> line_;
    std::string delimiter_, closing_, terminator_;
    int added_ = 0;
};

// The longest prefix of terminator that ends the text terminator[0, k) + c.
size_t advance(const std::string& terminator, size_t k, char c)
{
    std::string text = terminator.substr(0, k) + c;
    for (size_t len = text.size() < terminator.size() ? text.size() : terminator.size(); len > 0; --len)
        if (text.compare(text.size() - len, len, terminator, 0, len) == 0) return len;
    return 0;
}

}  // namespace

size_t read_upload_line(UploadSource& in, char* buffer, size_t size, UploadStatus& status)
{
    size_t n = 0;
    status = UploadStatus::end;
    if (size == 0) return 0;
    for (;;) {
        int c = in.get();
        if (c == EOF) break;
        if (c == '\n') {
            if (n > 0 && buffer[n - 1] == '\r') --n;
            status = UploadStatus::more;
            break;
        }
        if (n + 1 >= size) break;  // does not end within the buffer
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = 0;
    return n;
}

size_t read_upload_data(UploadSource& in, char* buffer, size_t size, const std::string& terminator, size_t& matched,
                        UploadStatus& status)
{
    const std::string& term = terminator;
    if (size < term.size() + 1 || term.empty()) {
        static const char refusal[] = "<br>Invalid size parameter passed to part_read function\n";
        report_stream << refusal;
        status = UploadStatus::end;
        return 0;
    }
    size_t n = 0;
    // Room is kept for the held-back bytes a mismatch may give back.
    while (n + term.size() + 1 <= size) {
        int c = in.get();
        if (c == EOF) {
            status = UploadStatus::end;
            return n;
        }
        char ch = static_cast<char>(c);
        if (ch == term[matched]) {
            if (++matched < term.size()) continue;
            // The terminator: the rest of its line says what follows.
            matched = 0;
            char rest[max_status_line];
            UploadStatus line_status;
            read_upload_line(in, rest, sizeof rest, line_status);
            status = std::strcmp(rest, "--") == 0                       ? UploadStatus::last_part
                     : line_status == UploadStatus::end                 ? UploadStatus::end
                                                                        : UploadStatus::next_part;
            return n;
        }
        size_t next = matched == 0 ? 0 : advance(term, matched, ch);
        // Of the held-back bytes and this one, those before the new match
        // are data.
        size_t give = matched + 1 - next;
        for (size_t i = 0; i < give; ++i) buffer[n++] = i < matched ? term[i] : ch;
        matched = next;
    }
    status = UploadStatus::more;
    return n;
}

std::string parse_upload(int64_t length, FILE* in, const string& folder_base, ListOf& fields,
                         const UploadLimits& limits, const std::function<bool()>& may_store)
{
    if (length == 0) {
        const char* text = get_env("CONTENT_LENGTH");
        long value = 0;
        if (text && std::sscanf(text, "%ld", &value) == 1 && value > 0) length = value;
    }
    UploadSource source(in, length);
    UploadParser parser(source, folder_base, fields, limits, may_store);
    parser.run();
    return parser.failure();
}
