// Mail sent from web-mail forms, written to a message file ("-mf") so the
// whole message can be read back: a URL-encoded form and a multipart upload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/command.h"
#include "../../support/file_text.h"
#include "base/base64.h"

namespace {

// Runs the built binary as a CGI program inside a fresh temporary folder and checks the mail
// message or page it produces. SetUp makes the folder and TearDown deletes it. request writes the
// form body to a file, puts its byte count in CONTENT_LENGTH and feeds the file on standard input.
// The engine's options go in one quoted '-cgi:' argument whose '-host:' names the output file.
// Each sending test then reads out.eml back with slurp and checks for header and body lines, or
// for text that must be absent. The page tests instead run '-mail' on a message file they store
// first.
class WebSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp needs the trailing six X's and rewrites them in place, so the template must be a
        // writable array and not a pointer to a literal.
        char t[] = "/tmp/tavrin-websend-XXXXXX";
        // A null return means no folder was made; the assertion ends the test before dir is set or
        // used.
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    // Deletes the folder with everything in it (body, out.eml, stored messages), so no test sees
    // another's files.
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    // The request with body on standard input; the query's trailing '&'
    // keeps its last token apart from the "-mf" argument joined to it.
    CommandResult request(const std::string& query, const std::string& body) const
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the shell reads it; binary mode keeps "\r\n" and NUL bytes unchanged.
        std::ofstream(dir + "/body", std::ios::binary) << body;
        // CONTENT_LENGTH is the exact byte count of body, so the body with its NUL byte in the
        // upload test counts every byte; TAVRIN_CONFIG names a path that does not exist.
        return run_command_line("cd " + dir + " && CONTENT_LENGTH=" + std::to_string(body.size()) + " TAVRIN_PATH=" +
                                dir + " TAVRIN_CONFIG=/nonexistent " + TAVRIN_BINARY + " '-cgi:-host:" + dir +
                                "/out.eml&-from:me@test.example&" + query + "&' -mf < " + dir + "/body");
    }
    // Absolute path of this test's folder, set in SetUp; every file path and the 'cd' in request
    // build on it.
    std::string dir;
};

}  // namespace

// '+' and "%40" in the form decode to a space and '@', as the header checks below expect.
TEST_F(WebSend, UrlEncodedFormFieldsMakeTheMessage)
{
    // "-post" selects URL-encoded input; the fields are unsorted and include one foreign field and
    // one unknown field with the tool's prefix.
    CommandResult r = request("-post", "tavrin_subject=Hi+there&tavrin_to=ann%40test.example&tavrin_data=Line+1"
                                       "&note=yes&tavrin_bogus=no&tavrin_cc=bob%40test.example");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The foreign field note=yes is expected as the body line "note=3Dyes", "=3D" being the
    // quoted-printable form of '='.
    std::string message = slurp(dir + "/out.eml");
    EXPECT_NE(message.find("Subject: Hi there\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("To: ann@test.example\r\n"), std::string::npos);
    EXPECT_NE(message.find("Cc: bob@test.example\r\n"), std::string::npos);
    // Text fields are the body's lines; an unknown field of our own is not.
    EXPECT_NE(message.find("Line 1\r\nnote=3Dyes\r\n"), std::string::npos) << message;
    // Not even the field's name survives, as a header or in the body.
    EXPECT_EQ(message.find("bogus"), std::string::npos);
}

// Three runs share one fixture folder: a binary file attached, a text file inlined, and a file
// whose part is cut off.
TEST_F(WebSend, AnUploadIsAttachedOrInlinedAndItsFolderRemoved)
{
    // Any token that never occurs in the parts' data can delimit them.
    const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
    // The length 11 is given so the embedded NUL is kept: P, D, F, NUL, 0x01, 0xff, space and
    // "body" make 11 bytes, where construction from the pointer alone would stop after 3.
    const std::string data = std::string("PDF\0\x01\xff body", 11);
    // Builds one text field of multipart/form-data: delimiter line, Content-Disposition with the
    // field name, a blank line, the value and CRLF.
    auto part = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The filename carries a Windows path; the check below expects only its last component,
    // "report.pdf", in the message.
    std::string file = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"C:\\docs\\report.pdf\"\r\n"
                       "Content-Type: application/pdf\r\n\r\n" + data + "\r\n";
    // The final delimiter with its trailing "--" closes the multipart body.
    std::string body = part("tavrin_subject", "Report") + part("tavrin_to", "ann@test.example") +
                       part("tavrin_data", "See attached.") + file + "--" + boundary + "--\r\n";
    // "-upload" selects multipart input.
    CommandResult r = request("-upload", body);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string message = slurp(dir + "/out.eml");
    EXPECT_NE(message.find("filename=\"report.pdf\""), std::string::npos) << message;
    // The 11 data bytes encode to 16 base64 characters, short enough to appear unbroken on one
    // encoded line, so the search finds them as one run.
    EXPECT_NE(message.find(base64_encode(data.data(), data.size())), std::string::npos) << message;
    EXPECT_NE(message.find("See attached."), std::string::npos);
    // Nothing of the request stays in the base folder.
    CommandResult left = run_command_line("ls " + dir);
    // ls lists names sorted, one per line; only the request body and the output may remain, so any
    // folder the upload used must be gone.
    EXPECT_EQ(left.out, "body\nout.eml\n");

    // Inlined: the file's lines follow the text.
    std::remove((dir + "/out.eml").c_str());
    // Two CRLF-ended lines, expected verbatim after the text field.
    std::string text = "line one\r\nline two\r\n";
    // The field tavrin_inline set to "on" asks for the file's text in the body instead of an
    // attachment.
    std::string inlined = part("tavrin_subject", "Notes") + part("tavrin_to", "ann@test.example") +
                          part("tavrin_data", "Here:") + part("tavrin_inline", "on") + "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"notes.txt\"\r\n"
                          "Content-Type: text/plain\r\n\r\n" + text + "\r\n--" + boundary + "--\r\n";
    r = request("-upload", inlined);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    message = slurp(dir + "/out.eml");
    EXPECT_NE(message.find("Here:\r\n\r\nline one\r\nline two\r\n"), std::string::npos) << message;
    // An inlined file leaves its name out of the message.
    EXPECT_EQ(message.find("notes.txt"), std::string::npos);

    // A file cut short: nothing is sent without it, and the page says why.
    std::remove((dir + "/out.eml").c_str());
    // Dropping the last 6 bytes removes "body\r\n", so the file part ends inside its data and no
    // closing delimiter follows.
    r = request("-upload", part("tavrin_subject", "Cut") + part("tavrin_to", "ann@test.example") + file.substr(0, file.size() - 6));
    // Exit status 1, not 0, and the reason goes to standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not store the uploaded file '"), std::string::npos) << r.err;
    // A failed upload writes no message file at all.
    EXPECT_FALSE(std::ifstream(dir + "/out.eml").good());
}

// '-html' renders the stored message as a page; each check below looks for a piece of its UTF-8
// output.
TEST_F(WebSend, MessagesShowInThePagesCharacterSet)
{
    // Latin-1 words and body, and a body that declares nothing and is not
    // UTF-8, all come out as UTF-8 (the pages' character set).
    std::ofstream(dir + "/m.eml", std::ios::binary)
        << "From: =?iso-8859-1?q?Ren=E9?= <rene@test.example>\r\nTo: u@test.example\r\n"
           "Subject: =?iso-8859-1?q?caf=E9?=\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n\r\n"
           "Un caf\xe9 cr\xe8me.\r\n";
    // This message declares no character set: its subject is raw bytes in the header and its body
    // holds a byte that is not valid UTF-8 on its own.
    std::ofstream(dir + "/m2.eml", std::ios::binary)
        << "From: a@test.example\r\nTo: u@test.example\r\nSubject: Gr\xc3\xbc\xc3\x9f" "e\r\n\r\nna\xefve\r\n";
    // Each pair names a stored message and the UTF-8 pieces its page must show; "</i>" after the
    // subject and "&lt;" after the sender's name show the words sit in HTML with '<' escaped.
    for (const auto& c : {std::make_pair("m.eml", std::vector<const char*>{"caf\xc3\xa9</i>", "Ren\xc3\xa9 &lt;",
                                                                           "Un caf\xc3\xa9 cr\xc3\xa8me."}),
                          std::make_pair("m2.eml", std::vector<const char*>{"Gr\xc3\xbc\xc3\x9f" "e</i>",
                                                                            "na\xc3\xafve"})}) {
        // Here '-host:' names the stored message file and '-msg:1' picks its first message.
        CommandResult r = run_command_line("cd " + dir + " && TAVRIN_PATH=" + dir + " TAVRIN_CONFIG=/nonexistent " +
                                           TAVRIN_BINARY + " '-cgi:-host:" + dir + "/" + c.first +
                                           "&-user:u&-pass:p&-msg:1&-html&-extract&' -mail");
        // The CGI header declares UTF-8 whatever character set the message had.
        EXPECT_NE(r.out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << r.out;
        for (const char* piece : c.second) EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    }
}

// The same fixture first renders a reply form from a stored message, then posts a reply form
// through request.
TEST_F(WebSend, AReplyFormThreadsAndItsSendCarriesTheThread)
{
    // The References header is folded onto a second line; the form must show both IDs on one line.
    std::ofstream(dir + "/m.eml", std::ios::binary)
        << "From: \"Ann Smith\" <ann@test.example>\r\nTo: u@test.example\r\nSubject: Re: Plans\r\n"
           "Date: Mon, 14 Dec 2026 03:00:00 +0000\r\nMessage-ID: <c@test.example>\r\n"
           "References: <a@test.example>\r\n <b@test.example>\r\n\r\nSee you then.\r\n";
    // "-reply" renders the reply form instead of the message.
    CommandResult page = run_command_line("cd " + dir + " && TAVRIN_PATH=" + dir + " TAVRIN_CONFIG=/nonexistent " +
                                          TAVRIN_BINARY + " '-cgi:-host:" + dir +
                                          "/m.eml&-user:u&-pass:p&-msg:1&-reply&-html&-extract&' -mail");
    // The subject keeps "Re: Plans" without a second "Re:"; In-Reply-To is the message's
    // Message-ID; References is the old list with that ID added at the end; the quote opens with
    // an attribution made from Date and the display name, then "&gt; " before each body line.
    for (const char* piece : {"name=tavrin_subject value=\"Re: Plans\"",
                              "name=tavrin_inreplyto value=\"&lt;c@test.example&gt;\"",
                              "name=tavrin_references value=\"&lt;a@test.example&gt; &lt;b@test.example&gt; "
                              "&lt;c@test.example&gt;\"",
                              "On Mon, 14 Dec 2026 03:00:00 +0000, Ann Smith wrote:\r\n&gt; See you then."})
        EXPECT_NE(page.out.find(piece), std::string::npos) << piece << "\n" << page.out;

    // The form's fields become the header lines; a line end smuggled into
    // one adds no header line of its own.
    CommandResult r = request("-post", "tavrin_subject=Re%3A+Plans&tavrin_to=ann%40test.example&tavrin_data=Yes"
                                       "&tavrin_inreplyto=%3Cc%40test.example%3E%0D%0ABcc%3A+eve%40evil.example"
                                       "&tavrin_references=%3Ca%40test.example%3E+%3Cc%40test.example%3E");
    // The In-Reply-To field decodes to the ID followed by CR LF and a Bcc line; the checks below
    // expect the ID on its own header line.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string message = slurp(dir + "/out.eml");
    EXPECT_NE(message.find("\r\nIn-Reply-To: <c@test.example>\r\n"), std::string::npos) << message;
    // References is written as posted, without the ID from In-Reply-To added.
    EXPECT_NE(message.find("\r\nReferences: <a@test.example> <c@test.example>\r\n"), std::string::npos) << message;
    // The text after the line break appears nowhere in the message, neither as a header nor inside
    // In-Reply-To.
    EXPECT_EQ(message.find("eve@evil"), std::string::npos) << message;
}
