/*
 * Makes one client object of each kind for an engine_main call. Each transport that reports
 * progress gets its own meter, all on the same meter file. transport and reader map a kind to the
 * matching object. run_state is the one process-wide RunState, whose kinds select_transport and
 * select_reader set for the next job.
 */
#include "engine/core/run_state.h"

ClientObjects::ClientObjects(const string& meter_file)
    : smtp_meter(meter_file),
      news_meter(meter_file),
      upload_meter(meter_file),
      smtp(new SmtpClient),
      news(new NntpClient),
      imap_upload(new ImaptpClient),
      file(new FiletpClient),
      pop3(new PopClient),
      file_reader(new FileClient),
      imap(new ImapClient)
{
    // The meters are members of the same object, so these pointers stay valid as long as the
    // clients do. The file transport gets no meter.
    smtp->meter = &smtp_meter;
    news->meter = &news_meter;
    imap_upload->meter = &upload_meter;
}

TpClient& ClientObjects::transport(TransportKind kind)
{
    switch (kind) {
    case TransportKind::news: return *news;
    case TransportKind::imap_upload: return *imap_upload;
    case TransportKind::file: return *file;
    // smtp, and any value outside the listed cases, falls through to the SMTP client.
    case TransportKind::smtp: break;
    }
    return *smtp;
}

ReadMail& ClientObjects::reader(ReaderKind kind)
{
    switch (kind) {
    case ReaderKind::imap: return *imap;
    case ReaderKind::file: return *file_reader;
    // pop3, and any unlisted value, gives the POP3 reader.
    case ReaderKind::pop3: break;
    }
    return *pop3;
}

RunState& run_state()
{
    // A function-local static, so every caller shares one state that is made on first use.
    static RunState state;
    return state;
}

void select_transport(RunState& run, TransportKind kind) { run.transport_kind = kind; }

void select_reader(RunState& run, ReaderKind kind) { run.reader_kind = kind; }
