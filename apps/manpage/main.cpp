// Writes the manual page tavrin.1 from the engine's own tables: the early,
// pre-pass and main options, the configuration keywords and the web-mail
// tokens, each option and keyword with the help its row carries.
//
// Usage: tavrin_manpage OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/options/config_keywords.h"
#include "engine/options/early_options.h"
#include "engine/options/option_help.h"
#include "engine/options/option_table.h"
#include "engine/run/prepass_options.h"
#include "engine/send/directory_recipients.h"
#include "engine/webmail/web_options.h"
#include "net/diagnostics/datagram_loops.h"
#include "net/diagnostics/diagnostic_settings.h"
#include "roff.h"
#include "tasks.h"

// Stringizes its argument as written; TAVRIN_VERSION_TEXT calls it so that the version macros are
// expanded first.
#define TAVRIN_TEXT(x) #x
// The arguments are expanded before substitution because they are not operands of # here. With
// values 1, 4 and 2 this gives "1" "." "4" "." "2", which the compiler joins into "1.4.2".
#define TAVRIN_VERSION_TEXT(a, b, c) TAVRIN_TEXT(a) "." TAVRIN_TEXT(b) "." TAVRIN_TEXT(c)

namespace {

// Builds the whole page in memory so that main can refuse to write anything when a section reports
// a problem. listed_ is shared by every entry call across all sections.
class Page {
public:
    // Appends text and a newline without escaping, so callers pass either roff requests or text
    // already run through roff_text.
    void line(const std::string& text) { text_ += text + "\n"; }
    // A .PP request, then the text escaped into a single output line, because roff_text turns
    // newlines into blanks.
    void paragraph(const std::string& text)
    {
        line(".PP");
        line(roff_text(text));
    }
    // One option or keyword: its name and argument, then its meaning. A
    // name that came before is not listed again ("-a:" twice); false when
    // its first row has no help.
    bool entry(const char* name, const Help& help, bool keyword)
    {
        // The "k" or "o" prefix keeps a keyword and an option with the same spelling apart. Early,
        // pre-pass and main options all share "o", so a name found in several option tables is
        // listed only in the first section that reaches it. The key is recorded before the help
        // check, so a failing name fails only once.
        if (!listed_.insert(std::string(keyword ? "k" : "o") + name).second) return true;
        if (!help.meaning) {
            std::fprintf(stderr, "tavrin_manpage: no help line for %s\n", name);
            return false;
        }
        // .TP starts a tagged paragraph: the next line (the term) is the tag, and the line after
        // it is the indented body.
        line(".TP");
        line(roff_term(name, help.argument, keyword));
        line(roff_text(help.meaning));
        return true;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::set<std::string> listed_;
};

// Searches the main option rows, then the early options, by exact, case-sensitive name, and is
// true at the first match.
bool is_option(const char* name)
{
    for (size_t i = 0; i < option_row_count; ++i)
        if (std::strcmp(option_rows[i].name, name) == 0) return true;
    for (size_t i = 0; i < early_option_count; ++i)
        if (std::strcmp(early_options[i].name, name) == 0) return true;
    return false;
}

// The guide by task, each with the options it uses and an example; false
// when a task names an option the table does not have.
bool write_tasks(Page& page)
{
    // Unknown options in every task are reported rather than stopping at the first one, and the
    // section is still written in full, because main discards the page when whole is false.
    bool whole = true;
    page.line(".SH \"BY TASK\"");
    for (const Task& task : tasks()) {
        page.line(".SS \"" + std::string(task.title) + "\"");
        page.paragraph(task.text);
        std::string names;
        for (const char* name : task.options) {
            if (!is_option(name)) {
                std::fprintf(stderr, "tavrin_manpage: task %s names no option %s\n", task.title, name);
                whole = false;
            }
            // The name is listed even when unknown; a failing run writes no page, so this text is
            // never seen.
            names += (names.empty() ? "" : ", ") + std::string(name);
        }
        // A task with an empty option list, such as the library task, gets no Options paragraph.
        if (!names.empty()) page.paragraph("Options: " + names + ".");
        page.line(".PP");
        // .nf and .fi keep each example on its own unfilled line; roff_text turns the dash that
        // starts each option into \- so it prints as a minus sign.
        page.line(".nf");
        for (const char* example : task.examples) page.line(roff_text(example));
        page.line(".fi");
    }
    return whole;
}

// The mistakes come from a fixed list that nothing checks against a table, so this section cannot
// fail and returns nothing.
void write_mistakes(Page& page)
{
    page.line(".SH \"COMMON MISTAKES\"");
    for (const Mistake& m : common_mistakes()) {
        page.line(".TP");
        page.line(roff_text(m.message));
        page.line(roff_text(m.meaning));
    }
}

// Early options come first, then pre-pass options, then the main table in its own order. Each
// entry result is folded in with &=, so every missing help line is reported in one run.
bool write_options(Page& page)
{
    bool whole = true;
    page.line(".SH OPTIONS");
    page.paragraph("A name that ends in a colon takes the rest of the argument as its value (-to:mary@example.org); "
                   "any other name must be the whole argument. Names are case-sensitive; an argument that names "
                   "no option stops the run before anything is done (exit status 2), naming the nearest option. "
                   "-h and --help print the usage, --version the version.");
    page.line(".SS \"Read first\"");
    page.paragraph("These are read before the configuration file, whatever their place on the command line.");
    for (size_t i = 0; i < early_option_count; ++i)
        whole &= page.entry(early_options[i].name, early_options[i].help, false);
    for (size_t i = 0; i < prepass_option_count; ++i)
        whole &= page.entry(prepass_options[i].name, prepass_options[i].help, false);
    page.line(".SS \"Options\"");
    page.paragraph("In the order they are tried. Options marked \"after -imap\" or \"after -pgp\" count only when "
                   "that option comes before them.");
    for (size_t i = 0; i < option_row_count; ++i)
        whole &= page.entry(option_rows[i].name, option_rows[i].help, false);
    return whole;
}

// Keywords pass keyword true, which gives them their own deduplication keys and a blank between
// name and argument in the term.
bool write_keywords(Page& page)
{
    bool whole = true;
    page.line(".SH \"CONFIGURATION FILE\"");
    page.paragraph("The file named by TAVRIN_CONFIG or by -config: (else tavrin.txt in the current directory, else "
                   "$XDG_CONFIG_HOME/tavrin/tavrin.txt or ~/.config/tavrin/tavrin.txt) is read when -config is "
                   "given or any argument other than -port:, -tmo:, -firewall:, -tunnel: and the LDAP options. "
                   "Each line begins with a keyword, compared without case; the longest keyword that the line "
                   "begins with takes it, and the rest of the line after the first word is its value. "
                   "Command-line options given with the same meaning win over the file; -host: wins over HOST, "
                   "and the password and TLS options over the file's. A file that belongs to neither the user nor "
                   "root, or that group or others may write, is not read. A tavrin.txt found only in the current "
                   "directory starts no program (PASSCMD, DIALER, CONNECT, DISCONNECT and PGP are refused with a "
                   "warning), and there -host: and -port: also win over the keywords of one protocol. ~/ in the "
                   "file's name, -passfile:, -cafile:, PASSFILE and CAFILE is the home directory.");
    for (size_t i = 0; i < config_row_count; ++i)
        whole &= page.entry(config_rows[i].keyword, config_rows[i].help, true);
    page.paragraph("The same file may also hold PROXY_HOST and PROXY_PORT (the HTTP proxy for -url:), the web-mail "
                   "keys TAVRIN_PATH, FONT, TITLE, HEADER, TRAILER, BACKGROUND, TEXT and BGCOLOR, and STRING_ "
                   "keys that change the labels of the output.");
    return whole;
}

// Token names are read by index. A name seen before is skipped, so the list keeps first-seen order
// and is joined with ", " for the paragraph below.
void write_web_mail(Page& page)
{
    std::string tokens;
    std::set<std::string> seen;
    for (size_t i = 0; i < web_token_count(); ++i) {
        const char* name = web_token_name(i);
        if (!seen.insert(name).second) continue;
        tokens += (tokens.empty() ? "" : ", ") + std::string(name);
    }
    page.line(".SH \"WEB MAIL\"");
    // This section only formats text and checks nothing, so it cannot make the run fail.
    page.paragraph("Run by a web server as a CGI program, tavrin takes a first argument that begins with -cgi (or, "
                   "without arguments, a query text that does) as a web-mail request. Its tokens, name=value "
                   "joined with &, are: " + tokens + ". A path that contains .. refuses the request. When the "
                   "configuration names the mail host (HOST, IMAP_HOST, POP3_HOST) or the protocol (IMAP, NOIMAP, "
                   "MAIL, NOMAIL), a request that names another host or protocol is refused (400) unless WEBHOSTS "
                   "lists that host (* for any), and -auth is only for the configured server. Sessions and stored "
                   "attachments are kept per mail server and user below TAVRIN_PATH, by default "
                   "$XDG_STATE_HOME/tavrin, else $HOME/.local/state/tavrin, else /var/lib/tavrin, in folders only "
                   "the program's user may enter.");
}

// The two limits are taken from the engine's constants through std::to_string, so the page follows
// any change to them.
void write_directory(Page& page)
{
    page.line(".SH \"RECIPIENTS FROM A DIRECTORY\"");
    page.paragraph("With an LDAP filter (-search: before -imap, or SEARCH) a send asks the directory of -ldap: "
                   "first: a simple bind with -binddn: and -bindpwd: (anonymous when both are empty), one subtree "
                   "search under -base:, and every value of -attrib: (default mail) in the entries found is a "
                   "recipient, added to To, to Cc with -ldapcc, or to Bcc with -ldapbcc. Bcc is the safe choice for "
                   "a large group: the recipients do not see each other; the message still needs a -to: of its own "
                   "then. A value that is not one plain address, or is longer than " +
                   std::to_string(max_directory_address) +
                   " bytes, is skipped with a note; an address found twice is one recipient. -v:1 reports LDAP: N "
                   "addresses found. A refused bind or search (with the server's words), a search that finds no "
                   "address, or one that finds more than " + std::to_string(max_directory_addresses) +
                   ", ends the run with exit status 1 before anything is sent. In a message "
                   "description file (-import, -t, -relay) the addresses go to each description whose To (Cc, Bcc) "
                   "is empty once -to:, -cc: and -bcc: have replaced theirs. -tls asks for StartTLS, -ssl takes "
                   "ldaps:// (port 636 unless -ldap: names one), with the certificate checked as described under "
                   "TLS.");
}

void write_tls(Page& page)
{
    page.line(".SH TLS");
    page.paragraph("-ssl starts TLS at once, -tls after the protocol's STARTTLS (STLS for POP3); HTTPS documents "
                   "always use TLS. The server's certificate is verified against the system's certificate "
                   "authorities (OpenSSL's default file and folder) and those of the PEM file named by -cafile: "
                   "(CAFILE), and it must carry the host name (or address) that was asked for; a host name is also "
                   "sent as the server name indication. A certificate that fails gives one line, SSL WARNING: "
                   "certificate for 'HOST' not trusted: REASON, and the connection is used. With -tlsverify "
                   "(TLSVERIFY) it is refused instead: SSL ERROR: and the same words, nothing sent after the "
                   "handshake, exit status 1. With -tls and a server that does not offer STARTTLS (or refuses it), "
                   "no credentials are sent: a run that logs in fails with \"TLS was asked for but the server "
                   "does not offer it\", and one that does not (plain relaying) goes on in clear text with a "
                   "warning. A referral is followed with the same TLS settings. An HTTP redirect to another host, "
                   "port or scheme is sent without the -user:/-pass: credentials, and cookies marked Secure go "
                   "over HTTPS only.");
}

void write_diagnostics(Page& page)
{
    page.line(".SH \"NETWORK DIAGNOSTICS\"");
    // The leading std::string makes every + a string concatenation; without it the first + would
    // join two pointers. The datagram counts are numbers and go through std::to_string.
    page.paragraph(std::string("-sap listens to SAP announcements on -host: and -port: (by default ") +
                   default_sap_host + " port " + default_sap_port +
                   "), joined on the interface named by -if:, and shows the text of each. -udp reads datagrams "
                   "on -port:. With -mcastdump both count what they receive, and with -mcastdump and a verbose "
                   "level (-v) they send instead: " + std::to_string(max_datagrams_sent) +
                   " datagrams, about a millisecond apart, to -host: and -port:; the SAP sender's multicast TTL "
                   "is the verbose level less one. A listener ends when no datagram comes within the -tmo: time-out, "
                   "or after " + std::to_string(max_datagrams_read) +
                   " datagrams. -rawsock reads ICMP packets from a raw socket and needs CAP_NET_RAW.");
}

void write_stores(Page& page)
{
    page.line(".SH \"FETCHING INTO A MAIL CLIENT'S FOLDERS\"");
    page.paragraph("-maildir:FOLDER (FETCH_MAILDIR) keeps each message fetched whole, as the server holds it with "
                   "LF line ends, in a Maildir: written in tmp/ under a unique name "
                   "(seconds.M<microseconds>P<pid>Q<count>.<host>), synced, linked into new/ (into cur/ with "
                   ":2, and the letters D, F, R, S, T of the IMAP flags \\Draft, \\Flagged, \\Answered, \\Seen, "
                   "\\Deleted; IMAP messages are then fetched with BODY.PEEK[] and keep their flags), and the folder "
                   "synced; the folder and its tmp, new and cur are made (0700) when missing. -mboxrd:FILE "
                   "(FETCH_MBOXRD) appends each message to an mbox file: a From line with the envelope sender "
                   "(Return-Path, else From, else MAILER-DAEMON) and the time in UTC, every line that matches "
                   "^>*From quoted with one more >, and a blank line; the file is held by an fcntl lock and the "
                   "dot-lock FILE.lock (stale after five minutes, waited for at most 20 seconds), the message "
                   "appended whole or cut back, and synced. A message counts as stored only once it is on the "
                   "disk: -rm deletes only messages stored, and one that could not be stored stays on the server "
                   "(exit status 1). Both work with -extract:, -exec:, the filters and -json:, whose record names "
                   "each message's file. From cron: tavrin -host:mail.example.org -tls -user:me "
                   "-passfile:~/.mailpass -maildir:~/Mail/INBOX -q -rm.");
}

// These lines bypass roff_text, so their roff escapes (\fB, \fR, \-) are written out by hand.
void write_rest(Page& page)
{
    page.line(".SH ENVIRONMENT");
    page.line(".TP");
    page.line("\\fBTAVRIN_PATH\\fR");
    page.line("base directory of web-mail and XML files (default /tmp)");
    page.line(".TP");
    page.line("\\fBTAVRIN_CONFIG\\fR");
    page.line("configuration file (default tavrin.txt in the current directory, else the user's own)");
    page.line(".TP");
    page.line("\\fBTAVRIN_TRACE\\fR");
    page.line("file that receives the message parser's trace; \\- for standard error");
    page.line(".SH \"EXIT STATUS\"");
    page.paragraph("0 when the job succeeded (and after -h, --help and --version); 1 when the usage was shown "
                   "for an empty command line, a web-mail request was refused, an attachment could not be read, or "
                   "sending, receiving or a test failed; 2 when an argument names no option.");
    page.line(".SH FILES");
    page.paragraph("The bash completion, written from the option table, is installed as "
                   "share/bash-completion/completions/tavrin.");
    page.line(".SH EXAMPLES");
    page.line(".nf");
    page.line(roff_text("tavrin -host:mail.example.org -from:me@example.org -to:you@example.org -s:Hello "
                        "-msg:\"Hi there\" -a:notes.txt"));
    page.line(roff_text("tavrin -host:mail.example.org -imap -user:me -pass:secret -br"));
    page.line(roff_text("tavrin -udp -mcastdump -host:127.0.0.1 -port:9999 -tmo:5"));
    page.line(roff_text("tavrin -udp -mcastdump -v -host:127.0.0.1 -port:9999"));
    page.line(".fi");
}

// Unlike the completion tool, this returns at once when the open fails. After an open it always
// closes the file, and a failed close counts as a failure, like a short write.
bool write_file(const char* path, const std::string& text)
{
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    bool closed = std::fclose(out) == 0;
    return written && closed;
}

}  // namespace

// Exit status 2 for a wrong call. Exit status 1 when a section reports missing help or an unknown
// task option, and then no file is opened at all. Exit status 1 also when writing fails.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin_manpage OUTPUT\n");
        return 2;
    }
    Page page;
    // The .TH date field is left as an empty string, and the version text comes from the build's
    // version macros.
    page.line(".TH TAVRIN 1 \"\" \"tavrin " TAVRIN_VERSION_TEXT(TAVRIN_VERSION_MAJOR, TAVRIN_VERSION_MINOR,
                                                                  TAVRIN_VERSION_PATCH) "\" \"User Commands\"");
    page.line(".SH NAME");
    page.line("tavrin \\- send, receive and manage mail from the command line");
    page.line(".SH SYNOPSIS");
    page.line(".B tavrin");
    page.line(".RI [ option \" ...\" ]");
    page.line(".SH DESCRIPTION");
    page.paragraph("tavrin sends mail through SMTP, posts news, uploads to IMAP or writes message files; it reads "
                   "mail from POP3, IMAP or local files, extracts attachments and manages IMAP mailboxes; it serves "
                   "a simple mailing list, web mail as a CGI program, XML editing commands and a few network "
                   "diagnostics. One run is one job: a sender (-from:) makes it send, a user name (-user:) without "
                   "a sender makes it receive. Progress goes to standard output, warnings and failures to "
                   "standard error.");
    // Every section is built even after a failure, so all problems reach standard error in one
    // run. Only the tasks, options and keywords sections can fail.
    bool whole = write_tasks(page);
    write_mistakes(page);
    whole &= write_options(page);
    whole &= write_keywords(page);
    write_web_mail(page);
    write_directory(page);
    write_stores(page);
    write_tls(page);
    write_diagnostics(page);
    write_rest(page);
    // Checked before the file is opened, so an existing page at OUTPUT is left untouched rather
    // than replaced by an incomplete one.
    if (!whole) return 1;
    if (!write_file(argv[1], page.text())) {
        std::fprintf(stderr, "tavrin_manpage: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
