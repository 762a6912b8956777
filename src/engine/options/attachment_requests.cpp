/*
 * Builds attachment requests from the option state as it stands when an option or keyword is read,
 * and appends them to o.attachment_requests. A document request also copies the fetch settings and
 * takes the caller's timeout. Recording a document also sets o.url to its HTTP or HTTPS URL as the
 * content base.
 */
#include "engine/options/attachment_requests.h"

#include <string>

#include "engine/options/option_state.h"
#include "http/http_client.h"

AttachmentRequest attachment_request(const OptionState& o, AttachmentKind kind, const string& value,
                                     TransportKind transport)
{
    // verbose and train are copied now; the document settings stay at their defaults unless
    // document_request fills them.
    AttachmentRequest r{kind, value, transport, o.verbose, o.train, DocumentSettings()};
    return r;
}

AttachmentRequest document_request(const OptionState& o, const string& value, UrlSource source,
                                   TransportKind transport, int timeout)
{
    AttachmentRequest r = attachment_request(o, AttachmentKind::document, value, transport);
    DocumentSettings& d = r.document;
    d.source = source;
    d.extract_path = o.extract_path;
    // The keyword always GETs; only the option sends a body.
    d.post = source == UrlSource::configuration ? 0 : o.post;
    // Only "-url:" in post mode 2 sends o.mime and o.msg as the request body; a web form keeps its
    // post mode with no body.
    if (source == UrlSource::option && o.post == 2) {
        d.post_type = o.mime;
        d.post_body = o.msg;
    }
    d.user = o.user;
    d.pass = o.pass;
    d.proxy_host = o.proxy_host;
    d.proxy_port = o.proxy_port;
    d.referer = o.referer;
    d.cafile = o.cafile;
    d.tlsverify = o.tlsverify;
    d.url_max = o.url_max;
    d.timeout = timeout;
    return r;
}

string document_content_base(const string& value)
{
    string scheme, host, port, path, fragment;
    HttpClient::split_url(value.c_str(), scheme, host, port, path, fragment);
    if (!scheme.equals_nocase("http") && !scheme.equals_nocase("https")) return string();
    std::string url = value.c_str();
    // Only the text after the last '|' is cut, so a '|' earlier in the URL stays.
    size_t bar = url.rfind('|');
    if (bar != std::string::npos) url.erase(bar);
    return string(url.data(), url.size());
}

void record_attachment(OptionState& o, AttachmentKind kind, const string& value, TransportKind transport)
{
    o.attachment_requests.push_back(attachment_request(o, kind, value, transport));
}

void record_document(OptionState& o, const string& value, UrlSource source, TransportKind transport, int timeout)
{
    o.attachment_requests.push_back(document_request(o, value, source, transport, timeout));
    string base = document_content_base(value);
    // An empty base leaves o.url alone, so a non-HTTP document does not clear an earlier content
    // base.
    if (!base.empty()) o.url = base;
}
