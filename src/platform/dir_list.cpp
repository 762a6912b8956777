/*
 * Gathers folder entries that match a pattern into a list the DirList owns. scan splits a path
 * pattern into its folder and file parts and hands the folder to scan_directory, which calls visit
 * for each entry. visit counts regular files, keeps matching entries inside the time window and
 * calls scan again for subfolders. depth_ marks the outermost scan, so totals are reset only
 * there; take_entry hands entries out one at a time and frees them.
 */
#include "platform/dir_list.h"

#include "base/text_utils.h"
#include "platform/dir_scan.h"
#include "platform/paths.h"

struct DirList::ScanRequest {
    DirList* self;
    string dir;
    string pattern;
    int directories;
    int recursive;
};

// newest_ is set 10000 seconds past construction, so entries written slightly in the future still
// pass the written < newest_ test.
DirList::DirList(int use_system_pattern, int accept_all)
    : use_system_pattern_(use_system_pattern), accept_all_(accept_all), newest_(time(nullptr) + 10000)
{
}

DirList::~DirList()
{
    void* item;
    while (entries_.take_first(item)) delete static_cast<DirEntry*>(item);
}

void DirList::visit(const DirScanEntry& e, void* context)
{
    auto* req = static_cast<ScanRequest*>(context);
    DirList* self = req->self;
    if (e.is_regular) {
        ++self->file_count_;
        self->total_bytes_ += e.size;
    }
    // The counts above take every regular file, whether it matches or not.
    bool wanted_kind = req->directories ? e.is_directory : e.is_regular;
    if (!wanted_kind && !req->recursive) return;

    string full = join_path(req->dir, string(e.name));
    bool both = self->use_system_pattern_ && self->accept_all_;
    // With both flags set, every name passes without a pattern match.
    bool matches = both || match_pattern(e.name, req->pattern.c_str(), true, self->use_system_pattern_ != 0);
    // A written time of zero falls back to the creation time.
    int64_t written = e.written ? e.written : e.created;
    if (matches && written > self->oldest_ && written < self->newest_ && wanted_kind) {
        auto* entry = new DirEntry;
        entry->path = full;
        entry->size = static_cast<int32_t>(e.size);
        entry->created = e.created;
        entry->accessed = e.accessed;
        entry->written = written;
        self->entries_.add(entry);
    }
    // A linked folder is not entered: a link back up would never end.
    if (req->recursive && e.is_directory && !e.is_link) {
        // A negative depth counts up toward zero per level: with -2 the next scan gets -1, whose
        // subfolders would get 0, so only one level below is entered; a positive value never runs
        // out.
        int deeper = req->recursive < 0 ? req->recursive + 1 : req->recursive;
        if (deeper != 0) self->scan(join_path(full, req->pattern).c_str(), req->directories, deeper);
    }
}

void DirList::scan(const char* path_pattern, int directories, int recursive)
{
    string path = to_platform_separators(string(path_pattern));
    // depth_ is zero only in the outermost call, so nested scans add to the same totals.
    if (depth_ == 0) {
        file_count_ = 0;
        total_bytes_ = 0;
    }
    ++depth_;
    ScanRequest req{this, dir_part(path.c_str()), file_part(path.c_str()), directories, recursive};
    scan_directory(req.dir.c_str(), &DirList::visit, &req);
    --depth_;
}

int DirList::take_entry(DirEntry& out)
{
    void* item;
    if (!entries_.take_first(item)) return 0;
    auto* entry = static_cast<DirEntry*>(item);
    out = *entry;
    delete entry;
    return 1;
}
