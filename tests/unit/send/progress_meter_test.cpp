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

// At most one write a second; the last report of a transport that asks for
// it is written whenever it comes. A transport without a meter writes none.
TEST(ProgressMeter, OneWriteASecondAndTheLastWhenAskedFor)
{
    char folder[] = "/tmp/meterXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/meter";
    for (bool last_always : {false, true}) {
        SCOPED_TRACE(last_always);
        ProgressMeter meter(path.c_str(), last_always);
        new_second();
        meter.progress(0);
        EXPECT_EQ(contents(path), "0\r\n");
        meter.progress(50);
        meter.progress(100);
        EXPECT_EQ(contents(path), last_always ? "100\r\n" : "0\r\n");
    }
    ProgressMeter silent("", true);
    EXPECT_EQ(silent.progress(100), 0);
    SmtpClient t;
    EXPECT_EQ(t.progress(40), 0);
    ProgressMeter meter(path.c_str(), true);
    t.meter = &meter;
    new_second();
    t.progress(40);
    EXPECT_EQ(contents(path), "40\r\n");
    unlink(path.c_str());
    rmdir(folder);
}
