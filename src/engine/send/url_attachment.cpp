#include "engine/send/url_attachment.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_stream.h"
#include "engine/core/request_folder.h"
#include "engine/core/run_state.h"
#include "engine/options/option_state.h"
#include "http/http_client.h"
#include "platform/file_replace.h"
#include "platform/temp_file.h"

namespace {

// What follows the last '/' of the URL's path, cut at its last '|' and then
// at its first '?'.
string derived_name(const string& path)
{
    std::string name = path.c_str();
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t bar = name.rfind('|');
    if (bar != std::string::npos) name.erase(bar);
    size_t query = name.find('?');
    if (query != std::string::npos) name.erase(query);
    return string(name.data(), name.size());
}

// The folder part of a path (before its last '/'), empty for a bare name.
string folder_of(const string& path)
{
    std::string p = path.c_str();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? string() : string(p.data(), slash == 0 ? 1 : slash);
}

}  // namespace

void attach_url_document(const AttachmentRequest& request, RunState& rs, string* content_base)
{
    const DocumentSettings& d = request.document;
    UrlSource source = d.source;
    std::string url = request.value.c_str();
    string folder;
    if (!d.extract_path.empty()) folder = d.extract_path + "/";
    // A web request's document goes to the request's own folder (removed
    // when the call ends), never beside the program, where a name of the
    // client's choice could replace or add any file.
    if (source == UrlSource::web_form) {
        if (!web_request_folder(call_state().base_path, folder)) {
            error_stream << "Could not make a folder for the document of '" << url.c_str() << "'\r\n";
            return;
        }
        folder = folder + "/";
    }

    string scheme, host, port, path, fragment;
    HttpClient::split_url(url.c_str(), scheme, host, port, path, fragment);
    string local_name = derived_name(path);
    size_t bar = url.rfind('|');
    if (bar != std::string::npos) {
        local_name = url.c_str() + bar + 1;
        url.erase(bar);
    }
    // A name from a web request stays in its folder.
    if (source == UrlSource::web_form && (std::strstr(local_name.c_str(), "..") || std::strchr(local_name.c_str(), '/') ||
                                          std::strchr(local_name.c_str(), '\\'))) {
        error_stream << "WARNING: URL '" << url.c_str() << "' does not exist! (0)\r\n";
        return;
    }
    string local_path = folder + local_name;
    TextStream& lines = source == UrlSource::option ? error_stream : report_stream;
    if (request.verbose >= 1 && source != UrlSource::web_form)
        report_stream << "Scheme = '" << scheme << "', host = '" << host << ", port = '" << port << "', file = '"
                      << path << "', localname = '" << local_path << "'\n";
    if (!scheme.equals_nocase("http") && !scheme.equals_nocase("https")) return;
    if (content_base) *content_base = string(url.data(), url.size());

    HttpsClient client;
    client.verbose = request.verbose;
    client.set_timeout(d.timeout);
    client.set_tls_policy(d.cafile.c_str(), d.tlsverify != 0);
    if (!d.user.empty()) client.set_credentials(d.user.c_str(), d.pass.c_str());
    if (!d.proxy_host.empty()) client.set_proxy(d.proxy_host.c_str(), d.proxy_port.c_str());
    if (!d.referer.empty()) client.referer = d.referer;
    if (d.post == 2 && source == UrlSource::option) {
        client.post_content_type = d.post_type;
        client.post_data = d.post_body;
    }
    client.body_limit = d.url_max > 0 ? d.url_max : 0;
    // The document goes into a file of its own beside its name, and takes
    // the name only when it came whole: a failed fetch leaves a file of
    // that name as it was.
    LiveTemporary held;  // until it is renamed or removed
    string partial = make_temp_file_in(folder_of(local_path), ".tavrin-url-", &held);
    if (partial.empty()) {
        error_stream << "WARNING: URL '" << url.c_str() << "' does not exist! (0): no file could be made beside '"
                     << local_path << "'\r\n";
        return;
    }
    int result = client.fetch_url(url.c_str(), partial.c_str(), d.post);
    std::string reason;
    if (result > 0 && !rename_over(partial.c_str(), local_path.c_str(), reason)) {
        error_stream << "Could not store the document as '" << local_path << "': " << reason.c_str() << "\r\n";
        result = -1;
    }
    if (result <= 0) std::remove(partial.c_str());
    bool too_long = client.over_limit;
    if (request.verbose >= 1) {
        if (source == UrlSource::option) lines << "Got: " << std::to_string(client.bytes_received).c_str() << " bytes\n";
        lines << client.transcript;
    }
    // A document the server did not give (no answer, or a status outside
    // 2xx, whose body is only an error page) is not attached either.
    if (result <= 0) {
        error_stream << "WARNING: URL '" << url.c_str() << "' does not exist! (" << client.status_code << ")";
        if (too_long) error_stream << ": longer than " << std::to_string(d.url_max).c_str() << " bytes (-urlmax:)";
        error_stream << "\r\n";
        // With "-tlsverify" a server that could not be trusted fails the
        // job: nothing is sent without its document.
        if (client.tls_failed && d.tlsverify) rs.document_refused = true;
        return;
    }
    rs.clients->transport(request.transport).add_attachment(local_path.c_str(), "", 0);
    rs.attachment_list.add(local_path);
}
