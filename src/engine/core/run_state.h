// The engine's run state: the client objects of one engine_main call, the
// kinds of transport and reader in use, and the run lists.
#pragma once

#include <cstddef>
#include <memory>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/core/client_kinds.h"
#include "imap/imap_client.h"
#include "imap/imaptp_client.h"
#include "retrieve/read_mail.h"
#include "send/file_transport.h"
#include "send/nntp_client.h"
#include "send/progress_meter.h"
#include "send/smtp_client.h"
#include "send/tp_client.h"

class RunRecord;

struct ClientObjects {
    explicit ClientObjects(const string& meter_file);
    TpClient& transport(TransportKind kind);
    ReadMail& reader(ReaderKind kind);

    // The "-meter:" file of each transport that reports progress.
    ProgressMeter smtp_meter, news_meter, upload_meter;
    // The progress line on standard error, when it is a terminal.
    ProgressLine terminal_line;
    std::unique_ptr<SmtpClient> smtp;
    std::unique_ptr<NntpClient> news;
    std::unique_ptr<ImaptpClient> imap_upload;
    std::unique_ptr<FiletpClient> file;
    std::unique_ptr<PopClient> pop3;
    std::unique_ptr<FileClient> file_reader;
    std::unique_ptr<ImapClient> imap;
};

struct RunState {
    ClientObjects* clients = nullptr;  // set while engine_main runs
    TransportKind transport_kind = TransportKind::smtp;
    ReaderKind reader_kind = ReaderKind::pop3;
    List<string> file_list;
    List<string> attachment_list;
    List<string> train_queue;
    // How many of the option state's attachment requests this run applied.
    size_t attachment_requests_applied = 0;
    // A document ("-url:") whose server "-tlsverify" refused: the job fails.
    bool document_refused = false;
    // The run's JSON record ("-json:"), while one is kept.
    RunRecord* record = nullptr;

    TpClient& current_transport() { return clients->transport(transport_kind); }
    ReadMail& current_reader() { return clients->reader(reader_kind); }
};

RunState& run_state();

// The transport and reader the next job uses.
void select_transport(RunState& run, TransportKind kind);
void select_reader(RunState& run, ReaderKind kind);
