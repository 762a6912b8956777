/*
 * Checks that reading options only records attachment requests, and that applying them later
 * attaches files. read_options (through record) appends AttachmentRequest entries in command-line
 * order. Each entry keeps the transport and the document and verbose settings in force when its
 * option was read. apply_attachment_requests then reads files, scans patterns and attaches to the
 * smtp or news client. Problems go to error_stream and progress to report_stream. The run state,
 * options and report streams are process-wide, so the fixture resets them before each test and
 * undoes its changes after.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/text_stream.h"
#include "engine/core/run_state.h"
#include "engine/options/config_reader.h"
#include "engine/options/option_reader.h"
#include "engine/options/option_state.h"
#include "engine/send/attachment_options.h"

namespace {

class AttachmentOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-attach-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        // Each of the three files holds its own name as content.
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) std::ofstream(dir + "/" + name) << name;
        // The run state is pointed at this fixture's clients so attachments land where the tests
        // count them; TearDown sets it back to nullptr before clients is destroyed.
        run_state().clients = &clients;
        select_transport(run_state(), TransportKind::smtp);
        reset_run_options();
        clear_report();
    }
    void TearDown() override
    {
        RunState& rs = run_state();
        rs.attachment_list.clear();
        rs.train_queue.clear();
        // The run state is shared, so this count is cleared together with the lists to stop one
        // test's applied requests carrying into the next.
        rs.attachment_requests_applied = 0;
        rs.clients = nullptr;
        reset_run_options();
        std::system(("rm -rf " + dir).c_str());
    }
    // Reads the options, which only records the attachments asked for.
    const std::vector<AttachmentRequest>& record(std::vector<std::string> args)
    {
        // The program name fills argv[0], as read_options expects options from the second entry
        // on.
        std::vector<const char*> argv{"tavrin"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        read_options(OptionTarget{options(), run_state(), process_state()}, static_cast<int>(argv.size()), argv.data());
        // The reference points into the process-wide options, so it holds only until the next
        // reset_run_options.
        return options().attachment_requests;
    }
    void read(std::vector<std::string> args)
    {
        record(args);
        apply_attachment_requests(options().attachment_requests, run_state());
    }

    ClientObjects clients{""};
    std::string dir;
};

}  // namespace

TEST_F(AttachmentOptions, MissingFileFailsWithItsReasonAndAttachesNothing)
{
    record({"-a:" + dir + "/missing.pdf"});
    // A file that cannot be read makes apply fail. The message gives the system's reason, and
    // nothing is attached or listed.
    EXPECT_FALSE(apply_attachment_requests(options().attachment_requests, run_state()));
    EXPECT_EQ(error_stream.contents(), "The attachment '" + dir +
                                           "/missing.pdf' cannot be read: No such file or directory; nothing was sent.\r\n");
    EXPECT_EQ(clients.smtp->attachment_count(), 0);
    EXPECT_EQ(run_state().attachment_list.count(), 0);
}

TEST_F(AttachmentOptions, FolderIsRefusedLikeAMissingFile)
{
    std::string folder = dir + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A folder is refused through the same path as a missing file, with the system's "Is a
    // directory" as the reason. A -dir pattern that matches only a folder instead reports that no
    // file matched.
    const std::string why = "' cannot be read: Is a directory; nothing was sent.\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        {{"-a:" + folder}, "The attachment '" + folder + why},
        {{"-i:" + folder + "|logo"}, "The included file '" + folder + why},
        {{"-vpim", "-a:" + folder + "|voice"}, "The attachment '" + folder + why},
        {{"-dir:" + folder + "/*"}, "The attachment pattern '" + folder + "/*' matches no file; nothing was sent.\r\n"},
    };
    for (const Case& c : cases) {
        clear_report();
        read(c.args);
        EXPECT_EQ(error_stream.contents(), c.warning) << c.args.back();
        EXPECT_EQ(clients.smtp->attachment_count(), 0) << c.args.back();
        EXPECT_EQ(clients.smtp->related_count(), 0) << c.args.back();
        EXPECT_EQ(run_state().attachment_list.count(), 0) << c.args.back();
    }
}

TEST_F(AttachmentOptions, PositionDecidesTheTransport)
{
    // "-news" switches the transport for the options after it, so one.txt goes to smtp while
    // two.txt and the included three.txt go to news.
    read({"-a:" + dir + "/one.txt", "-news", "-a:" + dir + "/two.txt", "-i:" + dir + "/three.txt|logo"});
    EXPECT_EQ(clients.smtp->attachment_count(), 1);
    EXPECT_EQ(clients.news->attachment_count(), 1);
    EXPECT_EQ(clients.news->related_count(), 1);
    EXPECT_EQ(run_state().attachment_list.count(), 2);  // includes are not listed
}

TEST_F(AttachmentOptions, TrainModeAttachesOneAndQueuesTheRest)
{
    // In train mode the first of the three matched files is attached and the other two are queued.
    // With -v, the loop below still counts one "Attached: " line for each of the three files.
    read({"-train", "-v", "-dir:" + dir + "/*.txt"});
    EXPECT_EQ(clients.smtp->attachment_count(), 1);
    EXPECT_EQ(run_state().attachment_list.count(), 1);
    EXPECT_EQ(run_state().train_queue.count(), 2);
    size_t attached = 0, pos = 0;
    const std::string& report = report_stream.contents();
    while ((pos = report.find("Attached: ", pos)) != std::string::npos) ++attached, ++pos;
    EXPECT_EQ(attached, 3u);
}

TEST_F(AttachmentOptions, DirectoryWithoutTrainAttachesEveryFile)
{
    read({"-dir:" + dir + "/*.txt"});
    EXPECT_EQ(clients.smtp->attachment_count(), 3);
    EXPECT_EQ(run_state().train_queue.count(), 0);
}

TEST_F(AttachmentOptions, PostFileBecomesTheRequestBody)
{
    std::ofstream(dir + "/body.txt") << "a=1\nb=2\r\nc=3";
    read({"-post:" + dir + "/body.txt"});
    // post becomes 2 when a body file is given. The body's bare line feeds become CRLF, and the
    // CRLF already in it is kept.
    EXPECT_EQ(options().post, 2);
    EXPECT_STREQ(options().msg.c_str(), "a=1\r\nb=2\r\nc=3");
}

TEST_F(AttachmentOptions, ReadingOnlyRecordsInOrderWithTheTransportOfItsTime)
{
    const auto& requests = record({"-a:" + dir + "/missing.pdf", "-url:http://127.0.0.1:1/doc|fetched.txt", "-news",
                                   "-dir:" + dir + "/*.txt", "-rdir:" + dir + "/t*", "-i:" + dir + "/one.txt|logo",
                                   "-vpim", "-a:" + dir + "/two.txt|voice"});
    // Nothing is checked, scanned, fetched or attached yet.
    EXPECT_EQ(error_stream.contents(), "");
    EXPECT_EQ(report_stream.contents(), "");
    EXPECT_EQ(clients.smtp->attachment_count() + clients.news->attachment_count(), 0);
    EXPECT_EQ(clients.news->related_count(), 0);
    // The document named in -url has not been fetched, so no file of that name exists in the
    // working folder.
    EXPECT_NE(access("fetched.txt", F_OK), 0);
    struct Want {
        AttachmentKind kind;
        std::string value;
        TransportKind transport;
    } want[] = {
        {AttachmentKind::file, dir + "/missing.pdf", TransportKind::smtp},
        {AttachmentKind::document, "http://127.0.0.1:1/doc|fetched.txt", TransportKind::smtp},
        {AttachmentKind::directory, dir + "/*.txt", TransportKind::news},
        {AttachmentKind::directory_tree, dir + "/t*", TransportKind::news},
        {AttachmentKind::include, dir + "/one.txt|logo", TransportKind::news},
        {AttachmentKind::voice, dir + "/two.txt|voice", TransportKind::news},
    };
    // Six requests come from eight arguments, because "-news" and "-vpim" record nothing
    // themselves.
    ASSERT_EQ(requests.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].kind, want[i].kind) << i;
        EXPECT_STREQ(requests[i].value.c_str(), want[i].value.c_str()) << i;
        EXPECT_EQ(requests[i].transport, want[i].transport) << i;
    }
}

TEST_F(AttachmentOptions, RequestsKeepTheSettingsOfTheirTime)
{
    std::ofstream(dir + "/body.txt") << "q=1";
    const auto& r = record({"-urlmax:5", "-url:http://127.0.0.1:1/a", "-dir:" + dir + "/*.txt", "-v", "-train",
                            "-urlmax:9", "-referer:http://from.example", "-user:u", "-pass:p", "-extract:" + dir,
                            "-mime:text/csv", "-post:" + dir + "/body.txt", "-url:http://127.0.0.1:1/b",
                            "-dir:" + dir + "/*.txt", "-mime:text/html", "-msg:later", "-post", "-urlmax:1"});
    // Only the two -url and two -dir options make requests; every other option changes settings
    // that later requests copy.
    ASSERT_EQ(r.size(), 4u);
    // The first document was read after -urlmax:5 and before -v, -referer, -extract or -post, so
    // it has only the limit.
    EXPECT_EQ(r[0].document.url_max, 5);
    EXPECT_EQ(r[0].verbose, 0);
    EXPECT_EQ(r[0].document.post, 0);
    EXPECT_STREQ(r[0].document.referer.c_str(), "");
    EXPECT_STREQ(r[0].document.extract_path.c_str(), "");
    EXPECT_EQ(r[1].verbose, 0);
    EXPECT_EQ(r[1].train, 0);
    // The second document copies every setting read before it: limit 9, verbose on, the referer,
    // user, password and extract path, text/csv as post type, and the post file's body. The -mime,
    // -msg, -post and -urlmax options after it change nothing in it.
    EXPECT_EQ(r[2].document.url_max, 9);
    EXPECT_EQ(r[2].verbose, 1);
    EXPECT_EQ(r[2].document.post, 2);
    EXPECT_STREQ(r[2].document.post_type.c_str(), "text/csv");
    EXPECT_STREQ(r[2].document.post_body.c_str(), "q=1");
    EXPECT_STREQ(r[2].document.referer.c_str(), "http://from.example");
    EXPECT_STREQ(r[2].document.user.c_str(), "u");
    EXPECT_STREQ(r[2].document.pass.c_str(), "p");
    EXPECT_STREQ(r[2].document.extract_path.c_str(), dir.c_str());
    // The second -dir comes after -v and -train and keeps both; the first (r[1]) kept neither.
    EXPECT_EQ(r[3].verbose, 1);
    EXPECT_EQ(r[3].train, 1);
}

// "-url:" and URL make the document's address the content base as they are
// read (NOURL clears it again), whether or not the fetch works later.
TEST_F(AttachmentOptions, DocumentAddressIsTheContentBaseWhenRead)
{
    struct Case {
        std::vector<std::string> config;
        std::vector<std::string> args;
        const char* base;
    } cases[] = {
        {{}, {"-url:http://127.0.0.1:1/a|name.txt"}, "http://127.0.0.1:1/a"},
        {{}, {"-url:HTTPS://127.0.0.1:1/b"}, "HTTPS://127.0.0.1:1/b"},
        {{}, {"-url:http://127.0.0.1:1/a", "-url:ftp://127.0.0.1/c"}, "http://127.0.0.1:1/a"},
        {{"URL http://127.0.0.1:1/k", "NOURL"}, {}, ""},
        {{"URL http://127.0.0.1:1/k"}, {"-url:name-only"}, "http://127.0.0.1:1/k"},
    };
    for (const Case& c : cases) {
        // The base is reset for each case, so one case's URL cannot carry into the next.
        reset_run_options();
        // Configuration lines go through the same target as the command line, and they are applied
        // before the arguments.
        for (const std::string& line : c.config) apply_config_line(OptionTarget{options(), run_state(), process_state()}, line.c_str());
        record(c.args);
        // In the table, a later ftp address leaves the first http base in place. A name without a
        // scheme also leaves the configured base unchanged.
        EXPECT_STREQ(options().url.c_str(), c.base) << (c.args.empty() ? c.config[0] : c.args[0]);
    }
}

TEST_F(AttachmentOptions, ConfigurationFileRecordsPlainAndVoiceAttachments)
{
    // A configuration "A" line records a file request, and "VPIM" turns the next one into a voice
    // request. Values are kept as written, relative and with the "|hello" part.
    for (const char* line : {"A one.txt", "VPIM", "A two.txt|hello"}) apply_config_line(OptionTarget{options(), run_state(), process_state()}, line);
    const auto& r = options().attachment_requests;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, AttachmentKind::file);
    EXPECT_EQ(r[1].kind, AttachmentKind::voice);
    EXPECT_STREQ(r[1].value.c_str(), "two.txt|hello");
}

TEST_F(AttachmentOptions, EachRequestIsAppliedOnce)
{
    read({"-a:" + dir + "/one.txt", "-a:" + dir + "/missing.txt"});
    // Applying the same list a second time attaches nothing more and repeats no error, so one.txt
    // is counted once and the missing file is reported once.
    apply_attachment_requests(options().attachment_requests, run_state());
    EXPECT_EQ(clients.smtp->attachment_count(), 1);
    EXPECT_EQ(run_state().attachment_list.count(), 1);
    EXPECT_EQ(error_stream.contents(), "The attachment '" + dir +
                                           "/missing.txt' cannot be read: No such file or directory; nothing was sent.\r\n");
}
