// The start-up's reading of the node topology, with the QBX simulator behind the devices.
#include <dlfcn.h>
#include <memory>

#include "provider_fixture.h"
#include "sim_process.h"

namespace {

// A test hands over a topology as JSON, loads the provider against it and checks the single
// integer that the loaded library then reports.
class Partition : public ProviderTest {
protected:
    // Loads the provider with the simulator playing `scenario`; the partition flag after it.
    int flag_after_start_up(const std::string &scenario)
    {
        root.mkdirs("/dev");
        // The simulator has to run before load_provider(), because the topology is read while the
        // provider loads.
        sim = std::make_unique<fwtest::SimProcess>(root.dir(), scenario);
        EXPECT_TRUE(sim->ok()) << sim->error();
        start("fwupdate_engine_fixture");
        testing::internal::CaptureStdout(); // discovery reports its steps there
        auto st = host->load_provider("FirmwareUpdate");
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(st.ok()) << st.message;
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so the probe
        // reads the copy that the load above initialised, not a fresh one.
        void *lib = dlopen(library_path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(lib, nullptr);
        if (lib == nullptr)
            return -1;
        auto probe = reinterpret_cast<int (*)()>(dlsym(lib, "fixture_partition_flag"));
        // -1 matches neither expected value, so a missing probe cannot pass for a clear flag.
        int flag = probe != nullptr ? probe() : -1;
        // Drops only the reference taken by dlopen above.
        dlclose(lib);
        return flag;
    }
    void TearDown() override
    {
        // The base teardown runs first, while the simulator object still exists.
        ProviderTest::TearDown();
        sim.reset();
    }
    std::unique_ptr<fwtest::SimProcess> sim;
};

TEST_F(Partition, TwoOfFourNodesSetsTheFlag)
{
    // Both local nodes are in partition 1. The complex lists four nodes, two of them in partition
    // 1, so 2 of 4 gives 1.
    EXPECT_EQ(flag_after_start_up(R"({
        "nodes": [{"device": "ipmi0", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 1}},
                  {"device": "ipmi1", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 1}}],
        "complex": {"nodes": [{"logical_id": 0, "partition_id": 0}, {"logical_id": 1, "partition_id": 0},
                              {"logical_id": 0, "partition_id": 1}, {"logical_id": 1, "partition_id": 1}]}})"),
              1);
}

TEST_F(Partition, WholeComplexOrEmptyPartitionLeavesItClear)
{
    // The local nodes name partition 5 but the complex lists only partition 0. No node matches,
    // and 0 of 2 does not count as a partial complex.
    EXPECT_EQ(flag_after_start_up(R"({
        "nodes": [{"device": "ipmi0", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 5}},
                  {"device": "ipmi1", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 5}}],
        "complex": {"nodes": [{"logical_id": 0, "partition_id": 0}, {"logical_id": 1, "partition_id": 0}]}})"),
              0);
}

TEST_F(Partition, PartitionSpanningTheComplexLeavesItClear)
{
    // Both listed nodes share the local partition 0, so 2 of 2 leaves the flag at 0.
    EXPECT_EQ(flag_after_start_up(R"({
        "nodes": [{"device": "ipmi0", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 0}},
                  {"device": "ipmi1", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 0}}],
        "complex": {"nodes": [{"logical_id": 0, "partition_id": 0}, {"logical_id": 1, "partition_id": 0}]}})"),
              0);
}

} // namespace
