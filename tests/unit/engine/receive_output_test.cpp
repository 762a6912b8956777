// What the receive driver writes for a message, through the file reader
// ("-mail"): header lines and their options, labels, the separator, the
// harvest file, "-noatt" and "-text", "-xit", "-kbs", "-filter:", PGP through
// an outside program, and a message file that stays when its output failed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"

namespace {

const char* const message =
    "From: Ann <ann@test.example>\r\nReply-To: desk@test.example\r\nTo: u@test.example\r\nSubject: Hello\r\n"
    "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMessage-ID: <m1@test.example>\r\nMIME-Version: 1.0\r\n"
    "Disposition-Notification-To: ann@test.example\r\nImportance: high\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nBody text\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"d.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAQIDDQo=\r\n--b--\r\n";

class ReceiveOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-receive-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        write("m.eml", message);
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    CommandResult tavrin(const std::string& args, const std::string& file = "m.eml") const
    {
        return run_command_line("cd " + dir + " && " + TAVRIN_BINARY + " -mail -host:" + dir + "/" + file + " " +
                                args + " < /dev/null");
    }
    std::string dir;
};

}  // namespace

TEST_F(ReceiveOutput, HeaderLinesFollowTheirOptions)
{
    const struct {
        const char* args;
        const char* shows;  // a piece of the report, or of its absence after '!'
    } cases[] = {
        {"", "1. Hello\r\nDate: Thu, 10 Dec 2026 10:00:00 +0000\r\nDisposition-Notification-To: ann@test.example\r\n"
             "Importance: High\r\nFrom: Ann <ann@test.example>\r\nReply-To: desk@test.example\r\nTo: u@test.example\r\n\r\n"},
        {"", "!Message-Id: "},
        {"-full -size", "To: u@test.example\r\nMessage-Id: <m1@test.example>\r\nMime-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\r\nSize: "},
        {"-org:Acme", "Organization: Acme\r\nFrom: "},
        {"-sep:=====", "There are 1 messages waiting (", },
        {"-sep:=====", "1. =====\nHello\r\n"},  // the separator line comes after the number
        {"-br", "To: u@test.example\r\n\r\n"},
        {"-br", "!Body text"},
        {"-q", "!Hello"},
        {"-raw", "!1. Hello"},
        {"-filter:x", "!Hello"},
        {"-noatt", "!Attachment:"},
        {"-kbs", "\r\nReceived "},
    };
    for (const auto& c : cases) {
        CommandResult r = tavrin(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        bool absent = c.shows[0] == '!';
        EXPECT_EQ(r.out.find(c.shows + (absent ? 1 : 0)) == std::string::npos, absent) << c.args << "\n" << r.out;
    }
}

TEST_F(ReceiveOutput, LabelsComeFromTheConfigurationFile)
{
    write("tavrin.txt", "STRING_From Absender\nSTRING_Thereare Es gibt\nSTRING_Messageswaiting Nachrichten\n");
    CommandResult r = tavrin("-config:" + dir + "/tavrin.txt");
    EXPECT_EQ(r.out.rfind("Es gibt 1 Nachrichten (", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Absender: Ann <ann@test.example>\r\n"), std::string::npos) << r.out;
}

TEST_F(ReceiveOutput, PartsHarvestXitAndText)
{
    CommandResult r = tavrin("-extract:" + dir + " -harvest:" + dir + "/harvest.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\r\nBody text\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attachment: d.bin (5 bytes) (application/octet-stream)\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir + "/d.bin"), "\x01\x02\x03\r\n");
    EXPECT_EQ(slurp(dir + "/harvest.txt"), "desk@test.example\r\n");
    // "-text" stores every part as text: its CR LF becomes LF.
    ASSERT_EQ(tavrin("-extract:" + dir + " -text").status, 0);
    EXPECT_EQ(slurp(dir + "/d.bin"), "\x01\x02\x03\n");
    EXPECT_EQ(tavrin("-xit").status, 1);  // the count
}

// An empty attachment is a file like any other, and has its line: the
// whole body of a single-part message, plain or base64, or a part.
TEST_F(ReceiveOutput, AnEmptyNamedAttachmentIsAnEmptyFile)
{
    const std::string pdf = "Content-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n";
    const std::string messages[] = {
        "Subject: e\r\n" + pdf + "\r\n",
        "Subject: e\r\n" + pdf + "Content-Transfer-Encoding: base64\r\n\r\n",
        "Subject: e\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + pdf + "\r\n\r\n--b--\r\n",
    };
    for (const std::string& m : messages) {
        write("empty.eml", m);
        std::remove((dir + "/a.pdf").c_str());
        CommandResult r = tavrin("-extract:" + dir, "empty.eml");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Attachment: a.pdf (0 bytes) (application/pdf)\r\n"), std::string::npos) << m << r.out;
        struct stat st;
        EXPECT_TRUE(stat((dir + "/a.pdf").c_str(), &st) == 0 && st.st_size == 0) << m;
    }
    ASSERT_EQ(tavrin("-extract:" + dir + " -unique -file:" + dir + "/out.txt", "empty.eml").status, 0);
    EXPECT_NE(slurp(dir + "/out.txt").find("Attachment: Copy1_a.pdf (0 bytes)\r\n"), std::string::npos);
}

// A text is shown with LF line ends however long it is: each CR LF pair
// becomes LF, also where the pairs run on past a block of output, while a
// CR alone and a CR at the very end stay.
TEST_F(ReceiveOutput, TextLinesEndInLfAcrossBlocks)
{
    std::string lines;
    for (int i = 0; i < 7000; ++i) lines += "line " + std::to_string(i) + " of the text\r\n";
    write("long.eml", "Subject: long\r\n\r\n" + lines + "lone\rcr\r\nend\r");
    CommandResult r = tavrin("", "long.eml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shown;
    for (int i = 0; i < 7000; ++i) shown += "line " + std::to_string(i) + " of the text\n";
    EXPECT_NE(r.out.find(shown + "lone\rcr\nend\r\r\n"), std::string::npos);
    EXPECT_EQ(r.out.find("text\r\n"), std::string::npos);
}

TEST_F(ReceiveOutput, AMessageWhoseOutputFailedIsNotDeleted)
{
    CommandResult full = tavrin("-file:/dev/full -rm");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Could not write output file: '/dev/full'"), std::string::npos) << full.err;
    EXPECT_TRUE(std::ifstream(dir + "/m.eml").good());
    CommandResult stored = tavrin("-file:" + dir + "/out.txt -rm");
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_FALSE(std::ifstream(dir + "/m.eml").good());
    EXPECT_NE(slurp(dir + "/out.txt").find("Body text"), std::string::npos);
}

TEST_F(ReceiveOutput, PgpTextGoesThroughTheProgram)
{
    // A stand-in for the program: "+compatible IN -o OUT ..." with the
    // decrypted text (the armour's second line) in OUT, or nothing and a
    // complaint on standard output when the pass phrase is wrong.
    write("pgp.sh", "#!/bin/sh\n"
                    "case \"$*\" in *'-z right'*) sed -n 2p \"$2\" > \"$4\";; *) echo 'bad pass phrase';; esac\n");
    ASSERT_EQ(std::system(("chmod +x " + dir + "/pgp.sh").c_str()), 0);
    write("p.eml", "From: a@test.example\r\nTo: u@test.example\r\nSubject: secret\r\n\r\n"
                   "-----BEGIN PGP MESSAGE-----\r\nthe plain text\r\n-----END PGP MESSAGE-----\r\n");
    std::string program = " -pgp -pgp:" + dir + "/pgp.sh";
    CommandResult right = tavrin(program + " -pgppass:right", "p.eml");
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_NE(right.out.find("the plain text"), std::string::npos) << right.out;
    EXPECT_EQ(right.out.find("BEGIN PGP"), std::string::npos) << right.out;
    CommandResult wrong = tavrin(program + " -pgppass:wrong", "p.eml");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("bad pass phrase"), std::string::npos) << wrong.out;
    for (const char* left : {"__PGP___.asc", "__PGP___.dat", "__PGP___.err"})
        EXPECT_FALSE(std::ifstream(dir + "/" + left).good()) << left;
}

// Parts named as a stranger would name them, through "-filter:", "-exec:"
// and PGP, with a TMPDIR that a shell would also act on: no command runs
// but the user's. The PGP program gets the words of "-pgp:" as the user
// wrote them, then ours, each name one word that is never an option.
TEST_F(ReceiveOutput, NamesFromAMessageRunNothing)
{
    const char* const names[] = {"$(touch PWNED1).asc", "`touch PWNED2`.asc", "a;touch PWNED3;.asc",
                                 "b|touch PWNED4.asc", "-o PWNED5.asc"};
    std::string m = "From: a@test.example\r\nTo: u@test.example\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    std::string armour = "\r\n\r\n-----BEGIN PGP MESSAGE-----\r\nx\r\n-----END PGP MESSAGE-----\r\n";
    for (const char* name : names)
        m += std::string("--b\r\nContent-Disposition: attachment; filename=\"") + name + "\"" + armour;
    m += "--b\r\nContent-Disposition: attachment; filename*=UTF-8''c%0Atouch%20PWNED6.asc" + armour + "--b--\r\n";
    write("hostile.eml", m);
    write("pgp.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" END >> " + dir + "/args\n"
                    "while [ $# -gt 1 ]; do [ \"$1\" = -o ] && echo plain > \"$2\"; shift; done\n");
    ASSERT_EQ(std::system(("chmod +x " + dir + "/pgp.sh").c_str()), 0);
    std::string tmp = dir + "/t;touch PWNED7;$(touch PWNED8)";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    auto run = [&](const std::string& args) {
        return run_command_line("cd " + dir + " && TMPDIR='" + tmp + "' " + TAVRIN_BINARY + " -mail -host:" + dir +
                                "/hostile.eml " + args + " < /dev/null");
    };
    auto no_marker = [&] {
        for (int i = 1; i <= 8; ++i) {
            std::string marker = "PWNED" + std::to_string(i);
            EXPECT_FALSE(std::ifstream(dir + "/" + marker).good()) << marker;
            EXPECT_FALSE(std::ifstream(tmp + "/" + marker).good()) << marker;
        }
    };
    const char* const stored[] = {"$(touch PWNED1)", "_touch PWNED2_", "a_touch PWNED3_", "b_touch PWNED4",
                                  "-o PWNED5", "c_touch PWNED6"};

    // "-extract:" with no folder: the parts go to the current one, under
    // their bare names.
    CommandResult filtered = run("-extract: -filter:x");
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    for (const char* name : stored) EXPECT_FALSE(std::ifstream(dir + "/" + name).good()) << name;
    no_marker();

    CommandResult piped = run("'-exec:cat > got.txt'");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(slurp(dir + "/got.txt").find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
    no_marker();

    CommandResult pgp = run("-extract: -v '-pgp:" + dir + "/pgp.sh --batch' '-pgppass:two words'");
    EXPECT_EQ(pgp.status, 0) << pgp.err;
    no_marker();
    std::vector<std::vector<std::string>> calls(1);
    std::string log = slurp(dir + "/args");
    for (size_t at = 0, end; (end = log.find('\0', at)) != std::string::npos; at = end + 1) {
        std::string word = log.substr(at, end - at);
        if (word == "END") calls.emplace_back();
        else calls.back().push_back(word);
    }
    calls.pop_back();
    ASSERT_EQ(calls.size(), 6u) << log;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::vector<std::string>& argv = calls[i];
        ASSERT_EQ(argv.size(), 7u);
        EXPECT_EQ(argv[0], "--batch");
        EXPECT_EQ(argv[1], "+compatible");
        EXPECT_EQ(argv[2].rfind(tmp + "/tavrin-pgp-", 0), 0u) << argv[2];
        EXPECT_EQ(argv[3], "-o");
        EXPECT_EQ(argv[4], (stored[i][0] == '-' ? "./" : "") + std::string(stored[i]));
        EXPECT_EQ((std::vector<std::string>{argv[5], argv[6]}), (std::vector<std::string>{"-z", "two words"}));
        EXPECT_EQ(slurp(dir + "/" + stored[i]), "plain\n") << stored[i];
    }
    // "-v" shows each word as the program got it.
    EXPECT_NE(pgp.out.find(" --batch +compatible "), std::string::npos) << pgp.out;
    EXPECT_NE(pgp.out.find(" -o './-o PWNED5' -z 'two words' 1>/dev/null 2>/dev/null\r\n"), std::string::npos) << pgp.out;
    // The work folders are gone.
    EXPECT_EQ(run_command_line("ls -A '" + tmp + "'").out, "");
}

// Parts of one name, in one message and in the next run: none is written
// over, and the report names the file each one went to.
TEST_F(ReceiveOutput, PartsOfOneNameAreAllKept)
{
    std::string twice = "Subject: twice\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const char* data : {"first", "second", "third"})
        twice += std::string("--b\r\nContent-Disposition: attachment; filename=p.txt\r\n\r\n") + data + "\r\n";
    write("twice.eml", twice + "--b--\r\n");
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0700), 0);
    CommandResult r = tavrin("-extract:" + dir + "/out", "twice.eml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Attachment: p.txt (5 bytes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attachment: Copy1_p.txt (6 bytes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attachment: Copy2_p.txt (5 bytes)"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir + "/out/p.txt"), "first");
    EXPECT_EQ(slurp(dir + "/out/Copy1_p.txt"), "second");
    EXPECT_EQ(slurp(dir + "/out/Copy2_p.txt"), "third");
    // The next run with "-unique" keeps every file of the first.
    ASSERT_EQ(tavrin("-extract:" + dir + "/out -unique", "twice.eml").status, 0);
    EXPECT_EQ(slurp(dir + "/out/Copy3_p.txt"), "first");
    EXPECT_EQ(slurp(dir + "/out/Copy5_p.txt"), "third");
}

// A part whose name is longer than a file name may be (94 Japanese
// characters) is stored under a shortened name, so "-rm" can delete the
// message; a second part of that name gets its own shortened copy name.
TEST_F(ReceiveOutput, APartNamedPastTheLimitIsStoredAndTheMessageDeleted)
{
    std::string encoded;
    for (int i = 0; i < 94; ++i) encoded += "%E6%97%A5";
    std::string part = "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=UTF-8''" +
                       encoded + ".pdf\r\n\r\n%PDF\r\n";
    write("long.eml", "Subject: long\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + part + part + "--b--\r\n");
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0700), 0);
    CommandResult r = tavrin("-extract:" + dir + "/out -rm", "long.eml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::ifstream(dir + "/long.eml").good());
    std::string name(85 * 3, '\0');
    for (size_t i = 0; i < name.size(); i += 3) name.replace(i, 3, "\xE6\x97\xA5");
    EXPECT_EQ(slurp(dir + "/out/" + name.substr(0, 251 / 3 * 3) + ".pdf"), "%PDF");
    EXPECT_EQ(slurp(dir + "/out/Copy1_" + name.substr(0, 245 / 3 * 3) + ".pdf"), "%PDF");
}

// Hostile header values through the text report: no value prints a line
// of its own or a control sequence, whatever its bytes or encoded words
// hold (C0, DEL, C1 as UTF-8 and as raw bytes, an encoded CR LF).
TEST_F(ReceiveOutput, NoValueOfAMessageEndsALineOrReachesTheTerminalAsAControl)
{
    const struct {
        const char* field;
        const char* value;
    } hostile[] = {
        {"Subject", "=?utf-8?q?hi=0D=0AFrom:_forged?= \xc2\x9b" "2J"},
        {"From", "=?utf-8?b?RXZlIBtbMko=?= <e@test.example>"},
        {"To", "=?iso-8859-1?q?u=9B31m?= <u@test.example>"},
        {"Cc", "raw \x9b" "31m and \x1b[0m c@test.example"},
        {"Reply-To", "=?utf-8?q?r=7F=C2=85?= <r@test.example>"},
        {"Date", "Thu, 10 Dec 2026 10:00:00 +0000 \x07"},
        {"Disposition-Notification-To", "=?utf-8?q?a=0Ab?= <e@test.example>"},
        {"Importance", "high"},
        {"Message-ID", "<m\x9b@test.example>"},
    };
    std::string text;
    for (const auto& h : hostile) text += std::string(h.field) + ": " + h.value + "\r\n";
    text += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nBody\r\n--b\r\nContent-Type: application/x-\xc2\x9b" "2J\r\n"
            "Content-Disposition: attachment; filename=\"=?utf-8?q?n=C2=9B=0D=0Ax.bin?=\"\r\n\r\nAB\r\n--b--\r\n";
    write("hostile.eml", text);
    CommandResult r = tavrin("-full -extract:" + dir, "hostile.eml");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t last = r.out.find("\r\nContent-Type: ");
    ASSERT_NE(last, std::string::npos) << r.out;
    std::string report = r.out.substr(0, r.out.find("\r\n", last + 2) + 2);
    // The header lines, one a value, and no more: "There are", the
    // subject, Date, the request, Importance, From, Reply-To, To, Cc,
    // Message-Id, Mime-Version, Content-Type.
    size_t lines = 0;
    for (size_t at = 0; (at = report.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 12u) << report;
    std::string attachment = r.out.substr(r.out.find("Attachment: "));
    attachment = attachment.substr(0, attachment.find("\r\n") + 2);
    for (const std::string& shown : {report, attachment}) {
        for (size_t i = 0; i < shown.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(shown[i]);
            bool line_end = (c == '\r' && shown[i + 1] == '\n') || (c == '\n' && i > 0 && shown[i - 1] == '\r');
            EXPECT_FALSE((c < 0x20 && c != '\t' && !line_end) || c == 0x7f || (c >= 0x80 && c <= 0x9f && (i == 0 ||
                         static_cast<unsigned char>(shown[i - 1]) != 0xc3)))
                << "byte " << static_cast<int>(c) << " at " << i << " of\n" << shown;
        }
    }
    EXPECT_NE(report.find("1. hi  From: forged ?2J\r\n"), std::string::npos) << report;
}

// Read receipts, written to files ("-mf"), for a table of messages: who
// gets one and from whom, and what the report says when none goes. A
// receipt never asks for a receipt itself, so the reader of a receipt with
// "-mdn" sends nothing back.
TEST_F(ReceiveOutput, ReadReceiptsGoToOneAddressTheMessageMayBeAnsweredAt)
{
    mkdir((dir + "/out").c_str(), 0755);
    write("cfg", "SMTP_HOST " + dir + "/out\nSMTP_PORT eml\n");
    auto sent = [this] {
        CommandResult list = run_command_line("ls " + dir + "/out");
        std::vector<std::string> texts;
        size_t at = 0;
        for (size_t lf; (lf = list.out.find('\n', at)) != std::string::npos; at = lf + 1) {
            std::string path = dir + "/out/" + list.out.substr(at, lf - at);
            texts.push_back(slurp(path));
            std::remove(path.c_str());
        }
        return texts;
    };
    const std::string head = "From: Ann <ann@test.example>\r\nTo: u@test.example\r\nSubject: Read me\r\n";
    const std::string asks = "Disposition-Notification-To: Ann <ann@test.example>\r\n";
    const std::string returns = "Return-Path: <ann@test.example>\r\n";
    const std::string report_type = "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=x; boundary=b\r\n";
    const std::string mdn_part = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                 "Content-Type: text/plain\r\n\r\nSeen.\r\n--b\r\n"
                                 "Content-Type: Message/Disposition-Notification\r\n\r\n"
                                 "Final-Recipient: rfc822; u@test.example\r\nDisposition: manual-action/MDN-sent-"
                                 "manually; displayed\r\n--b--\r\n";
    const struct Case {
        const char* what;
        std::string message;
        const char* args;
        const char* to;      // the receipt's recipient, or null for none
        const char* report;  // what the report says instead
    } cases[] = {
        {"asked at the Return-Path", returns + head + asks + "\r\nBody\r\n", "-mdn", "ann@test.example", nullptr},
        {"the same address, its domain in capitals",
         "Return-Path: <ann@TEST.example>\r\n" + head + asks + "\r\nBody\r\n", "-mdn", "ann@test.example", nullptr},
        {"asked elsewhere than the Return-Path",
         "Return-Path: <list-bounces@test.example>\r\n" + head + asks + "\r\nBody\r\n", "-mdn", nullptr,
         "Disposition-Notification-To <ann@test.example> is not the Return-Path <list-bounces@test.example>"},
        {"a local part differing in case is another address",
         "Return-Path: <Ann@test.example>\r\n" + head + asks + "\r\nBody\r\n", "-mdn", nullptr, "is not the Return-Path"},
        {"asked without a Return-Path", head + asks + "\r\nBody\r\n", "-mdn", nullptr,
         "the message has no Return-Path"},
        {"two addresses asked", returns + head +
         "Disposition-Notification-To: \"Desk, front\" <desk@test.example>, ann@test.example\r\n\r\nBody\r\n", "-mdn",
         nullptr, "Disposition-Notification-To names 2 addresses"},
        {"two fields asking", returns + head + asks + "Disposition-Notification-To: bob@test.example\r\n\r\nBody\r\n",
         "-mdn", nullptr, "names 2 addresses"},
        {"one address twice is one", returns + head + "Disposition-Notification-To: ann@test.example, <ann@Test.Example>"
         "\r\n\r\nBody\r\n", "-mdn", "ann@test.example", nullptr},
        {"a multipart/report", returns + head + asks + report_type + "\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
         "--b--\r\n", "-mdn", nullptr, "the message is itself a report"},
        {"a disposition notification inside another multipart", returns + head + asks + mdn_part, "-receipt", nullptr,
         "the message is itself a report"},
        {"-receipt without a request goes to the Return-Path, not to From",
         "Return-Path: <bounce@test.example>\r\n" + head + "\r\nBody\r\n", "-receipt", "bounce@test.example", nullptr},
        {"-receipt to the address asked, though it is not the Return-Path",
         "Return-Path: <bounce@test.example>\r\n" + head + asks + "\r\nBody\r\n", "-receipt", "ann@test.example",
         nullptr},
        {"-receipt with neither", head + "\r\nBody\r\n", "-receipt", nullptr, "the message has no Return-Path"},
        {"-receipt for a report", returns + head + report_type + "\r\n--b--\r\n", "-receipt", nullptr,
         "the message is itself a report"},
        {"not asked, not answered, nothing said", returns + head + "\r\nBody\r\n", "-mdn", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("ask.eml", c.message);
        CommandResult r = tavrin(std::string("-user:me@test.example -mf -config:") + dir + "/cfg " + c.args, "ask.eml");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> receipts = sent();
        const std::string said = "Read receipt asked for and not sent: ";
        if (c.report) {
            size_t line = r.out.find(said);
            ASSERT_NE(line, std::string::npos) << r.out;
            EXPECT_LT(r.out.find(c.report, line), r.out.find("\r\n", line)) << r.out;
        } else {
            EXPECT_EQ(r.out.find(said), std::string::npos) << r.out;
        }
        if (!c.to) {
            EXPECT_TRUE(receipts.empty());
            continue;
        }
        ASSERT_EQ(receipts.size(), 1u);
        const std::string& receipt = receipts[0];
        EXPECT_EQ(receipt.rfind(std::string("To: ") + c.to + "\r\n", 0), 0u) << receipt;
        EXPECT_NE(receipt.find("\r\nFrom: me@test.example\r\n"), std::string::npos) << receipt;
        EXPECT_NE(receipt.find("\r\nSubject: Read: Read me (RECEIPT)\r\n"), std::string::npos) << receipt;
        for (const char* asking : {"Disposition-Notification-To", "Return-Receipt-To"})
            EXPECT_EQ(receipt.find(asking), std::string::npos) << asking << "\n" << receipt;
        // The receipt read by a reader that answers receipts: no answer.
        write("receipt.eml", "Return-Path: <me@test.example>\r\n" + receipt);
        r = tavrin(std::string("-user:u@test.example -mf -config:") + dir + "/cfg -mdn", "receipt.eml");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(sent().empty());
    }
    // Without an address of its own the run sends none and says why.
    write("ask.eml", returns + head + asks + "\r\nBody\r\n");
    CommandResult r = tavrin(std::string("-user:joe -mf -config:") + dir + "/cfg -mdn", "ask.eml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Read receipt asked for and not sent: no address of our own to send it from"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(sent().empty());
}
