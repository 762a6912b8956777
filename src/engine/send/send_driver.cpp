// The send driver: checks the addresses, collects the body, finds the
// server, connects, logs in, sends (count copies, a summary line each) and
// cleans up.
#include "engine/send/send_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_sink.h"
#include "base/crlf_lines.h"
#include "base/line_reader.h"
#include "base/report_text.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/failure_words.h"
#include "engine/core/remove_file_traced.h"
#include "engine/core/run_record.h"
#include "engine/core/run_state.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/exchangers.h"
#include "engine/delivery/message_file.h"
#include "engine/options/client_modes.h"
#include "engine/options/option_state.h"
#include "engine/send/directory_recipients.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "send/smtp_client.h"

namespace {

// Reads a data file whole; CR LF pairs become LF and then every LF CR LF.
bool append_data_file(const char* path, std::string& body)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char block[65536];
    size_t n;
    CrlfLines lines;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) lines.convert(block, n, body);
    lines.finish(body);
    bool read_whole = !std::ferror(f);
    std::fclose(f);
    return read_whole;
}

bool relay_mode(const OptionState& o) { return o.relay != 0; }

// The checks before anything is read or sent; false after a message.
bool addresses_ok(const OptionState& o, const DirectoryRecipients& directory)
{
    bool exempt = !o.etrn.empty() || o.import || relay_mode(o);
    if (o.from.empty() && !exempt) {
        error_stream << "Missing from address\r\n";
        return false;
    }
    if (o.verify && !is_valid_address(o.from.c_str())) {
        error_stream << "Invalid email address: '" << o.from << "'\r\n";
        return false;
    }
    if (o.to.empty() && !exempt && !directory.gives(DirectoryField::to)) {
        error_stream << "Missing to address\r\n";
        return false;
    }
    if (!o.file.empty() && !file_exists(o.file.c_str())) {
        error_stream << "Missing data file: " << o.file << "\r\n";
        return false;
    }
    return true;
}

// The prompt for a body typed on standard input goes where the program
// shows its failures (standard error), so standard output holds only the
// report; the library, which shows nothing itself, keeps it in its report.
void prompt_for_body()
{
    std::FILE* err = error_stream.sink();
    if (!err) {
        report_stream << "Enter message text...\r\n";
        return;
    }
    report_stream.flush();
    std::fputs(is_terminal(stdin) ? "Enter message text... (end it with Ctrl-D at the start of a line)\r\n"
                                  : "Enter message text...\r\n",
               err);
    std::fflush(err);
}

// The body: the message text and the data files, else standard input.
bool collect_body(const OptionState& o, RunState& rs, std::string& body, string& content_base)
{
    body.assign(o.msg.c_str(), o.msg.length());
    if (!o.file.empty() || !o.msg.empty() || !o.etrn.empty() || o.probe) {
        ListIterator<string> it(rs.file_list);
        string path;
        for (int more = it.first(path); more; more = it.next(path)) {
            // A line end keeps the text and the file apart (none before a first file).
            if (!body.empty() && body.back() != '\n') body += "\r\n";
            if (!append_data_file(path.c_str(), body)) {
                // Half a body is not sent as if it were the message.
                error_stream << "Could not read data file: " << path << " (" << std::strerror(errno) << ")\r\n";
                return false;
            }
        }
        if (o.uue) content_base = o.file;
        return true;
    }
    if (o.web_mode) {
        error_stream << "No message body (either file or post)\r\n";
        return false;
    }
    if (o.nomsg) return true;  // an empty body, and nothing is read
    if (!o.quiet) prompt_for_body();
    // Read as bytes, like a data file: a NUL or a long line is text too.
    char block[65536];
    size_t n;
    CrlfLines lines;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) {
        lines.convert(block, n, body);
        // One Ctrl-D on a terminal ends the text: a further read would wait for a second one.
        if (std::feof(stdin)) break;
    }
    lines.finish(body);
    if (std::ferror(stdin)) {
        error_stream << "Could not read the message text: " << std::strerror(errno) << "\r\n";
        return false;
    }
    if (!body.empty() && body.back() != '\n') body += "\r\n";
    return true;
}

// The message just sent, written once more as it went (the composer keeps
// its date, boundaries and Message-ID until the next message), quietly.
std::string composed_copy(MessageComposer& composer, const Envelope& e, const std::string& body)
{
    int trace = composer.trace_level;
    ProgressListener* listener = composer.listener;
    composer.trace_level = 0;
    composer.listener = nullptr;
    MemorySink sink;
    int r = composer.write_message(e, false, body.data(), body.size(), sink, false);
    composer.trace_level = trace;
    composer.listener = listener;
    return r > 0 ? sink.take() : std::string();
}

}  // namespace

int send_mail(const OptionState& o, RunState& rs, int timeout, std::string* copy)
{
    TpClient& t = rs.current_transport();
    const TransportMode& mode = transport_mode(rs.transport_kind);
    DirectoryRecipients directory;
    if (!ask_directory(o, timeout, directory) || !addresses_ok(o, directory)) return 1;
    std::string body;
    string content_base = o.url;
    if (!collect_body(o, rs, body, content_base)) return 1;

    string domain = address_domain(o.to.c_str());
    bool mx = o.mx || o.probe;
    // Description files in exchanger mode connect for every message themselves.
    bool per_message = mx && (o.import || relay_mode(o)) && !domain_is_address(domain);
    string port = o.*mode.port;
    if (mode.port_names_extension && port == default_smtp_port) port.clear();  // no "-port:" given
    Route route = one_host(o.*mode.host, o.ns_host);
    if (mx && !per_message && !find_exchangers(o, timeout, domain, DeliveryCaller::send, route)) return 1;
    if (!per_message && !connect_route(o, t, route, port, DeliveryCaller::send)) return 1;
    const string& host = route.current.host;
    if (!o.user.empty() && t.login(o.user.c_str(), o.pass.c_str()) < 1) {
        say_login_failure(t);
        error_stream << "Login failed: ";
        say_refused_reply(t);
        if (RunRecord* record = rs.record) record->login_refused(t);
        return 1;
    }
    if (mode.kind == TransportKind::imap_upload) rs.clients->imap_upload->set_folder(o.mbox.c_str());
    if (o.verbose >= 1 && !per_message) report_stream << "Connected to '" << host << ":" << port << "'\r\n";

    Envelope e;
    bool composed = false;
    if (!o.etrn.empty()) {
        if (mode.kind == TransportKind::smtp) rs.clients->smtp->etrn(o.etrn.c_str());
    } else if (o.import || relay_mode(o)) {
        MessageFileOutcome sent =
            read_message_file(o, rs, timeout, relay_mode(o), body, o.cnt, o.to, o.cc, o.bcc, directory);
        if (!sent.all_sent()) return 1;
    } else {
        if (!o.html && !o.header.empty()) body.insert(0, o.header.c_str(), o.header.length());
        e.from = o.from;
        e.reply_to = o.replyto;
        e.to = directory.added_to(o.to, DirectoryField::to);
        e.cc = directory.added_to(o.cc, DirectoryField::cc);
        e.bcc = directory.added_to(o.bcc, DirectoryField::bcc);
        e.subject = o.subject;
        e.content_base = content_base;
        if (!send_with_summary(o, rs, t, e, body, o.cnt, o.quiet != 0)) return 1;
        composed = true;
    }

    // Nothing is removed before the message is safe: a message file is only
    // complete once it is closed.
    if (t.complete() <= 0) {
        error_stream << "Could not send: " << " error= -1\r\n" << "Status: " << report_safe_reply(t.reply) << "\r\n";
        return 1;
    }
    if (copy && composed) *copy = composed_copy(t.composer, e, body);
    t.clear_attachments(o.rm);
    if (o.rm) {
        ListIterator<string> it(rs.file_list);
        string path;
        for (int more = it.first(path); more; more = it.next(path))
            remove_file_traced(path.c_str(), o.verbose, __FILE__, __LINE__);
    }
    if (o.rmlist)
        for (const string* list : {&o.tolist, &o.cclist, &o.bcclist})
            if (!list->empty()) remove_file_traced(list->c_str(), o.verbose, __FILE__, __LINE__);
    if (t.connected()) {
        t.disconnect();
        if (o.verbose >= 1) report_stream << "Disconnected\r\n";
    }
    return 0;
}
