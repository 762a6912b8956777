// The news transport: the composed message is posted as an article. The
// recipients become its Newsgroups line; AUTHINFO USER/PASS logs in, and a
// command refused with 480 logs in again and is sent once more.
#pragma once

#include "send/tp_client.h"

class NntpClient : public TpClient {
public:
    NntpClient() { composer.news = 1; }
    const char* kind() const override { return "NNTP"; }

    // With "-tls", STARTTLS after the greeting (382 lets the handshake
    // begin); without it, when a login follows and the server's
    // CAPABILITIES list STARTTLS, the same.
    int open_connection(const char* host, const char* port, const char* cert, int level) override;
    int login(const char* user, const char* password) override;
    int send_message(const Envelope& envelope, const char* body, size_t length) override;
    int send_message_lists(const Envelope& envelope, const char* body, size_t length) override;
    int read_reply() override;

    void set_no_archive(int on) { composer.no_archive = on; }

    string user, password;

private:
    // Whether CAPABILITIES lists STARTTLS: 1 or 0, or the connection's failure.
    int offers_starttls();
    int authenticate();
    int post();
    bool authenticating_ = false;
};

