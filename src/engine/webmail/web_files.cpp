#include "engine/webmail/web_files.h"

#include <cstdio>
#include <cstring>

#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_head.h"
#include "platform/dir_scan.h"
#include "platform/paths.h"
#include "platform/temp_file.h"

bool is_file_name(const char* name)
{
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

bool web_user_directory_of(const string& user, string& dir, bool create)
{
    if (!is_file_name(user.c_str())) return false;
    string top = join_path(call_state().base_path, "tavrin.tmp");
    dir = join_path(top, string("~") + user);
    if (!create) return true;
    return create_folder(top.c_str()) && create_folder(dir.c_str());
}

int serve_download(const OptionState& o)
{
    string dir;
    string path;
    bool found = web_user_directory_of(o.user, dir, false) && is_file_name(o.file.c_str()) &&
                 is_plain_file((path = join_path(dir, o.file)).c_str());
    FILE* f = found ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!f) {
        if (web_head_is_open()) report_stream << "Status: 404 NOT FOUND\r\n";
        end_web_head();
        return 1;
    }
    end_web_head();
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) report_stream.write(block, n);
    bool whole = !std::ferror(f);
    std::fclose(f);
    report_stream.flush();
    return whole ? 0 : 1;
}

bool web_request_folder(const string& base, string& folder)
{
    CallState& c = call_state();
    if (c.upload_folder.empty()) {
        string made = make_temp_folder_in(base, "tavrin.upload.");
        if (made.empty()) return false;
        c.upload_folder = made;
    }
    folder = c.upload_folder;
    return true;
}

void remove_upload_folder()
{
    string& folder = call_state().upload_folder;
    if (folder.empty()) return;
    struct Remover {
        const string& folder;
        static void visit(const DirScanEntry& e, void* context)
        {
            const string& dir = static_cast<Remover*>(context)->folder;
            if (!e.is_directory) remove_file(join_path(dir, e.name).c_str());
        }
    } remover{folder};
    scan_directory(folder.c_str(), Remover::visit, &remover);
    remove_folder(folder.c_str());
    folder.clear();
}
