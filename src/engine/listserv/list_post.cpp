// A post to the list: the message's text with its unnamed parts (each after
// a line end, so the text does not begin with an empty line), its named
// parts attached again (or noted as deleted with "-noatt"), sent from the
// poster (or from the list, post_sender.h) to the list address, one copy
// for each subscriber as a blind copy with the list's header lines and
// that member's unsubscribe link, and a marked return address as the
// errors-to address, so failures come back to the list.
#include <deque>
#include <string>
#include <vector>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/remove_file_traced.h"
#include "engine/listserv/bounce_mark.h"
#include "engine/listserv/list_headers.h"
#include "engine/listserv/list_server.h"
#include "engine/listserv/post_sender.h"
#include "engine/listserv/unsubscribe_link.h"
#include "engine/receive/message_report.h"
#include "platform/paths.h"
#include "platform/temp_file.h"

namespace {

// The named parts of one post, each stored in a fresh private folder of
// its own (so two parts of one name stay apart and no file of the current
// folder is ever written over); everything goes when the post is done.
class PartFolders {
public:
    explicit PartFolders(int verbose) : verbose_(verbose) {}
    PartFolders(const PartFolders&) = delete;
    PartFolders& operator=(const PartFolders&) = delete;
    ~PartFolders()
    {
        for (const std::string& file : files_) remove_file_traced(file.c_str(), verbose_, __FILE__, __LINE__);
        for (const std::string& folder : folders_) remove_folder(folder.c_str());
    }

    // Stores a part ("-unique": under a name of its own); its path, or
    // empty after a message on the error stream.
    std::string store(string name, const char* data, size_t length, bool text, bool unique)
    {
        held_.emplace_back();
        string folder = make_temp_folder("tavrin-part-", &held_.back());
        if (folder.empty()) {
            error_stream << "Could not make a folder for the part '" << name << "'\r\n";
            return std::string();
        }
        folders_.push_back(folder.c_str());
        held_.emplace_back(join_path(folder, name).c_str(), LiveTemporary::file);
        bool written = write_attachment_file(folder, name, data, length, text, unique);
        std::string path = join_path(folder, name).c_str();
        if (file_exists(path.c_str())) files_.push_back(path);
        return written ? path : std::string();
    }

private:
    int verbose_;  // "-v": the removals are traced above 1
    std::vector<std::string> folders_, files_;
    std::deque<LiveTemporary> held_;  // for the signal cleanup, until the destructor has removed them
};

bool text_part(const OptionState& o, const string& type)
{
    return o.text || nocase_compare_n(type.c_str(), "text", 4) == 0 || type.equals_nocase("message/rfc822");
}

}  // namespace

ListOutcome ListServer::post()
{
    const ParsedMessage& message = *m_;
    std::string body(message.text(), message.text_length());
    PartFolders parts(o_.verbose);
    std::vector<std::string> files;
    for (const MessagePart& part : message.parts) {
        const char* data = part.bytes();
        size_t size = static_cast<size_t>(part.size);
        string name = part.name;
        if (name.empty()) {
            if (!body.empty()) body += "\r\n";
            body.append(data, size);
        } else if (!o_.attachments_wanted) {
            if (!body.empty()) body += "\r\n";
            body += "Attachment deleted: ";
            body += name.c_str();
            body += "\r\n";
        } else {
            std::string path = parts.store(name, data, size, text_part(o_, part.mime_type()), o_.unique != 0);
            if (path.empty()) return ListOutcome::kept;  // not sent without its part
            files.push_back(path);
        }
    }
    std::string list_address = address_only(list_address_.c_str()).c_str();
    std::vector<std::string> members = list_.recipient_list(list_address);
    // A list without subscribers has nobody to send to.
    if (members.empty()) {
        log(ListEvent::distribution, address_ + " (" + subject_ + ")");
        return ListOutcome::handled;
    }
    // One copy for each member, from the return address marked for it,
    // with the list's lines and the member's own unsubscribe link.
    ListKey key;
    key.load(o_.tolist.c_str(), true);
    PostMark mark = new_post_mark();
    bool unanswered = false;
    // The name server waits as long as the transport would ("-tmo:").
    int timeout = rs_.current_transport().timeout > 0 ? rs_.current_transport().timeout : 300;
    PostSender who = post_sender(o_, timeout, sender_, address_, list_address,
                                 (o_.priv ? o_.owner : list_address_).c_str(), unanswered);
    if (unanswered) log(ListEvent::dmarc_unanswered, address_);
    std::string list_id = list_id_value(o_.list_id.c_str(), list_address);
    std::string list_path = absolute_path(o_.tolist).c_str();
    std::vector<Envelope> copies;
    std::vector<std::string> headers;
    copies.reserve(members.size());
    headers.reserve(members.size());
    for (const std::string& member : members) {
        Envelope e;
        e.from = who.from.c_str();
        e.reply_to = who.reply_to.c_str();
        e.to = "!" + list_address_;
        e.cc = who.cc.c_str();
        e.bcc = member.c_str();
        e.subject = subject_.c_str();
        std::string marked = bounce_return_address(key, list_address, mark, member);
        e.errors_to = marked.empty() ? list_address_ : string(marked.c_str());
        copies.push_back(e);
        std::string link = unsubscribe_link(o_.unsub_url.c_str(), key, list_path, entry_address(member));
        headers.push_back(list_header_lines(list_id, list_address, link));
    }
    ListOutcome sent = deliver(copies, body, files, headers);
    if (sent == ListOutcome::handled) log(ListEvent::distribution, address_ + " (" + subject_ + ")");
    return sent;
}
