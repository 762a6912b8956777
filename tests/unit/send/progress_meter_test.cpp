#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "send/progress_meter.h"
#include "send/smtp_client.h"

namespace {

std::string contents(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits for a new second to begin, so what follows falls within one second.
void new_second()
{
    time_t now = time(nullptr);
    while (time(nullptr) == now) usleep(1000);
}

}  // namespace

// At most one write a second, and the last report (100, the whole
// message) whenever it comes. A transport without a meter writes none.
TEST(ProgressMeter, OneWriteASecondAndTheHundredAlways)
{
    char folder[] = "/tmp/meterXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/meter";
    ProgressMeter meter(path.c_str());
    new_second();
    meter.progress(0);
    EXPECT_EQ(contents(path), "0\r\n");
    meter.progress(50);
    EXPECT_EQ(contents(path), "0\r\n");
    meter.progress(100);
    EXPECT_EQ(contents(path), "100\r\n");
    ProgressMeter silent("");
    EXPECT_EQ(silent.progress(100), 0);
    EXPECT_FALSE(silent.wanted());
    SmtpClient t;
    EXPECT_EQ(t.progress(40), 0);
    ProgressMeter other(path.c_str());
    t.meter = &other;
    new_second();
    t.progress(40);
    EXPECT_EQ(contents(path), "40\r\n");
    unlink(path.c_str());
    rmdir(folder);
}

// The terminal's line: the bytes of the whole, the rate and the time left;
// a fetch's messages n/N; nothing to say of a rate before any time passed.
TEST(ProgressLine, SaysBytesRateAndTimeLeft)
{
    EXPECT_EQ(ProgressLine::text(5000000, 20000000, 1000, 0, 0), "5.0 MB of 20.0 MB  5.0 MB/s  3 s left");
    EXPECT_EQ(ProgressLine::text(20000000, 20000000, 4000, 0, 0), "20.0 MB of 20.0 MB  5.0 MB/s");
    EXPECT_EQ(ProgressLine::text(512, 0, 0, 0, 0), "512 B");
    EXPECT_EQ(ProgressLine::text(1500, 3000, 1000, 2, 7), "message 2/7  1.5 KB of 3.0 KB  1.5 KB/s  1 s left");
}
