/*
 * Holds the text of the manual page's guide by task and its list of common mistakes as two lists
 * that are built once. main.cpp reads the tasks first: it prints each title, its text, its option
 * names and its examples, and checks every option name against the engine's option and
 * early-option tables. The mistakes are printed afterwards as tagged paragraphs with no checks.
 * The order of each list is the order on the page.
 */
#include "tasks.h"

const std::vector<Task>& tasks()
{
    // A function-local static is built once, on the first call, and C++11 makes that first
    // initialization thread-safe. Every caller gets a reference to the same list. Each option name
    // must match an option row or an early option exactly, trailing colon included, or write_tasks
    // reports it and no page is written. An empty option list, as in the library task, gives no
    // Options line. Each example is printed on its own unfilled line, with dashes that start a
    // word escaped.
    static const std::vector<Task> list = {
        {"Sending",
         "A sender makes the run send: the message goes to the SMTP server of -host: (port 25, or -port:), "
         "with its text from -msg: or -file: and its attachments from -a:, -i:, -dir: and -url:. An attachment "
         "that cannot be read fails the run before anything is sent.",
         {"-host:", "-port:", "-from:", "-to:", "-cc:", "-bcc:", "-s:", "-msg:", "-file:", "-a:", "-i:", "-dir:",
          "-html", "-alt", "-mf", "-news"},
         {"tavrin -host:mail.example.org -port:587 -tls -user:me -passfile:~/.config/tavrin/password "
          "-from:me@example.org -to:you@example.org -s:Report -file:report.txt -a:chart.png"}},
        {"Receiving",
         "A user name without a sender makes the run receive, from POP3 (the default) or IMAP (-imap); -file: "
         "names the output file, -extract: the folder of the parts, -rm deletes what was read.",
         {"-user:", "-imap", "-mbox:", "-msg:", "-extract:", "-br", "-rm", "-pat:", "-spat:", "-exec:", "-json:"},
         {"tavrin -host:mail.example.org -imap -tls -user:me -passfile:~/.config/tavrin/password "
          "-extract:parts -br"}},
        {"Fetching only what is new",
         "-new fetches only the messages no earlier -new run stored from the same account, server and mailbox, "
         "and leaves every message on the server (-rm deletes only what this run stored). It remembers them by "
         "POP3's UIDL or IMAP's UIDVALIDITY and UIDs, in a private file under $XDG_STATE_HOME/tavrin (else "
         "~/.local/state/tavrin); keyword ONLYNEW.",
         {"-new", "-extract:", "-file:", "-exec:", "-rm"},
         {"tavrin -host:mail.example.org -tls -user:me -passfile:~/.config/tavrin/password -new -extract:parts "
          "-file:mail.txt"}},
        {"Stores",
         "IMAP folders are listed, created, deleted, copied to and moved to after -imap; -mail reads a message "
         "file in place of a server and -mf writes the message to a file in place of sending it.",
         {"-list", "-list:", "-create:", "-delete:", "-copy:", "-move:", "-purge", "-mail", "-mf"},
         {"tavrin -host:mail.example.org -imap -tls -user:me -passfile:~/.config/tavrin/password -list"}},
        {"TLS and passwords",
         "-tls asks for STARTTLS on the port given; -ssl starts TLS at once and moves only ports left to their "
         "defaults to 995, 993 and 465 (a -port: is kept). Keep passwords off the command line with -passfile: "
         "(a file only its owner may read) or -passcmd:.",
         {"-tls", "-ssl", "-tlsverify", "-cafile:", "-pass:", "-passfile:", "-passcmd:", "-oauth2"},
         {"tavrin -host:mail.example.org -port:1993 -ssl -imap -user:me '-passcmd:pass show mail/me'"}},
        {"Web mail",
         "Run by a web server as a CGI program, tavrin answers web-mail requests (see WEB MAIL below); the "
         "configuration file gives the servers and the page texts.",
         {"-config:"},
         {"QUERY_STRING='-cgi:-host:mail.example.org' GATEWAY_INTERFACE=CGI/1.1 tavrin"}},
        {"List server",
         "A receive run with -listserv: serves a mailing list from the mailbox: subscription commands, posts to "
         "the subscribers of -tolist:, files fetched from -fetch:.",
         {"-listserv:", "-owner:", "-tolist:", "-fetch:", "-open", "-priv", "-manual"},
         {"tavrin -host:mail.example.org -user:list -passfile:~/list.pw -tolist:members.txt "
          "-listserv:list@example.org -owner:me@example.org -fetch:files -rm"}},
        {"Library",
         "libzebtavrin.so gives ZEB scripts the functions kinit, kdest, ksendtext, ksendfile, kgetmail and "
         "their kin; each runs tavrin with the options it builds, and a failure, an unknown option among them "
         "included, returns 0. kinit's \"tls\" is STARTTLS on the port given, for sending and receiving; "
         "\"ssl\" is TLS from the start.",
         {},
         {"kinit(\"mail.example.org\", \"me@example.org\", \"me\", \"secret\", \"143\", \"tls\")",
          "kgetmail(\"1\", \"\", \"\", \"INBOX\", \"4\")"}},
    };
    // The reference stays valid for the whole run because the list is static and never changes
    // after it is built.
    return list;
}

const std::vector<Mistake>& common_mistakes()
{
    // The messages are quoted as the program prints them, with upper-case words such as HOST:PORT,
    // PATH or REASON standing for the parts that vary. Nothing compares them with the engine's
    // output; write_mistakes only escapes them, so a changed message must be changed here by hand.
    static const std::vector<Mistake> list = {
        {"unknown option '-tsl' (did you mean '-tls'?)",
         "An argument that is no option of tavrin (a typo, or a word the shell split from a value that wanted "
         "quotes): nothing is read, sent or fetched; exit status 2."},
        {"The attachment 'report.pdf' cannot be read: No such file or directory; nothing was sent.",
         "A file of -a:, -i: or the keyword A that cannot be read, or a -dir: pattern that matches no file "
         "(\"The attachment pattern '...' matches no file\"): exit status 1 before anything is sent."},
        {"WARNING: the configuration file 'tavrin.txt' is not read: group or others may write it",
         "The configuration file belongs to another user, or others may change it: it is not read. chmod go-w "
         "makes it yours alone."},
        {"WARNING: PASSCMD in tavrin.txt of the current folder is not used",
         "A tavrin.txt found only because it lies in the current folder starts no program (PASSCMD, DIALER, "
         "CONNECT, DISCONNECT, PGP). Name a file you trust with TAVRIN_CONFIG or -config:."},
        {"Could not connect to HOST:PORT: connection refused",
         "Nothing listens on that port (\"host not found\": the name has no address; \"timed out after N s\": no "
         "answer within -tmo:). The lines scripts read (\"Could not connect to: HOST:PORT, error= -10061\") "
         "follow; exit status 1."},
        {"the server at HOST:PORT does not speak IMAP (it said: 220 ...)",
         "The port is another protocol's: check -port:, and -imap given or left off by mistake."},
        {"TLS handshake failed: REASON",
         "-ssl to a port without TLS, or a certificate refused with -tlsverify: -tls for a plain port, -cafile: for "
         "a private authority."},
        {"login refused: SERVER'S LINE", "The server refused the user name or the password."},
        {"the server at HOST:PORT does not offer TLS (STARTTLS), so the password would go in clear text: it was "
         "not sent",
         "A login to a server without TLS that is not on this machine. Use -ssl and the TLS port, or -plainauth "
         "where clear text is acceptable."},
        {"The state file of -new is refused: 'PATH': REASON (nothing was fetched; ...)",
         "The file that says which messages earlier -new runs stored is damaged, belongs to another mailbox, or "
         "others may read it: nothing is fetched rather than everything again. Remove the file to fetch every "
         "message once more."},
        {"Status: the message is N bytes, more than the M bytes the server takes (SIZE): not sent",
         "The server announced a smaller limit: nothing was sent."},
    };
    // Like tasks(), this returns the same static list on every call, built on the first.
    return list;
}
