/*
 * Appends a sent message to the user's Sent folder over IMAP. keep_sent_copy connects, logs in and
 * lists every mailbox, then lets sent_folder choose the target; each step runs only while the
 * previous one returned a positive result.
 */
#include "engine/webmail/sent_copy.h"

#include "base/nocase.h"
#include "base/text_stream.h"
#include "engine/core/run_state.h"
#include "engine/receive/receive_driver.h"
#include "imap/imap_client.h"

std::string sent_folder(const std::string& sent_mailbox, List<string>& names)
{
    if (!sent_mailbox.empty()) return sent_mailbox;
    ListIterator<string> it(names);
    string name;
    // Returns the name with the server's own spelling, such as "SENT", although "Sent" is matched
    // in any case.
    for (int more = it.first(name); more; more = it.next(name))
        if (nocase_compare(name.c_str(), "Sent") == 0) return name.c_str();
    return std::string();
}

std::string keep_sent_copy(const OptionState& o, RunState& rs, int timeout, const std::string& message)
{
    // POP3 accounts and empty messages return at once, with no connection made and no line
    // written.
    if (!o.imap || message.empty()) return std::string();
    ImapClient& imap = *rs.clients->imap;
    std::string folder;
    int r = open_configured_reader(imap, o, timeout, o.imap_host, o.imap_port);
    if (r > 0) r = imap.login(o.user.c_str(), o.pass.c_str());
    if (r > 0) r = imap.list_mailboxes("*", 0);
    if (r > 0) folder = sent_folder(imap.sent_mailbox.c_str(), imap.listed_names);
    if (r > 0 && !folder.empty()) r = imap.append_message(folder.c_str(), message);
    // Any failed step produces the failure line. Success without a Sent folder produces an empty
    // line, so the page says nothing.
    std::string line = r <= 0            ? std::string("The copy in the Sent folder could not be kept")
                       : !folder.empty() ? "A copy is kept in '" + folder + "'"
                                         : std::string();
    if (!line.empty()) report_stream << line.c_str() << "\r\n";
    // Runs after every attempt, whichever step failed.
    imap.disconnect();  // with its LOGOUT
    return line;
}
