// Multi-node discovery as each factory's start-up runs it: the real provider loaded in the
// host, the simulator behind the device sockets, the step lines on standard output.
#include <memory>

#include "provider_fixture.h"
#include "sim_process.h"

namespace {

// What one successful start-up prints. The return of 1 from the first step goes with several
// nodes; SingleNodeMachine gets 0 there and none of the later lines.
constexpr char lines_ok[] = "setup_multinode return 1\nread_complex_descriptor return 0\n"
                            "parse_complex_descriptor return 0\nget_local_node_info return 0\n";

class StartupDiscovery : public ProviderTest {
protected:
    // Loads the provider (all three factories) and returns what start-up wrote on stdout.
    std::string load_with(const std::string &scenario)
    {
        // The simulator has to be in place before the provider, because discovery runs inside
        // load_provider and sends its requests there.
        root.mkdirs("/dev");
        sim = std::make_unique<fwtest::SimProcess>(root.dir(), scenario);
        EXPECT_TRUE(sim->ok()) << sim->error();
        start();
        // Capture starts after start(), so only what loading prints is compared.
        testing::internal::CaptureStdout();
        auto st = host->load_provider("FirmwareUpdate");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(st.ok()) << st.message;
        return out;
    }
    // Counts over everything the simulator has logged so far, so the result adds up all three
    // start-ups.
    long requests(int node, int netfn, int cmd) const
    {
        long n = 0;
        for (const auto &e : sim->events("request"))
            if (fwtest::json_int_field(e, "node") == node &&
                fwtest::json_int_field(e, "netfn") == netfn &&
                fwtest::json_int_field(e, "cmd") == cmd)
                ++n;
        return n;
    }
    void TearDown() override
    {
        // The base goes first, so the simulator outlives what the base fixture takes down.
        ProviderTest::TearDown();
        sim.reset();
    }
    std::unique_ptr<fwtest::SimProcess> sim;
};

// Each of the three factories runs discovery by itself, so the expected output is one start-up's
// text three times.
std::string times3(const std::string &s)
{
    return s + s + s;
}

TEST_F(StartupDiscovery, PartitionSmallerThanTheComplexInThreeChunks)
{
    std::string out = load_with(R"({
        "nodes": [{"device": "ipmi0", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 1}},
                  {"device": "ipmi1", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 1}}],
        "complex": {"nodes": [{"logical_id": 0, "partition_id": 0}, {"logical_id": 1, "partition_id": 0},
                              {"logical_id": 0, "partition_id": 1}, {"logical_id": 1, "partition_id": 1}],
                    "chunk_size": 80}})");
    EXPECT_EQ(out, times3(lines_ok));
    EXPECT_EQ(requests(0, 0x30, 0x50), 3 * 3) << "three chunks at each start-up";
    EXPECT_EQ(requests(1, 0x30, 0x72), 3) << "the second device is asked at each start-up";
    // The descriptor is read through the first device alone.
    EXPECT_EQ(requests(1, 0x30, 0x50), 0);
}

TEST_F(StartupDiscovery, HalvingAndAMalformedDescriptorDoNotStopTheProvider)
{
    // The fault uses decimal numbers: netfn 48 is 0x30 and cmd 80 is 0x50. Skipping one request
    // and refusing two uses it up within the first start-up.
    std::string out =
        load_with(R"({"nodes": [{}, {}], "complex": {"raw_hex": "f0038501000301020104",
        "chunk_size": 4},
        "faults": [{"action": "cc", "cc": 201, "netfn": 48, "cmd": 80, "skip": 1, "times": 2}]})");
    // A failed parse ends discovery before get_local_node_info, yet load_with still expects the
    // load to succeed.
    const std::string refused = "setup_multinode return 1\nread_complex_descriptor return 0\n"
                                "parse_complex_descriptor return -1\n";
    EXPECT_EQ(out, times3(refused));
    // The first start-up: 255, then the follow-up refused twice (255, 127) before 63 passes.
    std::vector<std::string> counts;
    // The data is hex text, so substr(4) drops two bytes and leaves the count. It would throw on
    // fewer than four digits.
    for (const auto &e : sim->events("request"))
        if (fwtest::json_int_field(e, "cmd") == 0x50)
            counts.push_back(fwtest::json_string_field(e, "data").value_or("").substr(4));
    // Fatal, because begin() + 5 below needs five elements.
    ASSERT_GE(counts.size(), 5u);
    // The fifth count shows that the size stays at 63 once it has worked, instead of returning to
    // 255.
    EXPECT_EQ(std::vector<std::string>(counts.begin(), counts.begin() + 5),
              (std::vector<std::string>{"ff", "ff", "7f", "3f", "3f"}));
    EXPECT_EQ(requests(1, 0x30, 0x72), 0);
}

TEST_F(StartupDiscovery, SingleNodeMachine)
{
    std::string out = load_with(R"({"controller": "QBXv2"})");
    EXPECT_EQ(out, times3("setup_multinode return 0\n"));
}

} // namespace
