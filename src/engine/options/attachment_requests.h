// What the attachment options and keywords ask for ("-a:", "-i:", "-dir:",
// "-rdir:", "-url:", A, URL): the readers only record each request, in the
// order read, with every setting its action uses as it stood then, so that
// a later option cannot change an earlier request. The run applies them
// once reading is done (engine/send/attachment_options.h).
#pragma once

#include <cstdint>
#include <vector>

#include "base/text_string.h"

// The transport current when a request was read gets its attachment
// (engine/core/client_kinds.h defines it).
enum class TransportKind;

enum class AttachmentKind {
    file,            // "-a:", A: the file, listed
    voice,           // "-a:" and A after VPIM: "file|name"
    include,         // "-i:": "file[|name]", a related part
    directory,       // "-dir:": the files that match the pattern
    directory_tree,  // "-rdir:": the same through the folders below
    document,        // "-url:", URL: "url[|name]" fetched over HTTP or HTTPS
};

enum class UrlSource {
    option,         // "-url:": request body in post mode 2, lines on stderr
    configuration,  // URL keyword: a GET, the lines on the report stream
    web_form,       // "-url": the current post mode, no body, the head on the report stream
};

// What fetching a document reads.
struct DocumentSettings {
    UrlSource source = UrlSource::option;
    string extract_path;  // the folder it is stored in ("-extract:")
    int post = 0;         // 0 GET, else POST; 2 with the body below
    string post_type, post_body;
    string user, pass;
    string proxy_host, proxy_port;
    string referer;
    string cafile;
    int tlsverify = 0;
    int64_t url_max = 0;
    int timeout = 0;
};

struct AttachmentRequest {
    AttachmentKind kind;
    string value;
    TransportKind transport;
    int verbose = 0;            // "Attached:" lines, the fetch's lines
    int train = 0;              // a folder: one message for every file
    DocumentSettings document;  // a document only
};

struct OptionState;

// The request as the option state stands now.
AttachmentRequest attachment_request(const OptionState& o, AttachmentKind kind, const string& value,
                                     TransportKind transport);
AttachmentRequest document_request(const OptionState& o, const string& value, UrlSource source,
                                   TransportKind transport, int timeout);

// The URL of a document request ("url|name" without "|name") when its
// scheme is http or https, else empty: the message's content base.
string document_content_base(const string& value);

// Adds the request to o.attachment_requests; a document's URL becomes the
// content base at once, as a later NOURL may clear it.
void record_attachment(OptionState& o, AttachmentKind kind, const string& value, TransportKind transport);
void record_document(OptionState& o, const string& value, UrlSource source, TransportKind transport, int timeout);
