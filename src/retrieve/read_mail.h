// The readers: ReadMail, the base of every mail source, with its one-pass
// received-message parser, and its POP3, IMAP and file variants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/lists.h"
#include "base/text_string.h"
#include "net/connection.h"
#include "retrieve/message_parser.h"
#include "retrieve/parsed_message.h"
#include "retrieve/pop_reply.h"

class MessageStream;
class MessageEvents;
class MessageCopy;
class CommandPipeline;

class ReadMail : public Connection {
public:
    ReadMail();
    ~ReadMail() override;

    // The source's own operations; the base class does nothing for most.
    int disconnect() override;
    virtual int open_connection(const string& host, const string& port, const char* cert, int verify);
    virtual int login(const char*, const char*) { return 0; }
    virtual int get_message_count() { return 0; }
    virtual int delete_message(int) { return 0; }
    virtual int undelete_message(int) { return 0; }
    virtual int close_mailbox() { return 1; }
    virtual int retrieve_headers(int n);
    virtual int retrieve(int) { return 0; }
    virtual int sort_messages(const char*, const char*) { return 0; }
    virtual int search_messages(const char*) { return 0; }
    virtual int message_size(int) { return 0; }
    virtual int first_unseen() { return 0; }
    virtual int recent_count() { return 0; }
    virtual int uid_validity() { return 0; }
    virtual int uid_next() { return 0; }
    virtual int message_uid(int) { return 0; }
    // The server's lasting name of message n (POP3's UIDL), when known.
    virtual std::string unique_id(int) { return std::string(); }
    virtual int result_uid(int) { return 0; }
    virtual int last_retrieved_number() { return last_retrieved; }
    virtual const char* seen_flag() { return "\\Seen"; }
    virtual int list_mailboxes(const char*, int) { return 0; }
    virtual int create_mailbox(const char*) { return 0; }
    virtual int subscribe_mailbox(const char*) { return 0; }
    virtual int unsubscribe_mailbox(const char*) { return 0; }
    virtual int open_mailbox(const char*, int) { return 0; }
    virtual int rename_mailbox(const char*, const char*) { return 0; }
    virtual int copy_message(int, const char*, int) { return 0; }
    virtual int move_message(int, const char*) { return 0; }
    virtual int delete_mailbox(const char*) { return 0; }
    virtual int next_mailbox_name(string&) { return 0; }
    virtual int select_mailbox(const char*, int) { return 0; }
    virtual int fetch_sizes(int, int) { return 0; }
    virtual int read_reply() { return 0; }
    virtual const char* kind() const = 0;

    // One message from its stream (its framing off) through the parser
    // (retrieve/message_parser.h): 1 when the message was read to its end,
    // 0 when a read failed or the message went past most_bytes (0: no
    // bound but the stream's end); the connection is then closed and
    // parse_error says why. expected_size is what the source said the
    // size would be. Part events go to part_events when it is set.
    int parse(MessageStream& in, uint64_t most_bytes, int start_in_body, uint64_t expected_size);
    // The same over exactly expected_size bytes of this connection.
    int parse(uint32_t expected_size, int start_in_body);

    // What the last parse found, until the next parse (or a fetch that
    // brought no message) replaces it.
    const ParsedMessage& last_message() const { return message_; }
    // The flags below as the parser reads them.
    ParseSettings parse_settings() const;

    // Flags the engine sets before it connects
    int raw_mode = 0, extract_parts = 0, prefer_html = 0, debug_level = 0, retrieve_mode = 0;
    int decode_headers = 1, force_unfold = 0, purge = 0;
    // IMAP: whole messages are fetched without marking them \Seen, so the
    // flags that come with each are those it had (a mail store copies them).
    int keep_unseen = 0;
    // 1: the source gives the message's exact size (a file, an IMAP
    // literal); 0: the size is a hint and the message ends at its "." line
    // (POP3). The readers' streams act on it; the parser never needs it.
    int size_is_exact = 1;
    int use_tls = 0, use_starttls = 0, challenge_auth = 0;
    // Credentials follow the connection (the receive driver sets it unless
    // "-preauth" or a certificate logs in): then STARTTLS is taken whenever
    // the server offers it.
    int login_follows = 0;
    // The password is an OAuth 2.0 access token: it goes only by a token
    // mechanism (OAUTHBEARER, else XOAUTH2), never as a password.
    int oauth2 = 0;
    int preset_base64 = 0, preset_qp = 0;
    // Set before connecting when messages will be retrieved one after the
    // other up to this number with nothing in between: the reader may then
    // ask for the next ones while it reads this one (POP3 when the server's
    // CAPA offers PIPELINING, IMAP with one FETCH of the range). 0 asks for
    // one message at a time.
    int read_ahead_until = 0;

    // State of the source. body_length: the mailbox's size, as the source
    // gave it when it counted the messages.
    int message_count = 0, last_retrieved = 0, logged_in = 0;
    uint64_t expected_size = 0, body_length = 0;
    string connect_host, connect_port, firewall_line, tunnel_host, tunnel_port;

    // The most one parse holds in memory (texts, parts not stored as they
    // come, a line): a message that needs more fails with parse_error.
    static constexpr uint64_t default_most_kept = 1ull << 30;
    uint64_t most_kept = default_most_kept;
    string parse_error;  // why the last parse failed, or empty
    MessageEvents* part_events = nullptr;  // set by a caller that stores parts as they come
    MessageCopy* message_copy = nullptr;   // set by a caller that keeps each message as it comes

protected:
    // The client certificate and level the connection was opened with, for
    // a referral's connection.
    std::string tls_cert_file;
    int tls_level = 0;
    const char* tls_cert() const { return tls_cert_file.empty() ? nullptr : tls_cert_file.c_str(); }
    // The end of the STARTTLS step: a reader always logs in, so with
    // "-tls" a connection still in clear text is closed (-1).
    int refuse_clear_text()
    {
        if (go_on_without_tls(true)) return 1;
        close();
        return -1;
    }

    // Forgets what the last parse found (a fetch that brought no message).
    void clear_results() { message_.clear(); }
    // The last parse, for a reader that names its type before a part comes.
    ParsedMessage& message() { return message_; }
    // A retrieval of the header alone, without parts; the modes are as
    // before afterwards.
    template <typename Retrieval>
    int headers_only(Retrieval retrieval)
    {
        int saved_mode = retrieve_mode, saved_extract = extract_parts;
        extract_parts = 0;
        retrieve_mode = 1;
        int r = retrieval();
        retrieve_mode = saved_mode;
        extract_parts = saved_extract;
        return r;
    }

private:
    friend class MessageFeed;
    ParsedMessage message_;
};

// A POP3 mailbox: greeting with its APOP time stamp, STLS, APOP or
// USER/PASS (or AUTH with an OAuth 2.0 token), STAT and LIST, RETR or TOP handed to the parser, DELE, QUIT.
class PopClient : public ReadMail {
public:
    PopClient();
    ~PopClient() override;
    const char* kind() const override { return "POP3"; }

    int disconnect() override;
    int open_connection(const string& host, const string& port, const char* cert, int verify) override;
    int login(const char* user, const char* password) override;
    int get_message_count() override { return message_count; }
    int delete_message(int n) override;
    int retrieve(int n) override;
    int message_size(int n) override;
    std::string unique_id(int n) override;
    // One reply line: 1 for "+", -1 for "-", 0 for anything else; a failed
    // read closes the connection and is returned.
    int read_reply() override;
    int quit();

    // The longest reply line kept (the rest of a longer one is dropped).
    static constexpr int reply_limit = 511;
    // The most bytes of an unwanted message read past before giving up.
    static constexpr uint64_t max_dropped_message = 134217728;

    string apop_timestamp;
    int stls_offered = 0;
    int pipelining = 0;
    // The token mechanisms CAPA's SASL line named.
    int sasl_oauthbearer = 0, sasl_xoauth2 = 0;
    // Set before logging in: the login asks for every message's unique id
    // (UIDL) after LIST.
    int want_unique_ids = 0;

private:
    class AnswerStream;
    // The status line of an answer that brings body after "+OK", into the
    // reply buffer (echoed at a trace level): its meaning as read_reply()
    // gives it, else the failed read's result with the connection closed.
    int read_status(PopReply::Body body);
    // The next listed line of the answer: its length, with the line in the
    // reply buffer and text at it without its doubled dot (null at the "."
    // line); else a failure as read_status() gives it.
    int read_listed(const char*& text);
    // Feeds the answer's machine from the connection until it says more
    // than "more": 1 with the event, else the failed read's result.
    int feed_answer(PopReply::Event& event);
    // The next bytes to feed: held ones first, else up to most from the
    // connection (a line at most into chunk when in_place is false, so a
    // line never takes a byte of the next answer). Their count, or the
    // read's result.
    int next_piece(const char*& at, char* chunk, int most, bool in_place);
    // Takes used of the n bytes at at; the rest is held for the next answer.
    void took(const char* at, int n, size_t used);
    // The next bytes of the message being answered, its framing off.
    int message_bytes(char* buffer, int capacity);
    // The answer to the RETR or TOP of message n, its message parsed.
    int retrieve_answer(int n);
    int read_capabilities();
    // AUTH (RFC 5034) with a token mechanism: 1 logged in, 0 refused (or no
    // such mechanism on offer), else the connection's failure.
    int token_login(const char* user, const char* token);
    int read_sizes();
    int read_unique_ids();
    std::vector<std::string> unique_ids_;  // by message number, "" unknown
    // The RETRs (and the TOP) on their way: each submitted with the
    // completion that parses its message, or drops it once nobody wants it.
    CommandPipeline& retrievals();
    void submit_retrieval(int m, bool top);
    // Reads and drops the answers to RETRs sent ahead that nobody wants.
    int drop_read_ahead();
    int drop_message();
    std::unique_ptr<CommandPipeline> retrievals_;
    // The message whose answer comes next and the last one asked for
    // ahead of the one being read (none at 0).
    int ahead_first_ = 0, ahead_last_ = 0;
    // What the completion of the message being read made of it.
    int retrieved_ = 0;
    bool answered_ = false;
    int capabilities_read_ = 0;
    // How many messages are asked for ahead at most.
    static constexpr int ahead_window = 8;
    // Sizes by message number, as LIST gave them: in order of the lines,
    // so a server that claims a huge count costs only what it sends.
    struct Size {
        int number;
        int32_t size;
    };
    std::vector<Size> message_sizes_;
    bool sizes_sorted_ = true;
    PopReply answer_;
    // Bytes read in place past the end of a message: the beginning of the
    // next answer (to a command sent ahead), read before the connection.
    std::vector<char> held_;
    size_t held_at_ = 0;
};

// Messages in local files, one message a file, parsed with the file's size
// as the exact size.
class FileClient : public ReadMail {
public:
    FileClient() = default;
    ~FileClient() override;
    const char* kind() const override { return "file"; }

    int read(char* buffer, int n) override;
    int read_line(char* buffer, int capacity) override;
    int peek_byte(char& out) override;
    int disconnect() override;
    // path, and pattern: empty for the one file named by path, else the
    // files of the folder path that match it.
    int open_connection(const string& path, const string& pattern, const char*, int) override;
    int get_message_count() override { return message_count; }
    int delete_message(int n) override;
    int retrieve(int n) override;

    List<string> message_files;

private:
    bool fill();
    void close_input();
    FILE* input_ = nullptr;
    std::unique_ptr<char[]> block_;
    size_t block_at_ = 0, block_end_ = 0;
};
