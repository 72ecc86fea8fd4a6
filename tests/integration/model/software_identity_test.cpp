// The QBX firmware's software identities through the host: what Get Device ID gives, one per
// node, the version following the QBX, and a QBX that does not answer or answers badly.
#include "model_fixture.h"

namespace modeltest {
namespace {

using cimhost::Result;

const std::string kIdentity = "ZYL_SoftwareIdentity";

std::string text(const cimhost::Instance &i, const std::string &name)
{
    const cimhost::Value *v = i.property(name);
    return v == nullptr ? "<none>" : v->null ? "<null>" : v->to_text();
}

class SoftwareIdentity : public ModelTest {
protected:
    void SetUp() override {}
};

TEST_F(SoftwareIdentity, WhatGetDeviceIdSaysAndTheVersionTheQbxRunsNow)
{
    set_up(R"({"device_id": {"version": "4.7.2", "manufacturer_id": 32473}})");
    Result r = host->enumerate_instances(path(kIdentity));
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_EQ(r.instances.size(), 1u);
    const cimhost::Instance &i = r.instances[0];
    EXPECT_EQ(text(i, "InstanceID"), "ZYL:QBXFirmware:0");
    EXPECT_EQ(text(i, "VersionString"), "4.07.2");
    EXPECT_EQ(text(i, "MajorVersion"), "4");
    EXPECT_EQ(text(i, "MinorVersion"), "7");
    EXPECT_EQ(text(i, "RevisionNumber"), "2");
    EXPECT_EQ(text(i, "Manufacturer"), "IANA:32473");
    EXPECT_EQ(text(i, "Classifications"), "10");
    EXPECT_EQ(text(i, "IsEntity"), "TRUE");
    EXPECT_EQ(text(i, "TargetTypes"), "qbx2");

    // No cache: the next request sees what the QBX runs then. Without an auxiliary revision
    // there is no revision number.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set", "key": "device_id.version", "value": "5.10"})"));
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set", "key": "device_id.aux", "value": false})"));
    Result g = host->get_instance(
        path(kIdentity, {{"InstanceID", cimhost::Value::string("ZYL:QBXFirmware:0")}}));
    ASSERT_TRUE(g.status.ok()) << g.status.message;
    ASSERT_EQ(g.instances.size(), 1u);
    EXPECT_EQ(text(g.instances[0], "VersionString"), "5.10");
    EXPECT_EQ(text(g.instances[0], "RevisionNumber"), "<none>");

    Result missing = host->get_instance(
        path(kIdentity, {{"InstanceID", cimhost::Value::string("ZYL:QBXFirmware:3")}}));
    EXPECT_EQ(missing.status.code, CMPI_RC_ERR_NOT_FOUND);
}

TEST_F(SoftwareIdentity, OnePerNodeOfATwoNodeComplex)
{
    set_up(R"({"nodes": [{"local": {"is_standalone": 0, "logical_id": 0, "partition_id": 0}},
                         {"local": {"is_standalone": 0, "logical_id": 1, "partition_id": 0},
                          "device_id": {"version": "2.1.0"}}],
               "complex": {"chunks": [60, 60]}})");
    Result r = host->enumerate_instances(path(kIdentity));
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_EQ(r.instances.size(), 2u);
    EXPECT_EQ(text(r.instances[0], "InstanceID"), "ZYL:QBXFirmware:0");
    EXPECT_EQ(text(r.instances[0], "VersionString"), "1.00.0");
    EXPECT_EQ(text(r.instances[1], "InstanceID"), "ZYL:QBXFirmware:1");
    EXPECT_EQ(text(r.instances[1], "VersionString"), "2.01.0");
    // Both hang off the one computer system, each by both associations.
    Result refs = host->reference_names(system_path());
    ASSERT_TRUE(refs.status.ok()) << refs.status.message;
    EXPECT_EQ(classes_of(refs), (std::vector<std::string>{
                                    "ZYL_HostedService", "ZYL_InstalledSoftwareIdentity",
                                    "ZYL_ElementSoftwareIdentity", "ZYL_InstalledSoftwareIdentity",
                                    "ZYL_ElementSoftwareIdentity"}));
}

TEST_F(SoftwareIdentity, AQbxThatDoesNotAnswerWellFailsOnlyWhatNeedsIt)
{
    const struct {
        const char *fault;
        const char *message;
    } rows[] = {
        {R"({"action": "no_answer"})", "no answer to Get Device ID from /dev/ipmi0"},
        {R"({"action": "cc", "cc": 193})",
         "Get Device ID refused by /dev/ipmi0: completion code 0xc1"},
        {R"({"action": "reply", "data": "0020810102"})",
         "short answer to Get Device ID from /dev/ipmi0 (5 bytes)"},
        {R"({"action": "reply", "data": "002081010a028fd97e004201"})",
         "bad firmware revision in Get Device ID from /dev/ipmi0 (0x0a)"},
    };
    set_up("{}");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
        std::string fault = row.fault;
        fault.insert(1, R"("cmd": "fault", "netfn": 6, "match_cmd": 1, "times": null, )");
        ASSERT_TRUE(sim->control_ok(fault));
        const std::string expected =
            std::string("Fail to read the QBX firmware version: ") + row.message;
        for (const Result &r :
             {host->enumerate_instances(path(kIdentity)),
              host->enumerate_instance_names(path(kIdentity)), host->associators(system_path())}) {
            EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
            EXPECT_EQ(r.status.message, expected);
        }
        // Everything that does not need the firmware's version is as before.
        Result svc = host->enumerate_instances(path(kService));
        EXPECT_TRUE(svc.status.ok()) << svc.status.message;
        Result hosted = host->associator_names(system_path(), {"CIM_HostedDependency", "", "", ""});
        EXPECT_TRUE(hosted.status.ok()) << hosted.status.message;
        EXPECT_EQ(classes_of(hosted), std::vector<std::string>{kService});
        ASSERT_TRUE(sim->control_ok(R"({"cmd": "clear_faults"})"));
    }
    // The QBX answers again: so does the enumeration.
    EXPECT_TRUE(host->enumerate_instances(path(kIdentity)).status.ok());
}

} // namespace
} // namespace modeltest
