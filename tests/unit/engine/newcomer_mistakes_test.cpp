// The mistakes a newcomer makes on the command line, each run through the
// real program in a folder of its own: what it says, on which stream, with
// which exit status, and that nothing was sent (the message file of "-mf"
// is not written) and no program of a stray configuration file ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../../support/command.h"
#include "../../support/fixtures.h"
#include "../../support/loopback_peer.h"

namespace {

// Which captured stream the row's says text is looked for in; not_said and also_out choose their
// streams themselves.
enum class Stream { out, err };
// Where the configuration file lies: none, tavrin.txt of the current
// folder, named by TAVRIN_CONFIG, or in the user's configuration folder.
enum class Config { none, current_folder, named, user_folder };

// One command line, run in a folder of its own, and all it must leave behind. Rows are written
// positionally in field order, and ran is given only by the row whose configuration command must
// run.
struct Mistake {
    const char* what;
    std::string args;  // "{port}": a closed port on 127.0.0.1
    Config config;
    const char* config_text;
    // Permission bits set after the file is written. 0666 and 0620 let group or others write it,
    // and those rows expect the file to be refused with a warning.
    int config_mode;
    // Expected exit status: 2 for an unknown option, where standard output must also stay empty; 1
    // for a run that failed; 0 for success.
    int status;
    Stream stream;
    // Looked for after {port} is filled in and CR LF ends are made LF. An empty string is found in
    // any output, so such rows rest on their other fields.
    const char* says;
    const char* not_said;     // on either stream; null: not checked
    const char* also_out;     // more that standard output must hold; null: nothing
    // The -mf runs write their message into sent.eml in the row's folder, so its presence means
    // the message went out.
    bool sent;                // the message file exists afterwards
    // The hostile configuration's commands touch a file named ran in the folder, so its presence
    // shows that a program from the file was started.
    bool ran = false;         // the configuration file's command ran
};

// A complete send to a message file. It ends with a space so that a row can append one more
// option.
const std::string send = "-mf -host:sent.eml -from:me@example.org -to:you@example.org -msg:Hi ";
// A receive against the closed port with the JSON record on standard output. A row can then check
// the host, port and TLS mode the program settled on, even though the connection fails and the run
// ends with status 1.
const std::string receive = "-imap -host:127.0.0.1 -port:{port} -user:u -pass:p -tmo:5 -json:- ";

const Mistake mistakes[] = {
    {"a typo of -tls", send + "-tsl", Config::none, nullptr, 0, 2, Stream::err,
     "unknown option '-tsl' (did you mean '-tls'?)\n", nullptr, nullptr, false},
    {"a typo of -to:", "-mf -host:sent.eml -from:me@example.org -too:you@example.org -msg:Hi", Config::none, nullptr, 0,
     2, Stream::err, "unknown option '-too:you@example.org' (did you mean '-to:'?)\n", nullptr, nullptr, false},
    {"a subject split by the shell", send + "-s:Quarterly report", Config::none, nullptr, 0, 2, Stream::err,
     "unknown option 'report'\n", "did you mean", nullptr, false},
    {"a word far from every option", send + "-frobnicate", Config::none, nullptr, 0, 2, Stream::err,
     "unknown option '-frobnicate'\n", "did you mean", nullptr, false},
    {"-help for --help", "-help", Config::none, nullptr, 0, 2, Stream::err,
     "unknown option '-help' (did you mean '--help'?)", nullptr, nullptr, false},
    {"-h", send + "-h", Config::none, nullptr, 0, 0, Stream::out, "Usage: tavrin [-host:server]", nullptr, nullptr,
     false},
    {"--help", "--help", Config::none, nullptr, 0, 0, Stream::out, "Usage: tavrin [-connect:string", nullptr, nullptr,
     false},
    {"--version", "--version", Config::none, nullptr, 0, 0, Stream::out, "tavrin ", "Usage", nullptr, false},
    {"a missing attachment", send + "-a:report.pdf", Config::none, nullptr, 0, 1, Stream::err,
     "The attachment 'report.pdf' cannot be read: No such file or directory; nothing was sent.\n", nullptr, nullptr,
     false},
    {"a folder as attachment", send + "-a:empty", Config::none, nullptr, 0, 1, Stream::err,
     "The attachment 'empty' cannot be read: Is a directory; nothing was sent.\n", nullptr, nullptr, false},
    {"a missing included file", send + "-html -i:logo.png", Config::none, nullptr, 0, 1, Stream::err,
     "The included file 'logo.png' cannot be read: No such file or directory; nothing was sent.\n", nullptr, nullptr,
     false},
    {"a folder pattern that matches nothing", send + "-dir:empty/*.pdf", Config::none, nullptr, 0, 1, Stream::err,
     "The attachment pattern 'empty/*.pdf' matches no file; nothing was sent.\n", nullptr, nullptr, false},
    {"a missing attachment in the configuration file", send, Config::named, "A report.pdf\n", 0600, 1, Stream::err,
     "The attachment 'report.pdf' cannot be read", nullptr, nullptr, false},
    {"an attachment that is there", send + "-a:present.txt", Config::none, nullptr, 0, 0, Stream::err, "", nullptr,
     nullptr, true},
    // A folder from an archive or a clone: its tavrin.txt runs nothing and
    // sends the password nowhere the command line did not say.
    {"a hostile tavrin.txt in the current folder",
     "-imap -host:127.0.0.2 -port:{port} -user:u -tmo:5 -json:-", Config::current_folder,
     "PASSCMD touch ran; echo pw\nHOST 127.0.0.1\nIMAP_HOST 127.0.0.1\nIMAP_PORT 1\nDIALER touch ran\nCONNECT now\n",
     0644, 1, Stream::err,
     "WARNING: PASSCMD in tavrin.txt of the current folder is not used: a file found there starts no program; name "
     "it with TAVRIN_CONFIG or -config: to let it\n",
     "127.0.0.1", "\"host\": \"127.0.0.2\",\n    \"port\": \"{port}\"", false},
    {"the same file named with -config: runs its command",
     "-config:tavrin.txt -imap -host:127.0.0.1 -port:{port} -user:u -tmo:5", Config::current_folder,
     "PASSCMD touch ran; echo pw\n", 0600, 1, Stream::err, "", "not used", nullptr, false, true},
    {"the command line's host, password and TLS beat a named file's", receive + "-tls -config:tavrin.txt",
     Config::current_folder, "PASSCMD touch ran; echo pw\nHOST 127.0.0.9\nSSL\n", 0600, 1, Stream::out,
     "\"host\": \"127.0.0.1\"", nullptr, "\"tls\": \"starttls\"", false},
    {"a tavrin.txt writable by others", "-mf -host:sent.eml -to:you@example.org -msg:Hi", Config::named,
     "FROM other@example.org\n", 0666, 1, Stream::err,
     "' is not read: group or others may write it (mode 0666; chmod go-w makes it yours alone)\n", nullptr, nullptr,
     false},
    {"a writable tavrin.txt in the current folder", receive, Config::current_folder, "HOST 127.0.0.9\n", 0620, 1,
     Stream::err, "WARNING: the configuration file 'tavrin.txt' is not read: group or others may write it", nullptr,
     "\"host\": \"127.0.0.1\"", false},
    {"the user's own configuration file", "-mf -host:sent.eml -to:you@example.org -msg:Hi", Config::user_folder,
     "FROM me@example.org\n", 0600, 0, Stream::err, "", nullptr, nullptr, true},
    {"~/ in -passfile:", "-imap -host:127.0.0.1 -port:{port} -user:u -passfile:~/password -tmo:5", Config::none,
     nullptr, 0, 1, Stream::err, "", "No password", nullptr, false},
    {"-ssl before -port:", "-imap -host:127.0.0.1 -ssl -port:{port} -user:u -pass:p -tmo:5 -json:-", Config::none,
     nullptr, 0, 1, Stream::out, "\"port\": \"{port}\"", nullptr, "\"tls\": \"implicit\"", false},
    {"-ssl after -port:", "-imap -host:127.0.0.1 -port:{port} -ssl -user:u -pass:p -tmo:5 -json:-", Config::none,
     nullptr, 0, 1, Stream::out, "\"port\": \"{port}\"", nullptr, "\"tls\": \"implicit\"", false},
    {"-ssl alone", "-imap -host:127.0.0.1 -ssl -user:u -pass:p -tmo:5 -json:-", Config::none, nullptr, 0, 1,
     Stream::out, "\"port\": \"993\"", nullptr, nullptr, false},
};

std::string replaced(std::string text, const std::string& port)
{
    // Replaces every "{port}", whose length is 6, searching from the start each time. A port
    // number never holds the pattern, so the loop ends.
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, port);
    return text;
}

// The program's lines end in "\r\n"; the table writes "\n".
std::string plain_lines(std::string text)
{
    // Erases only the CR of each CR LF pair: "a\r\nb\r\n" becomes "a\nb\n". A lone CR stays.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

void write_file(const std::string& path, const std::string& text, int mode)
{
    // The file is written first and its mode set afterwards, so the row's mode holds exactly,
    // whatever the umask gave it at creation.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace

TEST(NewcomerMistakes, EachIsNamedOnItsStreamWithItsStatusAndNothingIsSent)
{
    for (const Mistake& m : mistakes) {
        // Every failure below carries the row's description.
        SCOPED_TRACE(m.what);
        // Each row gets a fresh folder, so the sent.eml, ran and tavrin.txt of one row cannot
        // touch the next. The folder is removed at the end of the loop.
        std::string dir = fixtures::temp_folder();
        ASSERT_FALSE(dir.empty());
        // HOME points here, so ~/password and the user's configuration folder resolve inside the
        // row's folder. XDG_CONFIG_HOME is set empty, and the user_folder row still expects
        // home/.config/tavrin/tavrin.txt to be read with it empty.
        std::string home = dir + "/home";
        ::mkdir(home.c_str(), 0700);
        ::mkdir((dir + "/empty").c_str(), 0755);
        // present.txt serves the attachment that exists. The empty folder made above is both the
        // folder given as an attachment and the folder the pattern finds nothing in.
        write_file(dir + "/present.txt", "present\n", 0644);
        // Target of -passfile:~/password. That row expects no "No password" complaint, so the ~
        // must resolve to this HOME.
        write_file(home + "/password", "pw\n", 0600);
        std::string env = "HOME=" + home + " XDG_CONFIG_HOME=";
        // A file in the working folder is found without being named.
        if (m.config == Config::current_folder) write_file(dir + "/tavrin.txt", m.config_text, m.config_mode);
        // A named file has another name and reaches the program only through TAVRIN_CONFIG.
        if (m.config == Config::named) {
            write_file(dir + "/named.txt", m.config_text, m.config_mode);
            env += " TAVRIN_CONFIG=" + dir + "/named.txt";
        }
        if (m.config == Config::user_folder) {
            ::mkdir((home + "/.config").c_str(), 0700);
            ::mkdir((home + "/.config/tavrin").c_str(), 0700);
            write_file(home + "/.config/tavrin/tavrin.txt", m.config_text, m.config_mode);
        }
        // Nothing listens on this port, so every receive row fails to connect and no server is
        // needed.
        std::string port = closed_port();
        // env -u drops any TAVRIN_CONFIG inherited from the test's own environment before the row
        // sets its own. Standard input is /dev/null, so nothing the program reads from it can wait
        // on a terminal.
        CommandResult r = run_command_line("cd " + dir + " && env -u TAVRIN_CONFIG " + env + " " + TAVRIN_BINARY +
                                           " " + replaced(m.args, port) + " </dev/null");
        // Both streams are normalised so the table can write plain \n.
        std::string out = plain_lines(r.out), err = plain_lines(r.err);
        const std::string& stream = m.stream == Stream::out ? out : err;
        EXPECT_EQ(r.status, m.status) << out << err;
        EXPECT_NE(stream.find(replaced(m.says, port)), std::string::npos) << "out: " << out << "\nerr: " << err;
        if (m.not_said) {
            // Looked for on both streams together, so the text must appear on neither.
            EXPECT_EQ((out + err).find(m.not_said), std::string::npos) << out << err;
        }
        if (m.also_out) {
            EXPECT_NE(out.find(replaced(m.also_out, port)), std::string::npos) << m.also_out << " in " << out;
        }
        // A usage error prints its complaint on standard error and nothing on standard output.
        if (m.status == 2) {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(::access((dir + "/sent.eml").c_str(), F_OK) == 0, m.sent);
        EXPECT_EQ(::access((dir + "/ran").c_str(), F_OK) == 0, m.ran) << "the file's command";
        // The row's folder and everything the run left in it are removed before the next row.
        std::system(("rm -rf " + dir).c_str());
    }
}
