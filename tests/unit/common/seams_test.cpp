// The root and time-scale seams: what the unmodified library relies on to run in a sandbox.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "env_guard.h"
#include "host_paths.h"

using namespace std::chrono_literals;

namespace {

TEST(HostPath, ResolvesAbsolutePathsUnderTheRoot)
{
    struct Case {
        const char *root;
        const char *logical;
        const char *expected;
    } cases[] = {
        {nullptr, "/tmp/sfcb/7.flashstat", "/tmp/sfcb/7.flashstat"},
        {"", "/tmp/sfcb/7.flashstat", "/tmp/sfcb/7.flashstat"},
        {"/srv/r", "/tmp/sfcb/7.flashstat", "/srv/r/tmp/sfcb/7.flashstat"},
        {"/srv/r/", "/dev/ipmi0", "/srv/r/dev/ipmi0"},
        {"/srv/r//", "/", "/srv/r/"},
        {"/", "/etc/vmware/esx.conf", "/etc/vmware/esx.conf"},
        // Relative names are not host paths: they stay as they are.
        {"/srv/r", "payload.bin", "payload.bin"},
        {"/srv/r", "", ""},
    };
    for (const auto &c : cases) {
        fwtest::EnvGuard g("FWUPDATE_ROOT", c.root);
        EXPECT_EQ(fw::host_path(c.logical), c.expected)
            << (c.root ? c.root : "(unset)") << " " << c.logical;
    }
}

TEST(TimeScale, ReadsPositiveNumbersOnly)
{
    struct Case {
        const char *value;
        double expected;
    } cases[] = {{nullptr, 1.0}, {"", 1.0},    {"0.01", 0.01}, {"2", 2.0},  {"0", 1.0},
                 {"-1", 1.0},    {"abc", 1.0}, {"inf", 1.0},   {"nan", 1.0}};
    for (const auto &c : cases) {
        fwtest::EnvGuard g("FWUPDATE_TIME_SCALE", c.value);
        EXPECT_DOUBLE_EQ(fw::clock::time_scale(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(TimeScale, ScalesSleepsAndTheMonotonicClock)
{
    // A 2-second wait at scale 0.01 takes about 20 ms of real time and reads as 2 seconds.
    fwtest::EnvGuard g("FWUPDATE_TIME_SCALE", "0.01");
    auto real0 = std::chrono::steady_clock::now();
    auto own0 = fw::clock::now();
    fw::clock::sleep_seconds(2);
    auto real = std::chrono::steady_clock::now() - real0;
    auto own = fw::clock::now() - own0;
    EXPECT_GE(real, 19ms);
    EXPECT_LT(real, 1500ms);
    EXPECT_GE(own, 1900ms);
    EXPECT_EQ(fw::clock::real_timeout_ms(5s), 50);
    EXPECT_EQ(fw::clock::real_timeout_ms(-1s), 0);
    EXPECT_EQ(fw::clock::real_timeout_ms(1ns), 1); // rounded up: never a busy poll
}

TEST(VirtualClock, RecordsSleepsAndAdvancesWithoutWaiting)
{
    fw::clock::ScopedVirtualClock vc;
    auto t0 = fw::clock::now();
    auto real0 = std::chrono::steady_clock::now();
    fw::clock::sleep_seconds(120);
    fw::clock::sleep_seconds(20);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, 1s);
    EXPECT_EQ(fw::clock::now() - t0, 140s);
    ASSERT_EQ(vc->sleeps().size(), 2u);
    EXPECT_EQ(vc->sleeps()[0], 120s);
    // A poll's wait counts as elapsed, so a time budget runs out without real waiting.
    EXPECT_EQ(fw::clock::real_timeout_ms(5s), 0);
    EXPECT_EQ(fw::clock::now() - t0, 145s);
}

TEST(VirtualClock, GuardRestoresTheRealClock)
{
    {
        fw::clock::ScopedVirtualClock vc;
        // A virtual clock starts at zero, which the real monotonic reading after the scope has to
        // exceed.
        EXPECT_EQ(fw::clock::now(), fw::clock::duration::zero());
    }
    EXPECT_GT(fw::clock::now(), fw::clock::duration::zero());
}

} // namespace
