/*
 * Tests that command-line options and configuration text land in the shared option state as the
 * readers leave it. Each test builds a Reading, which resets the global run state, writes any
 * configuration text to a temporary file and reads early options, that file, then the main
 * options, in that order. Because the command line is read last, the tests can check where it
 * overrides the file and where it does not. All state is global (options(), run_state(),
 * process_state(), call_state()), so every Reading undoes its changes on destruction, and a test
 * that sets a call_state flag clears it itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core/labels.h"
#include "engine/core/run_state.h"
#include "engine/options/config_keywords.h"
#include "engine/options/config_reader.h"
#include "engine/options/early_options.h"
#include "engine/options/option_reader.h"
#include "engine/options/option_state.h"
#include "engine/send/directory_recipients.h"

namespace {

// Reads options the way one repetition of engine_main does: early options,
// the configuration text (when given), then the main options. The state is
// left in place for the test to look at.
class Reading {
public:
    // args is taken by value, so inserting argv[0] below never touches the caller's list.
    // rs.clients points at the member clients_, and the destructor clears it, so the pointer is
    // never left dangling after the Reading is gone.
    Reading(std::vector<const char*> args, const char* config = nullptr) : clients_("")
    {
        RunState& rs = run_state();
        rs.clients = &clients_;
        // Start each Reading from SMTP sending and POP3 reading, whatever an earlier Reading's
        // -imap or -news selected.
        select_transport(rs, TransportKind::smtp);
        select_reader(rs, ReaderKind::pop3);
        reset_run_options();
        // A program name as argv[0], so the test's first option sits at index 1 as on a real
        // command line.
        args.insert(args.begin(), "tavrin");
        int argc = static_cast<int>(args.size());
        // The configuration reader and the main reader take the three states bundled; the early
        // reader takes them separately.
        OptionTarget target{options(), rs, process_state()};
        read_early_options(options(), process_state(), argc, args.data());
        if (config) {
            path_ = "/tmp/tavrin-config-test-" + std::to_string(getpid()) + ".txt";  // tests run side by side
            // The temporary stream is flushed and closed at the end of this statement, before
            // read_config opens the file.
            std::ofstream(path_) << config;
            // config_file points into path_, which is not changed again while the Reading lives.
            call_state().config_file = path_.c_str();
            process_state().use_config = 1;
            read_config(target);
        }
        read_options(target, argc, args.data());
    }
    // Undoes every global change made above, so the next test starts from the same clean state.
    ~Reading()
    {
        if (!path_.empty()) std::remove(path_.c_str());
        process_state().use_config = 0;
        run_state().file_list.clear();
        run_state().clients = nullptr;
        reset_run_options();
    }
    OptionState& o() { return options(); }
    ClientObjects& clients() { return clients_; }

private:
    ClientObjects clients_;
    std::string path_;
};

}  // namespace

// -to appends with a comma and drops the quotes; saved_to follows it; a second -from replaces the
// first.
TEST(Options, AddressesAppendAndFromIsReplaced)
{
    Reading r({"-to:a@example.com", "-to:\"b@example.com\"", "-from:x@example.com", "-from:\"y@example.com\""});
    EXPECT_STREQ(r.o().to.c_str(), "a@example.com,b@example.com");
    EXPECT_STREQ(r.o().saved_to.c_str(), "a@example.com,b@example.com");
    EXPECT_STREQ(r.o().from.c_str(), "y@example.com");
}

TEST(Options, SslMovesOnlyThePortsLeftToTheirDefaults)
{
    // Both orders must give 2000 on every port: -ssl moves only ports still at their defaults, and
    // -port sets them either way.
    for (auto args : {std::vector<const char*>{"-ssl", "-port:2000"}, std::vector<const char*>{"-port:2000", "-ssl"}}) {
        Reading r(args);
        for (const string* port : {&r.o().pop3_port, &r.o().imap_port, &r.o().smtp_port, &r.o().nntp_port})
            EXPECT_STREQ(port->c_str(), "2000") << args[0];
    }
    Reading alone({"-ssl"});
    EXPECT_STREQ(alone.o().pop3_port.c_str(), "995");
    EXPECT_STREQ(alone.o().imap_port.c_str(), "993");
    EXPECT_STREQ(alone.o().smtp_port.c_str(), "465");
    // -ssl leaves the NNTP port at 119.
    EXPECT_STREQ(alone.o().nntp_port.c_str(), "119");
    // IMAP_PORT from the file is read before -ssl, so it is no longer a default and stays 1143,
    // while POP3 still moves to 995.
    Reading configured({"-ssl"}, "IMAP_PORT 1143\n");
    EXPECT_STREQ(configured.o().imap_port.c_str(), "1143");
    EXPECT_STREQ(configured.o().pop3_port.c_str(), "995");
}

TEST(Options, ImapAndPgpOnlyOptionsNeedTheirFlagFirst)
{
    {
        // Before -imap, -mbox is ignored (INBOX stays) and -search goes to the directory filter;
        // -imap also switches sending to IMAP upload.
        Reading r({"-mbox:Archive", "-search:ALL", "-imap"});
        EXPECT_STREQ(r.o().mbox.c_str(), "INBOX");
        EXPECT_STREQ(r.o().search.c_str(), "");
        EXPECT_STREQ(r.o().ldap_search.c_str(), "ALL");
        EXPECT_TRUE(directory_wanted(r.o()));  // before "-imap": the directory's filter
        EXPECT_EQ(run_state().reader_kind, ReaderKind::imap);
        EXPECT_EQ(run_state().transport_kind, TransportKind::imap_upload);
    }
    {
        Reading r({"-imap", "-mbox:Archive", "-search:ALL"});
        EXPECT_STREQ(r.o().mbox.c_str(), "Archive");
        EXPECT_STREQ(r.o().search.c_str(), "ALL");
        EXPECT_FALSE(directory_wanted(r.o()));  // after it: IMAP's search alone
    }
    {
        // Without -pgp: first, -sign and -encrypt have no effect.
        Reading r({"-sign", "-encrypt"});
        EXPECT_EQ(r.o().sign, 0);
        EXPECT_EQ(r.o().encrypt, 0);
    }
    {
        Reading r({"-pgp:gpg", "-sign"});
        EXPECT_EQ(r.o().sign, 1);
        EXPECT_STREQ(r.o().pgp_program.c_str(), "gpg");
    }
}

TEST(Options, Numbers)
{
    // Each case names a field through a member pointer and gets a fresh Reading. -every is minutes
    // times 60 with values under 1 taken as 1 (0, 1, -3 give 60; 2 gives 120); -severy is seconds,
    // with negatives raised to 1 and 0 kept. "-cnt: 3x" skips the space and stops at the x; a
    // value with no digits gives 0; -v alone gives 1; -idle alone gives the largest int; a
    // negative -wrap is kept.
    struct Case { const char* arg; int OptionState::*field; int want; } cases[] = {
        {"-every:0", &OptionState::every, 60},
        {"-every:1", &OptionState::every, 60},
        {"-every:2", &OptionState::every, 120},
        {"-every:-3", &OptionState::every, 60},
        {"-severy:0", &OptionState::every, 0},
        {"-severy:-5", &OptionState::every, 1},
        {"-severy:7", &OptionState::every, 7},
        {"-cnt: 3x", &OptionState::cnt, 3},
        {"-limit:abc", &OptionState::limit, 0},
        {"-v:2", &OptionState::verbose, 2},
        {"-v", &OptionState::verbose, 1},
        {"-qp:0", &OptionState::qp, 0},
        {"-idle", &OptionState::idle, 2147483647},
        {"-wrap:-76", &OptionState::wrap, -76},
    };
    for (const auto& c : cases) {
        Reading r({c.arg});
        EXPECT_EQ(r.o().*c.field, c.want) << c.arg;
    }
}

TEST(Options, MessageNumbersAndFirst)
{
    {
        // -first counts from the message number: 3 + 5 = 8 here, and 1 + 5 = 6 when no -msg is
        // given.
        Reading r({"-msg:3", "-first:5"});
        EXPECT_EQ(r.o().first, 8);
        EXPECT_EQ(r.o().msg_number, 3);
        EXPECT_STREQ(r.o().msg.c_str(), "3");
    }
    {
        Reading r({"-first:5"});
        EXPECT_EQ(r.o().first, 6);
    }
    {
        // A -msg that is not a number leaves msg_number 0 and keeps the text.
        Reading r({"-msg:\"Hello\\n there\""});
        EXPECT_STREQ(r.o().msg.c_str(), "Hello\\n there");  // escape: backslashes stay
        EXPECT_EQ(r.o().msg_number, 0);
    }
}

TEST(Options, ValueKinds)
{
    // -user and -pass keep quotes and spaces as typed; -from drops its quotes; -nospat keeps
    // leading spaces, drops trailing ones and marks the pattern negative; -level keeps its
    // trailing space.
    Reading r({"-user:\"joe\"", "-pass: \"x\" ", "-from:\"me@example.com\"", "-nospat:  spam ", "-level:2 "});
    EXPECT_STREQ(r.o().user.c_str(), "\"joe\"");  // verbatim
    EXPECT_STREQ(r.o().pass.c_str(), " \"x\" ");
    EXPECT_STREQ(r.o().from.c_str(), "me@example.com");
    EXPECT_STREQ(r.o().spat.c_str(), "  spam");
    EXPECT_EQ(r.o().spat_negative, 1);
    EXPECT_STREQ(r.o().level.c_str(), "2 ");
}

TEST(Options, TrustOptionsAndKeywords)
{
    // A quoted path keeps its inner space, both as an option and as a keyword.
    Reading r({"-cafile:\"/etc/corp ca.pem\"", "-tlsverify"});
    EXPECT_STREQ(r.o().cafile.c_str(), "/etc/corp ca.pem");
    EXPECT_EQ(r.o().tlsverify, 1);
    Reading k({}, "CAFILE \"/etc/corp ca.pem\"\nTLSVERIFY\n");
    EXPECT_STREQ(k.o().cafile.c_str(), "/etc/corp ca.pem");
    EXPECT_EQ(k.o().tlsverify, 1);
    // NOTLSVERIFY in the file is read before -tlsverify, so the option is what remains.
    Reading off({"-tlsverify"}, "NOTLSVERIFY\n");
    EXPECT_EQ(off.o().tlsverify, 1);  // the command line wins
}

TEST(Options, FlagsAndCombinations)
{
    // Several of these options set more than one field; the last two checks show that a later
    // option clears what an earlier one set.
    Reading r({"-rm", "-8", "-qp:2", "-notify", "-uue", "-relay:mx.example.com", "-lsub", "-disconnect:hangup",
               "-probe:p@example.com", "-news"});
    OptionState& o = r.o();
    EXPECT_EQ(o.rm, 1);
    EXPECT_EQ(o.quiet, 1);
    EXPECT_EQ(o.brief, 1);
    EXPECT_EQ(o.eight_bit, 0);  // "-qp:2" after "-8" clears it
    EXPECT_EQ(o.notify, 1);
    EXPECT_EQ(o.dsn, 1);
    EXPECT_EQ(o.uue, 1);
    EXPECT_EQ(o.binary, 1);
    EXPECT_STREQ(o.relay_host.c_str(), "mx.example.com");
    EXPECT_EQ(o.raw, 1);
    EXPECT_STREQ(o.list_pattern.c_str(), "%");
    EXPECT_EQ(o.list_subscribed, 1);
    EXPECT_EQ(o.management_only, 1);
    // -disconnect gets " /disconnect" appended to its value.
    EXPECT_STREQ(o.disconnect.c_str(), "hangup /disconnect");
    EXPECT_STREQ(o.to.c_str(), "p@example.com");
    EXPECT_EQ(o.mx, 1);
    EXPECT_EQ(o.nomsg, 1);
    EXPECT_EQ(run_state().transport_kind, TransportKind::news);
    EXPECT_EQ(o.qp, 0);  // "-news" came after "-qp:2"
}

TEST(Options, PartNumbers)
{
    // The value is split at its colons into a name and two unsigned numbers; -imap comes first.
    Reading r({"-imap", "-part:BODY:2:7"});
    EXPECT_STREQ(r.o().part_name.c_str(), "BODY");
    EXPECT_EQ(r.o().part_n, 2u);
    EXPECT_EQ(r.o().part_m, 7u);
}

TEST(Config, PrecedenceBetweenFileAndCommandLine)
{
    // -host sets both the SMTP and NS hosts over HOST, and TO from the file comes before -to's
    // address; SMTP 587 in a named file keeps its SMTP port while -port:2525 sets the others.
    Reading r({"-host:cmd.example.com", "-from:cmd@example.com", "-to:arg@example.com", "-port:2525"},
              "HOST file.example.com\nFROM file@example.com\nTO file@example.com\nSMTP 587\n");
    EXPECT_STREQ(r.o().smtp_host.c_str(), "cmd.example.com");    // -host: beats HOST
    EXPECT_STREQ(r.o().ns_host.c_str(), "cmd.example.com");
    EXPECT_STREQ(r.o().from.c_str(), "cmd@example.com");         // options beat the file
    EXPECT_STREQ(r.o().to.c_str(), "file@example.com,arg@example.com");
    EXPECT_STREQ(r.o().smtp_port.c_str(), "587");  // a named file may set one protocol's port
    EXPECT_STREQ(r.o().pop3_port.c_str(), "2525");
    // A file found only in the current folder gives way on every server keyword.
    call_state().config_in_current_folder = 1;
    Reading stray({"-host:cmd.example.com", "-port:2525"}, "SMTP_HOST file.example.com\nSMTP 587\nHOST x\n");
    call_state().config_in_current_folder = 0;
    EXPECT_STREQ(stray.o().smtp_host.c_str(), "cmd.example.com");
    EXPECT_STREQ(stray.o().smtp_port.c_str(), "2525");
}

TEST(Config, LongestKeywordWins)
{
    // Keywords match without case and by the longest one a line begins with: MSGLEN is not MSG,
    // PGPPASS not PGP, CAP_HOST not CAP, TOLIST not TO. The later HOSTNAME line overrides
    // smtp_host, leaving the port at 25.
    Reading r({}, "smtp_host relay.example.com\nMSGLEN 40\nPGPPASS secret\nNORMAL\nCAP_HOST cap.example.com\n"
                  "HOSTNAME odd.example.com\nTOLIST list.txt\nTEXT x\n");
    OptionState& o = r.o();
    EXPECT_STREQ(o.smtp_host.c_str(), "odd.example.com");  // HOSTNAME is a HOST line
    EXPECT_STREQ(o.smtp_port.c_str(), "25");
    EXPECT_EQ(o.msglen, 40);
    EXPECT_EQ(o.msg_number, 1);
    EXPECT_STREQ(o.pgppass.c_str(), "secret");
    EXPECT_EQ(o.pgp, 0);
    EXPECT_EQ(o.priority, 3);
    EXPECT_EQ(o.rm, 0);
    EXPECT_STREQ(o.cap_host.c_str(), "cap.example.com");
    EXPECT_EQ(o.cap, 0);
    EXPECT_EQ(o.noop, 0);
    EXPECT_STREQ(o.tolist.c_str(), "list.txt");
    EXPECT_STREQ(o.to.c_str(), "");
    EXPECT_EQ(o.text, 1);
}

TEST(Config, KeywordEffects)
{
    // SIGN comes before PGP, so only ENCRYPT takes effect; the quoted CONNECT value keeps its
    // backslash, and lowercase imap still selects IMAP reading.
    Reading r({"-port:2000"}, "SSL\nEVERY 0\nSIGN\nPGP\nENCRYPT\nQP\nNOMSG\nCONNECT \"dial\\ isp\"\nDISCONNECT hang\n"
                              "SEARCH \"(cn=joe)\"\nimap\n");
    OptionState& o = r.o();
    EXPECT_EQ(o.ssl, 1);
    EXPECT_STREQ(o.smtp_port.c_str(), "2000");  // SSL keeps the ports
    EXPECT_EQ(o.every, 0);
    EXPECT_EQ(o.sign, 0);     // before PGP: no effect
    EXPECT_EQ(o.encrypt, 1);
    EXPECT_EQ(o.qp, 1);       // QP without a number leaves the level
    EXPECT_EQ(o.first, -1);
    EXPECT_STREQ(o.connect.c_str(), "dial\\ isp");
    EXPECT_STREQ(o.disconnect.c_str(), "hang /disconnect");
    EXPECT_STREQ(o.search.c_str(), "(cn=joe)");
    EXPECT_STREQ(o.ldap_search.c_str(), "(cn=joe)");
    EXPECT_EQ(o.imap, 1);
    EXPECT_FALSE(directory_wanted(o));  // an IMAP run's SEARCH line is its search
    EXPECT_EQ(run_state().reader_kind, ReaderKind::imap);
}

TEST(Config, OverlongLineIsCutAndItsRestSkipped)
{
    // The 5000 s run and the FROM after it share one line: the subject is cut to 1023 characters,
    // the rest of that line up to its newline is dropped, and the TO line after it is read
    // normally.
    std::string text = "SUBJECT " + std::string(5000, 's') + "FROM bad@example.com\nTO ok@example.com\n";
    Reading r({}, text.c_str());
    EXPECT_EQ(r.o().subject.length(), 1023u);
    EXPECT_STREQ(r.o().from.c_str(), "");
    EXPECT_STREQ(r.o().to.c_str(), "ok@example.com");
}

TEST(Config, LastLineWithoutLineEndIsRead)
{
    // CR LF line ends are handled, and a last line with no line end is still read, its quotes and
    // trailing spaces removed.
    Reading r({}, "FROM a@example.com\r\nsubject \"Hi there\"  ");
    EXPECT_STREQ(r.o().from.c_str(), "a@example.com");
    EXPECT_STREQ(r.o().subject.c_str(), "Hi there");
}

TEST(Labels, EachKeySetsOnlyItsOwnLabel)
{
    // STRING_Delete does not take the STRING_Deletemessage line, a lowercase key still matches,
    // extra spaces before a value are skipped, and labels not set keep their defaults.
    Reading r({}, "STRING_Deletemessage Removed #\nstring_delete Erase\nSTRING_To  Recipient\nFILE x\n");
    EXPECT_STREQ(label("STRING_Deletemessage").c_str(), "Removed #");
    EXPECT_STREQ(label("STRING_Delete").c_str(), "Erase");
    EXPECT_STREQ(label("STRING_To").c_str(), "Recipient");
    EXPECT_STREQ(label("STRING_UnDelete").c_str(), "Undelete");
    EXPECT_STREQ(label("STRING_Subject").c_str(), "Subject");
    // Labels are global; resetting them here keeps this test's labels out of later tests.
    reset_labels();
    EXPECT_STREQ(label("STRING_Delete").c_str(), "Delete");
}

// The store keywords: the reader takes a line by the longest keyword it
// begins with, so a keyword that begins with another (or that another
// begins with) would take or lose the other's lines.
TEST(Options, StoreKeywordsNeitherCaptureNorAreCaptured)
{
    // Compare each store keyword with every other keyword over the shorter length,
    // case-insensitively, which catches a prefix either way; found proves the keyword is in the
    // table.
    for (const char* mine : {"FETCH_MAILDIR", "FETCH_MBOXRD"}) {
        size_t n = std::strlen(mine);
        bool found = false;
        for (size_t i = 0; i < config_row_count; ++i) {
            const char* other = config_rows[i].keyword;
            if (std::strcmp(other, mine) == 0) {
                found = true;
                continue;
            }
            size_t m = std::strlen(other);
            EXPECT_NE(strncasecmp(mine, other, m < n ? m : n), 0) << mine << " and " << other;
        }
        EXPECT_TRUE(found) << mine;
    }
    Reading r({}, "FETCH_MAILDIR /var/mail/box\nFETCH_MBOXRD ~/inbox\nMAIL\n");
    EXPECT_STREQ(r.o().maildir.c_str(), "/var/mail/box");
    // A leading ~ is replaced by the home folder, so the stored path starts with a slash.
    EXPECT_EQ(r.o().mboxrd.c_str()[0], '/');  // the home folder put in
    // The matching options set the same two fields.
    Reading given({"-maildir:md", "-mboxrd:mb"});
    EXPECT_STREQ(given.o().maildir.c_str(), "md");
    EXPECT_STREQ(given.o().mboxrd.c_str(), "mb");
}
