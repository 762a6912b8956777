// The IMAP reader's operations on several messages at once, named by their
// UIDs: a sorted set written with ranges ("3:5,9"), sent in as many
// commands as keep each line well inside the command buffer.
#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_quoting.h"
#include "imap/imap_session.h"
#include "imap/mailbox_names.h"

namespace {

// The longest UID set of one command: with the verb and a mailbox name of
// up to 1000 bytes, far below the 4096 bytes of the command buffer.
constexpr size_t max_set_text = 1500;

// The UIDs sorted, without doubles and without 0, as sets of ranges.
std::vector<std::string> uid_sets(const std::vector<uint32_t>& uids)
{
    std::vector<uint32_t> sorted;
    for (uint32_t uid : uids)
        if (uid) sorted.push_back(uid);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::string> sets;
    std::string set;
    for (size_t i = 0; i < sorted.size();) {
        size_t end = i;
        while (end + 1 < sorted.size() && sorted[end + 1] == sorted[end] + 1) ++end;
        std::string range = std::to_string(sorted[i]);
        if (end > i) range += ":" + std::to_string(sorted[end]);
        if (!set.empty() && set.size() + 1 + range.size() > max_set_text) {
            sets.push_back(set);
            set.clear();
        }
        set += (set.empty() ? "" : ",") + range;
        i = end + 1;
    }
    if (!set.empty()) sets.push_back(set);
    return sets;
}

std::string box(const char* name) { return imap_quoted(mailbox_for_command(name ? name : "").c_str()); }

}  // namespace

bool ImapClient::offers(const char* capability) const { return session_->has(capability); }

namespace {

// Each set in a command of its own (send sends it): the first that fails
// ends the run of them.
template <typename Send>
int each_set(ImapClient& client, const std::vector<uint32_t>& uids, Send send)
{
    for (const std::string& set : uid_sets(uids)) {
        int r = send(set);
        if (r > 0) r = client.read_reply();
        if (r <= 0) return r;
    }
    return 1;
}

}  // namespace

int ImapClient::store_deleted_uids(const std::vector<uint32_t>& uids, bool set_flag)
{
    return each_set(*this, uids, [&](const std::string& set) {
        return command("UID STORE %s %cFLAGS.SILENT (\\Deleted)\r\n", set.c_str(), set_flag ? '+' : '-');
    });
}

int ImapClient::move_uids(const std::vector<uint32_t>& uids, const char* mailbox)
{
    return each_set(*this, uids, [&](const std::string& set) {
        return command("UID MOVE %s %s\r\n", set.c_str(), box(mailbox).c_str());
    });
}

int ImapClient::copy_uids(const std::vector<uint32_t>& uids, const char* mailbox)
{
    return each_set(*this, uids, [&](const std::string& set) {
        return command("UID COPY %s %s\r\n", set.c_str(), box(mailbox).c_str());
    });
}

int ImapClient::expunge_uids(const std::vector<uint32_t>& uids)
{
    return each_set(*this, uids, [&](const std::string& set) { return command("UID EXPUNGE %s\r\n", set.c_str()); });
}

int ImapClient::deleted_uids(std::vector<uint32_t>& uids)
{
    uids.clear();
    search_done = 0;
    int r = command("UID SEARCH DELETED\r\n");
    if (r > 0) r = search_answer();
    if (r > 0) uids = search_results_;
    return r;
}

int ImapClient::expunge()
{
    int r = command("EXPUNGE\r\n");
    return r > 0 ? read_reply() : r;
}
