#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log_switch.h"
#include "debug_log.h"
#include "temp_root.h"

namespace {

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override { root.mkdirs("/tmp"); }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::stringstream ss(root.read(FW_LOG_FILE_PATH));
        for (std::string l; std::getline(ss, l);)
            out.push_back(l);
        return out;
    }
    TempRoot root;
};

// "Tue Dec 22 17:10:47 2026" then the level separator.
const std::regex line_layout(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} (DEBUG|ERROR) (.*)$)");

TEST_F(DebugLog, NothingIsWrittenWithoutTheFlag)
{
    fw_log(FW_DEBUG, "Fwupdate :  %s", "hello");
    fw_log_text(FW_ERROR, "boom");
    EXPECT_FALSE(root.exists(FW_LOG_FILE_PATH));
}

TEST_F(DebugLog, LineLayoutAndTrailingNewline)
{
    ASSERT_EQ(TurnOnLogFlag(), 0);
    EXPECT_TRUE(root.exists(FW_LOG_FLAG_PATH));
    EXPECT_FALSE(root.exists(FW_LOG_FILE_PATH));
    fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateInit enter.");
    fw_log(FW_ERROR, "util_write_update_status %d   %d \n", 3, 241);
    fw_log_text(FW_DEBUG, "100% kept");

    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[0], m, line_layout)) << l[0];
    EXPECT_EQ(m[3], "DEBUG");
    EXPECT_EQ(m[4], "Fwupdate :  FirmwareUpdateInit enter.");
    ASSERT_TRUE(std::regex_match(l[1], m, line_layout)) << l[1];
    EXPECT_EQ(m[3], "ERROR");
    EXPECT_EQ(m[4], "util_write_update_status 3   241 ");
    EXPECT_EQ(l[2], "");  // the message's own newline, then the line's
    ASSERT_TRUE(std::regex_match(l[3], m, line_layout)) << l[3];
    EXPECT_EQ(m[4], "100% kept");
}

TEST_F(DebugLog, TurnOnWhileOnKeepsTheLog)
{
    ASSERT_EQ(TurnOnLogFlag(), 0);
    fw_log_text(FW_DEBUG, "first");
    std::string before = root.read(FW_LOG_FILE_PATH);
    ASSERT_EQ(TurnOnLogFlag(), 0);
    EXPECT_EQ(root.read(FW_LOG_FILE_PATH), before);
}

TEST_F(DebugLog, TurnOffRemovesFlagAndLog)
{
    // Without the flag: refused, and nothing is written.
    EXPECT_EQ(TurnOffLogFlag(), 1);
    EXPECT_FALSE(root.exists(FW_LOG_FILE_PATH));

    // Flag without a log file.
    ASSERT_EQ(TurnOnLogFlag(), 0);
    EXPECT_EQ(TurnOffLogFlag(), 0);
    EXPECT_FALSE(root.exists(FW_LOG_FLAG_PATH));
    EXPECT_FALSE(root.exists(FW_LOG_FILE_PATH));

    // Flag with a log file.
    ASSERT_EQ(TurnOnLogFlag(), 0);
    fw_log_text(FW_DEBUG, "something");
    ASSERT_TRUE(root.exists(FW_LOG_FILE_PATH));
    EXPECT_EQ(TurnOffLogFlag(), 0);
    EXPECT_FALSE(root.exists(FW_LOG_FLAG_PATH));
    EXPECT_FALSE(root.exists(FW_LOG_FILE_PATH));
}

TEST_F(DebugLog, TurnOnFailsWithoutTmpAndDoesNotFollowALink)
{
    root.write("/etc/victim", "precious");
    ASSERT_EQ(symlink(root.real("/etc/victim").c_str(), root.real(FW_LOG_FLAG_PATH).c_str()), 0);
    EXPECT_EQ(TurnOnLogFlag(), 1);
    EXPECT_EQ(root.read("/etc/victim"), "precious");

    std::filesystem::remove_all(root.real("/tmp"));
    EXPECT_EQ(TurnOnLogFlag(), 1);
}

TEST_F(DebugLog, ConcurrentWritersGiveWholeWellFormedLines)
{
    ASSERT_EQ(TurnOnLogFlag(), 0);
    constexpr int writers = 8, per_writer = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < per_writer; ++i)
                fw_log(i % 2 ? FW_ERROR : FW_DEBUG, "writer %d message %d", w, i);
        });
    for (auto &t : threads)
        t.join();

    auto l = lines();
    ASSERT_EQ(l.size(), static_cast<size_t>(writers * per_writer));
    std::vector<int> next(writers, 0);
    const std::regex msg(R"(^writer ([0-9]+) message ([0-9]+)$)");
    for (const auto &line : l) {
        std::smatch m, mm;
        ASSERT_TRUE(std::regex_match(line, m, line_layout)) << line;
        std::string text = m[4];
        ASSERT_TRUE(std::regex_match(text, mm, msg)) << line;
        int w = std::stoi(mm[1]);
        EXPECT_EQ(std::stoi(mm[2]), next[w]++);  // each writer's lines in its order
    }
}

}  // namespace
