// GetFFDC through the cimhost tool as a process, as the README shows it: synchronously, and as
// a job followed to its end with --follow.
#include <sstream>

#include "cimhost_tool.h"
#include "ffdc_fixture.h"

namespace {

using ffdc_e2e::FfdcTest;
using ffdc_e2e::network;

// The adjacent literals join into one object path: the namespace and class, then four quoted key
// values separated by commas without spaces.
const std::string kService =
    "zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName=\"ZYL_ComputerSystem\","
    "SystemName=\"Management Controller\",CreationClassName=\"ZYL_SoftwareInstallationService\","
    "Name=\"QBXSoftwareInstallationService\"";

// Here the tool's process loads the provider and not the test's own. The base counts are therefore
// never taken, and the test does without wait_job and expect_clean.
class Tool : public FfdcTest {
protected:
    void SetUp() override
    {
        FfdcTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the set-up
        // would go on and start the servers without the rights their ports need.
        if (IsSkipped())
            return;
        // The tool loads the providers itself, from the tree's registration files.
        for (const char *d : {"/tmp", "/etc/cim/zyl", "/usr/lib/cim"})
            root.mkdirs(d);
        // The links point at the libraries of this build tree and need the directory made just
        // above. create_symlink throws if the name is already there, so each test needs a fresh
        // root.
        std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libfwupdate.so",
                                        root.real("/usr/lib/cim/libfwupdate.so"));
        std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libconcretejob.so",
                                        root.real("/usr/lib/cim/libconcretejob.so"));
        // The last argument keeps boot from loading the provider; the simulator and the network
        // configurator are started as usual.
        boot(R"({"controller": "QBXv2", "nodes": [{"qbx_ip": "@IP0@",
                 "ffdc": {"sftp": {"port": 115}}}]})",
             network::configured, false);
    }
};

TEST_F(Tool, SynchronousAndFollowed)
{
    fwtest::ToolRun sync =
        fwtest::run_cimhost(root.dir(), {"cm", kService, "GetFFDC.InstallOptions=32768"});
    EXPECT_EQ(sync.exit_code, 0);
    auto out = fwtest::method_output(sync, "GetFFDC");
    ASSERT_TRUE(out) << sync.out;
    EXPECT_EQ(out->return_value, 0u);
    // Just the one output argument: a synchronous run hands out no Job reference.
    ASSERT_EQ(out->out_args.size(), 1u);
    EXPECT_EQ(out->out_args[0].first, "DestinationURI");
    EXPECT_EQ(out->out_args[0].second, "/var/tmp/ZYLQBXFFDC/");
    EXPECT_EQ(folder(), std::vector<std::string>{"ffdc_qbx_20261222120000.tgz"});

    // Without InstallOptions the method runs as a job, which is what gives --follow something to
    // follow.
    fwtest::ToolRun job =
        fwtest::run_cimhost(root.dir(), {"--poll", "0.05", "--follow", "cm", kService, "GetFFDC"});
    EXPECT_EQ(job.exit_code, 0) << job.out;
    std::vector<std::string> lines;
    std::istringstream in(job.out);
    // getline yields no extra empty line after a final newline, so the last element is the last
    // line the tool printed.
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // The first line is the method's answer and the last the job's end state, so there must be two
    // for them to be different lines.
    ASSERT_GE(lines.size(), 2u) << job.out;
    EXPECT_NE(lines[0].find(" GetFFDC: 4096, "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Job (reference): "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"ZYL:GetFFDC-"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("DestinationURI (string): /var/tmp/ZYLQBXFFDC/"), std::string::npos)
        << lines[0];
    // Covers the lines between the first and the last: 1 and 2 of four, none of two, as a quick
    // job may be over before it is seen running.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_NE(lines[i].find(" JobState=4,JobStatus=\"0x1|Process Running\""), std::string::npos)
            << lines[i];
    EXPECT_NE(lines.back().find(" JobState=7,JobStatus=\"0x0|Process Completed\""),
              std::string::npos)
        << lines.back();
    // The second run fetched an archive of the same name, and still exactly one file is there.
    EXPECT_EQ(folder(), std::vector<std::string>{"ffdc_qbx_20261222120000.tgz"});
    // One request for each of the two runs; the simulator's events cover both, as it was started
    // only once.
    EXPECT_EQ(oem_requests(0x49), 2);
}

} // namespace
