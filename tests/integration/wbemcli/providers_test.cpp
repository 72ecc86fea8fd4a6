// The real wbemcli against `cimhost serve` with the real firmware-update and job providers,
// the QBX simulator (a QBXv2 in secure mode taking the image by SFTP), the in-band network
// configurator and the firewall agent; the system's waits run at a hundredth of their length.
// The classes, associations and methods served are rows of the tables below.
#include "wbemcli_env.h"

#include "agent_process.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace wbemtest;

namespace {

// The object path without host or scheme. url() turns it into a request, and prefix_ + "/" +
// kService is how the client prints it back, so a change here alters both sides of the
// comparisons.
const std::string kService =
    "zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName=\"ZYL_ComputerSystem\","
    "SystemName=\"Management Controller\",CreationClassName=\"ZYL_SoftwareInstallationService\","
    "Name=\"QBXSoftwareInstallationService\"";
const std::string kCaps = "zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities.InstanceID="
                          "\"QBXSoftwareInstallationServiceCapabilities\"";

class WbemcliProviders : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/wbemcli-providers-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The directories have to be there before the symlinks and esx.conf below are created in
        // them.
        for (const char *d : {"dev", "tmp", "var/tmp/filestore", "var/tmp/fw", "etc/cim/zyl",
                              "etc/vmware", "usr/lib/cim"})
            fs::create_directories(root_ / d);
        // The job provider and the library it calls back live where a host keeps them.
        fs::create_symlink(FW_BUILD_DIR "/lib/libfwupdate.so",
                           root_ / "usr/lib/cim/libfwupdate.so");
        fs::create_symlink(FW_BUILD_DIR "/lib/libconcretejob.so",
                           root_ / "usr/lib/cim/libconcretejob.so");
        // The support library the capabilities ask for the QBX's firmware types.
        fs::create_symlink(FW_BUILD_DIR "/lib/libcimfwupdate.so",
                           root_ / "usr/lib/cim/libcimfwupdate.so");
        std::ofstream(root_ / "etc/vmware/esx.conf") << "/firewall/services/enabled = \"true\"\n";
        // Both variables are set before the first process starts, because a child receives its
        // environment when it is started. They stay set during the test for the client and tool
        // runs as well.
        setenv("FWUPDATE_ROOT", root_.c_str(), 1);
        setenv("FWUPDATE_TIME_SCALE", "0.01", 1);

        addr_ = test_address(0);
        // The QBX gets an address of its own, apart from the server's. It has to be known before
        // scenario() and the network agent's --node argument are built, as both contain it.
        qbx_ = test_address(1);
        // Host and port without a scheme serve three purposes: the address to listen on, the
        // middle part of url(), and the start of each path the client prints.
        prefix_ = addr_ + ":5988";
        sim_ = std::make_unique<fwtest::SimProcess>(root_.string(), scenario());
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        network_ = std::make_unique<fwtest::AgentProcess>(
            "network_configurator.py",
            std::vector<std::string>{"--root", root_.string(), "--poll", "1", "--node",
                                     "/dev/ipmi0,vusb0,127.0.0.1," + qbx_});
        ASSERT_TRUE(network_->ready());
        firewall_ =
            std::make_unique<fwtest::AgentProcess>("firewall_agent.py", std::vector<std::string>{});
        ASSERT_TRUE(firewall_->ready());
        // The server comes last, when the simulator and both agents have reported that they are
        // ready for what its providers may ask of them.
        server_ = std::make_unique<Server>(
            root_, std::vector<std::string>{"--root", root_.string(), "--provider-dir",
                                            FW_BUILD_DIR "/lib", "--listen", prefix_, "--no-auth"});
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed or skipped, and then server_ may be null.
        // The resets below do nothing on null pointers.
        if (server_) {
            // An orderly stop: the providers' cleanup ran.
            EXPECT_EQ(server_->stop(), 0) << server_->log();
            // This comes after the stop, so a bad exit code also prints the log, which then
            // includes what the server wrote while stopping.
            if (HasFailure())
                std::fprintf(stderr, "server log:\n%s\n", server_->log().c_str());
        }
        server_.reset();
        firewall_.reset();
        network_.reset();
        sim_.reset();
        unsetenv("FWUPDATE_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The machine: a QBXv2 in secure mode taking the image by SFTP.
    virtual std::string scenario() const
    {
        // Ports below 1024 normally need root, so other users get 2222 in place of 22.
        const int sftp = geteuid() == 0 ? 22 : 2222;
        // The raw strings are pieces of one JSON text with the address and the port put between
        // them. For root the node ends in "upload": {"sftp": {"port": 22}, "rekey_on_restart":
        // true}.
        return R"({"controller": "QBXv2", "secure_mode": "yes", "fpga": "no",
                "nodes": [{"qbx_ip": ")" +
               qbx_ + R"(", "upload": {"sftp": {"port": )" + std::to_string(sftp) +
               R"(}, "rekey_on_restart": true}}]})";
    }

    std::string url(const std::string &rest) const { return "http://" + prefix_ + "/" + rest; }
    Outcome wbemcli(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {wbemcli_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    Outcome tool(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {tool_path,
                                         "--root",
                                         root_.string(),
                                         "--provider-dir",
                                         FW_BUILD_DIR "/lib",
                                         "--provider-log",
                                         (root_ / "cimhost-provider.log").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    bool exists(const std::string &logical) const { return fs::exists(root_.string() + logical); }
    void write_payload(const std::string &logical) const
    {
        Outcome p = run({FW_SOURCE_DIR "/tools/demo-payload", root_.string() + logical, "--type",
                         "qbx2", "--size", "65536"});
        ASSERT_EQ(p.code, 0) << p.err;
    }

    // Polls the job with gi until it ends; every distinct line the client printed, in order.
    std::vector<std::string> follow(const std::string &job_url)
    {
        std::vector<std::string> seen;
        // The steady clock keeps the limit of two minutes independent of changes to the system
        // time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            Outcome g = wbemcli({"gi", job_url, "JobState,JobStatus"});
            EXPECT_EQ(g.code, 0) << g.err;
            // A failed request ends the polling at once and so also reaches the ADD_FAILURE below
            // the loop.
            if (g.code != 0)
                break;
            // Just the previous line is compared, so repeated answers are dropped while a state
            // that comes back later is listed again.
            if (seen.empty() || seen.back() != g.out)
                seen.push_back(g.out);
            // States 7 and 10 end the loop. The comma, which is there because JobStatus follows in
            // the output, keeps 7 from matching a longer number that starts with it.
            if (g.out.find("JobState=7,") != std::string::npos ||
                g.out.find("JobState=10,") != std::string::npos)
                return seen;
            // A state shorter than this pause can pass unseen, so callers check the lines they got
            // and do not count on a particular number of them.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the job did not end in time";
        // The list may be empty here, which is why callers assert that it is not before they use
        // back().
        return seen;
    }

    fs::path root_;
    std::string addr_, qbx_, prefix_;
    std::unique_ptr<fwtest::SimProcess> sim_;
    std::unique_ptr<fwtest::AgentProcess> network_, firewall_;
    std::unique_ptr<Server> server_;
};

// The same bad request to the tool and, through wbemcli, to the server: the same error block
// (code, name and text), and a CIM error's exit code in both (1 for the tool, 16 for wbemcli).
TEST_F(WbemcliProviders, TheToolAndTheServerRefuseTheSameRequestAlike)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } rows[] = {
        {{"gi", "@zyl/cimv2:ZYL_ComputerSystem.Name=\"x\""},
         "(6) CIM_ERR_NOT_FOUND: Instance not found."},
        {{"gi", "@" + kService.substr(0, kService.find("Name=\"QBX")) + "Name=\"x\""},
         "(6) CIM_ERR_NOT_FOUND: Instance not found."},
        {{"gi", "@zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities.InstanceID=\"nope\""},
         "(6) CIM_ERR_NOT_FOUND: Instance not found."},
        {{"ei", "@zyl/cimv2:ZYL_NoSuchClass"},
         "(5) CIM_ERR_INVALID_CLASS: class ZYL_NoSuchClass is not known"},
        {{"ein", "@zyl/cimv2:zyl_registeredprofile"},
         "(5) CIM_ERR_INVALID_CLASS: Class not found."},
        {{"ei", "@no/such:ZYL_RegisteredProfile"},
         "(3) CIM_ERR_INVALID_NAMESPACE: namespace no/such is not served"},
        {{"gc", "@zyl/cimv2:ZYL_NoSuchClass"},
         "(6) CIM_ERR_NOT_FOUND: class ZYL_NoSuchClass is not known"},
        // Classes are per namespace: the job class is not the host system's namespace's.
        {{"gc", "@vmware/esxv2:ZYL_ConcreteJob"},
         "(6) CIM_ERR_NOT_FOUND: class ZYL_ConcreteJob is not known"},
        {{"ein", "@vmware/esxv2:ZYL_ConcreteJob"},
         "(5) CIM_ERR_INVALID_CLASS: class ZYL_ConcreteJob is not known"},
        {{"cm", "@" + kService, "NoSuchMethod"},
         "(17) CIM_ERR_METHOD_NOT_FOUND: class ZYL_SoftwareInstallationService has no method "
         "NoSuchMethod"},
        {{"di", "@zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"ZYL:FirmwareUpdate-999\""},
         "(6) CIM_ERR_NOT_FOUND: No such job"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args;
        std::string line;
        for (const auto &a : row.args) {
            args.push_back(a[0] == '@' ? url(a.substr(1)) : a);
            line += a + " ";
        }
        SCOPED_TRACE(line);
        Outcome w = wbemcli(args), t = tool(args);
        EXPECT_EQ(w.code, 16);
        EXPECT_EQ(t.code, 1);
        EXPECT_EQ(w.err, "*\n* wbemcli: Cim: " + row.error + "\n*\n");
        EXPECT_EQ(t.err, "*\n* cimhost: Cim: " + row.error + "\n*\n");
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(t.out, "");
    }
}

TEST_F(WbemcliProviders, ServedClassesPrintWhatTheToolPrints)
{
    // Each row: a read-only request, answered alike by the server and in-process.
    const std::vector<std::vector<std::string>> rows = {
        {"ein", "@zyl/cimv2:ZYL_ConcreteJob"},
        {"ei", "@zyl/cimv2:ZYL_ConcreteJob"},
        {"ein", "@vmware/esxv2:VMWARE_ESXComputerSystem"},
        {"ei", "@vmware/esxv2:VMWARE_ESXComputerSystem"},
        {"-nl", "ei", "@vmware/esxv2:VMWARE_ESXComputerSystem", "Name,OtherIdentifyingInfo"},
        {"gc", "@zyl/cimv2:ZYL_SoftwareInstallationService"},
        {"-t", "gc", "@zyl/cimv2:ZYL_ConcreteJob"},
        {"ecn", "@zyl/cimv2:CIM_ManagedElement"},
        // The Software Update Profile: every class, enumerated and got, with property lists in
        // any letter case.
        {"ein", "@zyl/cimv2:ZYL_SoftwareInstallationService"},
        {"ei", "@zyl/cimv2:ZYL_SoftwareInstallationService"},
        {"gi", "@" + kService},
        {"ein", "@zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities"},
        {"ei", "@zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities"},
        {"-nl", "gi", "@" + kCaps, "ElementName,supportedtargettypes"},
        {"ein", "@zyl/cimv2:ZYL_ComputerSystem"},
        {"ei", "@zyl/cimv2:ZYL_ComputerSystem"},
        {"gi",
         "@zyl/cimv2:ZYL_ComputerSystem.Name=\"esx-host-01.lab.local\",CreationClassName="
         "\"VMWARE_ESXComputerSystem\"",
         "Name,EnabledState"},
        {"ein", "@zyl/cimv2:ZYL_HostedService"},
        {"ei", "@zyl/cimv2:ZYL_HostedService"},
        {"ein", "@zyl/cimv2:ZYL_ElementCapabilities"},
        {"ei", "@zyl/cimv2:ZYL_ElementCapabilities"},
        {"ein", "@zyl/cimv2:ZYL_RegisteredProfile"},
        {"ei", "@zyl/cimv2:ZYL_RegisteredProfile", "RegisteredName,RegisteredVersion"},
        {"gi", "@zyl/cimv2:ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\""},
        // Its associations, with each filter option the client has.
        {"ai", "@" + kService},
        {"ai", "-ac", "CIM_ElementCapabilities", "@" + kService, "InstanceID,ElementName"},
        {"ai", "-arc", "CIM_ManagedElement", "@" + kService},
        {"ai", "-ar", "Dependent", "@" + kService},
        {"ai", "-arr", "Capabilities", "@" + kService},
        {"ai", "-arr", "Dependent", "@zyl/cimv2:ZYL_ComputerSystem.Name=\"x\""},
        {"ain", "@" + kService},
        {"ain", "-ac", "CIM_Dependency", "@" + kService},
        {"ain", "-arc", "CIM_Capabilities", "@" + kService},
        {"ain", "-ar", "managedelement", "@" + kService},
        {"ain", "-arr", "Antecedent", "@" + kService},
        {"ain", "@" + kCaps},
        {"ri", "@" + kService},
        {"ri", "-arc", "ZYL_HostedService", "@" + kService},
        {"ri", "-ar", "Capabilities", "@" + kCaps},
        {"rin", "@" + kService},
        {"rin", "-arc", "CIM_ElementCapabilities", "@" + kService},
        {"rin", "-ar", "Antecedent", "@zyl/cimv2:ZYL_ComputerSystem.Name=\"x\""},
        // Filters no target satisfies: nothing, and no error.
        {"ain", "-ar", "Antecedent", "@" + kService},
        {"rin", "-ar", "Dependent", "@" + kCaps},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args;
        for (const auto &a : row)
            args.push_back(a[0] == '@' ? url(a.substr(1)) : a);
        std::string line;
        for (const auto &a : row)
            line += a + " ";
        SCOPED_TRACE(line);
        Outcome w = wbemcli(args), t = tool(args);
        EXPECT_EQ(w.code, 0) << w.err;
        EXPECT_EQ(t.code, 0) << t.err;
        EXPECT_EQ(as_tool_prints(w.out, prefix_, {"zyl/cimv2", "vmware/esxv2"}), t.out);
        EXPECT_EQ(w.err, "");
    }
    Outcome gc = wbemcli({"-t", "gc", url("zyl/cimv2:ZYL_SoftwareInstallationService")});
    for (const char *key :
         {",SystemCreationClassName#=", ",SystemName#=", ",CreationClassName#=", ",Name#="})
        EXPECT_NE(gc.out.find(key), std::string::npos) << gc.out;
    Outcome host = wbemcli({"gi",
                            url("vmware/esxv2:VMWARE_ESXComputerSystem.CreationClassName="
                                "\"VMWARE_ESXComputerSystem\",Name=\"esx-host-01.lab.local\""),
                            "Name"});
    EXPECT_EQ(host.out, prefix_ + "/vmware/esxv2:VMWARE_ESXComputerSystem.CreationClassName="
                                  "\"VMWARE_ESXComputerSystem\",Name=\"esx-host-01.lab.local\" "
                                  "Name=\"esx-host-01.lab.local\"\n");
}

// The expected texts are written out here. The comparison with the tool in the test above would
// still pass if a provider gave the same wrong answer both ways.
TEST_F(WbemcliProviders, ProfileAsTheClientPrintsIt)
{
    const std::string svc = prefix_ + "/" + kService;
    const std::string caps = prefix_ + "/" + kCaps;
    // The instance is served under ZYL_ComputerSystem, but its CreationClassName key names the
    // VMware class. The host name is the one that VMWARE_ESXComputerSystem reports in the test
    // above.
    const std::string system = prefix_ +
                               "/zyl/cimv2:ZYL_ComputerSystem.Name=\"esx-host-01.lab.local\","
                               "CreationClassName=\"VMWARE_ESXComputerSystem\"";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"ein", url("zyl/cimv2:ZYL_RegisteredProfile")},
         prefix_ + "/zyl/cimv2:ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\"\n"},
        {{"ein", url("zyl/cimv2:ZYL_SoftwareInstallationService")}, svc + "\n"},
        {{"gi", url(kCaps), "SupportedTargetTypes,SupportedInstallOptions"},
         caps + " SupportedInstallOptions=4,32768,32769,"
                "SupportedTargetTypes=\"qbx2\",\"bios\",\"qbx1\",\"fpga\"\n"},
        // From the service the computer system comes first, then the capabilities.
        {{"ain", url(kService)}, system + "\n" + caps + "\n"},
        {{"ain", "-arc", "CIM_ManagedElement", url(kService)}, system + "\n"},
        {{"ain", "-ar", "Dependent", url(kService)}, system + "\n"},
        {{"ai", "-arr", "Capabilities", url(kService), "InstanceID"},
         caps + " InstanceID=\"QBXSoftwareInstallationServiceCapabilities\"\n"},
    };
    // The complete output is compared, so the order of instances and of properties counts too.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        Outcome w = wbemcli(r.args);
        EXPECT_EQ(w.code, 0) << w.err;
        EXPECT_EQ(w.out, r.out);
    }
    // A class outside the profile's spelling is refused with the provider's text.
    Outcome bad = wbemcli({"ei", url("zyl/cimv2:zyl_registeredprofile")});
    // The client exits with 16 when the server answers with a CIM error, and prints the error
    // between two lines holding a '*'.
    EXPECT_EQ(bad.code, 16);
    EXPECT_EQ(bad.err, "*\n* wbemcli: Cim: (5) CIM_ERR_INVALID_CLASS: Class not found.\n*\n");
}

// The rows share one server and run in order, and some need the state left by an earlier one. The
// firewall status is 0 at first and 1 after DisableEsxiFirewall, and TurnOffLogFlag removes the
// file that TurnOnLogFlag made, so rows cannot be reordered freely.
TEST_F(WbemcliProviders, HostMethodsOfTheService)
{
    const std::string svc = url(kService);
    const std::string line = prefix_ + "/" + kService + " ";
    struct Row {
        std::string call;
        std::string out;    // after the path
        std::string effect; // a logical path that exists afterwards ("!path": that is gone)
    };
    const Row rows[] = {
        {"GetEsxiFirewallStatus", "GetEsxiFirewallStatus: 0", ""},
        {"DisableEsxiFirewall", "DisableEsxiFirewall: 0", ""},
        {"GetEsxiFirewallStatus", "GetEsxiFirewallStatus: 1", ""},
        {"EnableEsxiFirewall", "EnableEsxiFirewall: 0", ""},
        {"TurnOnLogFlag", "TurnOnLogFlag: 0", "/tmp/ZYLQBXLOG"},
        {"TurnOffLogFlag", "TurnOffLogFlag: 0", "!/tmp/ZYLQBXLOG"},
        {"AddSFCBSafelock.processName=vpxa,timeout=600", "AddSFCBSafelock: 0",
         "/tmp/sfcb/vpxa.safelock"},
        {"AddSFCBSafelock.processName=..,timeout=600", "AddSFCBSafelock: 1", ""},
        {"RemoveSFCBSafelock.processName=vpxa", "RemoveSFCBSafelock: 0",
         "!/tmp/sfcb/vpxa.safelock"},
        {"RestartSFCB", "RestartSFCB: 0", "/etc/cim/zyl/restartsfcb"},
        {"RestartESXi", "RestartESXi: 0", "/etc/cim/zyl/restartesxi"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.call);
        Outcome w = wbemcli({"cm", svc, r.call});
        // The method's own result is the number after the colon and does not change the client's
        // exit code. The safelock call with ".." prints 1 and still exits with 0.
        EXPECT_EQ(w.code, 0) << w.err;
        EXPECT_EQ(w.out, line + r.out + "\n");
        // The '!' is cut off before the lookup: "!/tmp/ZYLQBXLOG" requires that /tmp/ZYLQBXLOG is
        // absent below root_. An empty effect checks no file.
        if (!r.effect.empty() && r.effect[0] == '!') {
            EXPECT_FALSE(exists(r.effect.substr(1)));
        } else if (!r.effect.empty()) {
            EXPECT_TRUE(exists(r.effect));
        }
    }
    // Method names are matched regardless of letter case by the client, which sends them
    // as typed; the server types the arguments through the class all the same.
    Outcome bad = wbemcli({"cm", svc, "AddSFCBSafelock.processName=x,timeout=many"});
    // A value that cannot be converted to the parameter's type is a CIM error with exit code 16,
    // unlike the ".." row above, where the method ran and returned 1.
    EXPECT_EQ(bad.code, 16);
    EXPECT_NE(bad.err.find("Cim: (4) CIM_ERR_INVALID_PARAMETER: parameter timeout:"),
              std::string::npos)
        << bad.err;
}

TEST_F(WbemcliProviders, InstallFromUriAsAJobFollowedToItsEndThenDeleted)
{
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload);
    Outcome w = wbemcli({"cm", url(kService), "InstallFromURI.URI=file://" + payload});
    ASSERT_EQ(w.code, 0) << w.err;
    // The Job comes back as a reference whose host is the server's (the client drops the ':').
    const std::string head = prefix_ + "/" + kService +
                             " InstallFromURI: 4096, Job (reference): " + prefix_ +
                             "/zyl/cimv2ZYL_ConcreteJob.InstanceID=\"";
    // rfind with position 0 can match at the very start only, so this asks whether the output
    // begins with head. The id is cut out behind head, which makes this an ASSERT.
    ASSERT_EQ(w.out.rfind(head, 0), 0u) << w.out;
    // The id runs from the end of head up to the closing quote. Putting the line together again
    // below proves that nothing else follows it.
    const std::string id = w.out.substr(head.size(), w.out.find('"', head.size()) - head.size());
    ASSERT_EQ(w.out, head + id + "\"\n");
    ASSERT_EQ(id.rfind("ZYL:FirmwareUpdate-", 0), 0u) << id;
    // The URL is built anew from the id, because the reference as printed lacks the ':' between
    // namespace and class and could not be used for a request.
    const std::string job = url("zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\"");
    const std::string job_printed =
        prefix_ + "/zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\"";

    // While it runs the job is enumerated.
    Outcome names = wbemcli({"ein", url("zyl/cimv2:ZYL_ConcreteJob")});
    EXPECT_NE(names.out.find(job_printed + "\n"), std::string::npos) << names.out;
    std::vector<std::string> seen = follow(job);
    ASSERT_FALSE(seen.empty());
    // The last line is left out, as it shows the end state. Writing i + 1 < size() also avoids
    // subtracting from an unsigned size. While the job runs just the start of the status, "0xf",
    // is fixed, because the rest may change from poll to poll.
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i].rfind(job_printed + " JobState=4,JobStatus=\"0xf", 0), 0u) << seen[i];
    EXPECT_EQ(seen.back(), job_printed + " JobState=7,JobStatus=\"0x0|Process Completed\"\n");
    EXPECT_FALSE(exists(payload)) << "the payload is removed after a successful job";

    // After its end it is still there, with its other properties.
    Outcome after = wbemcli({"ei", url("zyl/cimv2:ZYL_ConcreteJob")});
    // The blank after the path shows that properties follow it, where ein ends the line right
    // after the path.
    EXPECT_NE(after.out.find(job_printed + " "), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("PercentComplete=100"), std::string::npos) << after.out;

    // A successful delete prints nothing, so the gi that follows is what proves that the job is
    // gone.
    Outcome del = wbemcli({"di", job});
    EXPECT_EQ(del.code, 0) << del.err;
    EXPECT_EQ(del.out, "");
    Outcome gone = wbemcli({"gi", job});
    EXPECT_EQ(gone.code, 16);
    EXPECT_NE(gone.err.find("Cim: (6) CIM_ERR_NOT_FOUND"), std::string::npos) << gone.err;
}

// The QBX firmware's software identity before and after an update, reached from the computer
// system and back; the update's job and the tool's closing summary show the versions.
TEST_F(WbemcliProviders, SoftwareIdentityBeforeAndAfterAnUpdate)
{
    const std::string system = "zyl/cimv2:ZYL_ComputerSystem.Name=\"esx-host-01.lab.local\","
                               "CreationClassName=\"VMWARE_ESXComputerSystem\"";
    const std::string identity = "zyl/cimv2:ZYL_SoftwareIdentity.InstanceID=\"ZYL:QBXFirmware:0\"";
    // Inside a reference the client drops the ':' and prints the keys as the server sent them.
    const std::string installed =
        prefix_ + "/zyl/cimv2:ZYL_InstalledSoftwareIdentity.System=" + prefix_ +
        "/zyl/cimv2ZYL_ComputerSystem.CreationClassName=\"VMWARE_ESXComputerSystem\","
        "Name=\"esx-host-01.lab.local\",InstalledSoftware=" +
        prefix_ + "/zyl/cimv2" + identity.substr(10);
    auto version_line = [&](const std::string &v) {
        return prefix_ + "/" + identity + " VersionString=\"" + v + "\",Classifications=10\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"ei", url("zyl/cimv2:ZYL_SoftwareIdentity"), "VersionString,Classifications"},
         version_line("1.00.0")},
        {{"ain", "-ac", "CIM_InstalledSoftwareIdentity", url(system)},
         prefix_ + "/" + identity + "\n"},
        {{"ain", "-arc", "CIM_SoftwareIdentity", url(system)}, prefix_ + "/" + identity + "\n"},
        {{"ain", url(identity)}, prefix_ + "/" + system + "\n"},
        {{"rin", "-arc", "ZYL_InstalledSoftwareIdentity", url(identity)}, installed + "\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        Outcome w = wbemcli(r.args);
        EXPECT_EQ(w.code, 0) << w.err;
        EXPECT_EQ(w.out, r.out);
    }

    // An image of version 1.2.3: the simulator runs it once it is activated.
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    Outcome p = run({FW_SOURCE_DIR "/tools/demo-payload", root_.string() + payload, "--type",
                     "qbx2", "--size", "65536", "--version", "1.2.3"});
    ASSERT_EQ(p.code, 0) << p.err;
    Outcome w = wbemcli({"cm", url(kService), "InstallFromURI.URI=file://" + payload});
    ASSERT_EQ(w.code, 0) << w.err;
    const std::string mark = "ZYL_ConcreteJob.InstanceID=\"";
    const size_t at = w.out.find(mark);
    ASSERT_NE(at, std::string::npos) << w.out;
    const std::string id =
        w.out.substr(at + mark.size(), w.out.find('"', at + mark.size()) - at - mark.size());
    const std::string job = url("zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\"");
    std::vector<std::string> seen = follow(job);
    ASSERT_FALSE(seen.empty());
    ASSERT_NE(seen.back().find("JobState=7,JobStatus=\"0x0|Process Completed\""),
              std::string::npos);
    Outcome d = wbemcli({"gi", job, "Description"});
    EXPECT_EQ(d.out, prefix_ + "/zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id +
                         "\" Description=\"Firmware version: 1.00.0 -> 1.02.3\"\n");
    Outcome after =
        wbemcli({"ei", url("zyl/cimv2:ZYL_SoftwareIdentity"), "VersionString,Classifications"});
    EXPECT_EQ(after.out, version_line("1.02.3"));

    // The same kind of update followed by the tool, which closes with a summary.
    p = run({FW_SOURCE_DIR "/tools/demo-payload", root_.string() + payload, "--type", "qbx2",
             "--size", "65536", "--version", "2.0.0"});
    ASSERT_EQ(p.code, 0) << p.err;
    Outcome t =
        tool({"--poll", "0.1", "--follow", "cm", kService, "InstallFromURI.URI=file://" + payload});
    EXPECT_EQ(t.code, 0) << t.err;
    const std::string summary = lines_of(t.err).empty() ? "" : lines_of(t.err).back();
    EXPECT_EQ(summary.rfind("cimhost: job completed after ", 0), 0u) << t.err;
    EXPECT_NE(summary.find(": 0x0|Process Completed; Firmware version: 1.02.3 -> 2.00.0"),
              std::string::npos)
        << t.err;
    EXPECT_EQ(
        wbemcli({"ei", url("zyl/cimv2:ZYL_SoftwareIdentity"), "VersionString,Classifications"}).out,
        version_line("2.00.0"));
}

// InstallOptions=32768 makes the call wait for the update: it returns 0 and no Job, where the same
// method without options returned 4096 and a reference.
TEST_F(WbemcliProviders, InstallFromUriSynchronousAndAsynchronousFailures)
{
    const std::string payload = "/var/tmp/fw/sync.bin";
    write_payload(payload);
    Outcome w = wbemcli(
        {"cm", url(kService), "InstallFromURI.URI=file://" + payload + ",InstallOptions=32768"});
    EXPECT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(w.out, prefix_ + "/" + kService + " InstallFromURI: 0\n");

    // Refusals of the provider reach the client as CIM errors with the provider's text.
    struct {
        std::string call, err;
    } const refusals[] = {
        {"InstallFromURI.URI=file:///var/tmp/none.bin",
         "* wbemcli: Cim: (4) CIM_ERR_INVALID_PARAMETER: Invalid URI"},
        {"GetFFDC.InstallOptions=32768,32769",
         "* wbemcli: Cim: (4) CIM_ERR_INVALID_PARAMETER: Invalid InstallOptions"},
    };
    for (const auto &r : refusals) {
        Outcome o = wbemcli({"cm", url(kService), r.call});
        EXPECT_EQ(o.code, 16) << r.call;
        EXPECT_EQ(o.out, "");
        // The table holds just the middle line, and the lines with a '*' around it are added here.
        EXPECT_EQ(o.err, "*\n" + r.err + "\n*\n");
    }
}

// The service data of each kind of QBX, synchronously and as a job followed with gi to its end:
// a QBXv1 serves its archive over HTTP, a QBXv2 over SFTP with a login it hands out over IPMI.
struct FfdcRow {
    // It becomes the last part of the test's name, so it may contain only letters, digits and
    // underscores and has to differ from row to row.
    const char *name;
    const char *controller;
    // This is JSON that scenario() inserts without quotes, so it has to be a complete object.
    const char *server;  // the node's "ffdc" servers
    const char *archive; // the name the archive is stored under ("" for ffdc<time>.tgz)
};

// GoogleTest prints a parameter through this operator, which it finds because it stands in the
// same namespace as the type. Without it a row would be shown as raw bytes.
std::ostream &operator<<(std::ostream &os, const FfdcRow &r)
{
    return os << r.name;
}

class WbemcliFfdc : public WbemcliProviders, public ::testing::WithParamInterface<FfdcRow> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so nothing has been started and root_ is still empty when
        // the inherited TearDown runs.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the FFDC servers listen on ports 80 and 115";
        WbemcliProviders::SetUp();
    }
    std::string scenario() const override
    {
        // The base SetUp calls this override, so the simulator starts with the row's machine. For
        // the first row the node ends in "ffdc": {"http": {"port": 80}}. The std::string around
        // the first literal is needed because two character pointers cannot be added.
        return std::string(R"({"controller": ")") + GetParam().controller +
               R"(", "ffdc": {"statuses": [2, 1]}, "nodes": [{"qbx_ip": ")" + qbx_ +
               R"(", "ffdc": )" + GetParam().server + "}]}";
    }
    // Returns bare file names in no particular order, which is enough while one archive is
    // expected. directory_iterator throws when the directory is missing, so a collection that made
    // none fails the test.
    std::vector<std::string> archives() const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(root_ / "var/tmp/ZYLQBXFFDC"))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_P(WbemcliFfdc, SynchronousThenAJobFollowedToItsEnd)
{
    const FfdcRow &row = GetParam();
    const std::string line = prefix_ + "/" + kService + " ";
    Outcome sync = wbemcli({"cm", url(kService), "GetFFDC.InstallOptions=32768"});
    EXPECT_EQ(sync.code, 0) << sync.err;
    EXPECT_EQ(sync.out, line + "GetFFDC: 0, DestinationURI (string): /var/tmp/ZYLQBXFFDC/\n");
    auto first = archives();
    // An ASSERT, because first[0] is read next and must exist.
    ASSERT_EQ(first.size(), 1u);
    // A row without a fixed name has the time in its archive's name, so just the "ffdc" at the
    // start can be checked.
    if (*row.archive != '\0')
        EXPECT_EQ(first[0], row.archive);
    else
        EXPECT_EQ(first[0].rfind("ffdc", 0), 0u) << first[0];

    // Without options the same method returns 4096 and a job, and the archive is collected while
    // the client polls.
    Outcome w = wbemcli({"cm", url(kService), "GetFFDC"});
    ASSERT_EQ(w.code, 0) << w.err;
    const std::string head = line + "GetFFDC: 4096, ";
    ASSERT_EQ(w.out.rfind(head, 0), 0u) << w.out;
    const std::string ref =
        "Job (reference): " + prefix_ + "/zyl/cimv2ZYL_ConcreteJob.InstanceID=\"ZYL:GetFFDC-";
    // The Job reference and DestinationURI are each searched for, so the test does not depend on
    // the order in which the two are printed.
    const size_t at = w.out.find(ref);
    ASSERT_NE(at, std::string::npos) << w.out;
    EXPECT_NE(w.out.find("DestinationURI (string): /var/tmp/ZYLQBXFFDC/"), std::string::npos)
        << w.out;
    // ref already contains the first 12 characters of the id, "ZYL:GetFFDC-". Going back by that
    // length makes the id start at "ZYL:" and not at the part behind the prefix, as the job's key
    // needs it whole.
    const size_t id_from = at + ref.size() - std::string("ZYL:GetFFDC-").size();
    const std::string id = w.out.substr(id_from, w.out.find('"', id_from) - id_from);
    const std::string job_printed =
        prefix_ + "/zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\"";
    std::vector<std::string> seen =
        follow(url("zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\""));
    ASSERT_FALSE(seen.empty());
    // Every line before the last must be this same text. As follow() drops repeats, a job that
    // passes shows it once at most, and not at all if the first poll already finds the end.
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], job_printed + " JobState=4,JobStatus=\"0x1|Process Running\"\n");
    EXPECT_EQ(seen.back(), job_printed + " JobState=7,JobStatus=\"0x0|Process Completed\"\n");
    // The second collection replaced the first archive.
    EXPECT_EQ(archives().size(), 1u);
}

// The last argument names each test after its row, as in
// Ffdc/WbemcliFfdc.SynchronousThenAJobFollowedToItsEnd/qbxv1_http, where the default would be a
// plain index.
INSTANTIATE_TEST_SUITE_P(
    Ffdc, WbemcliFfdc,
    ::testing::Values(FfdcRow{"qbxv1_http", "QBXv1", R"({"http": {"port": 80}})", ""},
                      FfdcRow{"qbxv2_sftp", "QBXv2",
                              R"({"sftp": {"port": 115, "archives": ["ffdc_qbx_1.tgz"]}})",
                              "ffdc_qbx_1.tgz"}),
    [](const ::testing::TestParamInfo<FfdcRow> &i) { return std::string(i.param.name); });

} // namespace
