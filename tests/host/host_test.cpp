// The library as the host sees it: loaded with dlopen and called through
// its two exports only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <vector>

#include "../support/host_result.h"
#include "extender/zeb_abi.h"

namespace {

using QueryFunction = ZebQueryExport;
using CallFunction = ZebCallExport;

// A script argument: absent, an integer or a text.
struct Arg {
    uint32_t type;
    int32_t integer;
    std::string text;
};
Arg text(const std::string& t) { return {zeb_text, 0, t}; }
Arg number(int32_t n) { return {zeb_integer, n, ""}; }

class Library {
public:
    explicit Library(const std::string& path)
    {
        // RTLD_NOW resolves every symbol while loading, so a broken library fails here and not in
        // the middle of a test. RTLD_LOCAL keeps this copy's symbols to its own handle.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // On failure, handle, query and call all stay null, so each test asserts handle before it
        // calls anything.
        if (!handle) return;
        query = reinterpret_cast<QueryFunction>(dlsym(handle, "ZEBExtenderQuery"));
        call = reinterpret_cast<CallFunction>(dlsym(handle, "ZEBExtender2"));
        // The tests treat 1005 as the lowest accepted host version:
        // FunctionCountNeedsAHostAbove1004 shows 1004 refused.
        services.version = 1005;
    }
    ~Library()
    {
        if (handle) dlclose(handle);
    }

    // Calls function index with the given arguments and returns the export's own return value. The
    // answer itself is read from last afterwards.
    int32_t invoke(int16_t index, const std::vector<Arg>& args)
    {
        // There is one record more than there are arguments, and the memset leaves it all zero
        // after the last argument. The text pointers point into args, which must outlive the call.
        std::vector<ZebValue> records(args.size() + 1);
        std::memset(records.data(), 0, records.size() * sizeof(ZebValue));
        for (size_t i = 0; i < args.size(); ++i) {
            records[i].type = args[i].type;
            records[i].integer = args[i].integer;
            records[i].text = args[i].text.c_str();
        }
        // last is cleared first, so a test never reads the answer of an earlier call.
        last = HostResult();
        ZebValue result{};
        // The count passed is the number of arguments, not the number of records. The local result
        // is not returned to the test.
        return call(nullptr, 0, 7, index, on_result, &services, 0, records.data(), static_cast<int32_t>(args.size()),
                    &result);
    }

    // Every field is public so tests can call query and call directly and lower services.version.
    void* handle = nullptr;
    QueryFunction query = nullptr;
    CallFunction call = nullptr;
    ZebServices services{};
};

}  // namespace

TEST(Host, InterfaceSelectionAndDescription)
{
    Library lib(TAVRIN_LIBRARY);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    int32_t none[] = {1, 2, 3}, some[] = {3, 4};
    // Of the offered list {1, 2, 3} nothing is taken, which gives -1. Of {3, 4} the answer is 4.
    EXPECT_EQ(lib.query(2, reinterpret_cast<intptr_t>(none), 3), -1);
    EXPECT_EQ(lib.query(2, reinterpret_cast<intptr_t>(some), 2), 4);
    EXPECT_EQ(lib.query(9, 0, 0), 0);
    char description[256];
    // Asking for the description answers 1 and fills the buffer with a terminated text.
    EXPECT_EQ(lib.query(1, reinterpret_cast<intptr_t>(description), sizeof description), 1);
    EXPECT_STREQ(description, "Korvanel Tavrin email and news extender");
    char small[8];
    // An 8-byte buffer gets seven characters and the terminator.
    lib.query(1, reinterpret_cast<intptr_t>(small), sizeof small);
    EXPECT_STREQ(small, "Korvane");
}

TEST(Host, FunctionCountNeedsAHostAbove1004)
{
    Library lib(TAVRIN_LIBRARY);
    ZebValue result{};
    char buffer[32];
    lib.services.version = 1004;
    // Index -1 asks for the function count, with the buffer as data and its size as count. Below
    // the needed version, the answer is -1 plus a message.
    EXPECT_EQ(lib.call(nullptr, 0, 0, -1, on_result, &lib.services, 0, buffer, sizeof buffer, &result), -1);
    EXPECT_STREQ(buffer, "Need newer version of ZEB DLL");
    char tiny[8];
    lib.call(nullptr, 0, 0, -1, on_result, &lib.services, 0, tiny, sizeof tiny, &result);
    EXPECT_STREQ(tiny, "Need n");  // at most size - 2 characters
    lib.services.version = 1005;
    // With version 1005 the same call answers 10 functions.
    EXPECT_EQ(lib.call(nullptr, 0, 0, -1, on_result, &lib.services, 0, buffer, sizeof buffer, &result), 10);
}

TEST(Host, DescribingEntries)
{
    Library lib(TAVRIN_LIBRARY);
    ZebValue result{};
    ZebFunctionInfo info{};
    // For index -2 the count argument picks the entry. Entry 10 answers 0 because, of 10
    // functions, the last is 9. Entry 3 answers 1 and fills info.
    EXPECT_EQ(lib.call(nullptr, 0, 0, -2, on_result, &lib.services, 0, &info, 10, &result), 0);
    EXPECT_EQ(lib.call(nullptr, 0, 0, -2, on_result, &lib.services, 0, &info, 3, &result), 1);
    EXPECT_STREQ(info.name, "kextra");
    EXPECT_EQ(info.name_length, 6);
    EXPECT_EQ(info.index, 3);
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.parameter_types, 0x11111u);
    EXPECT_EQ(info.parameter_counts, 0x203u);
    // Index -3 answers 1 even with no data buffer.
    EXPECT_EQ(lib.call(nullptr, 0, 0, -3, on_result, &lib.services, 0, nullptr, 0, &result), 1);
}

TEST(Host, VersionAnswersAndArgumentReading)
{
    Library lib(TAVRIN_LIBRARY);
    lib.invoke(kverinfo, {number(1)});
    EXPECT_EQ(last.code, 0);
    EXPECT_EQ(last.integer, 10);
    // A text with a leading blank is read as a number here, and the answer's integer is 0.
    lib.invoke(kverinfo, {text(" 2")});
    EXPECT_EQ(last.integer, 0);
    // Given a message number, the function answers that message's text.
    lib.invoke(kverinfo, {number(15139)});
    EXPECT_EQ(last.text, "15139: 'Pat' and 'nopat' search patterns are mutually exclusive.  Use one or the other.");
    lib.invoke(kverinfo, {text("x")});
    EXPECT_EQ(last.code, -1);
    EXPECT_EQ(last.text, "15311: Parameter one must be a number.");
    // get_integer: blanks and a sign are fine, a lone sign or a trailing letter is not.
    struct Case { const char* binary; int code; } cases[] = {{"  -12", 0}, {"-", -1}, {"12a", -1}, {"+3", 0}};
    for (const auto& c : cases) {
        // Only the second of three texts must read as a number, so each case's text goes there.
        lib.invoke(kextra, {text(""), text(c.binary), text("")});
        EXPECT_EQ(last.code, c.code) << c.binary;
        if (c.code) {
            EXPECT_EQ(last.text, "15312: Parameter two must be a number.");
        }
    }
}

TEST(Host, TextChecks)
{
    Library lib(TAVRIN_LIBRARY);
    // 257 characters is one past the longest text accepted. The last call shows 256 passes.
    std::string long_text(257, 'h');
    lib.invoke(kinit, {text(long_text), text(""), text(""), text(""), text("")});
    EXPECT_EQ(last.text, "15341: Parameter one - string is too long.");
    // A number where a string is expected is refused with its own message.
    lib.invoke(kinit, {number(5), text(""), text(""), text(""), text("")});
    EXPECT_EQ(last.text, "15331: Parameter one must be a string.");
    lib.invoke(kinit, {text("h"), text(""), text(""), text(std::string(257, 'p')), text("")});
    EXPECT_EQ(last.text, "15344: Parameter four - string is too long.");
    lib.invoke(kinit, {text(std::string(256, 'h')), text(""), text(""), text(""), text("")});
    EXPECT_EQ(last.code, 0);
}

TEST(Host, LanguageFileTranslatesButNotBelow100)
{
    // A copy of the library in a folder of its own, with a language file
    // beside it, is a fresh extender that looks for its language anew.
    char t[] = "/tmp/tvlangXXXXXX";
    // mkdtemp replaces the XXXXXX and creates the folder, or returns null on failure.
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string dir = t;
    std::system(("cp " + std::string(TAVRIN_LIBRARY) + " " + dir + "/libcopy.so").c_str());
    // Lines end in CRLF. In the translated text, '~' comes back as a newline and '|' as a tab.
    std::ofstream(dir + "/KRVELANG.enu") << "[ZEB Tavrin Extender Extender]\r\nX15139=First~Second|tabbed\r\n"
                                            "X50=from the file\r\n";
    std::string config = dir + "/config";
    // XDG_CONFIG_HOME points inside the temporary folder while the copy runs, and is unset again
    // below so later tests do not see it.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    {
        // The inner scope closes the copy with dlclose before its folder is removed.
        Library lib(dir + "/libcopy.so");
        ASSERT_NE(lib.handle, nullptr);
        lib.invoke(kverinfo, {number(15139)});
        EXPECT_EQ(last.text, "First\nSecond\ttabbed");
        lib.invoke(kverinfo, {number(50)});
        EXPECT_EQ(last.text, "");  // ids below 100 come from the library itself
        lib.invoke(kverinfo, {number(15123)});
        // An id that the file lacks keeps its own text, starting with its number.
        EXPECT_EQ(last.text.substr(0, 6), "15123:");
    }
    unsetenv("XDG_CONFIG_HOME");
    std::system(("rm -rf " + dir).c_str());
}
