// "-json:" (JSON): one JSON document for a run, for scripts and cron jobs
// that must know what happened without reading the report's texts. The
// run's parts tell the record what they learn (the send transport through
// its SendObserver hook, the receive driver through the JSON view); the
// record writes the document when the run ends. README.md gives its fields.
//
// While it records, every line written to the error stream is kept as a
// failure; with "-json:-" the report that would go to standard output goes
// to standard error instead, so standard output holds the document alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text_string.h"
#include "send/send_observer.h"

class Connection;

class RunRecord : public SendObserver {
public:
    explicit RunRecord(const string& path);
    ~RunRecord() override;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    bool to_standard_output() const { return to_stdout_; }

    // What the run is.
    void job(const char* kind, const char* protocol, const string& host, const string& port, const char* tls_asked,
             const string& user, bool oauth2);
    // A connection of the run: whether it has TLS up, and verified. Told
    // while it is open; once TLS was seen it stays in the record.
    void note_connection(const Connection& connection);
    // The server refused the login; its token error, when it gave one.
    void login_refused(const Connection& connection);

    // Receiving: the count, each message shown, what became of each.
    void count(int messages, uint64_t bytes);
    // "-xit": the run's result is the count, not an exit status of 0 or 1.
    void count_returned(int messages, uint64_t bytes);
    struct ShownFile {
        std::string path;
        long long size;
    };
    void message_shown(int number, const std::string& uid, long long size, const string& from, const string& subject,
                       const string& date, const std::vector<ShownFile>& files, bool stored);
    void outcome(int number, bool deleted, const char* reason);
    // The message shown as stored in file is not: the file leaves its list.
    void not_stored(int number, const std::string& file);
    void body_part(const string& part, const string& type, const string& name, long long size);

    // Sending (SendObserver).
    void recipient(TpClient& transport, const std::string& address, int result) override;
    void message_sent(TpClient& transport, int result) override;

    // Ends the record: writes the document with the run's exit status (a
    // run whose result is the count it returned says 0, for success).
    // False when it could not be written (the reason on the error stream).
    bool finish(int exit_status);

private:
    struct Document;
    std::unique_ptr<Document> doc_;
    std::string path_;
    bool to_stdout_ = false;
    // The report stream's echo while standard output is the document's.
    FILE* saved_sink_ = nullptr;
    bool saved_keep_ = true;
    std::string errors_;  // what the error stream was given
};
