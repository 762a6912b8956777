// The transport base: a connection (host list, firewall text, proxy tunnel,
// implicit TLS) that speaks a protocol with numbered replies and hands
// messages over. The message itself is written by its composer; a
// transport only decides where the composed bytes go and how the message
// ends.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "base/lists.h"
#include "base/text_string.h"
#include "net/connection.h"
#include "send/message_composer.h"
#include "send/send_observer.h"

class TpClient : public Connection, public ProgressListener {
public:
    TpClient();
    ~TpClient() override;

    int disconnect() override;
    virtual int open_connection(const char* host, const char* port, const char* cert, int level);
    // The list form: To and Cc from the envelope's lists.
    virtual int send_message_lists(const Envelope& envelope, const char* body, size_t length);
    // The text form: To and Cc as comma-separated texts.
    virtual int send_message(const Envelope& envelope, const char* body, size_t length);
    virtual int load_recipients(const char* file);
    virtual int login(const char* user, const char* password) = 0;
    // Told to the meter, when the run has one ("-meter:").
    int progress(int percent) override;
    void progress_bytes(uint64_t done, uint64_t total) override
    {
        if (meter) meter->progress_bytes(done, total);
    }
    void progress_done() override
    {
        if (meter) meter->progress_done();
    }
    bool wanted() const override { return meter && meter->wanted(); }
    ProgressListener* meter = nullptr;
    virtual int quit();
    virtual int read_reply();

    virtual const char* kind() const = 0;
    // Makes what was sent safe before its sources are removed: 1, or -1
    // (with the reason in the reply buffer). A file is flushed and closed.
    virtual int complete() { return 1; }

    // The command buffer's size, which is also the piece size of attachments.
    void set_buffer_size(int size);
    void set_trace_level(int level);
    bool add_attachment(const char* path, const char* location, int related)
    {
        return composer.add_attachment(path, location, related);
    }
    void clear_attachments(int delete_files) { composer.clear_attachments(delete_files); }
    int32_t attachment_count() const { return composer.attachment_count(); }
    int32_t related_count() const { return composer.related_count(); }
    uint64_t body_bytes_sent() const { return composer.body_bytes; }

    // Connection
    string host, port;
    string tunnel_host, tunnel_port;
    string firewall;
    int implicit_tls = 0, starttls = 0;
    // A login follows the connection: with "-tls", no going on in clear text.
    int login_follows = 0;
    int limit = INT_MAX;
    int apop = 0;
    // The password is an OAuth 2.0 access token: it goes only by a token
    // mechanism (OAUTHBEARER, else XOAUTH2), never as a password.
    int oauth2 = 0;
    // Told of every recipient's and message's answer, when set.
    SendObserver* observer = nullptr;
    // The bytes of the last message the composer wrote (before any framing).
    uint64_t message_bytes = 0;
    int data_sent = 0;
    // The message does not end with a "." line and no reply follows it;
    // nothing in it is dot-stuffed.
    int no_terminator = 0;

    MessageComposer composer;

protected:
    // The client certificate and level the connection was opened with, for
    // a referral's connection.
    std::string tls_cert_file;
    int tls_level = 0;
    const char* tls_cert() const { return tls_cert_file.empty() ? nullptr : tls_cert_file.c_str(); }

    // Fixes the message's date and boundaries for the transmit that
    // follows and, when its size is wanted (or a meter follows it),
    // measures it: wire_size is then its bytes as they go on the wire. 1,
    // or -1 with the composer's failure in the reply buffer.
    // same_id: another transaction of the message prepared last.
    int prepare_message(const Envelope& envelope, bool lists, const char* body, size_t length, bool size_wanted,
                        bool same_id = false);
    // Composes the message onto the connection, dot-stuffed, then ends it
    // with "." and reads the final reply (without the terminator: as it is).
    // same_message: another transaction of the message sent last (SMTP
    // recipients past a limit), which keeps its Message-ID.
    int transmit(const Envelope& envelope, bool lists, const char* body, size_t length, bool same_message = false);
    // The measured size of the message prepared last (0: not measured).
    uint64_t wire_size = 0;
    // The composer's failure (else the text given), in the reply buffer
    // for "Status: ".
    int composer_failure(int result, const char* otherwise = "the message could not be written");

private:
    bool prepared_ = false;
};
