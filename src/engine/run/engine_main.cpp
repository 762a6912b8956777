#include "engine/run/engine_main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/alias_table.h"
#include "base/heap_text.h"
#include "base/line_reader.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/form_fields.h"
#include "engine/core/remove_file_traced.h"
#include "engine/core/request_folder.h"
#include "engine/core/run_record.h"
#include "engine/core/run_state.h"
#include "engine/core/stored_names.h"
#include "engine/delivery/address_list.h"
#include "engine/listserv/unsubscribe_link.h"
#include "engine/options/client_modes.h"
#include "engine/options/config_location.h"
#include "engine/options/config_precedence.h"
#include "engine/options/config_reader.h"
#include "engine/options/early_options.h"
#include "engine/options/option_reader.h"
#include "engine/options/option_state.h"
#include "engine/run/argument_check.h"
#include "engine/run/drivers.h"
#include "engine/run/job_modes.h"
#include "engine/run/password_source.h"
#include "engine/run/prepass_options.h"
#include "engine/run/proxy_settings.h"
#include "engine/run/dkim_keys.h"
#include "engine/run/transport_setup.h"
#include "engine/send/attachment_options.h"
#include "engine/webmail/one_click.h"
#include "engine/webmail/web_form.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_options.h"
#include "engine/webmail/web_pages.h"
#include "net/dns.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/time_zone.h"

namespace {

const char* const usage_lines[] = {
    ("Usage: tavrin [-host:server] [-port:service] [-news [-noarchive]] [-to:address | -tolist:filename] "
     "[-cc:address | -cclist:filename]  [-bcc:address | -bcclist:filename] -from:address [-repltyto:address] "
     "[-verify] [-s:subject] [-import|-t] [-ns] [-file:filename] [-rm] [-nomsg | -msg:text] [-html [-alt]] "
     "[-config] [-a:filename ...] [-dir:dirname]"),
    ("Usage: tavrin [-host:server] [-port:service] [-imap [-mbox:name]] -user:userid -pass:password "
     "[-file:filename [-extract:[path]] [-msg:nbr] [-exec:cmd] [-br] [-rm]"),
    "Usage: tavrin [-connect:string | -disconnect:string] [-noop] [options...]",
};

#define TAVRIN_TEXT(x) #x
#define TAVRIN_VERSION_TEXT(a, b, c) TAVRIN_TEXT(a) "." TAVRIN_TEXT(b) "." TAVRIN_TEXT(c)
const char* const version_line =
    "tavrin " TAVRIN_VERSION_TEXT(TAVRIN_VERSION_MAJOR, TAVRIN_VERSION_MINOR, TAVRIN_VERSION_PATCH);

// Exit status of a command line that names no option of the program.
constexpr int usage_error = 2;

void write_usage()
{
    for (const char* line : usage_lines) report_stream << line << "\r\n";
}

// Help, the version, or an argument that is no option: answered before
// anything is read, sent, fetched or run. -1 lets the run go on.
int answer_arguments(int argc, const char* const* argv)
{
    std::string message;
    switch (check_arguments(argc, argv, message)) {
    case ArgumentsAsk::help: write_usage(); return 0;
    case ArgumentsAsk::version: report_stream << version_line << "\r\n"; return 0;
    case ArgumentsAsk::unknown:
        error_stream << message.c_str() << "\r\n";
        return usage_error;
    case ArgumentsAsk::run: break;
    }
    return -1;
}

void read_environment()
{
    const char* base = get_env("TAVRIN_PATH");
    call_state().base_path = base ? base : default_base_path;
    locate_config_file(call_state());
    call_state().meter_file.clear();
    call_state().web_head_open = call_state().web_page_plain = call_state().web_page_html = 0;
    call_state().web_head_notes.clear();
    call_state().upload_folder.clear();
}

// In mail-exchanger mode an SMTP host left at "localhost" becomes the
// machine's first name server, and so does the name-server host.
void use_name_server_in_mx_mode(OptionState& o)
{
    if (!o.mx && !o.probe) return;
    string primary, secondary, domain;
    find_dns_config(primary, secondary, domain);
    if (o.smtp_host != "localhost") return;
    o.smtp_host = o.ns_host = primary;
    if (o.ldapasdns) o.ldap_host = o.ns_host;
}

// Runs the dialer with a connect or disconnect command when both are set.
void dial(const string& dialer, const string& command, bool report)
{
    if (dialer.empty() || command.empty()) return;
    string line = dialer + " " + command;
    if (report) report_stream << "Exec: '" << line << "'\r\n";
    run_command(line.c_str());
}

void load_alternative_text(OptionState& o)
{
    if (o.alt_file.empty()) return;
    LineReader reader(o.alt_file.c_str(), 1022);
    if (!reader.is_open()) return;
    std::string text, line;
    while (reader.next(line)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        text += line;
        text += "\r\n";
    }
    o.alt_text = string(text.data(), text.size());
}

void load_alias_table(const string& file)
{
    if (file.empty()) return;
    LineReader reader(file.c_str(), 254);
    std::string line;
    char name[256], expansion[256];
    while (reader.next(line)) {
        if (line[0] == '#' || line[0] == '\\') continue;
        name[0] = expansion[0] = 0;
        if (std::sscanf(line.c_str(), "%255[^:]: %255[^#\t\r\n]", name, expansion) == 2)
            alias_add(name, expansion);
    }
}

// The list files replace To, Cc and Bcc.
void load_list_files(OptionState& o)
{
    struct ListFile {
        string* file;
        string* target;
    } lists[] = {{&o.tolist, &o.to}, {&o.cclist, &o.cc}, {&o.bcclist, &o.bcc}};
    for (const ListFile& l : lists)
        if (!l.file->empty()) *l.target = read_address_list(l.file->c_str(), o.hash != 0);
}

bool receive_wanted(const OptionState& o)
{
    if (o.upload || o.import || !o.from.empty()) return false;
    return !o.user.empty() || (!o.cert.empty() && o.level == "2") || o.auth;
}

// Tells the JSON record what the job is and where it goes; a send's
// transport reports each recipient and message to it.
void record_job(const OptionState& o, RunState& rs, bool receive)
{
    TpClient& t = rs.current_transport();
    t.observer = receive ? nullptr : rs.record;
    if (!rs.record) return;
    const char* tls = o.ssl ? "implicit" : o.tls ? "starttls" : "none";
    if (receive) {
        const ReaderMode& mode = reader_mode(rs.reader_kind);
        rs.record->job("receive", rs.current_reader().kind(), o.*mode.host, o.*mode.port, tls, o.user, o.oauth2 != 0);
    } else {
        const TransportMode& mode = transport_mode(rs.transport_kind);
        rs.record->job("send", t.kind(), o.*mode.host, o.*mode.port, tls, o.user, o.oauth2 != 0);
    }
}

// One repetition's job: settle its options and run one driver, which
// changes no more of them than their RunFields.
int run_job(OptionState& o, RunState& rs, const ProcessState& p)
{
    load_alternative_text(o);
    configure_clients(o, p, rs);
    if (!load_dkim_keys(o, rs.current_transport())) return 1;
    load_alias_table(o.alias);
    load_list_files(o);
    o.saved_to = o.to;
    if (o.domain.empty()) o.domain = o.smtp_host;
    if (rs.document_refused) {
        error_stream << "A document's server was not trusted: nothing is sent\r\n";
        return 1;
    }
    bool receive = receive_wanted(o);
    record_job(o, rs, receive);
    if (!take_password_from_source(o, p.timeout)) return 1;
    if (!receive) return send_driver(o, rs, p);
    RunFields changed(o);
    return receive_driver(o, changed, rs, p);
}

// The work left after the job; returns the job's final result.
int after_job(const OptionState& o, RunState& rs, const ProcessState& p, int result)
{
    rs.file_list.clear();
    if (!o.rmfile.empty()) remove_file_traced(o.rmfile.c_str(), o.verbose, __FILE__, __LINE__);
    string next;
    while (rs.train_queue.take_first(next)) {
        rs.current_transport().clear_attachments(0);
        rs.attachment_list.clear();
        rs.current_transport().add_attachment(next.c_str(), "", 0);
        rs.attachment_list.add(next);
        result = send_driver(o, rs, p);
    }
    return result;
}

// How many arguments the command line's readers take. Run by a web server
// (GATEWAY_INTERFACE), a request (its first argument "-cgi...") is the
// web-mail reader's alone, however many arguments the server split its
// query into (at each '+'): a later one is the request's, never an option
// of the command line ("-url:", "-json:", "-exec:").
int command_line_count(int argc, const char* const* argv)
{
    bool web_request = argc > 2 && argv[1] && std::strncmp(argv[1], "-cgi", 4) == 0 && get_env("GATEWAY_INTERFACE");
    return web_request ? 2 : argc;
}

OneClickAnswer remove_list_member(const std::string& list_path, const std::string& member, const std::string& token)
{
    switch (unsubscribe_by_token(list_path, member, token)) {
    case OneClickResult::removed: return OneClickAnswer::removed;
    case OneClickResult::not_member: return OneClickAnswer::not_member;
    case OneClickResult::refused: return OneClickAnswer::refused;
    case OneClickResult::failed: break;
    }
    return OneClickAnswer::failed;
}

int run_once(int argc, const char* const* argv)
{
    const int line_argc = command_line_count(argc, argv);
    OptionState& o = options();
    RunState& rs = run_state();
    ProcessState& p = process_state();
    select_transport(rs, TransportKind::smtp);
    select_reader(rs, ReaderKind::pop3);
    reset_run_options();
    stored_names().clear();
    rs.document_refused = false;
    rs.attachment_requests_applied = 0;
    OptionTarget target{o, rs, p};
    read_early_options(o, p, line_argc, argv);
    refuse_untrusted_config(call_state());
    bool have_config = file_exists(call_state().config_file.c_str());
    if (have_config) read_proxy_settings(o);
    if (have_config) read_config(target);
    // The command line's server, account and TLS settings win over the file's.
    keep_command_line_settings(target, line_argc, argv);
    read_options(target, line_argc, argv);
    // The attachments the configuration and the options asked for, in
    // their order, as soon as both are read: their warnings and fetches
    // come where they always came, before the web options, the dialer,
    // the special modes and the job.
    // An attachment that cannot be had fails the run before anything is
    // sent (each has said why).
    if (!apply_attachment_requests(o.attachment_requests, rs)) {
        rs.file_list.clear();
        return 1;
    }
    if (!read_web_options(target, argc, argv)) return after_job(o, rs, p, 1);

    if (o.raw) o.extract = 0;
    use_name_server_in_mx_mode(o);
    dial(o.dialer, o.connect, true);
    // "-json:": the record of this run, written when it ends.
    std::unique_ptr<RunRecord> record;
    if (!o.json_file.empty()) record = std::make_unique<RunRecord>(o.json_file);
    rs.record = record.get();
    // The web-mail form is the request's last options; what the request
    // asked to attach is fetched only once its login is settled.
    int special = o.web_mode ? read_web_form(target) : 0;
    if (o.web_mode && !special) apply_attachment_requests(o.attachment_requests, rs);
    special |= run_special_modes(o, p.timeout, line_argc, argv);
    int result = after_job(o, rs, p, o.noop ? 0 : run_job(o, rs, p));
    result = special ? 1 : result;  // a failed special mode fails the run
    rs.current_transport().observer = nullptr;
    rs.record = nullptr;
    if (record && !record->finish(result)) result = 1;
    return result;
}

}  // namespace

int engine_main(int argc, const char* const* argv)
{
    clear_report();
    read_environment();
    reset_run_options();
    if (argc <= 1) {
        write_usage();
        return 1;
    }
    // A list member's one-click unsubscribe reads no option and no file
    // but the list's.
    if (command_line_count(argc, argv) == 2 && get_env("GATEWAY_INTERFACE") && is_one_click_request(argv[1]))
        return serve_one_click(argv[1], remove_list_member);
    int answered = answer_arguments(command_line_count(argc, argv), argv);
    if (answered >= 0) return answered;
    refresh_time_zone();
    read_prepass_options(command_line_count(argc, argv), argv);

    OptionState& o = options();
    RunState& rs = run_state();
    ClientObjects clients(call_state().meter_file);
    rs.clients = &clients;

    int result;
    for (;;) {
        result = run_once(argc, argv);
        int interval = o.every;
        if (interval < 1) break;
        sleep_ms(static_cast<unsigned long>(interval) * 1000UL);
    }

    dial(o.dialer, o.disconnect, false);
    // A web-mail answer always ends its head, and says why a run failed.
    if (web_head_is_open()) {
        write_web_failures();
        end_web_head();
    }
    remove_upload_folder();
    call_state().saved_web_base.clear();
    free_texts(form_fields());
    rs.clients = nullptr;
    reset_run_options();
    return result;
}
