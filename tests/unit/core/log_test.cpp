#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log_switch.h"
#include "debug_log.h"
#include "sandbox_root.h"

namespace {

class DebugLog : public ::testing::Test {
protected:
    // The sandbox needs its /tmp before the flag can be created; the last part of
    // TurnOnFailsWithoutTmpAndDoesNotFollowALink removes it again to show the failure.
    void SetUp() override { root.mkdirs("/tmp"); }

    // Empty lines are kept as empty strings, which LineLayoutAndTrailingNewline relies on, while
    // the newline that ends the file adds no further entry.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::stringstream ss(root.read(FW_LOG_FILE_PATH));
        for (std::string l; std::getline(ss, l);)
            out.push_back(l);
        return out;
    }
    // Being a member, it is new for each test, so no flag or log carries over from one to the
    // next.
    fwtest::SandboxRoot root;
};

// Does no bounds check of its own: at + n must not exceed the size of s. parse_line makes sure of
// that with its length test.
bool digits(const std::string &s, size_t at, size_t n)
{
    for (size_t i = at; i < at + n; ++i)
        if (!isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// A line as the log writes it: "Tue Dec 22 17:10:47 2026" (asctime without its newline),
// " DEBUG " or " ERROR ", the message. Gives the level word and the message.
bool parse_line(const std::string &l, std::string *level, std::string *message)
{
    static const char *days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // 24 characters of time and 7 of level word with its spaces make 31. A line of exactly 31 is
    // accepted with an empty message, and every fixed index below stays inside the string.
    if (l.size() < 31)
        return false;
    bool day = false, month = false;
    for (const char *d : days)
        day = day || l.compare(0, 3, d) == 0;
    for (const char *m : months)
        month = month || l.compare(4, 3, m) == 0;
    if (!day || !month || l[3] != ' ' || l[7] != ' ' || l[10] != ' ' || l[13] != ':' ||
        l[16] != ':' || l[19] != ' ')
        return false;
    // asctime pads the day of the month with a space, so the 2nd is " 2" and the 22nd is "22";
    // only the second position must be a digit.
    if (!(l[8] == ' ' || (l[8] >= '1' && l[8] <= '3')) || !digits(l, 9, 1) || !digits(l, 11, 2) ||
        !digits(l, 14, 2) || !digits(l, 17, 2) || !digits(l, 20, 4))
        return false;
    std::string sep = l.substr(24, 7);
    if (sep != " DEBUG " && sep != " ERROR ")
        return false;
    *level = sep.substr(1, 5);
    *message = l.substr(31);
    return true;
}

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
    // Turning the log on creates the flag alone; the log file waits for the first message.
    EXPECT_FALSE(root.exists(FW_LOG_FILE_PATH));
    fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateInit enter.");
    fw_log(FW_ERROR, "util_write_update_status %d   %d \n", 3, 241);
    // The plain call must not treat its text as a format, or the "% k" here would be read as a
    // conversion.
    fw_log_text(FW_DEBUG, "100% kept");

    auto l = lines();
    // Three calls give four lines, because the second message brings a newline of its own.
    ASSERT_EQ(l.size(), 4u);
    std::string level, message;
    ASSERT_TRUE(parse_line(l[0], &level, &message)) << l[0];
    EXPECT_EQ(level, "DEBUG");
    EXPECT_EQ(message, "Fwupdate :  FirmwareUpdateInit enter.");
    ASSERT_TRUE(parse_line(l[1], &level, &message)) << l[1];
    EXPECT_EQ(level, "ERROR");
    EXPECT_EQ(message, "util_write_update_status 3   241 ");
    EXPECT_EQ(l[2], ""); // the message's own newline, then the line's
    ASSERT_TRUE(parse_line(l[3], &level, &message)) << l[3];
    EXPECT_EQ(message, "100% kept");
}

TEST_F(DebugLog, TurnOnWhileOnKeepsTheLog)
{
    ASSERT_EQ(TurnOnLogFlag(), 0);
    fw_log_text(FW_DEBUG, "first");
    std::string before = root.read(FW_LOG_FILE_PATH);
    ASSERT_EQ(TurnOnLogFlag(), 0);
    // A second switch-on reports success and neither empties the log nor adds to it.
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

TEST_F(DebugLog, TurnOffSucceedsWhenTheLogCannotBeRemoved)
{
    ASSERT_EQ(TurnOnLogFlag(), 0);
    // This makes the log path itself a directory with something in it, so removal fails however it
    // is tried. The switch-off must still report success and take the flag away.
    root.mkdirs(std::string(FW_LOG_FILE_PATH) + "/busy"); // a directory cannot be unlinked
    EXPECT_EQ(TurnOffLogFlag(), 0);
    EXPECT_FALSE(root.exists(FW_LOG_FLAG_PATH));
    EXPECT_TRUE(root.exists(FW_LOG_FILE_PATH));
}

TEST_F(DebugLog, TurnOnFailsWithoutTmpAndDoesNotFollowALink)
{
    root.write("/etc/victim", "precious");
    // The link stands where the flag belongs and leads to an existing file. Opening through it
    // would succeed and could change that file, so the call has to fail and leave the content as
    // it was.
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
    // Holds the message number expected next from each writer. Lines of different writers may mix
    // freely, but those of one writer must count up from 0 to 199 without a gap.
    std::vector<int> next(writers, 0);
    for (const auto &line : l) {
        std::string level, message;
        ASSERT_TRUE(parse_line(line, &level, &message)) << line;
        int w = -1, i = -1;
        char tail = 0;
        // The trailing %c catches anything after the second number: a clean line converts 2 items,
        // one with a piece of another line stuck to it converts 3.
        ASSERT_EQ(sscanf(message.c_str(), "writer %d message %d%c", &w, &i, &tail), 2) << line;
        // Has to stop the test here, since w is used as an index on the next line.
        ASSERT_TRUE(w >= 0 && w < writers) << line;
        EXPECT_EQ(i, next[w]++); // each writer's lines whole and in its order
    }
}

} // namespace

// The flag's remembered test: "off" is tested again once the period has passed or when this
// process switched the flag, "on" at every message, and a switch made while a test ran is not
// hidden by that test.
TEST(DebugLogFlag, TestedAgainAfterThePeriodOrASwitch)
{
    using fw::log_detail::FlagCache;
    static int probes;
    static bool flag;
    static FlagCache *racing = nullptr;
    auto probe = [] {
        ++probes;
        bool seen = flag;
        if (racing) { // the flag switched (and said so) while this test looked
            flag = !flag;
            racing->forget();
            racing = nullptr;
        }
        return seen;
    };
    auto period = [] { return FlagCache::default_retest_ms; };
    auto every_message = [] { return 0LL; };

    FlagCache cache;
    probes = 0;
    flag = false;
    EXPECT_FALSE(cache.enabled(5000, probe, period));
    flag = true; // switched on by another process
    EXPECT_FALSE(cache.enabled(5999, probe, period));
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(cache.enabled(6000, probe, period)); // within a second of the first test
    EXPECT_EQ(probes, 2);

    flag = false; // switched off by another process: "on" is never taken on trust
    EXPECT_FALSE(cache.enabled(6001, probe, period));
    EXPECT_EQ(probes, 3);

    cache.forget();
    racing = &cache; // on while the test saw it off: the next message looks again
    EXPECT_FALSE(cache.enabled(6002, probe, period));
    EXPECT_TRUE(cache.enabled(6003, probe, period));
    EXPECT_EQ(probes, 5);

    FlagCache each;
    probes = 0;
    for (long long t = 7000; t < 7005; ++t)
        each.enabled(t, probe, every_message);
    each.enabled(7004, probe, every_message);
    EXPECT_EQ(probes, 6);
}
