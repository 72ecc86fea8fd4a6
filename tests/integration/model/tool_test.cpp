// The profile through the cimhost tool, as a client's command line reaches it: what it prints
// for each kind of request, and its exit code.
#include "cimhost_tool.h"
#include "model_fixture.h"

namespace modeltest {
namespace {

using ProfileTool = ModelTest;

// Must stay above kCapsName and kSystemName: they are built from it, and globals in one file are
// initialised in order of definition.
const std::string P = "localhost:5988/zyl/cimv2:";
// Has no host prefix because it is passed to the tool as an argument, whereas the names built on P
// are expected output.
const std::string kSvcText =
    "zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName=\"ZYL_ComputerSystem\","
    "SystemName=\"Management Controller\",CreationClassName=\"ZYL_SoftwareInstallationService\","
    "Name=\"QBXSoftwareInstallationService\"";
// Dropping the first 15 characters, "localhost:5988/", turns this printed name back into an
// argument, as the property-list `gi` row does with substr(15).
const std::string kCapsName = P + "ZYL_SoftwareInstallationServiceCapabilities.InstanceID="
                                  "\"QBXSoftwareInstallationServiceCapabilities\"";
// Name stands before CreationClassName, the reverse of kHostData. Output is compared as plain
// text, so key order matters here.
const std::string kSystemName =
    P + "ZYL_ComputerSystem.Name=\"esx-model-host\",CreationClassName=\"VMWARE_ESXComputerSystem\"";

TEST_F(ProfileTool, PrintsTheProfileAsTheClientDoes)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"ein", "zyl/cimv2:ZYL_RegisteredProfile"},
         P + "ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\"\n"},
        {{"ei", "zyl/cimv2:ZYL_RegisteredProfile"},
         P + "ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\" "
             "InstanceID=\"ZYL:Software Update Profile\",AdvertiseTypes=3,RegisteredName="
             "\"Software Update\",RegisteredOrganization=2,RegisteredVersion=\"1.0.0\"\n"},
        {{"-nl", "gi", kCapsName.substr(15)},
         kCapsName + "\n-InstanceID="
                     "\"QBXSoftwareInstallationServiceCapabilities\"\n"
                     "-ElementName=\"Capabilities for SoftwareInstallation Service\"\n"
                     "-SupportedAsynchronousActions=5\n-SupportedSynchronousActions=5\n"
                     "-SupportedInstallOptions=4,32768,32769\n-SupportedURISchemes=3\n"
                     "-SupportedTargetTypes=\"qbx2\",\"bios\"\n\n"},
        {{"gi", kCapsName.substr(15), "supportedtargettypes"},
         kCapsName + " SupportedTargetTypes=\"qbx2\",\"bios\"\n"},
        {{"ain", kSvcText}, kSystemName + "\n" + kCapsName + "\n"},
        {{"ain", "-ac", "CIM_ElementCapabilities", kSvcText}, kCapsName + "\n"},
        {{"ain", "-arc", "CIM_ManagedElement", kSvcText}, kSystemName + "\n"},
        {{"ain", "-ar", "Antecedent", kSvcText}, ""},
        {{"rin", "-arc", "ZYL_ElementCapabilities", kSvcText},
         P + "ZYL_ElementCapabilities.ManagedElement=" + P +
             "ZYL_SoftwareInstallationService.Name=\"QBXSoftwareInstallationService\","
             "CreationClassName=\"ZYL_SoftwareInstallationService\",SystemName=\"Management "
             "Controller\",SystemCreationClassName=\"ZYL_ComputerSystem\",Capabilities=" +
             kCapsName + "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        fwtest::ToolRun run = fwtest::run_cimhost(root.dir(), row.args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, row.out);
    }

    // Without the support library only the capabilities' target types fail: a CIM error.
    install_support_library("");
    fwtest::ToolRun failed = fwtest::run_cimhost(
        root.dir(), {"ei", "zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    fwtest::ToolRun others = fwtest::run_cimhost(
        root.dir(), {"ei", "zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities", "InstanceID"});
    EXPECT_EQ(others.exit_code, 0);
    EXPECT_EQ(others.out,
              kCapsName + " InstanceID=\"QBXSoftwareInstallationServiceCapabilities\"\n");
}

} // namespace
} // namespace modeltest
