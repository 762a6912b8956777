// The script functions' argument vectors and errors, with a recorder in
// place of the engine, called through the library's entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/host_result.h"
#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "extender/zeb_tavrin.h"

// Calls the script-function library through its C entry point ZEBExtender2, with the engine
// replaced by recorder, which keeps the argument vector the library built and returns
// engine_result. call packs text arguments into ZebValue records, resets recorded and last, and
// returns last, the HostResult the on_result callback fills. The fixture resets the shared
// zeb_tavrin() object before each test, so each sending test calls kinit and kdest again. Results
// are checked through the joined vector word for word, through integer and code, and through the
// leading number of error texts; a final test feeds every argument kind to every function.
extern "C" int32_t ZEBExtender2(void*, intptr_t, int32_t, int16_t, ZebResultCallback, ZebServices*, intptr_t, void*,
                                int32_t, ZebValue*);

namespace {

// Argument vector of the latest engine call, cleared by call; still empty afterwards means the
// engine was not reached.
std::vector<std::string> recorded;
// What recorder returns; SendVectors sets 1 and then expects ksendfile to report integer 0.
int engine_result = 0;

int recorder(int argc, const char* const* argv)
{
    // Copies each argv string, so the vector stays valid after the library frees its buffers.
    recorded.assign(argv, argv + argc);
    return engine_result;
}

// Calls a function with text arguments ("\x01" marks an absent one).
HostResult call(ZebIndex index, std::vector<std::string> args)
{
    // One record more than there are arguments, all zeroed; a skipped argument stays a zeroed
    // record with no type and null text.
    std::vector<ZebValue> records(args.size() + 1);
    std::memset(records.data(), 0, records.size() * sizeof(ZebValue));
    for (size_t i = 0; i < args.size(); ++i) {
        // The marker lets a test pass an absent argument, as ExtraSettingsAndReports does for
        // kdest's first one.
        if (args[i] == "\x01") continue;
        records[i].type = zeb_text;
        // text points into args, which lives until call returns, after ZEBExtender2 has finished
        // with it.
        records[i].text = args[i].c_str();
    }
    ZebServices services{};
    services.version = 1005;
    ZebValue result{};
    recorded.clear();
    last = HostResult();
    // The count passed excludes the extra zeroed record.
    ZEBExtender2(nullptr, 0, 0, index, on_result, &services, 0, records.data(), static_cast<int32_t>(args.size()),
                 &result);
    return last;
}

std::string joined()
{
    std::string s;
    for (const std::string& a : recorded) s += (s.empty() ? "" : " ") + a;
    return s;
}

class ScriptFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        CZebTavrin& x = zeb_tavrin();
        x.engine_entry = recorder;
        // Clearing both flags makes sending refused until kinit and kdest run again in this test.
        x.init_done = x.destinations_done = 0;
        x.remembered = 0;
        engine_result = 0;
    }
    // Puts recorder back in case a test replaced engine_entry.
    void TearDown() override { zeb_tavrin().engine_entry = recorder; }
    // security defaults to an absent argument; an empty user sends an empty password, any other
    // user the password "secret".
    void init(const std::string& security = "\x01", const std::string& user = "", const std::string& sender = "me@x.org")
    {
        // kinit takes host, sender, user, password, port and security in that order; a nonzero
        // code fails the test at once.
        ASSERT_EQ(call(kinit, {"mail.x.org", sender, user, user.empty() ? "" : "secret", "2525", security}).code, 0);
    }
};

}  // namespace

TEST_F(ScriptFunctions, SendBeforeInitOrDestIsRefused)
{
    // Before kinit the call fails with an error text numbered 15123.
    EXPECT_EQ(call(ksendtext, {"s", "t", "", ""}).text.substr(0, 6), "15123:");
    init();
    // After kinit but without kdest the send gives code -1 and never reaches the engine.
    EXPECT_EQ(call(ksendtext, {"s", "t", "", ""}).code, -1);
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(call(kgetmail, {"", "", "", "", ""}).code, 0);  // receiving needs no kdest
}

TEST_F(ScriptFunctions, SendVectors)
{
    init();
    ASSERT_EQ(call(kdest, {"a@x.org||b@x.org", "c@x.org", ""}).code, 0);
    // Attachments split on '|' with the trailing tab dropped; flags "12" gives -high and "2" gives
    // -low, with -normal when no priority is chosen; "hamdu" adds -html -alt -uue -mdn -dsn after
    // the attachments; "c" adds -crammd5 last.
    struct Case { std::string attachments, flags, expected_tail; } cases[] = {
        {"", "", "-s:Hi -msg:Body -normal"},
        {"", "12", "-s:Hi -msg:Body -high"},
        {"", "2", "-s:Hi -msg:Body -low"},
        {"one.pdf|two.doc\t", "hamdu", "-s:Hi -msg:Body -a:one.pdf -a:two.doc -html -alt -uue -mdn -dsn -normal"},
        {"", "c", "-s:Hi -msg:Body -normal -crammd5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(ksendtext, {"Hi", "Body", c.attachments, c.flags}).integer, 1);
        // Every send starts with the program name, host, port, recipients, sender and copy,
        // followed by the case's own tail.
        EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -port:2525 -to:a@x.org,b@x.org -from:me@x.org -cc:c@x.org " +
                                c.expected_tail)
            << c.flags;
    }
    // With the engine returning 1, ksendfile reports integer 0; flag "n" puts -news right after
    // -host, and the file goes in as -file: in place of -msg:.
    engine_result = 1;
    EXPECT_EQ(call(ksendfile, {"Hi", "/tmp/body.txt", "", "n"}).integer, 0);
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -news -port:2525 -to:a@x.org,b@x.org -from:me@x.org -cc:c@x.org "
                        "-s:Hi -file:/tmp/body.txt -normal");
}

TEST_F(ScriptFunctions, AccountAndSecurity)
{
    init("TLS", "joe", "me@x.org|reply@x.org");
    EXPECT_EQ(zeb_tavrin().security, 2);
    call(kdest, {"a@x.org", "", ""});
    // Flag "e" adds -esmtp, and the stored security adds -tls after it, at the end.
    call(ksendtext, {"s", "m", "", "e"});
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -user:joe -pass:secret -port:2525 -to:a@x.org -from:me@x.org "
                        "-replyto:reply@x.org -s:s -msg:m -normal -esmtp -tls");
    // Receiving, "tls" is STARTTLS too, on the port given: no implicit TLS.
    call(kdeletepop3, {"3"});
    // kdeletepop3 with "3" gives -msg:3 -rm, with the same host, account and port as sending.
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -user:joe -pass:secret -port:2525 -msg:3 -rm -tls");
    // The strict words add -tlsverify to either kind of TLS.
    init("TLSverify", "joe", "me@x.org");
    call(kdeletepop3, {"3"});
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -user:joe -pass:secret -port:2525 -msg:3 -rm -tls -tlsverify");
    // "sslverify" gives -ssl followed by -tlsverify.
    init("sslverify", "joe", "me@x.org");
    call(kdeletepop3, {"3"});
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -user:joe -pass:secret -port:2525 -msg:3 -rm -ssl -tlsverify");
    // With the part before '|' empty, the reply address becomes the sender and no reply-to is
    // kept.
    init("ssl", "", "|reply@x.org");
    EXPECT_STREQ(zeb_tavrin().from.c_str(), "-from:reply@x.org");
    EXPECT_STREQ(zeb_tavrin().replyto.c_str(), "");
    EXPECT_EQ(call(ksendtext, {"s", "m", "", "e"}).text.substr(0, 6), "15144:");
    // A kinit whose security word gives error 15147 also clears init_done, so the library counts
    // as not initialised afterwards.
    EXPECT_EQ(call(kinit, {"h", "", "", "", "", "none"}).text.substr(0, 6), "15147:");
    EXPECT_EQ(zeb_tavrin().init_done, 0);
}

TEST_F(ScriptFunctions, GetMailVectorsAndPatterns)
{
    init();
    // kgetmail takes message number, file, pattern, mailbox and flags; output order is -msg,
    // -file, -extract:, the patterns, then one option per flag letter, e.g. "hf" gives -br -full.
    struct Case { std::vector<std::string> args; std::string expected; } cases[] = {
        {{"", "", "", "", ""}, "-extract:"},
        {{"2", "out.txt", "Invoice", "", "hf"}, "-msg:2 -file:out.txt -extract: -pat:Invoice -br -full"},
        {{"", "", "|spam", "", ""}, "-extract: -nopat:spam"},
        {{"", "", "", "", "4"}, "-extract: -imap"},
        {{"", "", "", "Archive", "4ctgr"}, "-extract: -imap -mbox:Archive -receipt -text -dh -raw"},
        {{"", "", "", "Archive", ""}, "-extract:"},
        {{"5", "", "", "", "d"}, "-msg:5 -extract: -rm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(kgetmail, c.args).code, 0);
        EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -port:2525 " + c.expected);
    }
    // The message of a kgetmail with "d" is repeated by kmanageimap4.
    EXPECT_EQ(call(kmanageimap4, {"PURGE", "Trash"}).integer, 1);
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -port:2525 -imap -mbox:Trash -msg:5 -purge");
    // A kgetmail without "d" clears that message, so "create" carries no -msg and adds -create:
    // with the mailbox name.
    call(kgetmail, {"", "", "", "", ""});
    call(kmanageimap4, {"create", "New"});
    EXPECT_EQ(joined(), "tavrin.exe -host:mail.x.org -port:2525 -imap -mbox:New -create:New");

    // A '|' with nothing after it, alone or after a word, gives error 15140; a positive and a
    // negative pattern together give 15139.
    EXPECT_EQ(call(kgetmail, {"", "", "word|", "", ""}).text.substr(0, 6), "15140:");
    EXPECT_EQ(call(kgetmail, {"", "", "|", "", ""}).text.substr(0, 6), "15140:");
    EXPECT_EQ(call(kgetmail, {"", "", "one|two", "", ""}).text.substr(0, 6), "15139:");
    // The whole error text is compared here, not only its number.
    EXPECT_EQ(call(kmanageimap4, {"destroy", "x"}).text, "15341: Parameter one - string is too long.");
}

TEST_F(ScriptFunctions, ExtraSettingsAndReports)
{
    // kextra takes charset, binary flag and greeting, and stores them in process_state.
    EXPECT_EQ(call(kextra, {"utf-8", "1", "relay.x.org"}).code, 0);
    EXPECT_STREQ(process_state().kextra_charset.c_str(), "utf-8");
    EXPECT_EQ(process_state().kextra_binary, 1);
    EXPECT_STREQ(process_state().kextra_greeting.c_str(), "relay.x.org");
    // "0" clears the charset and the greeting, and an empty binary argument stores 0.
    EXPECT_EQ(call(kextra, {"0", "", "0"}).code, 0);
    EXPECT_STREQ(process_state().kextra_charset.c_str(), "");
    EXPECT_EQ(process_state().kextra_binary, 0);
    EXPECT_STREQ(process_state().kextra_greeting.c_str(), "");

    report_stream << "There are 2 messages\r\n";
    error_stream << "WARNING: x\r\n";
    // kstatusinfo returns the report text followed by the error text.
    EXPECT_EQ(call(kstatusinfo, {}).text, "There are 2 messages\r\nWARNING: x\r\n");
    call(kdest, {"a@x.org", "", ""});
    // After that kstatusinfo and a kdest, kstatusinfo returns empty text.
    EXPECT_EQ(call(kstatusinfo, {}).text, "");
    // An empty destination gives error 15351, an absent one 15331.
    EXPECT_EQ(call(kdest, {"", "", ""}).text.substr(0, 6), "15351:");
    EXPECT_EQ(call(kdest, {"\x01", "", ""}).text.substr(0, 6), "15331:");
}

TEST_F(ScriptFunctions, LargeReportsUseAHeapBuffer)
{
    std::string big(100000, 'r');
    report_stream << big.c_str();
    // All 100000 bytes come back; clear_report then empties the stream so no later test sees them.
    EXPECT_EQ(call(kstatusinfo, {}).text.size(), 100000u);
    clear_report();
}

TEST(SystemErrors, DetailIsAtMost192CharactersAndEndsInDots)
{
    std::string words;
    while (words.size() < 300) words += "word ";
    string detail;
    // XDG_CONFIG_HOME points at a fresh folder for this one call and is unset and removed after
    // it.
    setenv("XDG_CONFIG_HOME", "/tmp/tavrin-syserr-config", 1);
    // For a 300-character description the returned id is 11003 rather than the 11004 passed, and
    // the detail is cut to at most 192 characters ending in "...".
    int32_t id = system_error_for_text(zeb_tavrin(), 11004, 0x80070002ul, string(words.substr(0, 300).c_str()), detail);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(id, 11003);
    EXPECT_LE(detail.length(), 192u);
    EXPECT_EQ(std::string(detail.c_str()).substr(detail.length() - 3), "...");
    // The detail opens with the code in hexadecimal on its own line, then "Description:" and the
    // text.
    EXPECT_EQ(std::string(detail.c_str()).rfind("Error code: 80070002\nDescription: word", 0), 0u);
    std::system("rm -rf /tmp/tavrin-syserr-config");
    string short_detail;
    // Empty text leaves the id passed, 11004.
    EXPECT_EQ(system_error_for_text(zeb_tavrin(), 11004, 0x80070002ul, string(""), short_detail), 11004);
    EXPECT_EQ(zeb_tavrin().system_error_id(11004, 0, short_detail), 11004);
    // With the same base 11004, a second argument of 0 keeps 11004, 14 gives 11006 and 5 gives
    // 11007.
    EXPECT_EQ(zeb_tavrin().system_error_id(11004, 14, short_detail), 11006);
    EXPECT_EQ(zeb_tavrin().system_error_id(11004, 5, short_detail), 11007);
}

// Every function index from 0 to 9 meets every mix of four argument kinds over six arguments, with
// four text sizes each: 10 * 4096 * 4 = 163840 calls; each must answer code 0, or -1 with a
// non-empty text.
TEST(ScriptFunctionsBoundary, AnyArgumentKindsAndLengthsGiveAResult)
{
    CZebTavrin& x = zeb_tavrin();
    x.engine_entry = recorder;
    const uint32_t kinds[] = {0, zeb_integer, zeb_text, zeb_other};
    // Empty, 256, 257 and 100002 characters, the last ending in "|x" so a long text also holds a
    // separator.
    const std::string texts[] = {"", std::string(256, 'a'), std::string(257, 'b'), std::string(100000, 'c') + "|x"};
    ZebServices services{};
    services.version = 1005;
    for (int16_t index = 0; index < 10; ++index) {
        // Two bits per argument pick its kind: combo 6 (binary 0110) gives argument 0 kinds[2],
        // zeb_text, argument 1 kinds[1], zeb_integer, and kind 0 for the rest.
        for (int combo = 0; combo < 4 * 4 * 4 * 4 * 4 * 4; ++combo) {  // every kind for each of six arguments
            for (const std::string& t : texts) {
                std::vector<ZebValue> records(7);
                std::memset(records.data(), 0, records.size() * sizeof(ZebValue));
                for (int a = 0; a < 6; ++a) {
                    records[a].type = kinds[(combo >> (2 * a)) & 3];
                    // Values 0, -7, ... -35, so negative numbers reach the functions.
                    records[a].integer = -7 * a;
                    // text is non-null only for a kind with the zeb_text bit set, so the other
                    // kinds carry a null text.
                    records[a].text = records[a].type & zeb_text ? t.c_str() : nullptr;
                }
                ZebValue result{};
                last = HostResult();
                // Six records are counted; the seventh stays zeroed.
                ZEBExtender2(nullptr, 0, 0, index, on_result, &services, 0, records.data(), 6, &result);
                ASSERT_TRUE(last.code == 0 || last.code == -1) << index << " " << combo;
                if (last.code == -1) {
                    ASSERT_FALSE(last.text.empty());
                }
            }
        }
    }
    // Empties the report text the calls may have left.
    clear_report();
}
