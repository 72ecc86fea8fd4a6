// The hand-shakes with the host agent stand-ins as real processes, at a small time scale
// (FWUPDATE_TIME_SCALE is set for this test by its CMakeLists): the in-band network
// configurator answering "/tmp/networkflag" and the firewall agent answering "/tmp/firewallOp".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "agent_process.h"
#include "clock.h"
#include "hook_clock.h"
#include "sandbox_root.h"
#include "util_nic_check.h"
#include "host/firewall.h"

using fwtest::AgentProcess;
using fwtest::SandboxRoot;

namespace {

// Counts the lines of the agents' event file that hold the given event. If the file does not
// exist, no line is read and the count is 0. The search text includes the space after the colon,
// so it depends on how the agents format their records.
int count_events(const SandboxRoot &root, const std::string &event)
{
    std::ifstream in(root.real("/var/tmp/events"));
    std::string line;
    int n = 0;
    // The comparison adds 0 or 1, so a line counts once however often the text occurs in it.
    while (std::getline(in, line))
        n += line.find("\"event\": \"" + event + "\"") != std::string::npos;
    return n;
}

// The agent is a separate process and knows nothing of the sandbox mapping, so it gets the real
// path of the event file. The two nodes become the records of the mapping, and each test appends
// the options that change the agent's behaviour.
std::vector<std::string> configurator_args(const SandboxRoot &root, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--events", root.real("/var/tmp/events"),
                                     "--node",   "/dev/ipmi0,usb0,127.62.0.1,127.62.0.2",
                                     "--node",   "/dev/ipmi1,usb1,127.62.1.1,127.62.1.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(NetworkConfigurator, AnswersTheRequestWithAFreshMapping)
{
    ASSERT_LT(fw::clock::time_scale(), 0.1) << "run with a small FWUPDATE_TIME_SCALE";
    SandboxRoot root{fwtest::host_folders};
    AgentProcess agent("network_configurator.py", configurator_args(root, {"--delay", "12"}));
    ASSERT_TRUE(agent.ready());

    // Time is taken from the library's scaled clock, so the bounds below are in the same seconds
    // as the agent's delay.
    auto start = fw::clock::now();
    ASSERT_EQ(0, cfgnetwork(0)); // no mapping yet: asks
    auto waited = fw::clock::now() - start;
    // At least 12 seconds shows that the call waited for the answer; less than 130 shows that it
    // did not run into the timeout measured in the silent test.
    EXPECT_GE(waited, std::chrono::seconds(12));
    EXPECT_LT(waited, std::chrono::seconds(130));
    EXPECT_FALSE(root.exists("/tmp/networkflag"));

    MappingTable t{};
    ASSERT_EQ(0, InitializeTable(&t));
    ASSERT_EQ(0, GetNetTable(&t));
    // One record for each --node argument, in the order given, so index 1 is the second node.
    EXPECT_EQ(2, t.nodeNumber);
    EXPECT_STREQ("/dev/ipmi1", t.records[1].DevPath);
    EXPECT_STREQ("127.62.1.1", t.records[1].ESXiIP);
    EXPECT_STREQ("127.62.1.2", t.records[1].QBXIP);
    // The stamp in the mapping is compared with the ordinary system time, not the scaled clock.
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr) - t.lastUpdatedTime)), 5);

    // The mapping is recent now: no second request.
    ASSERT_EQ(0, cfgnetwork(0));
    // The count is what proves the reuse: both calls return 0, but only one of them led to a
    // written mapping.
    EXPECT_EQ(1, count_events(root, "mapping_written"));
    EXPECT_EQ(0, agent.stop());
}

TEST(NetworkConfigurator, StaleMappingIsRequestedAgain)
{
    SandboxRoot root{fwtest::host_folders};
    // The offset makes the agent stamp its mapping 900 seconds in the past. The second call
    // therefore finds a mapping that is already too old and asks again, which gives two written
    // mappings instead of one.
    AgentProcess agent("network_configurator.py",
                       configurator_args(root, {"--stamp-offset", "-900"}));
    ASSERT_TRUE(agent.ready());
    ASSERT_EQ(0, cfgnetwork(0));
    ASSERT_EQ(0, cfgnetwork(0)); // what it wrote is 900 seconds old at once
    EXPECT_EQ(2, count_events(root, "mapping_written"));
}

TEST(NetworkConfigurator, SilentConfiguratorTimesOut)
{
    SandboxRoot root{fwtest::host_folders};
    AgentProcess agent("network_configurator.py", configurator_args(root, {"--never"}));
    ASSERT_TRUE(agent.ready());
    auto start = fw::clock::now();
    // With no answer the call fails after 130 scaled seconds and takes its request back: the flag
    // is gone although the agent never served it.
    EXPECT_EQ(-1, cfgnetwork(1));
    EXPECT_GE(fw::clock::now() - start, std::chrono::seconds(130));
    EXPECT_FALSE(root.exists("/tmp/networkflag"));
    EXPECT_FALSE(root.exists("/etc/cim/zyl/nodemapping"));
    EXPECT_TRUE(root.logged("ERROR cfgnetwork :  timeout"));
    // Shows that the agent was running and saw the request, so the timeout comes from its silence
    // and not from a process that failed to start.
    EXPECT_EQ(1, count_events(root, "flag_seen"));
}

TEST(FirewallAgent, RemovesTheFlagAfterItsDelay)
{
    SandboxRoot root{fwtest::host_folders};
    root.write("/etc/vmware/esx.conf", "a\n/firewall/services/enabled = \"true\"\n");
    {
        // The inner block ends this agent before the silent one starts; otherwise the two would
        // compete for the same flag.
        AgentProcess agent("firewall_agent.py",
                           {"--delay", "20", "--events", root.real("/var/tmp/events")});
        ASSERT_TRUE(agent.ready());
        auto start = fw::clock::now();
        // Raises the flag without changing the setting. DisableEsxiFirewall below raises it again,
        // which is why two removals are counted afterwards.
        EXPECT_EQ(0, SetFirewallFlag());
        EXPECT_GE(fw::clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(0, DisableEsxiFirewall());
        EXPECT_FALSE(root.exists("/tmp/firewallOp"));
        EXPECT_EQ(0, agent.stop());
    }
    std::ifstream in(root.real("/var/tmp/events"));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The agent's own record has to name the new state, so the change is confirmed from the other
    // side of the hand-shake as well.
    EXPECT_NE(std::string::npos, all.find("\"firewall\": \"disabled\""));
    EXPECT_EQ(2, count_events(root, "flag_removed"));

    AgentProcess silent("firewall_agent.py", {"--never"});
    ASSERT_TRUE(silent.ready());
    auto start = fw::clock::now();
    EXPECT_EQ(0, EnableEsxiFirewall()); // the setting is on disk whatever the agent does
    // The wait for the firewall agent is shorter than the one for the configurator, 70 seconds
    // against 130. Here the unanswered flag also stays in place, while the network request is
    // withdrawn.
    EXPECT_GE(fw::clock::now() - start, std::chrono::seconds(70));
    EXPECT_TRUE(root.exists("/tmp/firewallOp"));
    EXPECT_TRUE(root.logged("ERROR SetFirewallFlag:  fail "));
}

} // namespace
