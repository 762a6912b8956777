#include "engine/send/attachment_options.h"

#include <cerrno>
#include <cstdio>

#include "base/text_stream.h"
#include "engine/run/run_state.h"
#include "engine/send/url_attachment.h"
#include "platform/dir_list.h"
#include "platform/paths.h"

namespace {

// True when the file is there; otherwise the warning line with errno. A
// folder opens for reading here but has nothing to attach: it is refused
// with EISDIR.
bool exists_or_warn(const char* kind, const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f) {
        std::fclose(f);
        if (!is_folder(path)) return true;
        errno = EISDIR;
    }
    error_stream << "WARNING: " << kind << " '" << path << " does not exist! (" << errno << ")\r\n";
    return false;
}

void attach_and_list(const AttachmentRequest& r, RunState& rs, const string& path)
{
    rs.clients->transport(r.transport).add_attachment(path.c_str(), "", 0);
    rs.attachment_list.add(path);
}

// "file|name": the file and, after the bar, the name.
void split_file_and_name(const string& value, char* file, char* name)
{
    file[0] = name[0] = 0;
    std::sscanf(value.c_str(), "%255[^|]|%255[^|]", file, name);
}

void scan_and_attach(const AttachmentRequest& r, RunState& rs, int recursive)
{
    DirList found(0, 0);
    found.scan(r.value.c_str(), 0, recursive);
    bool train = r.train != 0;
    DirEntry entry;
    while (found.take_entry(entry)) {
        if (train) rs.train_queue.add(entry.path);
        else attach_and_list(r, rs, entry.path);
        if (r.verbose >= 1) report_stream << "Attached: " << entry.path << "\r\n";
    }
    string first;
    if (train && rs.train_queue.take_first(first)) attach_and_list(r, rs, first);
}

void apply(const AttachmentRequest& r, RunState& rs)
{
    char file[256], name[256];
    switch (r.kind) {
    case AttachmentKind::file:
        if (exists_or_warn("attachment", r.value.c_str())) attach_and_list(r, rs, r.value);
        return;
    case AttachmentKind::voice:
        split_file_and_name(r.value, file, name);
        if (exists_or_warn("include", file)) rs.clients->transport(r.transport).add_attachment(file, name, 0);
        return;
    case AttachmentKind::include:
        split_file_and_name(r.value, file, name);
        if (exists_or_warn("include", file))
            rs.clients->transport(r.transport).add_attachment(file, name[0] ? name : file, 1);
        return;
    case AttachmentKind::directory: scan_and_attach(r, rs, 0); return;
    case AttachmentKind::directory_tree: scan_and_attach(r, rs, 1); return;
    case AttachmentKind::document: attach_url_document(r, rs, nullptr); return;
    }
}

}  // namespace

void apply_attachment_requests(const std::vector<AttachmentRequest>& requests, RunState& rs)
{
    while (rs.attachment_requests_applied < requests.size()) apply(requests[rs.attachment_requests_applied++], rs);
}
