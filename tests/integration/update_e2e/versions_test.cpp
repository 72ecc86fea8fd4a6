// The QBX firmware version before and after a whole update, on the job as the job provider
// serves it and in the log: a new version, the same one after a reported success, a QBX whose
// version cannot be read, and two nodes.
#include "e2e_fixture.h"

namespace {

using e2e::UpdateTest;

class Versions : public UpdateTest {
protected:
    // The job's Description as the job provider serves it now.
    std::string description(const std::string &id)
    {
        const cimhost::ObjectPath job{"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(id)}}};
        auto r = host->get_instance(job);
        if (!r.status.ok() || r.instances.empty())
            return "<no job: " + r.status.message + ">";
        const cimhost::Value *d = r.instances.front().property("Description");
        return d == nullptr ? "<none>" : d->text;
    }
};

constexpr const char kRestartingQbx[] =
    R"({"controller": "QBXv2", "secure_mode": "yes", "device_id": {"version": "1.0.0"},
        "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]@FAULTS@})";

struct VersionRow {
    const char *what;
    const char *payload_version;
    const char *faults;
    const char *shown;
    int warnings;
};

void PrintTo(const VersionRow &r, std::ostream *os)
{
    *os << r.what;
}

class VersionRows : public Versions, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(VersionRows, BeforeAndAfterOnTheJobAndInTheLog)
{
    const VersionRow &row = GetParam();
    std::string scenario = kRestartingQbx;
    scenario.replace(scenario.find("@FAULTS@"), 8, row.faults);
    boot(scenario);
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2", 48 * 1024, row.payload_version);
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    const std::string id = job_id(r);
    auto end = wait_job(id);
    // The version never changes how the job ends.
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.text, "0x0|Process Completed");
    EXPECT_EQ(description(id), row.shown);
    EXPECT_EQ(log_count(std::string(" DEBUG Fwupdate : ") + row.shown), 1);
    EXPECT_EQ(log_count(" WARNING Fwupdate : node 0 still runs firmware 1.00.0 after an "
                        "update that reported success"),
              row.warnings);
    expect_clean(payload);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionRows,
    ::testing::Values(
        VersionRow{"a new version", "1.2.3", "", "Firmware version: 1.00.0 -> 1.02.3", 0},
        VersionRow{"the same version after a success", "1.0.0", "",
                   "Firmware version: 1.00.0 -> 1.00.0 (unchanged)", 1},
        VersionRow{"a QBX that never answers Get Device ID", "1.2.3",
                   R"(, "faults": [{"action": "no_answer", "netfn": 6, "cmd": 1, "times": null}])",
                   "Firmware version: unknown -> unknown", 0}));

TEST_F(Versions, EachNodeOfTwo)
{
    boot(R"({"secure_mode": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 0},
                        "upload": {"sftp": {"port": 22}}},
                       {"qbx_ip": "@IP1@", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 0},
                        "device_id": {"version": "0.9"},
                        "upload": {"sftp": {"port": 22}}}]})",
         2);
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2", 48 * 1024, "2.0.1");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    const std::string id = job_id(r);
    EXPECT_EQ(wait_job(id).code, 0);
    EXPECT_EQ(description(id),
              "Firmware version: node 0 1.00.0 -> 2.00.1; node 1 0.09.0 -> 2.00.1");
    expect_clean(payload);
}

} // namespace
