// Header values as a second reader sees them: received messages with folds,
// tabs and encoded words in several character sets, read by tavrin ("-mail")
// and by Python's email package, give the same Subject and From.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "../../support/command.h"

namespace {

// The value of the report line that begins with prefix.
std::string line_after(const std::string& report, const std::string& prefix)
{
    size_t at = report.find("\r\n" + prefix);
    if (at == std::string::npos) return "?";
    at += 2 + prefix.size();
    return report.substr(at, report.find("\r\n", at) - at);
}

}  // namespace

TEST(HeaderDecoding, SubjectAndFromReadAsPythonReadsThem)
{
    const char* const cases[] = {
        // A name in ISO-8859-1 and a subject in GB2312.
        "From: =?iso-8859-1?q?Andr=E9?= Pirard <pirard@test.example>\nSubject: =?gb2312?B?1tDOxA==?=\n",
        // A fold keeps its blank; adjacent encoded words lose the blanks between them.
        "From: a@test.example\nSubject: a rather long\n subject =?utf-8?q?Gr=C3=BC?=\n =?utf-8?q?=C3=9Fe?= end\n",
        // Tabs at the folds (as in Python's msg_27).
        "From: a@test.example\nSubject: bug demonstration\n\t12345\n\tmore text\n",
        // An encoded word may carry line ends: they never reach the report as such.
        "From: =?utf-8?B?4pyTIGRvbmU=?= <eve@test.example>\nSubject: =?utf-8?q?line=0D=0AX-Injected=3A_1?=\n",
        // KOI8-R and Windows-1252 words beside plain text.
        "From: =?koi8-r?b?8NLJ18XU?= <p@test.example>\nSubject: =?windows-1252?q?=93quoted=94?= plain\n",
        // An "=" that starts no escape stays as it is; lower-case hexadecimal digits are decoded.
        "From: =?utf-8?q?J=c3=b6rg_=?= <j@test.example>\nSubject: =?utf-8?q?ie=3DUTF8=xy_=1_caf=c3=a9_==41?=\n",
    };
    std::string file = "/tmp/tavrin-header-decoding-" + std::to_string(getpid()) + ".eml";
    for (const char* header : cases) {
        std::ofstream(file, std::ios::binary) << header << "To: b@test.example\n\nbody\n";
        CommandResult mine = run_command_line(std::string(TAVRIN_BINARY) + " -mail -host:" + file);
        CommandResult python = run_command_line("/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                                                "/tests/support/header_values.py " + file);
        ASSERT_EQ(python.status, 0) << python.err;
        size_t end = python.out.find('\n');
        std::string subject = python.out.substr(0, end);
        std::string from = python.out.substr(end + 1, python.out.find('\n', end + 1) - end - 1);
        EXPECT_EQ(line_after(mine.out, "1. "), subject) << header << mine.out;
        EXPECT_EQ(line_after(mine.out, "From: "), from) << header << mine.out;
    }
    std::remove(file.c_str());
}
