/*
 * Serves the one-click unsubscribe link as a CGI request. is_one_click_request recognises the
 * query by its first word, and serve_one_click reads the list, member and token from the rest of
 * it. A GET changes nothing: it only answers with a page whose single button posts back to the
 * same query. A POST must carry the one-click field in its body before the handed-in removal
 * function is called. Each outcome is written as a CGI head and an HTML page through answer, and
 * every result of the removal also adds one log_line on the error stream.
 */
#include "engine/webmail/one_click.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "platform/environment.h"

namespace {

// read_query skips this word by starting at the first '&', and is_one_click_request accepts it
// only when '&' or the end of the query follows it.
const char* const request_word = "-cgiunsub";
constexpr size_t max_body = 4096;  // a one-click body is 26 bytes; a form's a few hundred

struct Request {
    std::string list, member, token;
};

// The query's fields after its first word.
Request read_query(const char* query)
{
    Request r;
    // Maps each prefix to its member so that one loop fills all three fields. When a pair names a
    // field twice, the last value wins, and pairs with other names are ignored.
    const struct {
        const char* name;
        std::string Request::*field;
    } fields[] = {{"list=", &Request::list}, {"member=", &Request::member}, {"token=", &Request::token}};
    std::string text = query;
    // Each pair runs from just after one '&' to just before the next. For example,
    // "-cgiunsub&list=/a&member=b" gives "list=/a" and then "member=b"; the text before the first
    // '&' is never read.
    for (size_t at = text.find('&'); at != std::string::npos;) {
        size_t end = text.find('&', at + 1);
        std::string pair = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        for (const auto& f : fields)
            if (pair.compare(0, std::strlen(f.name), f.name) == 0)
                r.*f.field = url_decode(pair.c_str() + std::strlen(f.name)).c_str();
        at = end;
    }
    return r;
}

// The posted body, at most max_body bytes of it.
std::string read_body()
{
    const char* length_text = get_env("CONTENT_LENGTH");
    // A length that is absent, unparsable or not positive reads nothing. A POST without a length
    // therefore has an empty body and fails one_click_body.
    long length = length_text ? std::strtol(length_text, nullptr, 10) : 0;
    if (length <= 0) return std::string();
    // The buffer holds the smaller of length and max_body. A claimed length of 26 reads 26 bytes;
    // a claimed length of 100000 reads only 4096 and leaves the rest of the input unread.
    std::string body(static_cast<size_t>(length) < max_body ? static_cast<size_t>(length) : max_body, '\0');
    // Shrinks the body to the count fread returned, so a body shorter than its claimed length
    // keeps only the bytes that arrived.
    body.resize(std::fread(&body[0], 1, body.size(), stdin));
    return body;
}

// RFC 8058: the one field "List-Unsubscribe=One-Click", form-encoded or as
// a multipart form's field.
bool one_click_body(const std::string& body)
{
    const char* type = get_env("CONTENT_TYPE");
    // Only the start of the type is compared, because a multipart type carries its boundary after
    // it.
    if (type && nocase_compare_n(type, "multipart/form-data", 19) == 0) {
        size_t name = body.find("name=\"List-Unsubscribe\"");
        // The value must come after the field's name, follow the blank line of its part head and
        // stand alone on its line. The search starts at the name's position, so the value
        // appearing anywhere earlier in the body does not count.
        return name != std::string::npos && body.find("\r\n\r\nOne-Click\r\n", name) != std::string::npos;
    }
    // Splits the body at '&' and compares each whole field, with trailing line ends trimmed. For
    // example, "a=1&List-Unsubscribe=One-Click\r\n" matches at its second field. The <= lets the
    // last field be checked; an empty body yields one empty field and false.
    for (size_t at = 0; at <= body.size();) {
        size_t end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        std::string field = body.substr(at, end - at);
        while (!field.empty() && (field.back() == '\r' || field.back() == '\n')) field.pop_back();
        if (field == "List-Unsubscribe=One-Click") return true;
        at = end + 1;
    }
    return false;
}

std::string escaped(const std::string& text) { return html_escape(text.c_str()).c_str(); }

void answer(const char* status, const std::string& title, const std::string& content)
{
    report_stream << "Status: " << status << "\r\n"
                  << "Content-Type: text/html; charset=utf-8\r\n"
                  << "Cache-Control: no-store\r\n"
                  << "Referrer-Policy: no-referrer\r\n\r\n";
    // Only the title is escaped here. content is placed as given, so each caller escapes any
    // request text it puts into it.
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escaped(title) +
                       "</title></head>\n<body><h1>" + escaped(title) + "</h1>\n" + content + "</body></html>\n";
    report_stream.write(page.data(), page.size());
}

// One line of the web server's log: a control character the request
// carried (a line end among them) becomes a blank, so a request never
// writes a line of its own there.
void log_line(const char* what, const Request& r)
{
    // Member and list come straight from the query, which is why the loop below cleans the line
    // before it is written.
    std::string line = std::string("one-click/") + what + ": " + r.member + " (" + r.list + ")";
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    line += "\r\n";
    error_stream.write(line.data(), line.size());
}

}  // namespace

bool is_one_click_request(const char* query)
{
    size_t n = std::strlen(request_word);
    // "-cgiunsub" and "-cgiunsub&..." match; "-cgiunsubscribe" does not. A null query gives false
    // before any comparison.
    return query && std::strncmp(query, request_word, n) == 0 && (query[n] == '&' || query[n] == 0);
}

int serve_one_click(const char* query, MemberRemoval remove)
{
    Request r = read_query(query);
    const char* method = get_env("REQUEST_METHOD");
    // The list must be a path starting with '/', and the member and token must be non-empty;
    // otherwise the removal function is never called.
    bool complete = !r.list.empty() && r.list[0] == '/' && !r.member.empty() && !r.token.empty();
    // The method is checked before the fields, so a PUT with a broken link still gets 405, not
    // 400.
    if (!method || (std::strcmp(method, "GET") != 0 && std::strcmp(method, "POST") != 0)) {
        answer("405 Method Not Allowed", "Not allowed", "<p>Open the link, or post the one-click form.</p>\n");
        return 1;
    }
    if (!complete) {
        answer("400 Bad Request", "Not an unsubscribe link", "<p>The link is not complete.</p>\n");
        return 1;
    }
    // The form's action repeats the whole query, escaped, so the POST carries the same list,
    // member and token.
    if (std::strcmp(method, "GET") == 0) {
        // The button posts to this same address.
        std::string form = "<p>Unsubscribe " + escaped(r.member) + " from this list?</p>\n<form method=\"post\" action=\"?" +
                           escaped(query) +
                           "\">\n<input type=\"hidden\" name=\"List-Unsubscribe\" value=\"One-Click\">\n"
                           "<button type=\"submit\">Unsubscribe</button>\n</form>\n";
        answer("200 OK", "Unsubscribe", form);
        return 0;
    }
    // The body is read only for a POST whose fields have already passed the checks.
    if (!one_click_body(read_body())) {
        answer("400 Bad Request", "Not a one-click request", "<p>Nothing was changed.</p>\n");
        return 1;
    }
    // Each of the removal's answers is logged and answered. not_member returns 0, because the
    // member is off the list either way.
    switch (remove(r.list, r.member, r.token)) {
    case OneClickAnswer::removed:
        log_line("unsubscribed", r);
        answer("200 OK", "Unsubscribed", "<p>" + escaped(r.member) + " will get no more posts from this list.</p>\n");
        return 0;
    case OneClickAnswer::not_member:
        log_line("unsubscribe (ignored)", r);
        answer("200 OK", "Unsubscribed", "<p>" + escaped(r.member) + " is not on this list.</p>\n");
        return 0;
    case OneClickAnswer::refused:
        log_line("refused", r);
        answer("403 Forbidden", "Not unsubscribed", "<p>This link is not valid. Nothing was changed.</p>\n");
        return 1;
    // failed breaks out of the switch to reach the 500 answer below.
    case OneClickAnswer::failed:
        break;
    }
    log_line("failed", r);
    answer("500 Internal Server Error", "Not unsubscribed", "<p>The list could not be changed. Try again later.</p>\n");
    return 1;
}
