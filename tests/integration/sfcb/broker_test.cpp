// The providers in a real broker, SFCB, driven by the real wbemcli: the profile's classes and
// associations, the methods, updates and service data against the QBX simulator, property
// lists, and SFCB's own ways (copies of the libraries in its providerDirs, a provider process
// unloaded when idle). One sfcbd serves the tests of the Profile suite; the others need a
// broker set up otherwise and start their own.
#include "sfcb_broker.h"
#include "wbemcli_env.h"

#include "agent_process.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace wbemtest;

namespace {

const std::string kService =
    "zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName=\"ZYL_ComputerSystem\","
    "SystemName=\"Management Controller\",CreationClassName=\"ZYL_SoftwareInstallationService\","
    "Name=\"QBXSoftwareInstallationService\"";
const std::string kCaps = "zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities.InstanceID="
                          "\"QBXSoftwareInstallationServiceCapabilities\"";
const std::string kServiceAsSfcbWrites =
    "zyl/cimv2:ZYL_SoftwareInstallationService.Name=\"QBXSoftwareInstallationService\","
    "CreationClassName=\"ZYL_SoftwareInstallationService\",SystemName=\"Management "
    "Controller\",SystemCreationClassName=\"ZYL_ComputerSystem\"";
const std::string kHost = "vmware/esxv2:VMWARE_ESXComputerSystem.CreationClassName="
                          "\"VMWARE_ESXComputerSystem\",Name=\"esx-host-01.lab.local\"";

std::string make_dir(const char *what)
{
    std::string tmpl = std::string("/tmp/sfcb-") + what + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// A test's folder, removed on every way out of the test.
struct TestDir {
    explicit TestDir(const char *what) : path(make_dir(what)) {}
    ~TestDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    const std::string path;
};

// A sandbox root for the providers: the installed paths lead to the build's libraries, while
// the broker's providerDirs may hold copies of them elsewhere.
void make_root(const fs::path &root)
{
    for (const char *d : {"dev", "tmp", "var/tmp/fw", "etc/cim/zyl", "etc/vmware", "usr/lib/cim"})
        fs::create_directories(root / d);
    for (const char *lib : {"libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"})
        fs::create_symlink(std::string(FW_BUILD_DIR "/lib/") + lib, root / "usr/lib/cim" / lib);
    std::ofstream(root / "etc/vmware/esx.conf") << "/firewall/services/enabled = \"true\"\n";
}

// providerDirs with copies of the three libraries: other files than the installed paths.
std::string copies_of_the_libraries(const fs::path &dir)
{
    fs::create_directories(dir);
    for (const char *lib : {"libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"})
        fs::copy_file(std::string(FW_BUILD_DIR "/lib/") + lib, dir / lib);
    return dir.string();
}

Outcome wbemcli(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {wbemcli_path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// The host's computer system lives in SFCB's repository, made as a client makes it.
void create_host_system(const std::string &prefix)
{
    Outcome c =
        wbemcli({"ci", "http://" + prefix + "/" + kHost,
                 "CreationClassName=\"VMWARE_ESXComputerSystem\",Name=\"esx-host-01.lab.local\","
                 "ElementName=\"esx-host-01.lab.local\",EnabledState=2"});
    ASSERT_EQ(c.code, 0) << c.err;
}

std::string scenario(const std::string &controller, const std::string &qbx_ip,
                     const std::string &extra)
{
    return R"({"controller": ")" + controller + R"(", "secure_mode": "yes", "fpga": "no",
              "nodes": [{"qbx_ip": ")" +
           qbx_ip + "\", " + extra + "}]" + R"(, "ffdc": {"statuses": [2, 1],
              "sftp_user": "ffdcuser", "sftp_password": "ffdcpass"}})";
}

std::string sftp_upload(const std::string &qbx_ip)
{
    return scenario("QBXv2", qbx_ip,
                    R"("upload": {"sftp": {"port": 22}, "rekey_on_restart": true},
                      "ffdc": {"sftp": {"port": 115, "archives": ["ffdc_qbx_20261222120000.tgz"]}})");
}

std::string job_id_in(const std::string &text)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("InstanceID=\"([^\"]+)\"")) ? m[1].str() : "";
}

// The QBX simulator and the in-band network configurator for one test.
class Machine {
public:
    Machine(const std::string &root, const std::string &scenario_json, const std::string &qbx_ip)
        : sim_(root, scenario_json),
          network_("network_configurator.py", {"--root", root, "--poll", "1", "--node",
                                               "/dev/ipmi0,vusb0,127.0.0.1," + qbx_ip})
    {}
    bool ready() const { return sim_.ok() && network_.ready(); }
    std::string error() const { return sim_.error(); }

private:
    fwtest::SimProcess sim_;
    fwtest::AgentProcess network_;
};

// Polls a job with gi until it ends; the distinct answers in order. SFCB writes the listed
// properties in an order of its own.
std::vector<std::string> follow(const std::string &job_url)
{
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        Outcome g = wbemcli({"gi", job_url, "JobState,JobStatus"});
        EXPECT_EQ(g.code, 0) << g.err;
        if (g.code != 0)
            break;
        if (seen.empty() || seen.back() != g.out)
            seen.push_back(g.out);
        static const std::regex ended("JobState=(7|10)(,|\n)");
        if (std::regex_search(g.out, ended))
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job did not end in time";
    return seen;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// One sfcbd for the suite, with copies of the libraries in its providerDirs; the simulator
// and the network configurator per test.
class Profile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Each suite of this fixture (and of those derived from it) has a broker of its own.
        dir_ = make_dir("profile");
        host_created_ = false;
        root_ = dir_ + "/root";
        make_root(root_);
        setenv("FWUPDATE_ROOT", root_.c_str(), 1);
        setenv("FWUPDATE_TIME_SCALE", "0.01", 1);
        prefix_ = "127.82." + std::to_string(getpid() % 250 + 2) + ".1:15988";
        broker_ = new sfcbtest::Broker(
            dir_ + "/sfcb", {prefix_, copies_of_the_libraries(dir_ + "/providers"), root_});
    }
    static void TearDownTestSuite()
    {
        if (broker_ != nullptr) {
            EXPECT_TRUE(broker_->stop()) << "a process of the broker was left";
        }
        delete broker_;
        broker_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override
    {
        ASSERT_TRUE(broker_->ok()) << broker_->error();
        if (!host_created_) {
            create_host_system(prefix_);
            host_created_ = true;
        }
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "sfcbd log:\n%s\n", broker_->log().c_str());
    }

    static std::string url(const std::string &rest) { return "http://" + prefix_ + "/" + rest; }
    // One QBX address for the suite: the provider process lives on from test to test, with
    // the node mapping it read and the host keys it trusts.
    static std::string qbx_ip() { return "127.83." + std::to_string(getpid() % 250 + 2) + ".2"; }
    void write_payload(const std::string &logical) const
    {
        Outcome p = run({FW_SOURCE_DIR "/tools/demo-payload", root_ + logical, "--type", "qbx2",
                         "--size", "65536"});
        ASSERT_EQ(p.code, 0) << p.err;
    }

    static inline std::string dir_, root_, prefix_;
    static inline sfcbtest::Broker *broker_ = nullptr;
    static inline bool host_created_ = false;
};

TEST_F(Profile, OperationsPrintAsTheBrokerAnswers)
{
    Machine m(root_, sftp_upload(qbx_ip()), qbx_ip());
    ASSERT_TRUE(m.ready()) << m.error();
    // Each row: the client's arguments ("@" before a path makes it a URL of the broker), then
    // its whole answer ("@" for "address:port/"). SFCB writes references inside answers without
    // a host, and shows no key that a property list leaves out.
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string cs = "@zyl/cimv2:ZYL_ComputerSystem.Name=\"esx-host-01.lab.local\","
                           "CreationClassName=\"VMWARE_ESXComputerSystem\"";
    const std::string svc = "@" + kService;
    const std::string caps = "@" + kCaps;
    const std::vector<Row> rows = {
        // The computer system: its keys under the class's own names, however the host's
        // repository spells them.
        {{"ein", "@zyl/cimv2:ZYL_ComputerSystem"}, cs + "\n"},
        {{"gi", cs, "Name,EnabledState"}, cs + " Name=\"esx-host-01.lab.local\",EnabledState=2\n"},
        // Property lists: only what is listed comes back (keys included when listed).
        {{"gi", "@zyl/cimv2:ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\"",
          "InstanceID,RegisteredName"},
         "@zyl/cimv2:ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\" "
         "InstanceID=\"ZYL:Software Update Profile\",RegisteredName=\"Software Update\"\n"},
        {{"-nl", "gi", caps, "ElementName,supportedtargettypes"},
         caps + "\n-ElementName=\"Capabilities for SoftwareInstallation Service\"\n"
                "-SupportedTargetTypes=\"qbx2\",\"bios\",\"qbx1\",\"fpga\"\n\n"},
        {{"ein", "@zyl/cimv2:ZYL_SoftwareInstallationService"}, svc + "\n"},
        {{"gi", svc, "Name"}, svc + " Name=\"QBXSoftwareInstallationService\"\n"},
        {{"ein", "@zyl/cimv2:ZYL_RegisteredProfile"},
         "@zyl/cimv2:ZYL_RegisteredProfile.InstanceID=\"ZYL:Software Update Profile\"\n"},
        {{"ein", "@zyl/cimv2:ZYL_SoftwareInstallationServiceCapabilities"}, caps + "\n"},
        // SFCB writes a reference key without quotes or a host, its keys in an order of its own.
        {{"ein", "@zyl/cimv2:ZYL_HostedService"},
         "@zyl/cimv2:ZYL_HostedService.Antecedent=zyl/cimv2:ZYL_ComputerSystem.CreationClassName="
         "\"VMWARE_ESXComputerSystem\",Name=\"esx-host-01.lab.local\",Dependent=" +
             kServiceAsSfcbWrites + "\n"},
        // Associations with their filters.
        {{"ain", svc}, "vm/" + cs.substr(1) + "\nvm/" + caps.substr(1) + "\n"},
        {{"ain", "-ac", "CIM_ElementCapabilities", svc}, "vm/" + caps.substr(1) + "\n"},
        {{"ain", "-arr", "Antecedent", svc}, "vm/" + cs.substr(1) + "\n"},
        {{"ain", "-ar", "Antecedent", svc}, ""},
        {{"ai", "-ac", "CIM_ElementCapabilities", svc, "InstanceID,SupportedInstallOptions"},
         "vm/" + caps.substr(1) +
             " InstanceID=\"QBXSoftwareInstallationServiceCapabilities\","
             "SupportedInstallOptions=4,32768,32769\n"},
        {{"rin", "-arc", "CIM_ElementCapabilities", svc},
         "vm/zyl/cimv2:ZYL_ElementCapabilities.ManagedElement=" + kServiceAsSfcbWrites +
             ",Capabilities=" + kCaps + "\n"},
        // Methods.
        {{"cm", svc, "GetEsxiFirewallStatus"}, svc + " GetEsxiFirewallStatus: 0\n"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args;
        for (const auto &a : row.args)
            args.push_back(a[0] == '@' ? url(a.substr(1)) : a);
        Outcome r = wbemcli(args);
        std::string shown;
        for (const auto &a : row.args)
            shown += a + " ";
        EXPECT_EQ(r.code, 0) << shown << r.err;
        EXPECT_EQ(r.out, replace_all(row.out, "@", prefix_ + "/")) << shown;
    }
}

TEST_F(Profile, InstallFromUriAsAJobThenSynchronously)
{
    Machine m(root_, sftp_upload(qbx_ip()), qbx_ip());
    ASSERT_TRUE(m.ready()) << m.error();
    write_payload("/var/tmp/fw/qbx2.bin");
    Outcome c = wbemcli({"cm", url(kService), "InstallFromURI.URI=file:///var/tmp/fw/qbx2.bin"});
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_NE(c.out.find(" InstallFromURI: 4096, Job (reference): "), std::string::npos) << c.out;
    const std::string id = job_id_in(c.out);
    ASSERT_FALSE(id.empty()) << c.out;

    // One update at a time, whoever asks.
    Outcome again = wbemcli({"cm", url(kService), "InstallFromURI.URI=/var/tmp/fw/qbx2.bin"});
    EXPECT_EQ(again.code, 16);
    EXPECT_NE(again.err.find("An installation process is running"), std::string::npos)
        << again.out << again.err;

    const std::string job = url("zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\"");
    auto seen = follow(job);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), replace_all("@zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id +
                                           "\" JobStatus=\"0x0|Process Completed\",JobState=7\n",
                                       "@", prefix_ + "/"));
    Outcome all = wbemcli({"ei", url("zyl/cimv2:ZYL_ConcreteJob"), "JobState"});
    EXPECT_NE(all.out.find("JobState=7"), std::string::npos) << all.out;

    // The update took the payload away.
    write_payload("/var/tmp/fw/qbx2.bin");
    Outcome sync = wbemcli(
        {"cm", url(kService), "InstallFromURI.URI=/var/tmp/fw/qbx2.bin,InstallOptions=32768"});
    EXPECT_EQ(sync.code, 0) << sync.err;
    EXPECT_NE(sync.out.find(" InstallFromURI: 0"), std::string::npos) << sync.out;
}

class ProfileFfdc : public Profile, public ::testing::WithParamInterface<bool> {};

TEST_P(ProfileFfdc, SynchronousThenAJob)
{
    const bool sftp = GetParam();
    const std::string ip = qbx_ip();
    const std::string json =
        sftp ? sftp_upload(ip)
             : R"({"controller": "QBXv1", "nodes": [{"qbx_ip": ")" + ip +
                   R"(", "ffdc": {"http": {"port": 80}}}], "ffdc": {"statuses": [2, 1]}})";
    Machine m(root_, json, ip);
    ASSERT_TRUE(m.ready()) << m.error();
    Outcome s = wbemcli({"cm", url(kService), "GetFFDC.InstallOptions=32768"});
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_NE(s.out.find(" GetFFDC: 0, DestinationURI (string): /var/tmp/ZYLQBXFFDC/"),
              std::string::npos)
        << s.out;
    Outcome j = wbemcli({"cm", url(kService), "GetFFDC"});
    ASSERT_EQ(j.code, 0) << j.err;
    const std::string id = job_id_in(j.out);
    ASSERT_FALSE(id.empty()) << j.out;
    auto seen = follow(url("zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\""));
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back().find("JobStatus=\"0x0|Process Completed\",JobState=7"), std::string::npos)
        << seen.back();
    size_t archives = 0;
    for (const auto &e : fs::directory_iterator(root_ + "/var/tmp/ZYLQBXFFDC")) {
        (void)e;
        ++archives;
    }
    EXPECT_EQ(archives, 1u);
}

INSTANTIATE_TEST_SUITE_P(Download, ProfileFfdc, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Sftp" : "Http"; });

// A broker of its own: nothing touched the job provider before the first job, and the
// libraries the broker loads are copies in another folder than the installed paths.
TEST(SfcbCopies, AJobStartedFirstIsReadToItsEnd)
{
    const TestDir test_dir("copies");
    const std::string &dir = test_dir.path;
    const std::string root = dir + "/root";
    make_root(root);
    setenv("FWUPDATE_ROOT", root.c_str(), 1);
    setenv("FWUPDATE_TIME_SCALE", "0.01", 1);
    const std::string prefix = "127.84." + std::to_string(getpid() % 250 + 2) + ".1:15988";
    const std::string qbx = "127.84." + std::to_string(getpid() % 250 + 2) + ".2";
    {
        sfcbtest::Broker broker(dir + "/sfcb",
                                {prefix, copies_of_the_libraries(dir + "/providers"), root});
        ASSERT_TRUE(broker.ok()) << broker.error();
        Machine m(root, sftp_upload(qbx), qbx);
        ASSERT_TRUE(m.ready()) << m.error();
        Outcome p = run({FW_SOURCE_DIR "/tools/demo-payload", root + "/var/tmp/fw/qbx2.bin",
                         "--type", "qbx2", "--size", "65536"});
        ASSERT_EQ(p.code, 0) << p.err;
        Outcome c = wbemcli(
            {"cm", "http://" + prefix + "/" + kService, "InstallFromURI.URI=/var/tmp/fw/qbx2.bin"});
        ASSERT_EQ(c.code, 0) << c.err;
        const std::string id = job_id_in(c.out);
        auto seen =
            follow("http://" + prefix + "/zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\"");
        ASSERT_FALSE(seen.empty()) << broker.log();
        EXPECT_NE(seen.back().find("JobStatus=\"0x0|Process Completed\",JobState=7"),
                  std::string::npos)
            << seen.back();
        // One copy of each library in the provider process: the broker's.
        EXPECT_EQ(broker.processes_mapping("libfwupdate.so").size(), 1u);
        EXPECT_TRUE(broker.processes_mapping("lib/libfwupdate.so").empty());
        EXPECT_TRUE(broker.processes_mapping("lib/libconcretejob.so").empty());
        EXPECT_TRUE(broker.stop()) << "a process of the broker was left";
    }
}

// The broker unloads an idle provider process and loads it again on the next request.
TEST(SfcbIdle, TheProviderProcessGoesWhenIdleAndComesBack)
{
    const TestDir test_dir("idle");
    const std::string &dir = test_dir.path;
    const std::string root = dir + "/root";
    make_root(root);
    const std::string prefix = "127.85." + std::to_string(getpid() % 250 + 2) + ".1:15988";
    {
        sfcbtest::BrokerOptions o{prefix, "", root};
        o.idle_seconds = 2;
        sfcbtest::Broker broker(dir + "/sfcb", o);
        ASSERT_TRUE(broker.ok()) << broker.error();
        const std::string profile = "http://" + prefix +
                                    "/zyl/cimv2:ZYL_RegisteredProfile.InstanceID=\"ZYL:Software "
                                    "Update Profile\"";
        for (int round = 0; round < 2; ++round) {
            Outcome g = wbemcli({"gi", profile, "RegisteredVersion"});
            ASSERT_EQ(g.code, 0) << g.err;
            EXPECT_NE(g.out.find("RegisteredVersion=\"1.0.0\""), std::string::npos) << g.out;
            ASSERT_EQ(broker.processes_mapping("libfwupdate.so").size(), 1u) << round;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!broker.processes_mapping("libfwupdate.so").empty() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(broker.processes_mapping("libfwupdate.so").empty())
                << "round " << round << ": still loaded\n"
                << broker.log();
        }
        EXPECT_TRUE(broker.stop()) << "a process of the broker was left";
    }
}

} // namespace
