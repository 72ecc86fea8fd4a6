// Firewall switching against a real configuration file in a sandbox root, the agent's flag
// on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "host/firewall.h"
#include "hook_clock.h"
#include "sandbox_root.h"

using namespace std::chrono_literals;
using fwtest::HookClock;
using fwtest::SandboxRoot;

namespace {

const std::string CONF = "/etc/vmware/esx.conf";
const std::string FLAG = "/tmp/firewallOp";
const std::string ON = "/firewall/services/enabled = \"true\"\n";
const std::string OFF = "/firewall/services/enabled = \"false\"\n";

// Lines a rewrite must keep byte for byte: '%' conversions, a line of 300 characters (three
// chunks), a NUL byte, a line that only resembles the setting, and no newline at the end.
std::string surroundings_before()
{
    return "/adv/Misc/HostName = \"%s%n%d\"\n" + std::string(300, 'x') + "\n" +
           std::string("a\0b\n", 4) + "/firewall/services/enabled = \"true\" \n";
}
std::string surroundings_after()
{
    return "/system/uuid = \"%%x\"\n" + std::string(130, 'y');
}

// An agent that removes the flag at its first chance.
HookClock::hook_fn agent(const SandboxRoot &root)
{
    return [&root](fw::clock::duration) { unlink(root.real(FLAG).c_str()); };
}

class Firewall : public ::testing::Test {
protected:
    SandboxRoot root{fwtest::host_folders};
};

TEST_F(Firewall, DisableTurnsOnlyTheSettingLineAndKeepsTheMode)
{
    root.write(CONF, surroundings_before() + ON + surroundings_after());
    chmod(root.real(CONF).c_str(), 0640);
    HookClock clock(agent(root));
    EXPECT_EQ(0, DisableEsxiFirewall());
    EXPECT_EQ(surroundings_before() + OFF + surroundings_after(), root.read(CONF));
    struct stat st;
    ASSERT_EQ(0, stat(root.real(CONF).c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_FALSE(root.exists(FLAG));
    EXPECT_FALSE(root.exists("/etc/vmware/esx1.conf"));
    EXPECT_EQ(1, GetEsxiFirewallStatus());

    EXPECT_EQ(0, EnableEsxiFirewall());
    EXPECT_EQ(surroundings_before() + ON + surroundings_after(), root.read(CONF));
    EXPECT_EQ(0, GetEsxiFirewallStatus());
}

TEST_F(Firewall, RewritesUnchangedWhenNothingToSwitch)
{
    struct Case {
        const char *what;
        std::string content;
        int operation;
    } cases[] = {
        {"enable when enabled", "a\n" + ON + "b\n", 1},
        {"disable when disabled", "a\n" + OFF, 2},
        {"no setting at all", "a\n%n\n", 1},
        {"empty file", "", 2},
        // Any operation other than 2 enables.
        {"operation 7 on enabled", ON, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        root.write(CONF, c.content);
        HookClock clock(agent(root));
        EXPECT_EQ(0, firewallOperation(c.operation));
        EXPECT_EQ(c.content, root.read(CONF));
        EXPECT_EQ(1, clock.sleeps()); // the flag was raised and awaited
    }
    root.write(CONF, OFF);
    HookClock clock(agent(root));
    EXPECT_EQ(0, firewallOperation(0));
    EXPECT_EQ(ON, root.read(CONF));
}

TEST_F(Firewall, WithoutAgentReturnsZeroAfterSeventySeconds)
{
    root.write(CONF, OFF);
    HookClock clock;
    EXPECT_EQ(0, EnableEsxiFirewall());
    EXPECT_EQ(std::chrono::nanoseconds(70s), clock.slept());
    EXPECT_EQ(14, clock.sleeps());
    EXPECT_TRUE(root.exists(FLAG));
    EXPECT_TRUE(root.logged("ERROR SetFirewallFlag:  fail "));
    EXPECT_EQ(ON, root.read(CONF));

    // An agent that acts after the last test (65 s) is too late; one at 65 s is in time.
    HookClock late([&](fw::clock::duration now) {
        if (now >= 70s)
            unlink(root.real(FLAG).c_str());
    });
    EXPECT_EQ(1, SetFirewallFlag());
    HookClock in_time([&](fw::clock::duration now) {
        if (now >= 65s)
            unlink(root.real(FLAG).c_str());
    });
    EXPECT_EQ(0, SetFirewallFlag());
    EXPECT_EQ(std::chrono::nanoseconds(65s), in_time.slept());
}

TEST_F(Firewall, FailuresLeaveTheConfigurationAlone)
{
    HookClock clock;
    EXPECT_EQ(-1, EnableEsxiFirewall());
    EXPECT_TRUE(root.logged("DEBUG can not open file /etc/vmware/esx.conf\n"));
    EXPECT_EQ(-1, DisableEsxiFirewall());
    EXPECT_FALSE(root.exists(FLAG));

    // The work file cannot be created: a directory stands in its place.
    root.write(CONF, ON);
    std::filesystem::create_directory(root.real("/etc/vmware/esx1.conf"));
    EXPECT_EQ(-1, DisableEsxiFirewall());
    EXPECT_EQ(ON, root.read(CONF));
    EXPECT_TRUE(root.logged("DEBUG can not open file /etc/vmware/esx1.conf\n"));
    EXPECT_FALSE(root.exists(FLAG));

    // A configuration that opens but can be neither read nor replaced: -1, the work file stays.
    std::filesystem::remove(root.real("/etc/vmware/esx1.conf"));
    std::filesystem::remove(root.real(CONF));
    std::filesystem::create_directory(root.real(CONF));
    EXPECT_EQ(-1, EnableEsxiFirewall());
    EXPECT_TRUE(std::filesystem::is_directory(root.real(CONF)));
    EXPECT_TRUE(root.exists("/etc/vmware/esx1.conf"));
    EXPECT_FALSE(root.exists(FLAG));
    EXPECT_EQ(0, clock.sleeps());
}

TEST_F(Firewall, FlagIsNeverWrittenThroughALink)
{
    root.write("/var/tmp/victim", "precious");
    std::filesystem::create_symlink(root.real("/var/tmp/victim"), root.real(FLAG));
    HookClock clock;
    EXPECT_EQ(1, SetFirewallFlag());
    EXPECT_EQ("precious", root.read("/var/tmp/victim"));
    EXPECT_TRUE(root.logged("DEBUG SetFirewallFlag:can not open file /tmp/firewallOp\n"));
    EXPECT_EQ(0, clock.sleeps());
}

TEST_F(Firewall, StatusReadsTheSettingLines)
{
    struct Case {
        const char *what;
        std::string content;
        int expected;
    } cases[] = {
        {"enabling line only", "a\n" + ON + "b\n", 0},
        {"neither line", "a\nb\n", 0},
        {"disabling line then others", "a\n" + OFF + "b\nc\n", 1},
        {"disabling line last", "a\n" + OFF, 1},
        {"disabling line alone", OFF, 1},
        {"disabling then enabling", OFF + "x\n" + ON, 0},
        {"enabling then disabling", ON + OFF + "x\n", 1},
        {"setting without its newline", "a\n/firewall/services/enabled = \"false\"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        root.write(CONF, c.content);
        EXPECT_EQ(c.expected, GetEsxiFirewallStatus());
    }
    std::filesystem::remove(root.real(CONF));
    EXPECT_EQ(2, GetEsxiFirewallStatus());
    EXPECT_TRUE(
        root.logged("ERROR GetEsxiFirewallStatus: can not open file /etc/vmware/esx.conf\n"));
}

TEST_F(Firewall, ConcurrentSwitchesNeverMixTheirCopies)
{
    // Two rewrites share the work file; each result must be one whole version of the file.
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += "/line/" + std::to_string(i) + " = \"v\"\n";
    root.write(CONF, body + ON + body);
    HookClock clock(agent(root));
    for (int round = 0; round < 5; ++round) {
        std::thread a([] { DisableEsxiFirewall(); });
        std::thread b([] { EnableEsxiFirewall(); });
        a.join();
        b.join();
        std::string now = root.read(CONF);
        EXPECT_TRUE(now == body + ON + body || now == body + OFF + body) << "round " << round;
    }
}

} // namespace
