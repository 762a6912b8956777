// The SMTP transport: greeting, EHLO with capabilities (HELO when refused),
// STARTTLS, AUTH, the envelope in transactions of limited size, DATA, RSET,
// ETRN.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "send/tp_client.h"

class SmtpClient : public TpClient {
public:
    SmtpClient() = default;
    ~SmtpClient() override;
    const char* kind() const override { return "SMTP"; }

    int open_connection(const char* host, const char* port, const char* cert, int level) override;
    int send_message_lists(const Envelope& envelope, const char* body, size_t length) override;
    int send_message(const Envelope& envelope, const char* body, size_t length) override;
    int load_recipients(const char* file) override;
    int login(const char* user, const char* password) override;
    int read_reply() override;
    // -1 when the server did not announce ETRN, else the reply's result.
    int etrn(const char* domain);

    int esmtp_active = 0;
    int cap_etrn = 0, cap_dsn = 0, cap_onex = 0, cap_8bitmime = 0, cap_chunking = 0, cap_starttls = 0;
    int cap_auth_login = 0, cap_auth_plain = 0, cap_auth_cram = 0;
    int cap_auth_oauthbearer = 0, cap_auth_xoauth2 = 0;
    int cap_smtputf8 = 0;
    int cap_pipelining = 0;
    // SIZE (RFC 1870): offered, and the largest message the server takes
    // (0: it names no limit).
    int cap_size = 0;
    uint64_t size_limit = 0;
    int esmtp = 1;
    int continue_on_refusal = 0;
    int probe = 0;
    int first_transaction = 0;
    ListOf extra_recipients;
    // The EHLO name a script set; when empty the machine's own name is
    // used, computed once for the process.
    string greeting;

    const char* greeting_name();

private:
    struct Recipient {
        std::string address;
        bool with_dsn;
    };
    void clear_capabilities();
    void parse_capability(const char* line);
    int hello();
    // The MAIL FROM command with its parameters, without its line end.
    std::string mail_command() const;
    // Fixes the message and, when the server offers SIZE, measures it: a
    // message over the server's limit is refused here, before MAIL FROM
    // (-1, with both sizes in the reply buffer).
    int size_message(const Envelope& envelope, bool lists, const char* body, size_t length);
    bool size_known_ = false;  // SIZE= goes with MAIL FROM
    void take_extra_recipients(std::vector<Recipient>& recipients, bool with_dsn);
    // How the addresses of this message travel: as UTF-8 with SMTPUTF8 when
    // one holds 8-bit bytes and the server offers it; otherwise with their
    // domains as A-labels, and an address whose local part is not ASCII is
    // refused before the envelope. Sets the recipients' envelope form; 1,
    // or -1 with the reason in the reply buffer.
    int choose_address_form(const Envelope& envelope, bool lists, std::vector<Recipient>& recipients);
    bool smtputf8_ = false;
    std::string sender_;  // the envelope sender, in the form chosen
    bool pipelining() const { return cap_pipelining && esmtp_active; }
    // The RCPT command, without its line end.
    std::string rcpt_command(const Recipient& r) const;
    // The transactions of one send (smtp_transaction.cpp): the envelope in
    // transactions of at most limit recipients, each message after DATA,
    // RSET between them, all through one command pipeline.
    int run_transactions(std::vector<Recipient>& recipients, const Envelope& envelope, bool lists, const char* body,
                         size_t length);
    class TransactionRun;
    // Queues one command for the pipeline (its line end included): as
    // queue_command, and a refused one's reason kept for its turn.
    int write_command(const std::string& command);
    std::deque<std::string> refused_commands_;
};

// The bare address of an address text, never cut: between '<' and '>', else before a
// '(' comment, else the whole text, blanks removed.
std::string reduce_address(const char* text);
// The entries of a comma-separated recipient text that get an RCPT.
std::vector<std::string> rcpt_entries(const char* text);
