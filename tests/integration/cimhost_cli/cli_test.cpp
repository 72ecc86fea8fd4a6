// The cimhost command-line tool, run as its own process against providers loaded into it:
// the host's fixture providers for the instance and association operations, and a small job
// provider of this folder for method calls and job waiting. Output is checked line by line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kTool = FW_BUILD_DIR "/bin/cimhost";
const std::string kProviders = FW_BUILD_DIR "/lib";
const std::string kFixture = FW_SOURCE_DIR "/tests/fixtures/cimhost_fixture";
const std::string kHere = FW_SOURCE_DIR "/tests/integration/cimhost_cli";

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// A follow's closing summary with the time it took, which a busy machine stretches, as "T".
std::string untimed(std::string err)
{
    const std::string mark = "after ";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        size_t end = at + mark.size();
        auto digit = [&](size_t k) {
            return k < err.size() && std::isdigit(static_cast<unsigned char>(err[k])) != 0;
        };
        while (digit(end) || (end < err.size() && err[end] == ':' && digit(end + 1)))
            ++end;
        if (end > at + mark.size())
            err.replace(at + mark.size(), end - at - mark.size(), "T");
    }
    return err;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CimhostCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cimhost_cli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "root");
        std::ofstream(dir_ / "esx.txt")
            << "key string CreationClassName = \"VMWARE_ESXComputerSystem\"\n"
               "key string Name = \"host-a\"\n"
               "string[] IdentifyingDescriptions = \"CIM:GUID\", \"CIM:Model:SerialNumber\"\n"
               "string[] OtherIdentifyingInfo = \"g-1\", \"Q1A2XYZ9ZZ\"\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs the tool with the test's own files, then `args`.
    ToolRun tool(std::vector<std::string> args, bool with_files = true)
    {
        std::vector<std::string> argv = {kTool};
        if (with_files) {
            std::vector<std::string> files = {"--no-defaults",
                                              "--mof",
                                              kFixture + "/cimhost_fixture.mof",
                                              "--reg",
                                              kFixture + "/cimhost_fixture.reg",
                                              "--mof",
                                              kHere + "/cli_jobs.mof",
                                              "--reg",
                                              kHere + "/cli_jobs.reg",
                                              "--provider-dir",
                                              kProviders,
                                              "--root",
                                              (dir_ / "root").string(),
                                              "--esx-data",
                                              (dir_ / "esx.txt").string()};
            argv.insert(argv.end(), files.begin(), files.end());
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv);
    }

    ToolRun spawn(const std::vector<std::string> &argv,
                  const std::vector<std::string> &more_env = {})
    {
        std::vector<std::string> env_texts = more_env;
        // The providers' log by default: the test's own folder, not the user's shared one.
        env_texts.push_back("XDG_RUNTIME_DIR=" + dir_.string());
        for (char **e = environ; *e; ++e)
            env_texts.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : env_texts)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> cargv;
        for (const auto &a : argv)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        ToolRun r;
        int rc = posix_spawn(&pid, kTool.c_str(), &fa, nullptr, cargv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << kTool;
            return r;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A crash (signal) must never pass for an orderly exit.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }

    fs::path dir_;
};

const std::string W1 = "test/fixture:Fix_Widget.InstanceID=\"W1\"";
const std::string P = "localhost:5988/";

TEST_F(CimhostCli, EnumeratesAndGetsInstances)
{
    ToolRun r = tool({"ein", "test/fixture:Fix_Widget"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, P + W1 + "\n" + P + "test/fixture:Fix_Widget.InstanceID=\"W2\"\n");
    EXPECT_EQ(r.err, "");

    // A URL in front sets the host:port of the output; user and password are dropped.
    r = tool({"ei", "http://root:s3cret@127.0.0.1:15988/test/fixture:Fix_Widget",
              "InstanceID,Count,Enabled,Tags"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "127.0.0.1:15988/" + W1 +
                         " InstanceID=\"W1\",Count=1,Enabled=TRUE,Tags=\"red\",\"blue\"\n"
                         "127.0.0.1:15988/test/fixture:Fix_Widget.InstanceID=\"W2\" "
                         "InstanceID=\"W2\",Count=2,Enabled=FALSE,Tags=\n");
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);

    // The property list is applied to what the provider returned; datetimes are not quoted;
    // -nl ends each instance with an empty line.
    r = tool({"-nl", "gi", "https://h/" + W1, "Count,Created"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "h:5989/" + W1 + "\n-Count=1\n-Created=20200102030405.000000+000\n\n");
    r = tool({"-t", "gi", W1, "InstanceID,Tags"});
    EXPECT_EQ(r.out, P + W1 + " InstanceID#=\"W1\",Tags[]=\"red\",\"blue\"\n");

    // Keys are typed through the class repository: a gadget path read back from ein works.
    r = tool({"gi", "test/fixture:Fix_Gadget.InstanceID=\"G2\""});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              P + "test/fixture:Fix_Gadget.InstanceID=\"G2\" InstanceID=\"G2\",WidgetCount=2\n");

    r = tool({"gi", "test/fixture:Fix_Gadget.InstanceID=\"G9\""});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "*\n* cimhost: Cim: (6) CIM_ERR_NOT_FOUND: no gadget 'G9'\n*\n");

    // di prints nothing of its own; the fixture refuses and names the instance it was given.
    r = tool({"di", W1});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "*\n* cimhost: Cim: (2) CIM_ERR_ACCESS_DENIED: will not delete W1\n*\n");
}

TEST_F(CimhostCli, BuiltInHostComputerSystem)
{
    ToolRun r = tool({"ei", "vmware/esxv2:VMWARE_ESXComputerSystem",
                      "IdentifyingDescriptions,OtherIdentifyingInfo"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(P + "vmware/esxv2:VMWARE_ESXComputerSystem."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Name=\"host-a\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OtherIdentifyingInfo=\"g-1\",\"Q1A2XYZ9ZZ\""), std::string::npos)
        << r.out;
}

TEST_F(CimhostCli, AssociationsWithFilters)
{
    const std::string G1 = "test/fixture:Fix_Gadget.InstanceID=\"G1\"";
    const std::string G2 = "test/fixture:Fix_Gadget.InstanceID=\"G2\"";
    const std::string W2 = "test/fixture:Fix_Widget.InstanceID=\"W2\"";
    auto q = [](const std::string &s) { return P + s; }; // a reference value
    auto link = [&](const std::string &w, const std::string &g) {
        return "test/fixture:Fix_WidgetGadget.Antecedent=" + q(w) + ",Dependent=" + q(g);
    };
    struct {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {
        {{"ain", W1}, P + G1 + "\n" + P + G2 + "\n"},
        {{"ain", "-ac", "Fix_Dependency", W1}, P + G1 + "\n" + P + G2 + "\n"},
        {{"ain", "-ac", "CIM_Dependency", W1}, ""},
        {{"ain", "-arc", "Fix_Widget", W1}, ""},
        {{"ain", "-ar", "Dependent", G2}, P + W1 + "\n" + P + W2 + "\n"},
        {{"ain", "-arr", "Dependent", G2}, ""},
        {{"ai", "-arr", "Antecedent", G1, "Count"}, P + W1 + " Count=1\n"},
        {{"rin", W2}, P + link(W2, G2) + "\n"},
        {{"rin", "-ar", "Dependent", W2}, ""},
        {{"rin", "-arc", "Fix_WidgetGadget", G1}, P + link(W1, G1) + "\n"},
        {{"-dr", "rin", "-arc", "Fix_Dependency", "-ar", "Antecedent", W2},
         P + "test/fixture:Fix_WidgetGadget.Antecedent={" + q(W2) + "},Dependent={" + q(G2) +
             "}\n"},
        {{"ri", G1}, P + link(W1, G1) + " Antecedent=" + q(W1) + ",Dependent=" + q(G1) + "\n"},
    };
    for (const auto &c : cases) {
        ToolRun r = tool(c.args);
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.code, 0) << shown << r.err;
        EXPECT_EQ(r.out, c.out) << shown;
    }
    // An association path as rin prints it reads back as a path with reference keys: the
    // request reaches the host (which has no instance provider for links), so the exit is
    // a CIM error, not a refused path.
    ToolRun r = tool({"gi", link(W2, G2)});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("*\n* cimhost: Cim: (", 0), 0u) << r.err;
}

TEST_F(CimhostCli, MethodArgumentsAreTypedThroughTheRepository)
{
    ToolRun r =
        tool({"-nl", "cm",
              "http://u:pw@127.0.0.1:5988/test/"
              "cli:CLI_Service.SystemCreationClassName=\"S\",SystemName=\"n\","
              "CreationClassName=\"CLI_Service\",Name=\"svc\"",
              "Echo.Level=2,Options=1,32768,Names=\"a,b\",c,Flag=true,Delta=-3,Ratio=2.5,"
              "When=20261222171048.123456+000,Target=\"test/cli:CLI_Job.InstanceID=\\\"CLI-9\\\"\","
              "Text=x y,Letter=Z,Big=18446744073709551615"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The call's path and return value, then one line per output argument (-nl).
    EXPECT_EQ(r.out, "127.0.0.1:5988/test/cli:CLI_Service.SystemCreationClassName=\"S\","
                     "SystemName=\"n\",CreationClassName=\"CLI_Service\",Name=\"svc\" Echo: 0\n"
                     "Level (uint8): 2\nLevelType (uint32): 128\n"
                     "Options (uint16): 1,32768\nOptionsType (uint32): 8336\n"
                     "Names (string): a,b,c\nNamesType (uint32): 13824\n"
                     "Flag (boolean): TRUE\nFlagType (uint32): 2\n"
                     "Delta (sint32): -3\nDeltaType (uint32): 224\n"
                     "Ratio (real64): 2.5\nRatioType (uint32): 12\n"
                     "When (datetime): 20261222171048.123456+000\nWhenType (uint32): 6144\n"
                     "Target (reference): 127.0.0.1:5988/test/cli:CLI_Job.InstanceID=\"CLI-9\"\n"
                     "TargetType (uint32): 4352\n"
                     "Text (string): x y\nTextType (uint32): 5632\n"
                     "Letter (char16): Z\nLetterType (uint32): 3\n"
                     "Big (uint64): 18446744073709551615\nBigType (uint32): 176\n");
    EXPECT_EQ(r.out.find("pw"), std::string::npos);

    // The fixture's Echo refuses any argument that arrives with another type.
    r = tool({"cm", W1,
              "Echo.Text=hi,Level=7,Offset=-2,Flag=false,Values=1,2,Peer=\"" +
                  std::string("test/fixture:Fix_Widget.InstanceID=\\\"W2\\\"") + "\""});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              P + W1 +
                  " Echo: 6, Reply (string): echo:hi, Doubled (uint16): 2,4, PeerID (string): "
                  "W2, Sum (sint64): 8, Self (reference): " +
                  P + W1 + "\n");
}

TEST_F(CimhostCli, RootOptionReachesTheProviders)
{
    ToolRun r = tool({"--verbose", "cm", "test/cli:CLI_Service", "Root"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string answer =
        P + "test/cli:CLI_Service Root: 0, Root (string): " + (dir_ / "root").string() + "\n";
    EXPECT_EQ(r.out, answer);
    // With --verbose the provider's own line goes to standard error; standard output holds the
    // answer alone.
    EXPECT_EQ(r.err, "cli_jobs: Root asked\n");
    // Without, it is appended to the providers' log, and neither stream shows it.
    const std::string log = (dir_ / "provider.log").string();
    for (int i = 0; i < 2; ++i) {
        r = tool({"--provider-log", log, "cm", "test/cli:CLI_Service", "Root"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, answer);
        EXPECT_EQ(r.err, "");
    }
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "cli_jobs: Root asked\ncli_jobs: Root asked\n");
    // A log that is a link is not written through.
    fs::create_symlink(log, dir_ / "link.log");
    r = tool(
        {"--provider-log", (dir_ / "link.log").string(), "cm", "test/cli:CLI_Service", "Root"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("for the providers' output"), std::string::npos) << r.err;
}

TEST_F(CimhostCli, MethodFailures)
{
    const std::string svc = "test/cli:CLI_Service";
    // A failed call shows the error block alone, as the client does for an ERROR answer.
    ToolRun r = tool({"cm", svc, "Fail"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "*\n* cimhost: Cim: (4) CIM_ERR_INVALID_PARAMETER: Invalid reboot_option\n*\n");

    // A method the class does not declare is refused as the server refuses it; a known one in
    // other letter case reaches the provider, which compares exactly.
    for (const auto &[m, text] :
         {std::pair<std::string, std::string>{"Nope", "class CLI_Service has no "
                                                      "method Nope"},
          {"echo", "echo"}}) {
        r = tool({"cm", svc, m});
        EXPECT_EQ(r.code, 1) << m;
        EXPECT_EQ(r.err, "*\n* cimhost: Cim: (17) CIM_ERR_METHOD_NOT_FOUND: " + text + "\n*\n");
    }
}

TEST_F(CimhostCli, WaitFollowsTheJobUntilItEnds)
{
    const std::string svc = "test/cli:CLI_Service";
    ToolRun r = tool({"--poll", "0.01", "--follow", "cm", svc,
                      "Start.Script=\"4:0xf1|Initialization;4:0xf1|Initialization;4:0xf2|"
                      "Transfering file to QBX;"
                      "7:0x0|Process Completed\""});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string job = P + "test/cli:CLI_Job.InstanceID=\"CLI-1\"";
    EXPECT_EQ(r.out, P + "test/cli:CLI_Service Start: 4096, Job (reference): " + job + "\n" + job +
                         " JobState=4,JobStatus=\"0xf1|Initialization\"\n" + job +
                         " JobState=4,JobStatus=\"0xf2|Transfering file to QBX\"\n" + job +
                         " JobState=7,JobStatus=\"0x0|Process Completed\"\n");

    struct {
        std::string script;
        std::vector<std::string> extra;
        int code;
        std::string err;
    } const ends[] = {
        {"4:a;10:0x24|FTP/SFTP transfer failed.", {}, 3, ""},
        {"4:a;8:stopped", {}, 3, ""},
        {"4:a;gone", {}, 4, "no longer exists"},
        {"4:a", {"--wait-limit", "0.3"}, 5, "did not end within 0.3 seconds"},
    };
    for (const auto &e : ends) {
        std::vector<std::string> args = {"--poll", "0.02"};
        args.insert(args.end(), e.extra.begin(), e.extra.end());
        for (const auto &a :
             std::vector<std::string>{"--follow", "cm", svc, "Start.Script=\"" + e.script + "\""})
            args.push_back(a);
        r = tool(args);
        EXPECT_EQ(r.code, e.code) << e.script << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(e.err), std::string::npos) << e.script << ": " << r.err;
    }

    // The tool ends only once the job's thread has finished tidying up after the job's end.
    r = tool({"--poll", "0.01", "--follow", "cm", svc, "Start.Script=\"4:a;7:done\",TidyMs=300"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "root/tidied-1")) << r.out << r.err;
    EXPECT_EQ(untimed(r.err), "cimhost: job completed after T: done\n");

    // The wait operation takes the Job value as cm printed it; in a new process that job does
    // not exist, so the wait ends at once.
    r = tool({"wait", job});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("job " + job + " no longer exists"), std::string::npos) << r.err;
    // A method that returns no job leaves nothing to wait for.
    r = tool({"--follow", "cm", W1, "CountGadgets"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, P + W1 + " CountGadgets: 2\n");
    EXPECT_NE(r.err.find("returned no Job"), std::string::npos);
}

// The real firmware-update provider and the real job provider, loaded by the tool from the
// tree's registration files: an installation on a host whose in-band network never comes up
// fails in its job, and -w follows that job to its end through the job provider.
TEST_F(CimhostCli, WaitsOnAJobOfTheRealProviders)
{
    const fs::path root = dir_ / "root";
    for (const char *d : {"tmp", "var/tmp/filestore", "etc/cim/zyl", "usr/lib/cim"})
        fs::create_directories(root / d);
    // The job provider loads the library named in the job record, under the root.
    fs::create_symlink(kProviders + "/libfwupdate.so", root / "usr/lib/cim/libfwupdate.so");
    fs::create_symlink(kProviders + "/libconcretejob.so", root / "usr/lib/cim/libconcretejob.so");
    std::ofstream(root / "var/tmp/filestore/fw.bin") << "payload";
    const std::string service =
        "zyl/cimv2:ZYL_SoftwareInstallationService.SystemCreationClassName=\"ZYL_ComputerSystem\","
        "SystemName=\"Management "
        "Controller\",CreationClassName=\"ZYL_SoftwareInstallationService\","
        "Name=\"QBXSoftwareInstallationService\"";
    // The provider's waits for the network configurator end at once on this scale.
    const std::vector<std::string> env = {"FWUPDATE_TIME_SCALE=0.0005"};
    ToolRun r = spawn({kTool, "--root", root.string(), "--provider-dir", kProviders, "--poll",
                       "0.01", "--wait-limit", "60", "--follow", "cm", service,
                       "InstallFromURI.URI=\"file:///var/tmp/filestore/fw.bin\""},
                      env);
    EXPECT_EQ(r.code, 3) << r.out << r.err;

    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 3u) << r.out;
    const std::string job_prefix = P + service + " InstallFromURI: 4096, Job (reference): " + P +
                                   "zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"";
    ASSERT_EQ(lines[0].rfind(job_prefix, 0), 0u) << lines[0];
    std::string id = lines[0].substr(job_prefix.size());
    id = id.substr(0, id.find('"'));
    EXPECT_EQ(id.rfind("ZYL:FirmwareUpdate-", 0), 0u) << id;
    // One line per change: running stages, then the failure the job ended with.
    const std::string job_line =
        P + "zyl/cimv2:ZYL_ConcreteJob.InstanceID=\"" + id + "\" JobState=";
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(job_line, 0), 0u) << lines[i];
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].rfind(job_line + "4,JobStatus=\"0xf", 0), 0u) << lines[i];
        }
        if (i > 1) {
            EXPECT_NE(lines[i], lines[i - 1]);
        }
    }
    EXPECT_EQ(lines.back().rfind(
                  job_line + "10,JobStatus=\"0x06|Unable to ping through QBX IP address\"", 0),
              0u)
        << lines.back();
    EXPECT_TRUE(fs::exists(root / ("tmp/sfcb/" + id.substr(id.find('-') + 1) + ".flashstat")));
    // The job's thread released its lock on the payload before the tool ended.
    EXPECT_FALSE(fs::exists(root / "var/tmp/filestore/fw.binxfer_fw.!lock"));
    EXPECT_EQ(untimed(r.err),
              "cimhost: job failed after T: 0x06|Unable to ping through QBX IP address\n");

    // A synchronous run says that the tool waits before the call blocks; the run itself ends
    // as the job did.
    r = spawn({kTool, "--root", root.string(), "--provider-dir", kProviders, "cm", service,
               "InstallFromURI.URI=\"file:///var/tmp/filestore/fw.bin\",InstallOptions=32768"},
              env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("cimhost: waiting for InstallFromURI to return: it runs synchronously, "
                          "until its work is done\n*\n* cimhost: Cim: (1) CIM_ERR_FAILED",
                          0),
              0u)
        << r.err;

    // Without a job provider that can be loaded the method is not called at all.
    r = spawn({kTool, "--root", root.string(), "--provider-dir", (dir_ / "nowhere").string(),
               "--follow", "cm", service,
               "InstallFromURI.URI=\"file:///var/tmp/filestore/fw.bin\""},
              env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("libconcretejob.so"), std::string::npos) << r.err;
    r = tool({"--load", "NoSuchProvider", "ei", "test/fixture:Fix_Widget"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("NoSuchProvider"), std::string::npos) << r.err;
}

TEST_F(CimhostCli, BadCommandLinesAreRefusedWithAReason)
{
    const std::string svc = "test/cli:CLI_Service";
    struct {
        std::vector<std::string> args;
        std::string reason;
    } const cases[] = {
        {{}, "no operation given"},
        {{"xx", svc}, "unknown operation xx"},
        {{"-zz", "ei", svc}, "unknown option -zz"},
        {{"ei"}, "needs an object path"},
        {{"cm", svc}, "needs a method name"},
        {{"--poll", "soon", "ei", svc}, "needs a number of seconds"},
        {{"--follow", "ei", svc}, "--follow applies to cm only"},
        {{"-ac", "X", "rin", svc}, "-ac does not apply to rin"},
        {{"-arr", "X", "ri", svc}, "-arr does not apply to ri"},
        {{"-arc", "X", "ei", svc}, "-arc does not apply to ei"},
        {{"-ar", "X", "gi", svc}, "-ar does not apply to gi"},
        {{"ecn", "te st"}, "malformed namespace 'te st'"},
        {{"ei", "CLI_Job"}, "does not start with namespace:Class"},
        {{"ei", "test/cli:"}, "malformed class name ''"},
        {{"ei", "te st:CLI_Job"}, "malformed namespace 'te st'"},
        {{"gi", "test/cli:CLI_Job."}, "no keys after '.'"},
        {{"gi", "test/cli:CLI_Job.InstanceID"}, "without '='"},
        {{"gi", "test/cli:CLI_Job.InstanceID=\"open"}, "unterminated quoted value"},
        {{"gi", "test/cli:CLI_Job.InstanceID=\"a\"x"}, "expected ','"},
        {{"gi", "test/cli:CLI_Job.InstanceID=\"a\","}, "expected ','"},
        {{"gi", "test/cli:CLI_Job.JobState=4"}, "JobState is not a key of class CLI_Job"},
        {{"gi", "test/cli:CLI_Job.Bogus=4"}, "Bogus is not a key"},
        {{"gi", "test/cli:CLI_Job.InstanceID=\"a\",instanceid=\"b\""},
         "key InstanceID given twice"},
        {{"gi", "http://h:port/test/cli:CLI_Job"}, "URL port 'port' is not a number"},
        {{"gi", "http://h"}, "URL without a namespace"},
        {{"gi", "http://h:65536/test/cli:CLI_Job"}, "URL port '65536' is out of range"},
        {{"gi", "http://h:0/test/cli:CLI_Job"}, "URL port '0' is out of range"},
        {{"gi", "http://h:99999999999999999999/test/cli:CLI_Job"}, "is out of range"},
        {{"wait", W1}, "is not a job: it has no JobState"},
        {{"cm", svc, "Echo.Level=300"}, "argument Level: '300' is out of range for uint8"},
        {{"cm", svc, "Echo.Level=2,Level=3"}, "argument Level given twice"},
        {{"cm", svc, "Echo.Nope=1"}, "method Echo has no parameter Nope"},
        {{"cm", svc, "Echo.Level=1,junk"}, "malformed argument 'junk'"},
        {{"cm", svc, "Echo."}, "no arguments after 'Echo.'"},
        {{"cm", svc, "Echo.Flag=maybe"}, "not a boolean"},
        {{"cm", svc, "Echo.Target=\"nowhere\""}, "does not start with namespace:Class"},
        {{"cm", svc, "Start.Job=x"}, "parameter Job is an output of Start"},
        {{"cm", svc, "1bad"}, "malformed method name '1bad'"},
        {{"--mof", "/nonexistent/x.mof", "ei", svc}, "cannot read /nonexistent/x.mof"},
    };
    for (const auto &c : cases) {
        ToolRun r = tool(c.args);
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.code, 2) << shown << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << shown << "\n" << r.err;
    }
}

TEST_F(CimhostCli, CredentialsNeverShowInErrors)
{
    ToolRun r = tool({"gi", "http://admin:Pa55word@h:1/test/cli:CLI_Nothing"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "*\n* cimhost: Cim: (5) CIM_ERR_INVALID_CLASS: class CLI_Nothing is not known\n*\n");
    r = tool({"gi", "admin:Pa55word@h/test/cli:CLI_Job"}); // no scheme: not read as a URL
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find("Pa55word"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("admin:"), std::string::npos) << r.err;
}

TEST_F(CimhostCli, BrokenInputFilesAndProviders)
{
    std::string bad_mof = write("bad.mof", "class Broken {\n  uint9 X;\n};\n");
    ToolRun r = tool({"--mof", bad_mof, "ei", "test/cli:CLI_Job"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(bad_mof + ":2: unknown type 'uint9'"), std::string::npos) << r.err;

    std::string bad_reg = write("bad.reg", "[CLI_Job]\n   provider CliJobs\n");
    r = tool({"--reg", bad_reg, "ei", "test/cli:CLI_Job"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(bad_reg + ":2"), std::string::npos) << r.err;

    // Providers that cannot be loaded give a CIM error naming the reason, never a crash.
    struct {
        std::vector<std::string> args;
        std::string reason;
    } const cases[] = {
        {{"ei", "test/fixture:Fix_NoLibrary"}, "cimhost_fixture_absent"},
        {{"cm", "test/fixture:Fix_NoFactory", "Ping"}, "FixtureNoFactory_Create_MethodMI"},
        {{"ei", "test/fixture:Fix_Null"}, "FixtureNull"},
        {{"ein", "test/fixture:Fix_BadStatus"}, "FixtureBadStatus"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--reg", kFixture + "/cimhost_fixture_broken.reg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = tool(args);
        EXPECT_EQ(r.code, 1) << c.args[1] << r.err;
        EXPECT_EQ(r.err.rfind("*\n* cimhost: Cim: (", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

TEST_F(CimhostCli, DefaultsOfTheBuildTreeLoad)
{
    // Without file options the tool reads the schema subset and the providers' files of the
    // tree; the built-in host computer system is always there.
    ToolRun r = tool(
        {"--esx-data", (dir_ / "esx.txt").string(), "ein", "vmware/esxv2:VMWARE_ESXComputerSystem"},
        false);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(P + "vmware/esxv2:VMWARE_ESXComputerSystem."), std::string::npos) << r.out;
    r = tool({"-h"}, false);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("usage: cimhost"), std::string::npos);
}

} // namespace

namespace {

// The --follow arguments of a job whose PercentComplete creeps, jumps, changes stage and ends.
std::vector<std::string> creeping_job(const std::string &svc)
{
    return {"--poll",
            "0.01",
            "--follow",
            "cm",
            svc,
            "Start.Script=\"4:0xf2|Up#20;4:0xf2|Up#21;4:0xf2|Up#24;4:0xf2|Up#25;4:0xf2|Up#29;"
            "4:0xf2|Up#40;4:0xf3|Flash#60;4:0xf3|Flash#61;7:0x0|Done#100\""};
}

TEST_F(CimhostCli, FollowWritesPlainLinesPerStageOrFewPercentWhenNotATerminal)
{
    const std::string svc = "test/cli:CLI_Service";
    ToolRun r = tool(creeping_job(svc));
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string job = P + "test/cli:CLI_Job.InstanceID=\"CLI-1\"";
    auto line = [&](const char *state, const char *status, const char *pct) {
        return job + " JobState=" + state + ",JobStatus=\"" + status + "\",PercentComplete=" + pct +
               "\n";
    };
    EXPECT_EQ(r.out, P + "test/cli:CLI_Service Start: 4096, Job (reference): " + job + "\n" +
                         line("4", "0xf2|Up", "20") + line("4", "0xf2|Up", "25") +
                         line("4", "0xf2|Up", "40") + line("4", "0xf3|Flash", "60") +
                         line("7", "0x0|Done", "100"));
    // Standard error holds the closing summary alone.
    EXPECT_EQ(untimed(r.err), "cimhost: job completed after T: 0x0|Done\n");
}

// The tool on a pseudo-terminal, as a person runs it.
struct PtyRun {
    int code = -1;
    std::string out;
};

PtyRun run_on_terminal(const std::vector<std::string> &args, const std::string &typed = "")
{
    PtyRun r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return r;
    }
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // What the person types: one line after each prompt (an output ending in ": "), so that
    // it is typed once the tool has set the terminal up for it.
    std::vector<std::string> lines;
    for (size_t at = 0; at < typed.size();) {
        size_t nl = typed.find('\n', at);
        lines.push_back(typed.substr(at, nl - at + 1));
        at = nl + 1;
    }
    size_t next_line = 0, prompts_seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the tool did not end on the terminal";
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, 200) <= 0)
            continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the child has closed the terminal
        r.out.append(buf, static_cast<size_t>(n));
        size_t prompts = 0;
        for (size_t at = r.out.find(": "); at != std::string::npos; at = r.out.find(": ", at + 1))
            ++prompts;
        if (next_line < lines.size() && prompts > prompts_seen && r.out.size() >= 2 &&
            r.out.compare(r.out.size() - 2, 2, ": ") == 0) {
            prompts_seen = prompts;
            const std::string &l = lines[next_line++];
            if (write(master, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
                ADD_FAILURE() << "cannot type on the terminal";
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST_F(CimhostCli, FollowDrawsAProgressBarOnATerminal)
{
    const std::string svc = "test/cli:CLI_Service";
    std::vector<std::string> args = {kTool,
                                     "--no-defaults",
                                     "--mof",
                                     kFixture + "/cimhost_fixture.mof",
                                     "--reg",
                                     kFixture + "/cimhost_fixture.reg",
                                     "--mof",
                                     kHere + "/cli_jobs.mof",
                                     "--reg",
                                     kHere + "/cli_jobs.reg",
                                     "--provider-dir",
                                     kProviders,
                                     "--root",
                                     (dir_ / "root").string(),
                                     "--esx-data",
                                     (dir_ / "esx.txt").string(),
                                     "--provider-log",
                                     (dir_ / "terminal-provider.log").string()};
    for (const auto &a : creeping_job(svc))
        args.push_back(a);
    PtyRun r = run_on_terminal(args);
    EXPECT_EQ(r.code, 0) << r.out;
    // Redrawn in place at every look, with the time since the follow began (the terminal
    // turns "\n" into "\r\n"): `head`, then "m:ss" and the erase to the end of the line.
    auto shows = [&](const std::string &head, const std::string &tail = "") {
        for (size_t at = r.out.find(head); at != std::string::npos; at = r.out.find(head, at + 1)) {
            size_t p = at + head.size(), digits = 0;
            while (p < r.out.size() && isdigit(static_cast<unsigned char>(r.out[p]))) {
                ++p;
                ++digits;
            }
            if (digits > 0 && p + 3 <= r.out.size() && r.out[p] == ':' &&
                isdigit(static_cast<unsigned char>(r.out[p + 1])) &&
                isdigit(static_cast<unsigned char>(r.out[p + 2])) &&
                r.out.compare(p + 3, 3 + tail.size(), "\x1b[K" + tail) == 0)
                return;
        }
        ADD_FAILURE() << "no bar " << head << "\n" << r.out;
    };
    shows("\r[######------------------------]  21%  0xf2|Up  ");
    shows("\r[############------------------]  40%  0xf2|Up  ");
    // A new stage starts a bar of its own below the last one.
    shows("\x1b[K\r\n\r[##################------------]  60%  0xf3|Flash  ");
    // The end: the full bar, then the job's final line as plain output gives it.
    shows("\r[##############################] 100%  0x0|Done  ", "\r\n");
    EXPECT_NE(r.out.find("\r\n" + P +
                         "test/cli:CLI_Job.InstanceID=\"CLI-1\" "
                         "JobState=7,JobStatus=\"0x0|Done\",PercentComplete=100\r\n"),
              std::string::npos)
        << r.out;
}

} // namespace

namespace {

TEST_F(CimhostCli, PasswdAsksTwiceOnATerminal)
{
    const std::string file = (dir_ / "passwd").string();
    auto lines = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    PtyRun r = run_on_terminal({kTool, "passwd", file, "admin"}, "s3cret\ns3cret\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("password for admin: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("again: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << "echoed: " << r.out;
    const std::string first = lines();
    EXPECT_EQ(first.rfind("admin:$", 0), 0u) << first;

    // Two different answers change nothing; neither does a bad user name, refused before
    // any password is asked for. Both are bad input, as an empty password is.
    r = run_on_terminal({kTool, "passwd", file, "admin"}, "s3cret\nother\n");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("the two passwords differ"), std::string::npos) << r.out;
    r = run_on_terminal({kTool, "passwd", file, "ad:min"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.out.find("password for"), std::string::npos) << r.out;
    r = run_on_terminal({kTool, "passwd", file, "admin"}, "\n\n");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(lines(), first);
}

TEST_F(CimhostCli, EveryCommandTellsItsVersionAndExitCodes)
{
    for (const std::vector<std::string> &cmd :
         {std::vector<std::string>{}, {"serve"}, {"passwd"}, {"repository"}}) {
        std::vector<std::string> v = cmd, h = cmd;
        v.push_back("--version");
        h.push_back("--help");
        ToolRun r = tool(v, false);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string("cimhost ") + CIMHOST_VERSION + "\n");
        r = tool(h, false);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find("\nexit: 0 "), std::string::npos) << r.out;
    }
}

} // namespace
