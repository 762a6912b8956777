// Real messages nobody here wrote (Python's email test data, and one of
// ours whose lines begin with dots in every kind of part) seeded into
// Dovecot's Maildir: "-raw" over POP3 and over IMAP gives each message as
// the Maildir holds it (with the CR LF line ends both protocols send), and
// "-extract:" stores the same files over POP3, over IMAP and from the
// Maildir file itself (but for the line ends of a part that is neither text
// nor encoded), with the names and bytes Python's email package finds for
// every named part.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../support/file_text.h"
#include "../support/mail_suite.h"
#include "../support/neomutt_count.h"

namespace {

using Result = CommandResult;

// A message of ours for what the Python data lacks: lines that begin with
// "." in a plain, a quoted-printable and a UU part, and a header line folded
// with a tab.
const char* const dotted =
    "From: a@test.example\nTo: b@test.example\nReceived: from x\n\tby y; Tue, 01 Dec 2026 10:00:00 +0000\n"
    "Subject: dots\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=D\n\n"
    "--D\nContent-Type: text/plain\n\n..double\n.single\n.\n"
    "--D\nContent-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
    ".qp line\n..qp two=\n.joined\n"
    "--D\nContent-Type: text/plain; name=plain.txt\n\n.a\n..b\n"
    "--D\nContent-Type: application/octet-stream; name=u.bin\nContent-Transfer-Encoding: x-uuencode\n\n"
    "begin 644 u.bin\n.86)C9&5F9VAI:FML;6X`\n"
    "#86)C\n`\nend\n--D--\n";

// LF line ends as CR LF (a CR LF stays).
// The files of a folder, name to bytes.
std::map<std::string, std::string> files_in(const std::string& dir)
{
    std::map<std::string, std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files[e->d_name] = fixtures::slurp(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

class RealMessages : public MailSuite<RealMessages> {
protected:
    static void SetUpTestSuite()
    {
        start_servers(closed_port(), closed_port(), {"u:secret"});
        if (dir.empty()) return;
        std::string box = maildir("u") + "/new/";
        // In the order Dovecot numbers them: by their names' time stamps.
        for (int i = 1; i <= 46; ++i) {
            char path[96];
            std::snprintf(path, sizeof path, "/usr/lib/python3.11/test/test_email/data/msg_%02d.txt", i);
            std::string text = fixtures::slurp(path);
            if (text.empty()) continue;
            corpus.push_back(text);
        }
        corpus.push_back(dotted);
        for (size_t i = 0; i < corpus.size(); ++i) {
            std::string file = box + std::to_string(1800000000 + i) + ".M" + std::to_string(i) + "P1.real";
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (!f) continue;
            std::fwrite(corpus[i].data(), 1, corpus[i].size(), f);
            std::fclose(f);
            files.push_back(file);
        }
        std::system(("rm -f " + maildir("u") + "/cur/* && chown -R 5000:5000 " + maildir("u")).c_str());
    }

    Result tavrin(const std::string& reader, const std::string& args) const
    {
        std::string source = reader == "pop3"   ? "-host:127.0.0.1 -port:" + pop3 + " -user:u -pass:secret"
                             : reader == "imap" ? "-imap -host:127.0.0.1 -port:" + imap + " -user:u -pass:secret"
                                                : "-mail";
        return run_command_line("cd " + work + " && " + TAVRIN_BINARY + " " + source + " " + args + " -tmo:20");
    }

    static std::vector<std::string> corpus, files;
};

std::vector<std::string> RealMessages::corpus, RealMessages::files;

}  // namespace

TEST_F(RealMessages, RawIsTheMessageAsTheServerHoldsIt)
{
    ASSERT_GT(corpus.size(), 40u) << "Python's email test data (libpython3.11-testsuite) is missing";
    ASSERT_EQ(files.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        std::string n = std::to_string(i + 1);
        for (const char* reader : {"pop3", "imap"}) {
            std::string out = work + "/" + reader + n;
            Result r = tavrin(reader, "-msg:" + n + " -raw -file:" + out);
            ASSERT_EQ(r.status, 0) << reader << " " << n << ": " << r.err;
            // "-file:" puts a blank line after each message.
            EXPECT_EQ(fixtures::slurp(out), crlf(corpus[i]) + "\r\n\r\n") << reader << ", message " << n;
        }
    }
}

TEST_F(RealMessages, ExtractedPartsAreTheSameFromEveryReaderAndAsPythonSeesThem)
{
    ASSERT_EQ(files.size(), corpus.size());
    size_t compared = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        std::string n = std::to_string(i + 1);
        // The message as a file of its own (Dovecot has moved the Maildir's).
        std::string message = work + "/message" + n + ".eml";
        std::FILE* f = std::fopen(message.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(corpus[i].data(), 1, corpus[i].size(), f);
        std::fclose(f);
        std::map<std::string, std::map<std::string, std::string>> stored;
        for (const char* reader : {"pop3", "imap", "file"}) {
            std::string out = work + "/" + reader + n;
            ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
            std::string which = std::string(reader) == "file" ? "-host:" + message : "-msg:" + n;
            Result r = tavrin(reader, which + " -extract:" + out);
            ASSERT_EQ(r.status, 0) << reader << " " << n << ": " << r.err;
            stored[reader] = files_in(out);
        }
        // Both protocols send CR LF line ends; the Maildir file has LF: a
        // part that is neither text (stored with LF) nor encoded keeps the
        // line ends its source gave it.
        EXPECT_EQ(stored["pop3"], stored["imap"]) << "message " << n;
        std::map<std::string, std::string> over_pop3;
        for (const auto& [name, bytes] : stored["pop3"]) over_pop3[name] = lf(bytes);
        EXPECT_EQ(over_pop3, stored["file"]) << "message " << n;

        std::string py = work + "/python" + n;
        ASSERT_EQ(mkdir(py.c_str(), 0700), 0);
        Result parts = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                        "/tests/support/python_parts.py " + message + " " + py);
        ASSERT_EQ(parts.status, 0) << parts.err;
        // Every name Python gives once: our file of that name holds the same
        // bytes (text with LF line ends, as both store it from this file).
        std::map<std::string, int> seen;
        std::vector<std::pair<std::string, bool>> named;
        for (size_t at = 0; at < parts.out.size();) {
            size_t end = parts.out.find('\n', at);
            std::string line = parts.out.substr(at, end - at);
            at = end == std::string::npos ? parts.out.size() : end + 1;
            size_t kind = line.rfind('\t'), type = line.rfind('\t', kind - 1), size = line.rfind('\t', type - 1);
            std::string name = line.substr(0, size);
            named.emplace_back(name, line.substr(kind + 1) == "text");
            ++seen[name];
        }
        // The harness gives a second part of a name "stem-1.ext": a name
        // two parts share is left out.
        for (const auto& [name, text] : named) {
            size_t dash = name.rfind('-'), dot = name.rfind('.');
            if (dot == std::string::npos || dot < dash) dot = name.size();
            if (dash == std::string::npos || dash + 1 >= dot ||
                name.find_first_not_of("0123456789", dash + 1) < dot)
                continue;
            std::string first = name.substr(0, dash) + name.substr(dot);
            if (seen.count(first)) seen[first] = seen[name] = 2;
        }
        for (const auto& [name, text] : named) {
            if (seen[name] != 1) continue;
            ++compared;
            ASSERT_EQ(stored["file"].count(name), 1u) << "message " << n << ": no file " << name;
            std::string ours = stored["file"][name], theirs = fixtures::slurp(py + "/" + name);
            EXPECT_EQ(text ? lf(ours) : ours, text ? lf(theirs) : theirs) << "message " << n << ", " << name;
        }
    }
    EXPECT_GE(compared, 9u);
}

// The whole corpus over POP3 and over IMAP into a Maildir and an mbox file:
// Python's mailbox module reads back each message as the server holds it
// (LF line ends, the mboxrd quoting taken off), and neomutt opens both and
// counts them all; Dovecot serves the Maildir as a folder of its own.
TEST_F(RealMessages, MaildirAndMboxHoldTheMessagesAsTheServerDoes)
{
    ASSERT_EQ(files.size(), corpus.size());
    for (const char* reader : {"pop3", "imap"}) {
        for (const char* kind : {"maildir", "mbox"}) {
            std::string store = work + "/" + reader + "-" + kind;
            std::string option = std::string(kind) == "maildir" ? " -maildir:" : " -mboxrd:";
            Result r = tavrin(reader, option + store + " -q");
            ASSERT_EQ(r.status, 0) << reader << " " << kind << ": " << r.err;
            EXPECT_EQ(r.out, "") << reader << " " << kind;
            std::string out = store + "-read";
            Result read = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                           "/tests/support/mailbox_read.py " + kind + " " + store + " " + out);
            ASSERT_EQ(read.status, 0) << read.err;
            ASSERT_EQ(read.out, std::to_string(corpus.size()) + "\n") << reader << " " << kind;
            for (size_t i = 0; i < corpus.size(); ++i) {
                std::string expected = lf(corpus[i]);
                if (!expected.empty() && expected.back() != '\n') expected += '\n';
                EXPECT_EQ(fixtures::slurp(out + "/" + std::to_string(i + 1)), expected)
                    << reader << " " << kind << ", message " << i + 1;
            }
            EXPECT_EQ(neomutt_count(store), static_cast<int>(corpus.size())) << reader << " " << kind;
        }
    }
    // Dovecot serves the Maildir as a folder of u's: the same count, and
    // every message's bytes.
    std::string folder = maildir("u", "Fetched");
    ASSERT_EQ(std::system(("cp -r " + work + "/imap-maildir " + folder + " && chown -R 5000:5000 " + folder).c_str()),
              0);
    std::string doveadm = "doveadm -c " + dir + "/dovecot.conf ";
    Result status = run_command_line(doveadm + "-f flow mailbox status -u u messages Fetched");
    EXPECT_EQ(status.out, "Fetched messages=" + std::to_string(corpus.size()) + "\n") << status.err;
    Result fetched = run_command_line(doveadm + "fetch -u u text mailbox Fetched");
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    for (size_t i = 0; i < corpus.size(); ++i)
        EXPECT_NE(fetched.out.find(lf(corpus[i])), std::string::npos) << "message " << i + 1;
}
