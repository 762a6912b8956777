#include "engine/webmail/web_session.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/options/option_state.h"
#include "engine/webmail/session_store.h"
#include "engine/webmail/web_auth.h"
#include "engine/webmail/web_change.h"
#include "engine/webmail/web_files.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_login.h"
#include "engine/webmail/web_pages.h"
#include "platform/environment.h"

namespace {

const char cookie_name[] = "tavrin_session";
const size_t max_cookie_header = 8192;  // what is looked at of HTTP_COOKIE
const int max_cookie_pairs = 64;
const size_t max_user = 256;

struct Current {
    bool web_request = false;  // a web server runs this request
    bool own_login = false;    // the request brought its own credentials
    bool active = false;       // the cookie named a valid session of this request's user
    bool front_door = false;   // the request named nothing: the web mail's own address
    std::string user_dir, id, secret;
    SessionRecord record;
    std::string posted_token;  // tavrin_token of the form
    std::string unsafe;        // why the user's store may not be used
};

Current current;

long long now() { return static_cast<long long>(std::time(nullptr)); }

std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

// The cookie's attributes: the script's own path, never sent by JavaScript
// or with a request from another site, and only over HTTPS when the page
// came over it.
std::string cookie_attributes(const OptionState& o)
{
    std::string path = str(o.scripts);
    bool plain = !path.empty() && path[0] == '/';
    for (char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == ';' || c == ',' || c == 0x7f) plain = false;
    const char* https = get_env("HTTPS");
    bool secure = https && nocase_compare(https, "on") == 0;
    return "; Path=" + (plain ? path : std::string("/")) + "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

void set_cookie(const OptionState& o, const std::string& value, bool end)
{
    if (!web_head_is_open()) return;
    report_stream << "Set-Cookie: " << cookie_name << "=" << value.c_str() << (end ? "; Max-Age=0" : "")
                  << cookie_attributes(o).c_str() << "\r\n";
}

// A short page in place of the job.
int answer_instead(OptionState& o, const char* status, const char* text)
{
    write_web_refusal(status, text);
    o.noop = 1;
    return status ? 1 : 0;
}

// The user name of the request's Basic authorization, if it has one.
std::string basic_user()
{
    const char* authorization = get_env("HTTP_AUTHORIZATION");
    if (!authorization) return std::string();
    char token[1024] = "";
    std::sscanf(authorization, "%*s %1023s", token);
    string user, password;
    return decode_basic_credentials(token, user, password) ? str(user) : std::string();
}

// What would change the mailbox, its folders or send mail, or fetch or
// attach a document for a message (attaches).
bool changes_something(const OptionState& o, bool attaches)
{
    bool sends = o.upload || o.import || !o.from.empty() || (o.user.empty() && !o.auth);
    return sends || attaches || web_change_requested() || o.rm || o.unrm || o.purge || o.rmlist || o.relay || !o.move.empty() || !o.copy.empty() ||
           !o.create.empty() || !o.del.empty();
}

// The cookie's session, when it is valid and for this request: the same
// user (when the request names one) and the same mail server.
void open_cookie_session(const OptionState& o, const std::string& request_user)
{
    const char* header = get_env("HTTP_COOKIE");
    std::string user, id, secret;
    if (!header || !parse_session_cookie(header, user, id, secret)) return;
    if (!request_user.empty() && request_user != user) return;
    string dir;
    std::string reason;
    if (!web_store_folder(web_store_key(o, string(user.data(), user.size())), dir, false, reason)) {
        current.unsafe = reason;
        return;
    }
    SessionStore store(str(dir));
    SessionRecord record;
    if (store.open(id, secret, now(), record) != SessionCheck::valid) return;
    if (record.user != user || record.host != str(web_mail_host(o)) || record.imap != (o.imap ? 1 : 0)) return;
    current.active = true;
    current.user_dir = str(dir);
    current.id = id;
    current.secret = secret;
    current.record = record;
}

void end_session(const OptionState& o)
{
    if (current.active) SessionStore(current.user_dir).remove(current.id);
    current.active = false;
    set_cookie(o, std::string(), true);
}

}  // namespace

void reset_web_session()
{
    current = Current();
    reset_web_change();
}

void mark_front_door() { current.front_door = true; }

void take_form_token(const char* value) { current.posted_token.assign(value, strnlen(value, 256)); }

const std::string& web_form_token()
{
    static const std::string none;
    return current.active ? current.record.form_token : none;
}

const std::string& web_session_id()
{
    static const std::string none;
    return current.active ? current.id : none;
}

bool keep_session_notice(const std::string& notice)
{
    if (!current.active) return false;
    current.record.notice = notice.substr(0, SessionRecord::max_notice);
    return SessionStore(current.user_dir).touch(current.id, current.secret, current.record, now());
}

std::string take_session_notice()
{
    if (!current.active || current.record.notice.empty()) return std::string();
    std::string notice;
    notice.swap(current.record.notice);
    SessionStore(current.user_dir).touch(current.id, current.secret, current.record, now());
    return notice;
}

std::string session_cookie_value(const std::string& user, const std::string& id, const std::string& secret)
{
    return hex_of(user) + "." + id + "." + secret;
}

bool parse_session_cookie(const char* cookie_header, std::string& user, std::string& id, std::string& secret)
{
    std::string header(cookie_header, strnlen(cookie_header, max_cookie_header));
    size_t at = 0;
    for (int pairs = 0; at < header.size() && pairs < max_cookie_pairs; ++pairs) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(at, end - at);
        at = end + 1;
        size_t start = pair.find_first_not_of(' ');
        if (start == std::string::npos || pair.compare(start, sizeof cookie_name - 1, cookie_name) != 0 ||
            pair.size() <= start + sizeof cookie_name - 1 || pair[start + sizeof cookie_name - 1] != '=')
            continue;
        // The first cookie of the name decides (a browser sends the one of
        // the longest path first).
        std::string value = pair.substr(start + sizeof cookie_name);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        size_t dot1 = value.find('.'), dot2 = dot1 == std::string::npos ? dot1 : value.find('.', dot1 + 1);
        if (dot2 == std::string::npos || dot1 == 0 || dot1 > 2 * max_user) return false;
        id = value.substr(dot1 + 1, dot2 - dot1 - 1);
        secret = value.substr(dot2 + 1);
        return bytes_of_hex(value.substr(0, dot1), user) && is_hex_token(id, SessionStore::id_digits) &&
               is_hex_token(secret, SessionStore::secret_digits);
    }
    return false;
}

namespace {

// The request's own credentials and the session its cookie names. 0 to go
// on; 1 when it was refused (the page is written).
int look_up_session(OptionState& o)
{
    Current kept = current;
    current = Current();
    current.posted_token = kept.posted_token;
    current.front_door = kept.front_door;
    current.web_request = true;
    std::string own_user = o.auth ? basic_user() : !o.user.empty() && !o.pass.empty() ? str(o.user) : std::string();
    current.own_login = o.auth || !own_user.empty();
    // With "-auth" the session must be that of the browser's credentials.
    if (!(o.auth && own_user.empty())) open_cookie_session(o, own_user);
    if (!current.unsafe.empty()) {
        refuse_web_store(current.unsafe);
        o.noop = 1;
        return 1;
    }
    return 0;
}

const char change_refused[] = "Refused: a change must be sent from this web mail's own page.";

// The login page in place of the job. At the web mail's own address with
// no session cookie it is simply the way in; elsewhere (a link or form of
// a session that ended, or none) it says so with a 401.
int ask_to_log_in(OptionState& o)
{
    bool first_visit = current.front_door && !get_env("HTTP_COOKIE");
    if (!first_visit) set_cookie(o, std::string(), true);
    const char* status = first_visit ? nullptr : "401 LOGIN NEEDED";
    write_login_page(PageSettings{o, process_state().use_config != 0}, status,
                     first_visit ? nullptr : "Your session has ended: please log in again.", string());
    o.noop = 1;
    return first_visit ? 0 : 1;
}

bool posted_with_token(const char* method)
{
    return nocase_compare(method, "POST") == 0 && current.active &&
           tokens_equal(current.posted_token, current.record.form_token);
}

}  // namespace

int admit_web_upload(OptionState& o)
{
    const char* method = get_env("REQUEST_METHOD");
    if (!method) return 0;
    if (look_up_session(o)) return 1;
    if (!current.own_login && !current.active) return ask_to_log_in(o);
    if (nocase_compare(method, "POST") != 0 || !current.active) return answer_instead(o, "403 FORBIDDEN", change_refused);
    return 0;
}

bool web_form_token_arrived(const char* token)
{
    if (!get_env("REQUEST_METHOD")) return true;
    current.posted_token.assign(token ? token : "", token ? strnlen(token, 256) : 0);
    return current.active && tokens_equal(current.posted_token, current.record.form_token);
}

int settle_web_session(OptionState& o, bool attaches)
{
    const char* method = get_env("REQUEST_METHOD");
    if (!method) return 0;
    if (look_up_session(o)) return 1;

    if (o.logout) {
        end_session(o);
        // With "-auth" the 401 ACCESS DENIED page follows (web_auth).
        if (o.auth) return 0;
        write_login_page(PageSettings{o, process_state().use_config != 0}, nullptr, "You are logged out.", string());
        o.noop = 1;
        return 0;
    }
    if (!current.own_login && !current.active) return ask_to_log_in(o);
    if (current.active && !current.own_login) {
        o.user = string(current.record.user.data(), current.record.user.size());
        o.pass = string(current.record.password.data(), current.record.password.size());
    }
    if (changes_something(o, attaches) && !posted_with_token(method))
        return answer_instead(o, "403 FORBIDDEN", change_refused);
    if (current.active) SessionStore(current.user_dir).touch(current.id, current.secret, current.record, now());
    return 0;
}

bool begin_web_session(const OptionState& o)
{
    if (!current.web_request || !current.own_login) return true;
    // "-auth" sends its credentials with every request: one session will do.
    if (current.active && o.auth) return true;
    string dir;
    std::string reason;
    if (!web_store_folder(web_store_key(o, o.user), dir, true, reason)) {
        if (reason.empty()) return true;
        refuse_web_store(reason);
        return false;
    }
    SessionStore store(str(dir));
    long long t = now();
    store.sweep(t);
    if (current.active) SessionStore(current.user_dir).remove(current.id);
    current.active = false;
    SessionRecord record;
    record.user = str(o.user);
    // Under "-auth" the browser sends the password each time: it is not kept.
    if (!o.auth) record.password = str(o.pass);
    record.host = str(web_mail_host(o));
    record.imap = o.imap ? 1 : 0;
    std::string id, secret;
    if (!store.create(record, t, id, secret)) {
        error_stream << "The session could not be stored\r\n";
        return true;
    }
    current.active = true;
    current.user_dir = str(dir);
    current.id = id;
    current.secret = secret;
    current.record = record;
    set_cookie(o, session_cookie_value(record.user, id, secret), false);
    return true;
}
