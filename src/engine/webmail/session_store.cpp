/*
 * Keeps each web-mail session as a small text file named by its id. create draws a random id,
 * secret and form token and writes the record. open parses the record, then checks the secret's
 * digest and the idle time; touch rewrites the record with a new time. remove and sweep delete
 * session files together with their parts folders. Ids reach path() only after is_hex_token
 * accepts them.
 */
#include "engine/webmail/session_store.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/digests.h"
#include "platform/dir_scan.h"
#include "platform/os_random.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/temp_file.h"

std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Writes the high nibble first, then the low one, so byte 0x3f gives "3f".
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    // Only lower-case letters count, so bytes_of_hex and is_hex_token both refuse "3F".
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool bytes_of_hex(const std::string& hex, std::string& bytes)
{
    // bytes is cleared first, so a failed decode leaves only the bytes decoded before the bad
    // pair.
    bytes.clear();
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int a = digit(hex[i]), b = digit(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        bytes.push_back(static_cast<char>(a * 16 + b));
    }
    return true;
}

namespace {

const char first_line[] = "tavrin-session 1";
const size_t max_record = 16384;

// The file keeps a digest of the secret: whoever reads the folder learns
// no cookie from it.
std::string secret_digest(const std::string& secret)
{
    unsigned char d[32];
    sha256(secret.data(), secret.size(), d);
    return hex_of(std::string(reinterpret_cast<const char*>(d), sizeof d));
}

// "name value" lines; values of texts are hexadecimal, so no byte of a
// user name or password can end a line.
struct Fields {
    std::string digest;
    SessionRecord r;
    // The -1 sentinels make a record without a used line or an imap line fail parse_record's final
    // check.
    Fields()
    {
        r.last_used = -1;
        r.imap = -1;
    }
};

bool parse_record(const std::string& text, Fields& f)
{
    size_t at = 0;
    bool first = true;
    // Reads at most 16 lines. Unknown names are skipped, and a later line with a known name
    // replaces the earlier value.
    for (int lines = 0; at < text.size() && lines < 16; ++lines) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != first_line) return false;
            first = false;
            continue;
        }
        size_t blank = line.find(' ');
        if (blank == std::string::npos) return false;
        std::string name = line.substr(0, blank), value = line.substr(blank + 1);
        bool ok = true;
        if (name == "secret") f.digest = value;
        else if (name == "form") f.r.form_token = value;
        else if (name == "user") ok = bytes_of_hex(value, f.r.user);
        else if (name == "password") ok = bytes_of_hex(value, f.r.password);
        else if (name == "host") ok = bytes_of_hex(value, f.r.host);
        else if (name == "notice") ok = bytes_of_hex(value, f.r.notice) && f.r.notice.size() <= SessionRecord::max_notice;
        else if (name == "imap") f.r.imap = value == "1" ? 1 : value == "0" ? 0 : -1;
        else if (name == "used") {
            char* stop = nullptr;
            f.r.last_used = std::strtoll(value.c_str(), &stop, 10);
            ok = !value.empty() && *stop == 0;
        }
        if (!ok) return false;
    }
    // A valid record needs the exact first line, a 64-digit secret digest, a 64-digit form token,
    // a non-negative time, an imap value of 0 or 1, and a non-empty user.
    return !first && is_hex_token(f.digest, 64) && is_hex_token(f.r.form_token, SessionStore::secret_digits) &&
           f.r.last_used >= 0 && f.r.imap >= 0 && !f.r.user.empty();
}

}  // namespace

bool tokens_equal(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    // Every position is XORed and ORed whatever the contents, so the time spent does not reveal
    // where two tokens first differ.
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

bool is_hex_token(const std::string& text, size_t length)
{
    if (text.size() != length) return false;
    for (char c : text)
        if (digit(c) < 0) return false;
    return true;
}

bool SessionStore::write(const std::string& id, const std::string& secret, const SessionRecord& r) const
{
    std::string text = std::string(first_line) + "\nsecret " + secret_digest(secret) + "\nform " + r.form_token +
                       "\nused " + std::to_string(r.last_used) + "\nuser " + hex_of(r.user) + "\npassword " +
                       hex_of(r.password) + "\nhost " + hex_of(r.host) + "\nimap " + (r.imap ? "1" : "0") + "\n";
    // Cutting the notice to 512 bytes lets it pass parse_record's bound when the record is read
    // back.
    if (!r.notice.empty()) text += "notice " + hex_of(r.notice.substr(0, SessionRecord::max_notice)) + "\n";
    // A record over 16384 bytes could never be read back, so it is not written.
    if (text.size() > max_record) return false;
    return write_private_file(path(id).c_str(), text);
}

bool SessionStore::create(SessionRecord& record, long long now, std::string& id, std::string& secret) const
{
    // Draws half as many random bytes as digits; 16 bytes give the 32-digit id.
    id = random_hex(id_digits / 2);
    secret = random_hex(secret_digits / 2);
    record.form_token = random_hex(secret_digits / 2);
    record.last_used = now;
    if (id.empty() || secret.empty() || record.form_token.empty()) return false;
    return write(id, secret, record);
}

SessionCheck SessionStore::open(const std::string& id, const std::string& secret, long long now,
                                SessionRecord& record) const
{
    // Refuses any id that is not exactly 32 lower-case hex digits before path() builds a file name
    // from it.
    if (!is_hex_token(id, id_digits)) return SessionCheck::missing;
    std::string text;
    Fields f;
    if (!read_private_file(path(id).c_str(), max_record, text) || !parse_record(text, f)) return SessionCheck::missing;
    // Compares digests, not secrets. A wrong secret leaves the session file in place.
    if (!tokens_equal(secret_digest(secret), f.digest)) return SessionCheck::bad_secret;
    // A time far ahead of the clock (one set back) counts as expired too.
    if (now - f.r.last_used > idle_seconds || f.r.last_used > now + 60) {
        remove(id);
        return SessionCheck::expired;
    }
    record = f.r;
    return SessionCheck::valid;
}

bool SessionStore::touch(const std::string& id, const std::string& secret, SessionRecord& record, long long now) const
{
    record.last_used = now;
    return write(id, secret, record);
}

namespace {

// A parts folder holds files only; a link in it is removed, never followed.
void remove_parts_folder(const std::string& dir)
{
    struct Names {
        std::vector<std::string> names;
        static void visit(const DirScanEntry& e, void* context)
        {
            Names& n = *static_cast<Names*>(context);
            // Collects every entry that is not a real directory, including links to directories,
            // so removal never walks into another folder.
            if (!e.is_directory || e.is_link) n.names.push_back(e.name);
        }
    } found;
    if (!scan_directory(dir.c_str(), Names::visit, &found)) return;
    for (const std::string& name : found.names) remove_file((dir + "/" + name).c_str());
    remove_folder(dir.c_str());
}

}  // namespace

void SessionStore::remove(const std::string& id) const
{
    if (!is_hex_token(id, id_digits)) return;
    // The session file goes first; once it is gone, sweep treats any parts folder still left
    // behind as orphaned.
    remove_file(path(id).c_str());
    remove_parts_folder(parts_folder(id));
}

void SessionStore::sweep(long long now) const
{
    struct Found {
        std::vector<std::string> ids, parts;
        int seen = 0;
        static void visit(const DirScanEntry& e, void* context)
        {
            Found& f = *static_cast<Found*>(context);
            // Entries after the first 1000 are ignored, which bounds the work of one sweep.
            if (++f.seen > 1000) return;
            if (e.is_regular && std::strncmp(e.name, "session.", 8) == 0) f.ids.push_back(e.name + 8);
            if (e.is_directory && !e.is_link && std::strncmp(e.name, "parts.", 6) == 0) f.parts.push_back(e.name + 6);
        }
    } found;
    scan_directory(folder_.c_str(), Found::visit, &found);
    for (const std::string& id : found.parts)
        if (is_hex_token(id, id_digits) && !file_exists(path(id).c_str())) remove_parts_folder(parts_folder(id));
    for (const std::string& id : found.ids) {
        std::string text;
        Fields f;
        if (!is_hex_token(id, id_digits)) continue;
        // A session is kept only if its file reads, parses and is within idle_seconds. Any other
        // file with a valid id is removed along with its parts.
        if (read_private_file(path(id).c_str(), max_record, text) && parse_record(text, f) &&
            now - f.r.last_used <= idle_seconds)
            continue;
        remove(id);
    }
}
