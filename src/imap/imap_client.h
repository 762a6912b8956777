// The IMAP reader: greeting, CAPABILITY, STARTTLS, the four ways to log in
// and login referrals, the response reader with its tag check, SELECT and
// EXAMINE, sizes and UIDs, SEARCH and SORT, retrieval of messages, headers
// and single parts (literals handed to the parser), IDLE, CLOSE and LOGOUT;
// mailbox, flag, copy and move operations and access control lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "base/lists.h"
#include "base/text_string.h"
#include "imap/fetch_range.h"
#include "imap/imap_quoting.h"
#include "imap/imap_response.h"
#include "imap/imap_structure.h"
#include "protocol/referral.h"
#include "retrieve/message_numbers.h"
#include "retrieve/read_mail.h"

class ImapSession;

// What STATUS (or a LIST with RETURN STATUS) said of a mailbox.
struct MailboxStatus {
    uint32_t messages = 0, unseen = 0;
    uint64_t size = 0;
    bool has_size = false;  // the server told the size (STATUS=SIZE)
};

class ImapClient : public ReadMail {
public:
    // The longest response line kept whole; literals inside answers other
    // than a message's are taken into the line up to this size too.
    static constexpr int line_capacity = 65536;
    // The most messages of one mailbox the reader takes: a larger count
    // announced is cut to it, so what a server claims cannot make the
    // reader keep more.
    static constexpr uint32_t max_messages = 1u << 22;

    ImapClient();
    ~ImapClient() override;
    const char* kind() const override { return "IMAP"; }

    int disconnect() override;
    int open_connection(const string& host, const string& port, const char* cert, int verify) override;
    int login(const char* user, const char* password) override;
    int get_message_count() override { return message_count; }
    int delete_message(int n) override;
    int undelete_message(int n) override;
    int close_mailbox() override;
    int retrieve(int n) override;
    int sort_messages(const char* criteria, const char* key) override;
    int search_messages(const char* key) override;
    int message_size(int n) override;
    int first_unseen() override { return static_cast<int>(first_unseen_); }
    int recent_count() override { return static_cast<int>(recent_count_); }
    int uid_validity() override { return static_cast<int>(uid_validity_); }
    int uid_next() override { return static_cast<int>(uid_next_); }
    int message_uid(int n) override;
    // The size of the message with this UID, as FETCH gave it (0 unknown).
    int uid_size(uint32_t uid) const;
    int result_uid(int i) override;
    int last_retrieved_number() override { return static_cast<int>(last_uid); }
    const char* seen_flag() override { return last_flags.c_str(); }
    int list_mailboxes(const char* pattern, int subscribed) override;
    int create_mailbox(const char* name) override;
    int subscribe_mailbox(const char* name) override;
    int unsubscribe_mailbox(const char* name) override;
    int open_mailbox(const char* name, int examine) override;
    int rename_mailbox(const char* from, const char* to) override;
    int copy_message(int n, const char* mailbox, int delete_after) override;
    int move_message(int n, const char* mailbox) override;
    int delete_mailbox(const char* name) override;
    // Appends a whole message (its bytes as they are) to mailbox, flagged
    // \Seen: 1, or what the server's refusal or a failed exchange gives.
    int append_message(const char* mailbox, const std::string& bytes);
    int next_mailbox_name(string& name) override;
    // The mailboxes listed as list_mailboxes lists them, each with its
    // counts (LIST-STATUS, RFC 5819): 0 when the server does not offer it.
    int list_mailboxes_with_status(const char* pattern);
    // STATUS of a mailbox: its messages and unseen ones, and with size its
    // size when the server offers STATUS=SIZE (RFC 8438).
    int status_mailbox(const char* name, bool size);
    // What the answers since the last listing said of the mailbox named
    // (in UTF-8): false when none did.
    bool mailbox_status(const string& name, MailboxStatus& status) const;
    // The most mailboxes whose counts are kept.
    static constexpr size_t max_statuses = 1000;
    int select_mailbox(const char* name, int examine) override;
    int fetch_sizes(int first, int last) override;
    int read_reply() override;

    int logout(bool use_userlogout);
    int retrieve_uid(uint32_t uid);
    // The header alone of the message with this UID (as retrieve_headers
    // by number).
    int retrieve_headers_uid(uint32_t uid);
    int fetch_part(int n, const char* part, const char* encoding, uint32_t offset, uint32_t length);
    int fetch_part_uid(uint32_t uid, const char* part, const char* encoding, uint32_t offset, uint32_t length);
    // The body structure of message n into parts.
    int fetch_structure(int n);
    int fetch_structure_uid(uint32_t uid);
    int start_idle();
    // Waits up to seconds for the server to say something: the seconds
    // left, 0 when nothing came, -1 when the server ended the IDLE itself,
    // or a failed read's result.
    int idle_wait(int seconds);
    // Leaves IDLE with DONE and reads its completion.
    int end_idle();
    int delete_uid(uint32_t uid);
    int undelete_uid(uint32_t uid);
    int copy_uid(uint32_t uid, const char* mailbox, int delete_after);
    int move_uid(uint32_t uid, const char* mailbox);
    // Several messages at once, by their UIDs (imap_uid_sets.cpp): the set
    // goes out in commands of bounded length. \Deleted set or taken off
    // (silently); MOVE (RFC 6851); COPY; UID EXPUNGE (RFC 4315) of just
    // these; and the UIDs of the messages marked \Deleted. Each gives 1,
    // or what the first refusal or failed exchange gives.
    int store_deleted_uids(const std::vector<uint32_t>& uids, bool set);
    int move_uids(const std::vector<uint32_t>& uids, const char* mailbox);
    int copy_uids(const std::vector<uint32_t>& uids, const char* mailbox);
    int expunge_uids(const std::vector<uint32_t>& uids);
    int deleted_uids(std::vector<uint32_t>& uids);
    // EXPUNGE of every message marked \Deleted.
    int expunge();
    // Whether the server's last CAPABILITY answer named this capability.
    bool offers(const char* capability) const;
    int set_acl(const char* mailbox, const char* identifier, const char* rights);
    int delete_acl(const char* mailbox, const char* identifier);
    int get_acl(const char* mailbox, List<string>& identifiers, List<string>& rights);
    int list_rights(const char* mailbox, const char* identifier, string& required, List<string>& optional);
    int my_rights(const char* mailbox, string& rights);

    // Whether the last message operation (a fetch, copy, move or flag
    // change) failed because another session had removed the message: the
    // server no longer has its number, answered a UID FETCH or UID COPY
    // without it, or said EXPUNGEISSUED. The reason is in the reply buffer.
    bool message_removed() const { return removed_; }

    // Acts on one untagged response as it came ("* ...", literals as
    // literals), by the session's handler for its keyword, as if the
    // server had sent it (the fuzz target feeds the handlers this way).
    void untagged(const std::string& bytes);

    // Capabilities of the last CAPABILITY answer
    int has_starttls = 0, has_sort = 0, has_acl = 0, has_userlogout = 0, has_idle = 0;
    int has_auth_login = 0, has_auth_plain = 0, has_auth_cram_md5 = 0;
    int has_list_status = 0, has_status_size = 0;
    int capabilities_known = 0;
    int idling = 0, search_done = 0, selecting = 0, logout_unneeded = 1;
    uint32_t tag = 0, last_uid = 0;
    List<string> mailbox_names, listed_names;
    // The first mailbox the last listing marked \Sent (RFC 6154), or empty.
    string sent_mailbox;
    List<imap_part> parts;
    string selected_mailbox, last_flags, user, password;

private:
    class Session;
    // The tag of the command last sent and the capabilities, from the
    // session.
    void note_tag();
    void note_capabilities();
    int command(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    int send_line(const std::string& text);
    // Cancels the open range: the rest of its answer is read to its
    // tagged end and dropped (another command is about to go out).
    int drop_range();
    int retrieve_in_range(int n);
    int capabilities_if_unknown();
    void reset_mailbox_state();
    int final_status(unsigned long number, const char* status, bool with_line);
    int authenticate(const char* user, const char* password);
    // FETCH answers (imap_fetch.cpp): a literal of a message or a part
    // goes to the parser through the body feed as it comes.
    class BodyFeed;
    void start_body_feed();
    bool body_cut_short() const;
    int fetch_read_failed(int r);
    int fetch_answer(uint32_t run, uint32_t uid, const std::string& item);
    void take_fetched_items(bool keep_flags);
    int fetched(uint32_t run, uint32_t uid, int start_in_body, const char* encoding);
    int search_answer();
    int part_fetch(uint32_t run, uint32_t uid, const char* part, const char* encoding, uint32_t offset,
                   uint32_t length);
    void preset_decoding(const char* encoding);
    int structure_fetch(uint32_t run, uint32_t uid);
    // The answer to GETACL, LISTRIGHTS or MYRIGHTS: take gets each untagged
    // response with the keyword.
    int acl_answer(const char* keyword, const std::function<void(const ImapResponse&)>& take);
    // The handlers of untagged responses, read from the argument tree.
    void add_handlers();
    void take_name(const ImapResponse& response, bool subscribed);
    void take_results(const ImapResponse& response);
    void take_codes(const ImapResponse& response);
    void take_count(const ImapResponse& response);
    void take_status(const ImapResponse& response);
    void take_fetch_items(const ImapResponse& response);
    int referral_from_greeting(const ImapReferral& to, const char* cert, int verify);

    // The number the server now gives message n of the run (0 when
    // another session removed it), and the failure that says a message
    // (of the run, or by its UID) is gone.
    uint32_t number_now(int n) const { return numbers_.now(static_cast<uint32_t>(n)); }
    int removed(uint32_t id, bool by_uid);
    // \Deleted set or taken off message n of the run.
    int store_deleted(int n, bool set);
    // The FETCH of message n by the number the server now gives it.
    int retrieve_now(int n, uint32_t now);

    struct Entry {
        uint32_t size = 0, uid = 0;
    };
    // By message number: dense while the numbers come in order, a map for
    // the rest, so a server that claims a huge count costs only what it
    // sends.
    Entry* entry(uint32_t n, bool create);
    std::vector<Entry> entries_;
    std::map<uint32_t, Entry> scattered_;
    std::unordered_map<uint32_t, uint32_t> uid_sizes_;
    std::vector<uint32_t> search_results_;
    std::map<std::string, MailboxStatus> statuses_;  // by name in UTF-8
    MessageNumbers numbers_;
    uint32_t uid_validity_ = 0, uid_next_ = 0, first_unseen_ = 0, recent_count_ = 0;
    // An open FETCH of a range: the message read next from it, and its last.
    FetchRange range_;
    bool summing_sizes_ = false;  // while fetch_sizes reads its answer
    bool removed_ = false;        // what message_removed() says
    int referrals_ = 0;  // hops since the connection was asked for
    bool following_referral_ = false;
    std::unique_ptr<ImapSession> session_;  // an ImapClient::Session
    ImapResponse answer_;  // the last answer the session read
    std::unique_ptr<BodyFeed> body_feed_;
};
