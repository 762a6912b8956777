// The readers of web-mail request bodies: multipart uploads, URL-encoded
// forms, and Basic credentials.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../../support/file_text.h"
#include "base/heap_text.h"
#include "base/lists.h"
#include "engine/core/request_folder.h"
#include "engine/options/option_state.h"
#include "engine/webmail/upload_parser.h"
#include "engine/webmail/web_auth.h"
#include "engine/webmail/web_form.h"

namespace {

// The parser is expected to find parts by "--" plus this boundary; the tests pass no Content-Type
// header.
const std::string boundary = "----WebKitFormBoundaryQ2x9";

// One part with no filename. The CR LF after the value belongs to the next delimiter, not to the
// value.
std::string text_part(const std::string& name, const std::string& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Same as text_part, with a filename and a content type; the parser reports that type back as
// tavrin_mimetype.
std::string file_part(const std::string& name, const std::string& client_name, const std::string& data)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + client_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

// The final delimiter, marked by the trailing "--".
std::string closing() { return "--" + boundary + "--\r\n"; }

// Parses body (all of it, or length bytes) with uploads stored below a
// folder of the test's own; the fields in request order.
class Upload : public ::testing::Test {
protected:
    // Clearing upload_folder means the next parse picks a fresh folder below base, so names from
    // an earlier test cannot become Copy1_ names here.
    void SetUp() override
    {
        char t[] = "/tmp/tavrin-upload-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        base = t;
        call_state().upload_folder.clear();
    }
    // The upload folder is removed first, while call_state still names it; then the rest of base
    // goes.
    void TearDown() override
    {
        remove_upload_folder();
        std::system(("rm -rf " + base).c_str());
    }
    // fmemopen reads the string in place. A length of -1 passes the whole body size. Each item is
    // copied and inserted at the front, which reverses the list's walk order into request order;
    // free_texts then releases the list's texts.
    std::vector<std::string> parse(const std::string& body, long length = -1, UploadLimits limits = UploadLimits())
    {
        FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
        ListOf fields;
        lost = parse_upload(length < 0 ? static_cast<int64_t>(body.size()) : length, in, string(base.c_str()), fields,
                            limits);
        std::fclose(in);
        std::vector<std::string> out;
        ListOfIterator it(fields);
        void* item;
        for (int more = it.first(item); more; more = it.next(item)) out.insert(out.begin(), static_cast<char*>(item));
        free_texts(fields);
        return out;
    }
    // Only meaningful after a parse has set call_state().upload_folder.
    std::string stored(const std::string& name) const
    {
        return std::string(call_state().upload_folder.c_str()) + "/" + name;
    }
    std::string base;
    // Empty when no chosen file was lost.
    std::string lost;  // why the last parse lost a chosen file
};

}  // namespace

// The data begins with CR LF, "--" and the first ten bytes of the boundary, then a NUL, 0xFF and
// loose CR LF runs. None of it may end the file early or change its bytes. The text field's CR LF
// comes back as a bare LF.
TEST_F(Upload, FieldsAndAFileComeOutWhole)
{
    // File data that holds pieces of the terminator, and a run of CR LF.
    std::string data = "a\r\n--" + boundary.substr(0, 10) + "\r\n\r\n-" + std::string("\0\xff\r\n\r", 5) + "z";
    std::string body = text_part("tavrin_subject", "RE: Hello") + text_part("tavrin_data", "line one\r\nline two") +
                       text_part("tavrin_cc", "") + file_part("filename", "C:\\Users\\joe\\my report.pdf", data) +
                       text_part("tavrin_verbose", "on") + closing();
    std::vector<std::string> fields = parse(body);
    std::string path = stored("report.pdf");  // the last component, and after the blank
    // A stored file yields three fields in a row: its form name, tavrin_filename and
    // tavrin_mimetype, the first two both holding the stored path.
    std::vector<std::string> expected = {"tavrin_subject=RE: Hello",        "tavrin_data=line one\nline two",
                                         "filename=" + path,                "tavrin_filename=" + path,
                                         "tavrin_mimetype=application/octet-stream", "tavrin_verbose=on"};
    EXPECT_EQ(fields, expected);  // the empty Cc is left out
    EXPECT_EQ(slurp(path), data);
}

TEST_F(Upload, AnEmptyFileInputIsPassedOver)
{
    // A file input with an empty filename and no data adds no field at all, not even its form
    // name.
    std::string body = text_part("tavrin_to", "ann@test.example") +
                       "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n\r\n" +
                       text_part("tavrin_news", "on") + closing();
    std::vector<std::string> expected = {"tavrin_to=ann@test.example", "tavrin_news=on"};
    EXPECT_EQ(parse(body), expected);
}

// Fields named tavrin_filename or tavrin_mimetype are dropped, in any letter case, and so is a
// name that starts with tavrin_filename followed by "=".
TEST_F(Upload, OnlyAStoredFileNamesTheUpload)
{
    // A text field of the names the parser gives a stored file would make
    // any file of the machine the upload.
    std::string body = text_part("tavrin_filename", "/etc/passwd") + text_part("TAVRIN_MIMETYPE", "text/plain") +
                       text_part("tavrin_filename=/etc/x", "y") + text_part("tavrin_data", "t") + closing();
    std::vector<std::string> expected = {"tavrin_data=t"};
    EXPECT_EQ(parse(body), expected);
}

TEST_F(Upload, TwoFilesOfOneNameAreTwoFiles)
{
    std::string first = file_part("filename", "a.txt", "first");
    // The second client name is "dir\a.txt", which cuts to the same last component, a.txt.
    std::vector<std::string> both = parse(first + file_part("other", "dir\\a.txt", "second") + closing());
    // Three fields per stored file, so indices 1 and 4 are the two tavrin_filename entries.
    ASSERT_EQ(both.size(), 6u);
    EXPECT_EQ(both[1], "tavrin_filename=" + stored("a.txt"));
    EXPECT_EQ(both[4], "tavrin_filename=" + stored("Copy1_a.txt"));
    EXPECT_EQ(slurp(stored("a.txt")), "first");
    EXPECT_EQ(slurp(stored("Copy1_a.txt")), "second");
    remove_upload_folder();
    // A second one cut short leaves the first as it was.
    std::vector<std::string> cut = parse(first + file_part("other", "a.txt", "sec"));
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(slurp(stored("a.txt")), "first");
}

TEST_F(Upload, MalformedBodiesEndWithoutHarm)
{
    // Five thousand bytes, over the 4096-byte file_bytes bound of small and also much longer than
    // the 200 bytes the cut-length case lets through.
    std::string file = file_part("filename", "big.bin", std::string(5000, 'x'));
    UploadLimits small;
    small.file_bytes = 4096;
    const struct {
        const char* what;
        std::string body;
        long length;
        UploadLimits limits;
        size_t fields;
        const char* lost;  // what the parse says of a chosen file it lost
    } cases[] = {
        {"first line no delimiter", "hello\r\n" + text_part("a", "b") + closing(), -1, {}, 0, ""},
        {"a lone dash", "-\r\n" + text_part("a", "b"), -1, {}, 0, ""},
        {"no disposition", "--" + boundary + "\r\nX: y\r\n\r\nv\r\n" + closing(), -1, {}, 0, ""},
        {"file cut short", text_part("a", "b") + file, -1, {}, 1, "the request ended inside it"},
        {"length ends inside the file", text_part("a", "b") + file + closing(),
         static_cast<long>(text_part("a", "b").size() + 200), {}, 1, "the request ended inside it"},
        {"file over the bound", text_part("a", "b") + file + text_part("c", "d") + closing(), -1, small, 1,
         "larger than the bound"},
        {"a name that is no file", file_part("f", "..", "x") + closing(), -1, {}, 0, "'..': not a file name"},
        {"a path that ends in a separator", file_part("f", "dir/", "x") + closing(), -1, {}, 0, "not a file name"},
        {"a line longer than the line buffer", text_part("a", std::string(70000, 'v')) + closing(), -1, {}, 0, ""},
        {"no length", text_part("a", "b") + closing(), 0, {}, 0, ""},
    };
    for (const auto& c : cases) {
        setenv("CONTENT_LENGTH", "0", 1);
        std::vector<std::string> fields = parse(c.body, c.length, c.limits);
        EXPECT_EQ(fields.size(), c.fields) << c.what;
        // Whatever else survives, no field may name a stored file in any malformed case.
        for (const std::string& f : fields) EXPECT_EQ(f.find("tavrin_filename"), std::string::npos) << c.what;
        // A case with an empty lost text expects the parse's loss text to stay empty.
        if (*c.lost) EXPECT_NE(lost.find(c.lost), std::string::npos) << c.what << ": " << lost;
        else EXPECT_EQ(lost, "") << c.what;
        // Nothing half-written is left behind.
        EXPECT_FALSE(std::ifstream(stored("big.bin")).good()) << c.what;
        remove_upload_folder();
    }
    unsetenv("CONTENT_LENGTH");
}

TEST_F(Upload, TerminatorSplitAcrossReadsIsFound)
{
    // Data of every length around the 1024-byte reads, made of the
    // terminator's own bytes, comes back exactly.
    std::mt19937 random(7);
    // CR, LF, "-" and three bytes of the boundary, so random data often forms partial delimiters
    // that must be told apart from the real one.
    std::string alphabet = "\r\n-" + boundary.substr(4, 3);
    // The sizes sit on both sides of 1024 and 2048, where a delimiter can fall across two reads.
    for (size_t size : {0u, 1u, 980u, 990u, 1000u, 1023u, 1024u, 1025u, 2047u, 3000u}) {
        std::string data;
        for (size_t i = 0; i < size; ++i) data += alphabet[random() % alphabet.size()];
        std::vector<std::string> fields = parse(file_part("f", "d.bin", data) + closing());
        ASSERT_EQ(fields.size(), 3u) << size;
        EXPECT_EQ(slurp(stored("d.bin")), data) << size;
        remove_upload_folder();
    }
}

TEST(UploadData, ABufferSmallerThanTheTerminatorIsRefused)
{
    std::string body = "abc";
    FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    // A source of three bytes.
    UploadSource source(in, 3);
    char buffer[8];
    size_t matched = 0;
    UploadStatus status = UploadStatus::more;
    // The 8-byte buffer is shorter than the 14-byte terminator, so no match could be held in it.
    // The call returns no data and sets status to end.
    EXPECT_EQ(read_upload_data(source, buffer, sizeof buffer, "\r\n--0123456789", matched, status), 0u);
    EXPECT_EQ(status, UploadStatus::end);
    std::fclose(in);
}

TEST(UrlEncoded, FieldsAreDecodedAsTheyEnd)
{
    const struct {
        const char* body;
        std::vector<std::string> fields;
    } cases[] = {
        {"tavrin_to=ann%40test.example&tavrin_subject=Hello+there", {"tavrin_to=ann@test.example", "tavrin_subject=Hello there"}},
        {"a=1%26b%3D2&&c=%zz%4&d=%", {"a=1&b=2", "c=%zz%4", "d=%"}},
        {"x=%41%4", {"x=A%4"}},
    };
    for (const auto& c : cases) {
        std::string body = c.body;
        FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
        std::vector<std::string> got;
        read_url_encoded(in, static_cast<int64_t>(body.size()), [&](const std::string& f) { got.push_back(f); });
        std::fclose(in);
        EXPECT_EQ(got, c.fields) << c.body;
    }
    // Only the content length is read, and a field past the bound ends it.
    std::string body = "a=1&bb=22&c=3";
    FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    std::vector<std::string> got;
    read_url_encoded(in, 5, [&](const std::string& f) { got.push_back(f); });
    // Five bytes cover "a=1&b", so the second field is the bare "b" with no "=" or value.
    EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b"}));  // the fifth byte ends it
    std::rewind(in);
    got.clear();
    // The fourth argument, 3, bounds a field's size. "a=1" fits, "bb=22" is longer and stops the
    // reading there, so "c=3" is not passed on either.
    read_url_encoded(in, 100, [&](const std::string& f) { got.push_back(f); }, 3);
    EXPECT_EQ(got, (std::vector<std::string>{"a=1"}));
    std::fclose(in);
}

TEST(BasicCredentials, TheTokenSplitsAtTheFirstColon)
{
    const struct {
        const char* token;
        bool ok;
        const char* user;
        const char* password;
    } cases[] = {
        {"am3rHxUcL1BbwS==", true, "joe", "secret"},       // joe:secret
        {"am9lOnM6ZTpj", true, "joe", "s:e:c"},             // joe:s:e:c
        {"OnB3", true, "", "pw"},                           // :pw
        {"am9l", false, "", ""},                            // joe
    };
    // The decoded token splits at its first colon only, so later colons stay in the password. A
    // token with no colon fails, and then user and password are not checked.
    for (const auto& c : cases) {
        string user, password;
        EXPECT_EQ(decode_basic_credentials(c.token, user, password), c.ok) << c.token;
        if (!c.ok) continue;
        EXPECT_STREQ(user.c_str(), c.user);
        EXPECT_STREQ(password.c_str(), c.password);
    }
}
