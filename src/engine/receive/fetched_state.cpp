/*
 * Keeps, for each mailbox key, the ids of the messages earlier runs stored, in one text file per
 * key named by a digest of the key. FetchedMessages drives it: load takes the lock and reads the
 * file through parse_fetched_state, listed prunes the set to the server's listing, stored adds
 * each new id and says when a write is due, and save writes the file through format_fetched_state.
 * The calls must come in that order, because save writes nothing until listed has run.
 */
#include "engine/receive/fetched_state.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/digests.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/fresh_file.h"
#include "platform/own_folder.h"
#include "platform/private_file.h"

namespace {

const char magic[] = "tavrin-fetched 1 ";
// The most bytes a state file may have: a header and a million ids.
constexpr size_t max_file = max_fetched_header + 1000000 * (max_fetched_id + 1);
// Key fields are escaped in upper case and digests are named in lower case; parse rebuilds the
// header with encoded(), so that one case must stay fixed.
const char hex_digits[] = "0123456789ABCDEF";
const char lower_hex[] = "0123456789abcdef";

bool is_id_byte(unsigned char c) { return c >= '!' && c <= '~'; }

std::string encoded(const std::string& field)
{
    // An empty field becomes a lone '-', and a field that is just '-' is escaped to %2D, so the
    // two stay apart; '%' is escaped as well, and "a b" gives "a%20b".
    if (field.empty()) return "-";
    std::string out;
    for (unsigned char c : field) {
        if (is_id_byte(c) && c != '%' && !(c == '-' && field.size() == 1)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
    }
    return out;
}

std::array<const std::string*, 5> key_fields(const FetchedKey& key)
{
    return {&key.protocol, &key.user, &key.host, &key.port, &key.mailbox};
}

// Protocol imap, user me, host h, port 993, an empty mailbox and validity 7 give "tavrin-fetched 1
// 7 imap me h 993 -".
std::string header(const FetchedKey& key, uint32_t validity)
{
    std::string line = magic + std::to_string(validity);
    for (const std::string* field : key_fields(key)) (line += ' ') += encoded(*field);
    return line;
}

// The folder above $XDG_STATE_HOME or $HOME's default.
std::string state_home()
{
    // XDG_STATE_HOME counts only when it is absolute; otherwise HOME is used, and with neither set
    // the result is empty, which load refuses.
    const char* xdg = get_env("XDG_STATE_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = get_env("HOME");
    if (home && *home) return std::string(home) + "/.local/state";
    return std::string();
}

}  // namespace

bool is_recordable_id(const std::string& id)
{
    if (id.empty() || id.size() > max_fetched_id) return false;
    for (unsigned char c : id)
        if (!is_id_byte(c)) return false;
    return true;
}

// "/var/mail/box/" loses its trailing slash and gives "/var/mail/.box.tavrin-fetched", "box" gives
// "./.box.tavrin-fetched", and "/box" gives "/.box.tavrin-fetched" without a doubled slash.
std::string fetched_state_beside(const std::string& store_path)
{
    std::string path = store_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return (above == "/" ? std::string() : above) + "/." + name + ".tavrin-fetched";
}

std::string fetched_state_folder(const OptionState&)
{
    // A store the run delivers into takes its state beside it, so the two
    // move together: e.g. `if (!o.maildir.empty()) return
    // fetched_state_beside(o.maildir.c_str());` for each store option.
    std::string home = state_home();
    return home.empty() ? home : home + "/tavrin";
}

std::string fetched_state_path(const std::string& folder, const FetchedKey& key)
{
    // A user "ab" with host "c" gives "2:ab;1:c;", while "a" with "bc" gives "1:a;2:bc;".
    std::string text;
    // Each field with its length in front: no two keys give the same text.
    for (const std::string* field : key_fields(key)) text += std::to_string(field->size()) + ":" + *field + ";";
    // Only the first 16 of the 32 digest bytes go into the name, as 32 lowercase hex digits after
    // the protocol and a dash.
    unsigned char digest[32];
    sha256(text.data(), text.size(), digest);
    std::string name = key.protocol + "-";
    for (int i = 0; i < 16; ++i) {
        name += lower_hex[digest[i] >> 4];
        name += lower_hex[digest[i] & 15];
    }
    return folder + "/" + name + ".fetched";
}

std::string format_fetched_state(const FetchedKey& key, uint32_t validity, const std::vector<std::string>& ids)
{
    std::string text = header(key, validity) + "\n";
    text.reserve(text.size() + ids.size() * 12);
    for (const std::string& id : ids) (text += id) += '\n';
    return text;
}

bool parse_fetched_state(const std::string& text, const FetchedKey& key, uint32_t& validity,
                         std::vector<std::string>& ids, std::string& why)
{
    ids.clear();
    size_t end = text.find('\n');
    // The first line must start with the magic, end in a newline and be at most max_fetched_header
    // bytes long.
    if (text.compare(0, sizeof magic - 1, magic) != 0 || end == std::string::npos || end > max_fetched_header) {
        why = "it is not a state file of tavrin's -new";
        return false;
    }
    const char* p = text.c_str() + sizeof magic - 1;
    char* after = nullptr;
    unsigned long long v = std::strtoull(p, &after, 10);
    // The UIDVALIDITY must be digits followed by a space and must fit in 32 bits, so 4294967296 is
    // refused.
    if (after == p || *after != ' ' || v > UINT32_MAX) {
        why = "its first line is damaged";
        return false;
    }
    validity = static_cast<uint32_t>(v);
    // The key as written, digit for digit: another account's file (a copy,
    // a file renamed) is not this one's.
    if (text.compare(0, end, header(key, validity)) != 0) {
        why = "it belongs to another account, server or mailbox";
        return false;
    }
    size_t line = 1;
    for (size_t at = end + 1; at < text.size(); ++line) {
        size_t stop = text.find('\n', at);
        std::string id = text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        // A last line without its newline counts as damaged, like an empty or overlong id.
        // Duplicate ids pass here and fold together in load's set.
        if (stop == std::string::npos || !is_recordable_id(id)) {
            why = "line " + std::to_string(line + 1) + " is damaged";
            ids.clear();
            return false;
        }
        ids.push_back(std::move(id));
        at = stop + 1;
    }
    return true;
}

bool FetchedMessages::load(const FetchedKey& key, const std::string& folder, std::string& error)
{
    key_ = key;
    folder_ = folder;
    if (folder.empty()) {
        error = "-new needs a folder for its state: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    path_ = fetched_state_path(folder, key);
    std::string reason;
    if (!make_own_folder_path(folder.c_str(), reason)) {
        error = "The folder of -new's state cannot be used: '" + folder + "': " + reason;
        return false;
    }
    // One run at a time per mailbox: a second would fetch what the first
    // is fetching, and each would write over the other's file.
    std::string lock = path_ + ".lock";
    if (!lock_.take(lock.c_str(), reason)) {
        error = reason == "held" ? "Another run of -new is fetching from this mailbox now (lock '" + lock +
                                       "'): nothing was fetched"
                                 : "The lock of -new's state cannot be taken: '" + lock + "': " + reason;
        return false;
    }
    std::string text;
    // max_file bounds what is read. A missing file means a first run, while a refused read is
    // handled like a damaged file.
    PrivateRead read = read_private_file(path_.c_str(), max_file, text, reason);
    if (read == PrivateRead::missing) {
        changed_ = true;  // a first run writes its file, even an empty one
        return true;
    }
    std::vector<std::string> ids;
    if (read == PrivateRead::refused || !parse_fetched_state(text, key, validity_, ids, reason)) {
        error = "The state file of -new is refused: '" + path_ + "': " + reason +
                " (nothing was fetched; remove the file to fetch every message again)";
        lock_.release();
        return false;
    }
    ids_.insert(ids.begin(), ids.end());
    return true;
}

bool FetchedMessages::listed(const std::vector<std::string>& ids, uint32_t validity, uint32_t& old_validity)
{
    listing_ = ids;
    listed_ = true;
    // Ids are forgotten only when the UIDVALIDITY differs and some ids were known. Stored 5 with
    // ids and a listing at 6 clears them, returns true and sets old_validity to 5.
    bool renewed = validity != validity_ && !ids_.empty();
    old_validity = validity_;
    if (validity != validity_) {
        changed_ = true;
        validity_ = validity;
    }
    if (renewed) ids_.clear();
    // What the server no longer has is forgotten.
    std::unordered_set<std::string> kept;
    for (const std::string& id : listing_)
        if (ids_.count(id)) kept.insert(id);
    if (kept.size() != ids_.size()) changed_ = true;
    ids_.swap(kept);
    return renewed;
}

bool FetchedMessages::stored(const std::string& id)
{
    // Ids that could not be written back, and ids already known, are not counted. From the
    // save_every-th id on, this keeps returning true until save resets the count.
    if (!is_recordable_id(id) || !ids_.insert(id).second) return false;
    changed_ = true;
    return ++unsaved_ >= save_every;
}

bool FetchedMessages::save(std::string& error)
{
    // Before the server listed its messages there is nothing to prune by:
    // the file stays as it was.
    if (!changed_ || !listed_) return true;
    // In the server's order, each id once.
    std::vector<std::string> ids;
    ids.reserve(ids_.size());
    std::unordered_set<std::string> written;
    // Only ids in the latest listing are written, each once and in the listing's order even when
    // the listing repeats one.
    for (const std::string& id : listing_)
        if (ids_.count(id) && written.insert(id).second) ids.push_back(id);
    std::string text = format_fetched_state(key_, validity_, ids);
    // If the write or the synced commit fails, changed_ and unsaved_ stay as they were, so a later
    // save tries again.
    FreshFile file(path_.c_str(), 0600);
    if (!file.write(text.data(), text.size()) || !file.commit_synced()) {
        error = "Could not write the state file of -new: '" + path_ + "': " + file.reason();
        return false;
    }
    changed_ = false;
    unsaved_ = 0;
    return true;
}
