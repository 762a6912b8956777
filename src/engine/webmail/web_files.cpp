/*
 * Finds, makes and serves the web mail's per-user files on disk. A WebStoreKey is turned into a
 * length-prefixed text, hashed with SHA-256, and the first 16 digest bytes in hex, after up to 64
 * bytes of the user name, name the store folder inside the base's store_top folder.
 * web_parts_folder puts the parts folder inside that store, one per session when a session id
 * exists. Each folder on the path is either made as the program's own or checked to be so, and a
 * failure's reason is prefixed with the path it concerns. serve_download looks a named part up
 * with create off and copies it to the report stream after the head is ended.
 */
#include "engine/webmail/web_files.h"

#include <cstdio>
#include <cstring>

#include "base/digests.h"
#include "base/text_stream.h"
#include "engine/core/request_folder.h"
#include "engine/options/option_state.h"
#include "engine/webmail/session_store.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_session.h"
#include "platform/own_folder.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace {

const char store_top[] = "tavrin.tmp";
const char parts_folder[] = "parts";
const size_t shown_user = 64;     // bytes of the user name the folder's name shows
const size_t digest_digits = 32;  // 128 bits of the key's digest

// Copies length() bytes from the pointer rather than stopping at the first NUL.
std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

// Each field with its length in front: no two keys give the same text.
std::string key_text(const WebStoreKey& key)
{
    std::string text;
    // For example protocol "imap", host "h", port "143" and user "al" give
    // "4:imap;1:h;3:143;2:al;".
    for (const std::string* field : {&key.protocol, &key.host, &key.port, &key.user})
        text += std::to_string(field->size()) + ":" + *field + ";";
    return text;
}

// base/tavrin.tmp, made (and the base too when it is the web mail's own
// default) when create is set.
bool store_top_folder(bool create, string& top, std::string& reason)
{
    const string& base = call_state().base_path;
    top = join_path(base, store_top);
    // With create off nothing is made; only the top folder is checked.
    if (!create) return is_own_folder(top.c_str(), reason);
    // Only the web mail's default base is made here, with the folders above it; a base set some
    // other way is not created by this function.
    if (base == web_default_base_path() && !make_own_folder_path(base.c_str(), reason)) {
        reason = std::string(base.c_str()) + ": " + reason;
        return false;
    }
    if (make_own_folder(top.c_str(), reason)) return true;
    reason = std::string(top.c_str()) + ": " + reason;
    return false;
}

bool own_folder(const string& dir, bool create, std::string& reason)
{
    bool ok = create ? make_own_folder(dir.c_str(), reason) : is_own_folder(dir.c_str(), reason);
    // An empty reason is left empty, so callers can tell a folder that is absent (create off) from
    // one that was refused.
    if (!ok && !reason.empty()) reason = std::string(dir.c_str()) + ": " + reason;
    return ok;
}

}  // namespace

bool is_file_name(const char* name)
{
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

WebStoreKey web_store_key(const OptionState& o, const string& user)
{
    WebStoreKey key;
    // Host and port come from the protocol in use, so the same user on IMAP and on POP3 gets two
    // different keys and two stores.
    key.protocol = o.imap ? "imap" : "pop3";
    key.host = str(o.imap ? o.imap_host : o.pop3_host);
    key.port = str(o.imap ? o.imap_port : o.pop3_port);
    key.user = str(user);
    return key;
}

bool web_store_folder(const WebStoreKey& key, string& dir, bool create, std::string& reason)
{
    reason.clear();
    // Checked before any folder is touched: a bad user name makes nothing and returns false with
    // an empty reason.
    if (!is_file_name(key.user.c_str())) return false;
    string top;
    if (!store_top_folder(create, top, reason)) return false;
    std::string text = key_text(key);
    unsigned char digest[32];
    sha256(text.data(), text.size(), digest);
    // The digest covers the whole key, so two users whose names share the first 64 bytes still get
    // different folders.
    std::string name = "~" + key.user.substr(0, shown_user) + "." +
                       hex_of(std::string(reinterpret_cast<const char*>(digest), digest_digits / 2));
    dir = join_path(top, string(name.data(), name.size()));
    return own_folder(dir, create, reason);
}

bool web_parts_folder(const OptionState& o, string& dir, bool create, std::string& reason)
{
    string store;
    if (!web_store_folder(web_store_key(o, o.user), store, create, reason)) return false;
    const std::string& session = web_session_id();
    // With no session, every run of this store shares the one "parts" folder.
    if (session.empty()) dir = join_path(store, parts_folder);
    else dir = SessionStore(str(store)).parts_folder(session).c_str();
    return own_folder(dir, create, reason);
}

void refuse_web_store(const std::string& reason)
{
    error_stream << "The web mail's folder cannot be used: " << reason.c_str() << "\r\n";
    if (web_head_is_open())
        write_web_refusal("500 INTERNAL SERVER ERROR", "The folder of the web mail cannot be used.");
}

int serve_download(const OptionState& o)
{
    string dir;
    std::string reason;
    // A missing folder or a bad file name leaves reason empty and falls through to the 404; only
    // an ownership or lookup failure with a reason gives the 500.
    bool found = web_parts_folder(o, dir, false, reason) && is_file_name(o.file.c_str());
    if (!reason.empty()) {
        refuse_web_store(reason);
        return 1;
    }
    // The part itself, never a link to something else.
    FILE* f = found ? open_regular_file(join_path(dir, o.file).c_str()) : nullptr;
    if (!f) {
        // The status is added only while the head is still open; once it is closed it would land
        // in the body.
        if (web_head_is_open()) report_stream << "Status: 404 NOT FOUND\r\n";
        end_web_head();
        return 1;
    }
    // The head must be ended before the first byte, so the file's bytes follow the blank line
    // directly.
    end_web_head();
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) report_stream.write(block, n);
    // A read error returns 1, but any blocks read before it have already been written.
    bool whole = !std::ferror(f);
    std::fclose(f);
    report_stream.flush();
    return whole ? 0 : 1;
}
