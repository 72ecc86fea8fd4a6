// Multi-node discovery against a simulated machine: real device sockets under /dev.
#include "sim_env.h"

#include <memory>

#include "multinode.h"

namespace {

// Fixture that runs one discovery per scenario and keeps its three results: the return code, the
// filled info and the text printed on standard output, which the tests compare as a whole.
class SimMultinode : public ::testing::Test {
protected:
    // Returns a value, so it has to use EXPECT: the ASSERT macros work only in functions returning
    // void.
    int discover(const std::string &scenario)
    {
        sim = std::make_unique<fwtest::SimProcess>(root.dir(), scenario);
        EXPECT_TRUE(sim->ok()) << sim->error();
        // Starts after the simulator is up, so out holds what setup_multinode prints and nothing
        // else.
        testing::internal::CaptureStdout();
        int rc = setup_multinode(&info);
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Also runs after a failed discovery and, in the malformed case, after the test has already
    // cleaned up, so cleaning must cope with an info that holds no list.
    void TearDown() override { clean_parsed_complex(&info); }
    std::vector<std::string> chunk_requests()
    {
        std::vector<std::string> data;
        // Keeps the descriptor reads, in the order sent, and passes over all other requests. In
        // the fault scenario below the same pair is written in decimal, 48 and 80.
        for (const auto &e : sim->events("request"))
            if (fwtest::json_int_field(e, "netfn") == 0x30 &&
                fwtest::json_int_field(e, "cmd") == 0x50)
                data.push_back(fwtest::json_string_field(e, "data").value_or("?"));
        return data;
    }
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::TimeScale scale{"0.01"};
    std::unique_ptr<fwtest::SimProcess> sim;
    multinode_info info{};
    std::string out;
};

// The full trace of a successful run; each step prints one line, so a step that is skipped,
// repeated or failed changes the text.
constexpr char lines_ok[] = "setup_multinode return 1\nread_complex_descriptor return 0\n"
                            "parse_complex_descriptor return 0\nget_local_node_info return 0\n";

TEST_F(SimMultinode, PartitionOfTwoInAComplexOfFourReadInThreeChunks)
{
    ASSERT_EQ(discover(R"({
        "nodes": [{"device": "ipmi0", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 1}},
                  {"device": "ipmi1", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 1}}],
        "complex": {"nodes": [{"logical_id": 0, "partition_id": 0}, {"logical_id": 1, "partition_id": 0},
                              {"logical_id": 0, "partition_id": 1}, {"logical_id": 1, "partition_id": 1}],
                    "chunk_size": 80}})"),
              0);
    EXPECT_EQ(out, lines_ok);
    // The first byte is the offset and the last the count asked for: 0x50 is 80 and 0xa0 is 160,
    // each one chunk of 80 further on. The count stays at 0xff although every answer is shorter.
    EXPECT_EQ(chunk_requests(), (std::vector<std::string>{"0000ff", "5000ff", "a000ff"}));
    EXPECT_EQ(info.multinode_supported, 1);
    EXPECT_EQ(info.complex_node_count, 4);
    EXPECT_EQ(info.partition_node_count, 2);
    // An index into the list of the whole complex: the node with logical id 0 of partition 1 is
    // the third entry.
    EXPECT_EQ(info.primary_index, 2);
    const node_entry *n = info.parsed_complex.node_list;
    // Device paths are matched to entries by partition and logical id, not by position. Node 0
    // belongs to the other partition and has no local device, so its path stays empty.
    EXPECT_STREQ(n[2].dev_path, "/dev/ipmi0");
    EXPECT_STREQ(n[3].dev_path, "/dev/ipmi1");
    EXPECT_STREQ(n[0].dev_path, "");
    EXPECT_EQ(n[1].uuid[15], 0x01);
}

TEST_F(SimMultinode, HalvesTheCountOfAFollowUpChunk)
{
    // Every answer after the first says the count is too large three times.
    ASSERT_EQ(discover(R"({"nodes": [{}, {}], "complex": {"chunk_size": 60},
        "faults": [{"action": "cc", "cc": 201, "netfn": 48, "cmd": 80, "skip": 1, "times": 3}]})"),
              0);
    auto reqs = chunk_requests();
    // An ASSERT because the iterator range below needs five elements.
    ASSERT_GE(reqs.size(), 5u);
    // The offset stays at 0x3c, which is 60, while the count is halved on each refusal: 255, 127,
    // 63, 31. The fourth try at that offset succeeds, as the fault lasts for three answers.
    EXPECT_EQ(std::vector<std::string>(reqs.begin(), reqs.begin() + 5),
              (std::vector<std::string>{"0000ff", "3c00ff", "3c007f", "3c003f", "3c001f"}));
    for (size_t i = 5; i < reqs.size(); ++i)
        EXPECT_EQ(reqs[i].substr(4), "1f") << "later chunks keep the smaller count";
    // The chunks must still join without gap or overlap after the retries, or the nodes would not
    // parse.
    EXPECT_EQ(info.complex_node_count, 2);
}

TEST_F(SimMultinode, RefusesAMalformedDescriptor)
{
    // A node package before the count, and a length running past the end.
    for (const char *raw : {"f0038501000301020104", "010453594c4303010102"}) {
        SCOPED_TRACE(raw);
        // Starts each round from zero, so values from the previous descriptor cannot pass for
        // results of this one.
        info = {};
        // A separate root for each round keeps the device sockets of one simulator out of the way
        // of the next.
        fwtest::SandboxRoot fresh{fwtest::device_folder};
        sim.reset();
        sim = std::make_unique<fwtest::SimProcess>(
            fresh.dir(),
            std::string(R"({"nodes": [{}, {}], "complex": {"raw_hex": ")") + raw + "\"}}");
        ASSERT_TRUE(sim->ok()) << sim->error();
        testing::internal::CaptureStdout();
        EXPECT_EQ(setup_multinode(&info), -1);
        out = testing::internal::GetCapturedStdout();
        // The read succeeds and the parser refuses, and the local node query is then not reached.
        EXPECT_EQ(out, "setup_multinode return 1\nread_complex_descriptor return 0\n"
                       "parse_complex_descriptor return -1\n");
        // The first line printed 1, so the machine did claim support; a descriptor that does not
        // parse must still leave this at 0.
        EXPECT_EQ(info.multinode_supported, 0);
        clean_parsed_complex(&info);
        // Stops the simulator before its root is removed at the end of the round.
        sim.reset();
    }
}

TEST_F(SimMultinode, SingleNodeMachineIsNotMultiNode)
{
    EXPECT_EQ(discover(R"({"multinode": false})"), -1);
    // A single line: without multi-node support no descriptor is read at all.
    EXPECT_EQ(out, "setup_multinode return 0\n");
    EXPECT_EQ(info.multinode_supported, 0);
    // No list was allocated, so TearDown finds nothing to free.
    EXPECT_EQ(info.parsed_complex.node_list, nullptr);
}

} // namespace
