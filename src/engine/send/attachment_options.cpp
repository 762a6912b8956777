/*
 * Turns recorded attachment requests into attachments. Each request is dispatched on its kind to a
 * file check and attach, a folder scan, or a URL fetch, always on the transport the request names.
 * Plain files and attached scan entries are also recorded in the run's attachment list. RunState
 * counts the requests applied, so a repeated call only takes the new ones.
 */
#include "engine/send/attachment_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text_stream.h"
#include "engine/core/run_state.h"
#include "engine/send/url_attachment.h"
#include "platform/dir_list.h"
#include "platform/paths.h"

namespace {

// True when the file can be read; otherwise a sentence says which and why,
// and that the run sends nothing. A folder opens for reading here but has
// nothing to attach: it is refused with EISDIR.
bool readable_or_say(const char* kind, const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f) {
        std::fclose(f);
        if (!is_folder(path)) return true;
        // fopen can succeed on a folder, so errno is set here to make strerror give the reason.
        errno = EISDIR;
    }
    error_stream << "The " << kind << " '" << path << "' cannot be read: " << std::strerror(errno)
                 << "; nothing was sent.\r\n";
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
    // Each part takes at most 255 bytes: "a.wav|Greeting" gives file "a.wav" and name "Greeting",
    // no bar leaves name empty, and a leading bar leaves both empty.
    std::sscanf(value.c_str(), "%255[^|]|%255[^|]", file, name);
}

bool scan_and_attach(const AttachmentRequest& r, RunState& rs, int recursive)
{
    DirList found(0, 0);
    found.scan(r.value.c_str(), 0, recursive);
    if (found.entry_count() == 0) {
        error_stream << "The attachment pattern '" << r.value << "' matches no file; nothing was sent.\r\n";
        return false;
    }
    bool train = r.train != 0;
    DirEntry entry;
    while (found.take_entry(entry)) {
        // In train mode every match is only queued; after the loop the first queued one is taken
        // and attached, and the rest stay queued.
        if (train) rs.train_queue.add(entry.path);
        else attach_and_list(r, rs, entry.path);
        if (r.verbose >= 1) report_stream << "Attached: " << entry.path << "\r\n";
    }
    string first;
    if (train && rs.train_queue.take_first(first)) attach_and_list(r, rs, first);
    return true;
}

// False when the file or folder asked for cannot be had.
bool apply(const AttachmentRequest& r, RunState& rs)
{
    char file[256], name[256];
    switch (r.kind) {
    case AttachmentKind::file:
        if (!readable_or_say("attachment", r.value.c_str())) return false;
        attach_and_list(r, rs, r.value);
        return true;
    case AttachmentKind::voice:
        split_file_and_name(r.value, file, name);
        if (!readable_or_say("attachment", file)) return false;
        // A voice file keeps its name as given, even an empty one, and is not added to the
        // attachment list.
        rs.clients->transport(r.transport).add_attachment(file, name, 0);
        return true;
    case AttachmentKind::include:
        split_file_and_name(r.value, file, name);
        if (!readable_or_say("included file", file)) return false;
        // An included file is added with flag 1, and with no name it is named by its path.
        rs.clients->transport(r.transport).add_attachment(file, name[0] ? name : file, 1);
        return true;
    case AttachmentKind::directory: return scan_and_attach(r, rs, 0);
    case AttachmentKind::directory_tree: return scan_and_attach(r, rs, 1);
    case AttachmentKind::document: attach_url_document(r, rs, nullptr); return true;
    }
    return true;
}

}  // namespace

bool apply_attachment_requests(const std::vector<AttachmentRequest>& requests, RunState& rs)
{
    bool all = true;
    while (rs.attachment_requests_applied < requests.size())
        all = apply(requests[rs.attachment_requests_applied++], rs) && all;
    return all;
}
