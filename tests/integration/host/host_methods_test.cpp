// The host maintenance methods of the real libfwupdate.so, loaded and called by cimhost as a
// broker does: firewall switching against a real configuration file with the firewall agent
// stand-in running, safelocks, restart requests; and the exported host identification
// functions with the broker's view of the host's model.
#include <gtest/gtest.h>

#include <cimhost/host.h>
#include <cmpimacs.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_process.h"
#include "cimhost_tool.h"
#include "hook_clock.h"
#include "sandbox_root.h"

using cimhost::NamedValue;
using cimhost::ObjectPath;
using cimhost::Value;
using fwtest::AgentProcess;
using fwtest::SandboxRoot;

namespace {

// SRC comes from a build-time macro and points at the real source tree, so the MOF files and the
// registration file loaded in SetUp are the ones the project ships. CONF is different: it goes
// through the sandbox's write and read, so it names a place below the sandbox root.
const std::string SRC = FW_SOURCE_DIR;
const std::string CONF = "/etc/vmware/esx.conf";
// ON and OFF include their newline and differ only in the quoted value. The tests join them with
// other text and compare the whole file, so a changed neighbour, a doubled line or a lost newline
// makes the comparison fail.
const std::string ON = "/firewall/services/enabled = \"true\"\n";
const std::string OFF = "/firewall/services/enabled = \"false\"\n";

class HostMethods : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_LT(fw::clock::time_scale(), 0.1) << "run with a small FWUPDATE_TIME_SCALE";
        host = std::make_unique<cimhost::Host>(options());
        auto st = host->load_mof(
            {SRC + "/cimhost/mof/cim_core.mof", SRC + "/cimhost/mof/cim_system.mof",
             SRC + "/cimhost/mof/cim_service.mof", SRC + "/cimhost/mof/cim_capabilities.mof",
             SRC + "/cimhost/mof/cim_job.mof", SRC + "/cimhost/mof/cim_profile.mof",
             SRC + "/cimhost/mof/vmware_esx.mof", SRC + "/cimhost/mof/cim_software.mof",
             SRC + "/fwupdate/mof/ZYL_FirmwareUpdate.mof"});
        ASSERT_TRUE(st.ok()) << st.message;
        st = host->load_registrations({SRC + "/fwupdate/mof/fwupdate.reg"});
        ASSERT_TRUE(st.ok()) << st.message;
    }

    virtual cimhost::HostOptions options() { return {}; }

    // Calls a method of the service; the return value as a number (-1 when none came back).
    long long call(const std::string &method, const std::vector<NamedValue> &args = {})
    {
        // The object path names only the class and carries no keys. The checks below are EXPECTs
        // because ASSERT cannot be used in a function that returns a value; a failed check is
        // recorded and the number is still handed back.
        auto r = host->invoke_method(ObjectPath("zyl/cimv2", "ZYL_SoftwareInstallationService"),
                                     method, args);
        EXPECT_TRUE(r.status.ok()) << method << ": " << r.status.message;
        // A method must deliver its return value once and end the result once, also when that
        // value reports a failure such as 1 or 4294967295.
        EXPECT_EQ(1, r.return_done) << method;
        EXPECT_EQ(1, r.data_count) << method;
        // The -1 cannot be mistaken for a real answer: the return value is a uint32 widened to
        // long long, so even its largest value arrives as 4294967295.
        if (r.return_value.null)
            return -1;
        EXPECT_EQ(CMPI_uint32, r.return_value.type) << method;
        return static_cast<long long>(r.return_value.u);
    }

    // Declared before the host, so it is built first and destroyed last; the sandbox folders are
    // there for the host's whole life.
    SandboxRoot root{fwtest::host_folders};
    std::unique_ptr<cimhost::Host> host;
};

TEST_F(HostMethods, FirewallSwitchesWithTheAgentAndKeepsEveryOtherByte)
{
    // Text chosen to expose any rewriting that is not verbatim: conversion specifiers that would
    // change if file text were used as a printf format, a line of 251 characters, and in the part
    // after the setting a last line without a newline.
    const std::string before = "/adv/Misc/HostName = \"%s%%%n\"\n" + std::string(250, 'L') + "%\n";
    const std::string after = std::string(119, 'c') + "\n/system/uuid = \"%d\"";
    root.write(CONF, before + ON + after);
    // The agent must be up before the first switch. Without it the call would still answer 0,
    // after the full wait, as the next test shows.
    AgentProcess agent("firewall_agent.py", {"--delay", "10"});
    ASSERT_TRUE(agent.ready());

    // The status method answers 0 for an enabled firewall, 1 for a disabled one and 2 when there
    // is no configuration file to read.
    EXPECT_EQ(0, call("GetEsxiFirewallStatus"));
    EXPECT_EQ(0, call("DisableEsxiFirewall"));
    EXPECT_EQ(before + OFF + after, root.read(CONF));
    // This is the proof that the agent took part. The return value is 0 with or without an agent,
    // but the flag stays behind when nobody answers it.
    EXPECT_FALSE(root.exists("/tmp/firewallOp"));
    EXPECT_EQ(1, call("GetEsxiFirewallStatus"));

    EXPECT_EQ(0, call("EnableEsxiFirewall"));
    EXPECT_EQ(before + ON + after, root.read(CONF));
    EXPECT_EQ(0, call("GetEsxiFirewallStatus"));
    // The log spells these names with its own capitals, unlike the method names passed to call(),
    // and the search text has to follow the log.
    EXPECT_TRUE(root.logged("DEBUG fwupdate :EnableEsxiFireWall enter"));
    EXPECT_TRUE(root.logged("DEBUG fwupdate :EnableEsxiFireWall exit"));
    EXPECT_TRUE(root.logged("DEBUG fwupdate :DisableEsxiFireWall exit"));
    EXPECT_TRUE(root.logged("DEBUG fwupdate :GetESXiFirewallStatus exit"));
}

TEST_F(HostMethods, FirewallWithoutConfigurationOrAgent)
{
    // 4294967295 is 2^32 - 1, the value -1 takes in a uint32. Both switches fail this way without
    // a configuration file, and the flag check below shows that they give up before asking the
    // agent for anything.
    EXPECT_EQ(4294967295LL, call("EnableEsxiFirewall"));
    EXPECT_EQ(4294967295LL, call("DisableEsxiFirewall"));
    EXPECT_EQ(2, call("GetEsxiFirewallStatus"));
    EXPECT_FALSE(root.exists("/tmp/firewallOp"));

    // No agent: the setting is on disk, the call still answers 0 once the wait is over.
    root.write(CONF, OFF);
    // The return value speaks for the configuration file only. An unanswered request shows up in
    // two other places: the flag that is still there and the error in the log.
    EXPECT_EQ(0, call("EnableEsxiFirewall"));
    EXPECT_EQ(ON, root.read(CONF));
    EXPECT_TRUE(root.exists("/tmp/firewallOp"));
    EXPECT_TRUE(root.logged("ERROR SetFirewallFlag:  fail "));
}

TEST_F(HostMethods, SafelocksWithGoodAndRefusedNames)
{
    // These helpers build typed arguments, because the method looks at the type as well as the
    // name. The processName becomes the file name of the lock under /tmp/sfcb, which the third
    // helper reads back.
    const auto name = [](const std::string &n) {
        return NamedValue{"processName", Value::string(n)};
    };
    const auto timeout = [](unsigned t) {
        return NamedValue{"timeout", Value::uint_value(CMPI_uint32, t)};
    };
    const auto lock = [&](const std::string &n) {
        return root.read("/tmp/sfcb/" + n + ".safelock");
    };

    // The timeout is stored as text inside the lock file, so its content shows which value the
    // method really received.
    EXPECT_EQ(0, call("AddSFCBSafelock", {name("sfcbd"), timeout(300)}));
    EXPECT_EQ("SFCB Safelock Life:300\n", lock("sfcbd"));
    EXPECT_EQ(0, call("AddSFCBSafelock", {name("noTimeout")}));
    EXPECT_EQ("SFCB Safelock Life:0\n", lock("noTimeout"));
    // A timeout of another integer type counts as not given: 300 sent as uint16 leaves 0 in the
    // file, the same as leaving the argument out, and the call still succeeds.
    EXPECT_EQ(0,
              call("AddSFCBSafelock",
                   {name("narrow"), NamedValue{"timeout", Value::uint_value(CMPI_uint16, 300)}}));
    EXPECT_EQ("SFCB Safelock Life:0\n", lock("narrow"));
    EXPECT_EQ(0, call("AddSFCBSafelock", {name(std::string(80, 'n')), timeout(1)}));

    // The name becomes part of a path, so an empty name, the two dot names and names with a slash
    // are refused. The last entry pins the length limit: 80 characters were accepted just above,
    // 81 are not.
    for (const std::string &bad :
         std::vector<std::string>{"", ".", "..", "a/b", "../x", std::string(81, 'n')}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(1, call("AddSFCBSafelock", {name(bad), timeout(300)}));
        // Removal applies the same name check. It answers 1 here, while a well-formed name that
        // was never locked gives 0 further down.
        EXPECT_EQ(1, call("RemoveSFCBSafelock", {name(bad)}));
    }
    // The process name is required: a timeout alone, no arguments at all, or a name sent as a
    // number are each answered with 1.
    EXPECT_EQ(1, call("AddSFCBSafelock", {timeout(300)}));
    EXPECT_EQ(1, call("AddSFCBSafelock"));
    EXPECT_EQ(1, call("RemoveSFCBSafelock"));
    EXPECT_EQ(
        1, call("AddSFCBSafelock", {NamedValue{"processName", Value::uint_value(CMPI_uint32, 5)}}));

    EXPECT_EQ(0, call("RemoveSFCBSafelock", {name("sfcbd")}));
    EXPECT_FALSE(root.exists("/tmp/sfcb/sfcbd.safelock"));
    // Removing is idempotent, so a caller need not know whether the lock exists.
    EXPECT_EQ(0, call("RemoveSFCBSafelock", {name("never-locked")}));

    // Listing the folder catches files that the single checks would miss, such as one created for
    // a refused name. Directory order is unspecified, hence the sort; by second letter, "na" comes
    // before "nn" and "nn" before "no".
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(root.real("/tmp/sfcb")))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"narrow.safelock", std::string(80, 'n') + ".safelock",
                                        "noTimeout.safelock"}),
              files);
}

TEST_F(HostMethods, RestartRequests)
{
    // A restart request is only a marker file in /etc/cim/zyl; the method does not restart
    // anything within this test.
    EXPECT_EQ(0, call("RestartSFCB"));
    EXPECT_EQ(0, call("RestartESXi"));
    EXPECT_TRUE(root.exists("/etc/cim/zyl/restartsfcb"));
    EXPECT_TRUE(root.exists("/etc/cim/zyl/restartesxi"));
    EXPECT_TRUE(root.logged("DEBUG fwupdate :Restart ESXi exit"));

    // With the folder gone the marker cannot be created. The methods answer 1 and do not create
    // the folder themselves.
    std::filesystem::remove_all(root.real("/etc/cim/zyl"));
    EXPECT_EQ(1, call("RestartESXi"));
    EXPECT_EQ(1, call("RestartSFCB"));
}

// ---- the exported identification functions, called as another host component would ----

using parse_fn = char *(*)(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                           const char **, CMPIInstance *, CMPIStatus *, char *);
using build_fn = int (*)(char *);

// Adds to the plain host a data file for the host's model and direct pointers to two functions
// exported by the library. The functions are called without the method interface, but with the
// broker and a context of the same host.
class HostIdentification : public HostMethods {
protected:
    cimhost::HostOptions options() override
    {
        cimhost::HostOptions o;
        // Only the path is fixed when the host is created. The content is written later by
        // machine_type(), once for each case.
        o.esx_data_file = root.real("/var/tmp/esx.txt");
        return o;
    }

    void SetUp() override
    {
        // The base has to run first, since it creates the host that the provider is loaded into.
        HostMethods::SetUp();
        // The host loads the library as a broker does; the same handle gives its exports.
        ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
        // RTLD_NOLOAD returns a handle only if the library is already loaded, so the pointers
        // belong to the copy the host is using and not to a second one. The handle still counts as
        // a reference and has to be closed.
        lib = dlopen((std::string(FW_BUILD_DIR) + "/lib/libfwupdate.so").c_str(),
                     RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, lib) << dlerror();
        parse = reinterpret_cast<parse_fn>(dlsym(lib, "parseMachineType"));
        build = reinterpret_cast<build_fn>(dlsym(lib, "get_vmware_build"));
        ASSERT_NE(nullptr, parse);
        ASSERT_NE(nullptr, build);
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the handle may still be
        // null. Closing it drops only the reference taken by this fixture.
        if (lib != nullptr)
            dlclose(lib);
    }

    // The machine type and status parseMachineType gives for the host model in `data`.
    std::pair<std::string, CMPIrc> machine_type(const std::string &data)
    {
        // Writing to the path given in options() changes the model under a running host, which
        // lets one host serve the whole table of cases.
        root.write("/var/tmp/esx.txt", data);
        // The object path and the context come from this scope, so it stays open until the
        // function has returned.
        cimhost::Host::CallScope scope(*host);
        CMPIObjectPath *op =
            scope.make_path(ObjectPath("vmware/esxv2", "VMWARE_ESXComputerSystem"));
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        // Four characters and the terminator. The buffer starts with junk so that the cases
        // expecting an empty type prove that the function cleared it.
        char type[5] = "ZZZZ";
        char *r = parse(host->broker(), scope.context(), op, nullptr, nullptr, &rc, type);
        // Compares pointers, not text: the function must return the caller's own buffer, also when
        // it reports an error.
        EXPECT_EQ(type, r);
        return {type, rc.rc};
    }

    void *lib = nullptr;
    parse_fn parse = nullptr;
    build_fn build = nullptr;
};

const std::string ESX_KEYS = "key string CreationClassName = \"VMWARE_ESXComputerSystem\"\n"
                             "key string Name = \"esx-127-63-0-1\"\n";

TEST_F(HostIdentification, MachineTypeFromTheHostModel)
{
    // The description gives the index and the identifying info at that index gives the type, cut
    // to four characters. In the first case the model description is element 2, element 2 of the
    // info is "Q1A2XYZ9ZZ", and the result is "Q1A2". Without a model description index 0 is used,
    // so "5a594c00" gives "5a59".
    struct Case {
        const char *what;
        std::string data;
        std::string type;
        CMPIrc rc;
    } cases[] = {
        {"model description at index 2",
         ESX_KEYS + "string[] IdentifyingDescriptions = \"CIM:GUID\", \"CIM:Tag\", "
                    "\"CIM:Model:SerialNumber\"\n"
                    "string[] OtherIdentifyingInfo = \"5a594c00\", \"esx-42\", \"Q1A2XYZ9ZZ\"\n",
         "Q1A2", CMPI_RC_OK},
        {"description matched without regard to case",
         ESX_KEYS + "string[] identifyingdescriptions = \"cim:model:serialnumber\", \"CIM:GUID\"\n"
                    "string[] OTHERIDENTIFYINGINFO = \"9902QQ1\", \"5a594c00\"\n",
         "9902", CMPI_RC_OK},
        {"no model description: element 0",
         ESX_KEYS + "string[] IdentifyingDescriptions = \"CIM:GUID\", \"CIM:Tag\"\n"
                    "string[] OtherIdentifyingInfo = \"5a594c00\", \"esx-42\"\n",
         "5a59", CMPI_RC_OK},
        {"no identifying info", ESX_KEYS, "", CMPI_RC_ERR_NOT_FOUND},
        {"info shorter than the index",
         ESX_KEYS + "string[] IdentifyingDescriptions = \"CIM:GUID\", \"CIM:Model:SerialNumber\"\n"
                    "string[] OtherIdentifyingInfo = \"5a594c00\"\n",
         "", CMPI_RC_ERR_NOT_FOUND},
        {"no instance", "# no host\n", "", CMPI_RC_ERR_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto [type, rc] = machine_type(c.data);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.rc, rc);
    }
    // Both messages come from the first case. The second shows the index that was picked, and the
    // newline inside it is part of the logged text.
    EXPECT_TRUE(root.logged("DEBUG The property string is Q1A2XYZ9ZZ\n"));
    EXPECT_TRUE(root.logged(
        "DEBUG The property string is CIM:Model:SerialNumber\n and indexOfMachineTypeInfo is 2"));
}

TEST_F(HostIdentification, ProductVersionLine)
{
    root.write("/etc/vmware/ft-vmk-version", "product-version = 8.0.2\nbuild = 22380479\n");
    // The function receives only a pointer and no size, so the caller has to provide enough room.
    char version[200];
    EXPECT_EQ(0, build(version));
    // The result is the whole product-version line without its newline, not the number from the
    // build line.
    EXPECT_STREQ("product-version = 8.0.2", version);
    std::filesystem::remove(root.real("/etc/vmware/ft-vmk-version"));
    EXPECT_EQ(2, build(version));
}

// ---- the same methods driven by the command-line tool's `cm`, arguments typed from text ----

TEST(HostMethodsTool, CallMethodThroughTheCommandLine)
{
    SandboxRoot root{fwtest::host_folders};
    root.write(CONF, "x\n" + ON);
    // The tool runs are separate calls on one sandbox, so what one case leaves on disk is what the
    // next one finds.
    AgentProcess agent("firewall_agent.py", {});
    ASSERT_TRUE(agent.ready());
    const std::string service = "zyl/cimv2:ZYL_SoftwareInstallationService";
    // The order of the cases matters. The file starts enabled, so the status case expects 1 only
    // because the disabling case comes before it.
    struct Case {
        std::string call;
        std::string method;
        uint32_t return_value;
    } cases[] = {
        {"AddSFCBSafelock.processName=\"vpxa\",timeout=600", "AddSFCBSafelock", 0},
        {"AddSFCBSafelock.processName=\"..\",timeout=600", "AddSFCBSafelock", 1},
        {"DisableEsxiFirewall", "DisableEsxiFirewall", 0},
        {"GetEsxiFirewallStatus", "GetEsxiFirewallStatus", 1},
        {"RestartSFCB", "RestartSFCB", 0},
        {"RemoveSFCBSafelock.processName=\"never\"", "RemoveSFCBSafelock", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        fwtest::ToolRun r = fwtest::run_cimhost(root.dir(), {"cm", service, c.call});
        // The exit code tells whether the call went through, not what the method answered: the row
        // with the name ".." exits with 0 and returns 1.
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(fwtest::method_return_value(r, c.method), c.return_value) << r.out;
    }
    // Finding 600 here shows that the typed text was turned into a uint32. A narrower integer
    // would have left 0, as the safelock test shows.
    EXPECT_EQ("SFCB Safelock Life:600\n", root.read("/tmp/sfcb/vpxa.safelock"));
    EXPECT_EQ("x\n" + OFF, root.read(CONF));
    EXPECT_TRUE(root.exists("/etc/cim/zyl/restartsfcb"));
}

} // namespace
