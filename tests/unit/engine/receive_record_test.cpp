// The JSON record ("-json:") of a receive through the file reader ("-mail"):
// what it says was stored is what reached the disk, its values are the
// report's, "-xit" keeps the count, and every protocol name it can carry is
// one the README lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "../../support/loopback_peer.h"
#include "../../support/temp_folder.h"
#include "engine/core/run_state.h"
#include "imap/imap_client.h"
#include "imap/imaptp_client.h"
#include "retrieve/read_mail.h"
#include "send/file_transport.h"
#include "send/nntp_client.h"
#include "send/smtp_client.h"

namespace {

using Json = nlohmann::json;

const char* const with_part =
    "From: Ann <ann@test.example>\r\nTo: u@test.example\r\nSubject: Hello\r\n"
    "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nBody text\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"d.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAQIDDQo=\r\n--b--\r\n";

class ReceiveRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        write("m.eml", with_part);
        write("afile", "not a folder\n");
    }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    // The run in the folder, and the record it wrote (null when none).
    CommandResult tavrin(const std::string& args, Json& record, const std::string& file = "m.eml") const
    {
        std::remove((dir + "/run.json").c_str());
        CommandResult r = run_command_line("cd " + dir + " && " + TAVRIN_BINARY + " -mail -host:" + dir + "/" + file +
                                           " -json:run.json " + args + " < /dev/null");
        std::ifstream in(dir + "/run.json");
        record = in ? Json::parse(in, nullptr, false) : Json();
        return r;
    }

    TempFolder folder{"tavrin-record-"};
    const std::string& dir = folder.path();
};

}  // namespace

// "stored" is false when a part or the "-file:" output could not be
// written, and "files" names what was: the "-file:" file with the bytes the
// message added to it (it held a line before), then the parts.
TEST_F(ReceiveRecord, StoredAndFilesTellWhatReachedTheDisk)
{
    const struct {
        const char* args;
        bool stored;
        std::vector<std::string> files;
    } cases[] = {
        {"-extract:parts", true, {"parts/d.bin"}},
        {"-extract:afile", false, {}},
        {"-file:out.txt -extract:parts", true, {"out.txt", "parts/d.bin"}},
        {"-file:out.txt -extract:afile", false, {"out.txt"}},
        {"-file:afile/out.txt", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::system(("rm -rf " + dir + "/parts && mkdir " + dir + "/parts").c_str());
        write("out.txt", "earlier\n");
        Json record;
        CommandResult r = tavrin(c.args, record);
        EXPECT_EQ(r.status, c.stored ? 0 : 1) << r.err;
        ASSERT_TRUE(record.is_object()) << r.err;
        const Json& m = record["messages"][0];
        EXPECT_EQ(m["stored"], c.stored);
        EXPECT_EQ(m["reason"], c.stored ? Json("no -rm was given") : Json("it was not stored in full"));
        ASSERT_EQ(m["files"].size(), c.files.size()) << m.dump();
        for (size_t i = 0; i < c.files.size(); ++i) {
            std::string path = m["files"][i]["path"];
            EXPECT_EQ(path, c.files[i]);
            long long size = static_cast<long long>(slurp(dir + "/" + path).size());
            EXPECT_EQ(m["files"][i]["size"], c.files[i] == "out.txt" ? size - 8 : size) << path;
        }
        EXPECT_EQ(record["exit_status"], r.status);
    }
}

// Subject, From and Date as the report's lines show them: the defaults for
// a missing field, and the Reply-To address where From is missing.
TEST_F(ReceiveRecord, ValuesAreTheReports)
{
    const struct {
        const char* head;
        const char *subject, *from, *date;
    } cases[] = {
        {"", "[no subject]", "[unknown]", "[unknown]"},
        {"Reply-To: desk@test.example\r\n", "[no subject]", "desk@test.example", "[unknown]"},
        {"Subject: Hi\r\nFrom: a@test.example\r\nDate: Thu, 10 Dec 2026 10:00:00 +0000\r\n", "Hi", "a@test.example",
         "Thu, 10 Dec 2026 10:00:00 +0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        write("bare.eml", std::string(c.head) + "X-Other: x\r\n\r\nbody\r\n");
        Json record;
        CommandResult r = tavrin("", record, "bare.eml");
        ASSERT_EQ(r.status, 0) << r.err;
        const Json& m = record["messages"][0];
        EXPECT_EQ(m["subject"], c.subject);
        EXPECT_EQ(m["from"], c.from);
        EXPECT_EQ(m["date"], c.date);
        std::string subject = m["subject"], from = m["from"], date = m["date"];
        EXPECT_NE(r.out.find("1. " + subject + "\r\nDate: " + date + "\r\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\r\nFrom: " + from + "\r\n"), std::string::npos) << r.out;
    }
}

// "-xit" ends the run with the count as its exit status; the record keeps
// the count and says 0 for a run that took it, 1 for one that failed first.
TEST_F(ReceiveRecord, XitKeepsTheCountAndTheRecordsStatusIsZeroOrOne)
{
    Json record;
    CommandResult counted = tavrin("-xit", record);
    EXPECT_EQ(counted.status, 1);  // one message
    ASSERT_TRUE(record.is_object()) << counted.err;
    EXPECT_EQ(record["count"]["messages"], 1);
    EXPECT_EQ(record["exit_status"], 0);
    EXPECT_EQ(record["messages"].size(), 0u);

    // No POP3 server there: the run fails before the count.
    std::remove((dir + "/run.json").c_str());
    CommandResult failed = run_command_line("cd " + dir + " && " + TAVRIN_BINARY + " -host:127.0.0.1 -port:" +
                                            closed_port() + " -user:u -pass:p -xit -json:run.json");
    EXPECT_EQ(failed.status, 1);
    record = Json::parse(slurp(dir + "/run.json"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << failed.err;
    EXPECT_FALSE(record.contains("count"));
    EXPECT_EQ(record["exit_status"], 1);
}

// The record's protocol is the client's own name: each one the README's
// table of fields lists.
TEST(RecordProtocols, EveryClientsNameIsInTheReadme)
{
    std::string readme = slurp(std::string(TAVRIN_SOURCE_DIR) + "/README.md");
    size_t row = readme.find("\n| `server` | `protocol` (");
    ASSERT_NE(row, std::string::npos);
    std::string listed = readme.substr(row, readme.find('\n', row + 1) - row);
    ClientObjects clients{string()};
    std::vector<const char*> names = {clients.smtp->kind(), clients.news->kind(),  clients.imap_upload->kind(),
                                      clients.file->kind(), clients.pop3->kind(),  clients.file_reader->kind(),
                                      clients.imap->kind()};
    for (const char* name : names) EXPECT_NE(listed.find("`\"" + std::string(name) + "\"`"), std::string::npos) << name;
}
