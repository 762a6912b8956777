/*
 * Keeps one row per transport kind and one per reader kind, each naming the OptionState members
 * that hold that kind's host and port. transport_mode and reader_mode find a row by a linear scan
 * of kind. use_tls_ports walks the same rows to change ports.
 */
#include "engine/options/client_modes.h"

namespace {

const TransportMode transport_modes[] = {
    {TransportKind::smtp, &OptionState::smtp_host, &OptionState::smtp_port, "465", false, true},
    {TransportKind::news, &OptionState::nntp_host, &OptionState::nntp_port, nullptr, false, true},
    {TransportKind::imap_upload, &OptionState::imap_host, &OptionState::imap_port, "993", false, false},
    {TransportKind::file, &OptionState::smtp_host, &OptionState::smtp_port, nullptr, true, false},
};

const ReaderMode reader_modes[] = {
    {ReaderKind::pop3, &OptionState::pop3_host, &OptionState::pop3_port, "995"},
    {ReaderKind::imap, &OptionState::imap_host, &OptionState::imap_port, "993"},
    {ReaderKind::file, &OptionState::pop3_host, &OptionState::pop3_port, nullptr},
};

template <typename Row, typename Kind, size_t N>
const Row& row_of(const Row (&rows)[N], Kind kind)
{
    for (const Row& row : rows)
        if (row.kind == kind) return row;
    // A kind with no row gets the first row (smtp or pop3) rather than an error.
    return rows[0];
}

}  // namespace

const TransportMode& transport_mode(TransportKind kind) { return row_of(transport_modes, kind); }

const ReaderMode& reader_mode(ReaderKind kind) { return row_of(reader_modes, kind); }

void use_tls_ports(OptionState& o)
{
    // A port asked for ("-port:", or a port keyword that changed it) is kept.
    if (o.port_given) return;
    // A default-built OptionState gives each port's starting value; only a port still equal to it
    // takes the row's TLS port, so an untouched smtp_port becomes "465".
    const OptionState defaults;
    for (const ReaderMode& row : reader_modes)
        if (row.tls_port && o.*row.port == defaults.*row.port) o.*row.port = row.tls_port;
    for (const TransportMode& row : transport_modes)
        if (row.tls_port && o.*row.port == defaults.*row.port) o.*row.port = row.tls_port;
}
