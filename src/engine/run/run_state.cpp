/*
 * Owns the client objects of a run and picks among them. ClientObjects builds all seven clients at
 * once, giving the meter file to the three sending ones, and transport and reader map a kind to
 * one of those clients. The single RunState records which kinds are current.
 */
#include "engine/run/run_state.h"

ClientObjects::ClientObjects(const string& meter_file)
    : smtp(new MySmtpClient(meter_file)),
      news(new MyNntpClient(meter_file)),
      imap_upload(new MyImaptpClient(meter_file)),
      file(new FiletpClient),
      pop3(new PopClient),
      file_reader(new FileClient),
      imap(new ImapClient)
{
}

TpClient& ClientObjects::transport(TransportKind kind)
{
    switch (kind) {
    case TransportKind::news: return *news;
    case TransportKind::imap_upload: return *imap_upload;
    case TransportKind::file: return *file;
    case TransportKind::smtp: break;
    }
    // SMTP serves its own kind and any value the switch does not name.
    return *smtp;
}

ReadMail& ClientObjects::reader(ReaderKind kind)
{
    switch (kind) {
    case ReaderKind::imap: return *imap;
    case ReaderKind::file: return *file_reader;
    case ReaderKind::pop3: break;
    }
    return *pop3;
}

RunState& run_state()
{
    // Built on the first call and shared by every later one.
    static RunState state;
    return state;
}

void select_transport(TransportKind kind) { run_state().transport_kind = kind; }

void select_reader(ReaderKind kind) { run_state().reader_kind = kind; }
