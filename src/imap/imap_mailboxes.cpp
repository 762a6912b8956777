// The IMAP reader's mailbox operations: listing and subscribing, creating,
// renaming and deleting mailboxes, flags, copying and moving, and access
// control lists (RFC 4314). Every name, identifier and right goes out as
// a quoted string with its quotes and backslashes escaped.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "imap/imap_client.h"
#include "imap/imap_items.h"
#include "imap/imap_session.h"
#include "imap/mailbox_names.h"

namespace {

std::string q(const char* value) { return imap_quoted(value); }

// A mailbox name (or a LIST pattern) as a command takes it: modified UTF-7,
// quoted.
std::string box(const char* name) { return imap_quoted(mailbox_for_command(name ? name : "").c_str()); }

// A name or a right of an ACL answer as a text ("" for NIL); "&-" in a
// quoted string stands for "&".
string acl_word(ImapArg value)
{
    std::string text(value.is(ImapKind::nil) ? std::string_view() : value.text());
    if (value.is(ImapKind::quoted))
        for (size_t at = 0; (at = text.find("&-", at)) != std::string::npos; ++at) text.erase(at + 1, 1);
    return string(text.c_str());
}

}  // namespace

// By number: by its UID when the sizes brought it (a UID never moves on to
// another message), else by the number the server gives the message now;
// never by a number that has moved on to another message.
int ImapClient::store_deleted(int n, bool set)
{
    uint32_t now = number_now(n);
    if (!now) return removed(static_cast<uint32_t>(n), false);
    uint32_t uid = static_cast<uint32_t>(message_uid(n));
    if (uid) return set ? delete_uid(uid) : undelete_uid(uid);
    int r = command("STORE %" PRIu32 " %cFLAGS (\\Deleted)\r\n", now, set ? '+' : '-');
    return r > 0 ? read_reply() : r;
}

int ImapClient::delete_message(int n) { return store_deleted(n, true); }

int ImapClient::undelete_message(int n) { return store_deleted(n, false); }

int ImapClient::delete_uid(uint32_t uid)
{
    int r = command("UID STORE %" PRIu32 " +FLAGS (\\Deleted)\r\n", uid);
    return r > 0 ? read_reply() : r;
}

int ImapClient::undelete_uid(uint32_t uid)
{
    int r = command("UID STORE %" PRIu32 " -FLAGS (\\Deleted)\r\n", uid);
    return r > 0 ? read_reply() : r;
}

int ImapClient::list_mailboxes(const char* pattern, int subscribed)
{
    mailbox_names.clear();
    sent_mailbox = "";
    int r = command("%s \"\" %s\r\n", subscribed ? "LSUB" : "LIST", box(pattern && *pattern ? pattern : "*").c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::list_mailboxes_with_status(const char* pattern)
{
    if (!has_list_status) return 0;
    mailbox_names.clear();
    statuses_.clear();
    sent_mailbox = "";
    int r = command("LIST \"\" %s RETURN (STATUS (MESSAGES UNSEEN))\r\n", box(pattern && *pattern ? pattern : "*").c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::status_mailbox(const char* name, bool size)
{
    int r = command("STATUS %s (MESSAGES UNSEEN%s)\r\n", box(name).c_str(), size && has_status_size ? " SIZE" : "");
    return r > 0 ? read_reply() : r;
}

bool ImapClient::mailbox_status(const string& name, MailboxStatus& status) const
{
    auto it = statuses_.find(std::string(name.c_str(), name.length()));
    if (it == statuses_.end()) return false;
    status = it->second;
    return true;
}

int ImapClient::next_mailbox_name(string& name)
{
    name = "";
    if (mailbox_names.take_first(name)) return 1;
    mailbox_names = listed_names;
    return 0;
}

int ImapClient::append_message(const char* mailbox, const std::string& bytes)
{
    int r = command("APPEND %s (\\Seen) {%lu}\r\n", box(mailbox).c_str(), static_cast<unsigned long>(bytes.size()));
    if (r <= 0) return r;
    // The server asks for the literal with "+"; a tagged answer instead
    // refuses it, and the bytes must not follow as commands.
    if ((r = session_->finish(answer_)) <= 0) return r;
    if (answer_.kind() != ImapResponse::Kind::continuation) {
        r = session_->complete(answer_);
        return r > 0 ? -1 : r;
    }
    if ((r = send(bytes.data(), bytes.size())) <= 0 && !bytes.empty()) return r < 0 ? r : -1;
    if ((r = send_line("\r\n")) <= 0) return r;
    return read_reply();
}

int ImapClient::create_mailbox(const char* name)
{
    int r = command("CREATE %s\r\n", box(name).c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::subscribe_mailbox(const char* name)
{
    int r = command("SUBSCRIBE %s\r\n", box(name).c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::unsubscribe_mailbox(const char* name)
{
    int r = command("UNSUBSCRIBE %s\r\n", box(name).c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::rename_mailbox(const char* from, const char* to)
{
    int r = command("RENAME %s %s\r\n", box(from).c_str(), box(to).c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::delete_mailbox(const char* name)
{
    int r = command("DELETE %s\r\n", box(name).c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::copy_message(int n, const char* mailbox, int delete_after)
{
    uint32_t now = number_now(n);
    if (!now) return removed(static_cast<uint32_t>(n), false);
    uint32_t uid = static_cast<uint32_t>(message_uid(n));
    if (uid) return copy_uid(uid, mailbox, delete_after);
    int r = command("COPY %" PRIu32 " %s\r\n", now, box(mailbox).c_str());
    if (r > 0) r = read_reply();
    // A refused copy leaves the message as it is; a removal the answer
    // reported is followed.
    if (r <= 0 || !delete_after) return r;
    return delete_message(n);
}

int ImapClient::move_message(int n, const char* mailbox) { return copy_message(n, mailbox, 1); }

int ImapClient::copy_uid(uint32_t uid, const char* mailbox, int delete_after)
{
    int r = command("UID COPY %" PRIu32 " %s\r\n", uid, box(mailbox).c_str());
    if (r > 0) r = read_reply();
    // A server that says what it copied (UIDPLUS) and names nothing had no
    // message of that UID: nothing was copied, and nothing is flagged.
    if (r > 0 && session_->has("UIDPLUS") && !response_code(answer_, "COPYUID")) return removed(uid, true);
    if (r <= 0 || !delete_after) return r;
    return delete_uid(uid);
}

int ImapClient::move_uid(uint32_t uid, const char* mailbox) { return copy_uid(uid, mailbox, 1); }

int ImapClient::set_acl(const char* mailbox, const char* identifier, const char* rights)
{
    if (!has_acl) return 0;
    int r = command("SETACL %s %s %s\r\n", box(mailbox).c_str(), q(identifier).c_str(), q(rights).c_str());
    return r > 0 ? read_reply() : r;
}

int ImapClient::delete_acl(const char* mailbox, const char* identifier)
{
    if (!has_acl) return 0;
    int r = command("DELETEACL %s %s\r\n", box(mailbox).c_str(), q(identifier).c_str());
    return r > 0 ? read_reply() : r;
}

// The answer to GETACL, LISTRIGHTS or MYRIGHTS: every untagged response
// with the answer's keyword goes to take, then the tagged answer decides.
// (The tagged answer is never taken for data: its text after "OK" is not
// a right.)
int ImapClient::acl_answer(const char* keyword, const std::function<void(const ImapResponse&)>& take)
{
    session_->on(keyword, take);
    int r = session_->finish(answer_);
    session_->on(keyword, nullptr);
    if (r <= 0) return r;
    std::string status(answer_.status());
    return final_status(std::strtoul(answer_.tag().c_str(), nullptr, 10), status.c_str(), false);
}

int ImapClient::get_acl(const char* mailbox, List<string>& identifiers, List<string>& rights)
{
    if (!has_acl) return 0;
    int r = command("GETACL %s\r\n", box(mailbox).c_str());
    if (r <= 0) return r;
    // "* ACL mailbox identifier rights identifier rights ..."
    return acl_answer("ACL", [&](const ImapResponse& answer) {
        ImapArg value = answer.arg(2);
        for (int pairs = 0; value && pairs < 1000; ++pairs) {
            identifiers.add(acl_word(value));
            value = value.next();
            rights.add(acl_word(value));
            if (value) value = value.next();
        }
    });
}

int ImapClient::list_rights(const char* mailbox, const char* identifier, string& required, List<string>& optional)
{
    if (!has_acl) return 0;
    int r = command("LISTRIGHTS %s %s\r\n", box(mailbox).c_str(), q(identifier).c_str());
    if (r <= 0) return r;
    // "* LISTRIGHTS mailbox identifier required optional optional ..."
    return acl_answer("LISTRIGHTS", [&](const ImapResponse& answer) {
        required = acl_word(answer.arg(3));
        int groups = 0;
        for (ImapArg value = answer.arg(4); value && groups < 1000; value = value.next(), ++groups) {
            string group = acl_word(value);
            if (group.empty()) break;
            optional.add(group);
        }
    });
}

int ImapClient::my_rights(const char* mailbox, string& rights)
{
    if (!has_acl) return 0;
    int r = command("MYRIGHTS %s\r\n", box(mailbox).c_str());
    if (r <= 0) return r;
    // "* MYRIGHTS mailbox rights"
    return acl_answer("MYRIGHTS", [&](const ImapResponse& answer) { rights = acl_word(answer.arg(2)); });
}
