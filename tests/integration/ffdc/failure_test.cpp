// Collections that fail, each from a machine that really fails that way: run once
// synchronously (the method's answer) and once as a job (status 3), with the log line that
// says why, and nothing left behind.
#include <sys/stat.h>

#include "ffdc_fixture.h"

namespace {

using ffdc_e2e::FfdcTest;
using ffdc_e2e::kFfdcDir;
using ffdc_e2e::network;

struct FailCase {
    const char *name;
    const char *scenario;
    network net;
    uint32_t answer; // of the synchronous run
    const char *line;
    int lines_per_run;
    // An event of the simulator and how often one run causes it.
    const char *event_kind;
    const char *event;
    int events_per_run;
    bool folder_cleared; // the failure comes after the clean-up of the directory
};

std::ostream &operator<<(std::ostream &os, const FailCase &c)
{
    return os << c.name;
}

constexpr uint32_t kMinusOne = 4294967295u;

const FailCase kCases[] = {
    {"network_not_configured", R"({"controller": "QBXv1", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"http": {"port": 80}}}]})",
     network::never, kMinusOne, "ERROR Fwupdate : GetFFDC  cfgnetwork fail.", 1, "request",
     "\"cmd\": 73", 0, false},
    {"node_zero_device_missing", R"({"controller": "QBXv1", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"http": {"port": 80}}}]})",
     network::wrong_device, kMinusOne, "ERROR Fwupdate : GetFFDC  connect error out", 1, "request",
     "\"cmd\": 73", 0, false},
    {"generation_refused", R"({"controller": "QBXv1", "ffdc": {"generate_cc": 193},
         "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"http": {"port": 80}}}]})",
     network::configured, kMinusOne, "DEBUG Fwupdate : GetFFDC Initialization fail out", 1,
     "request", "\"cmd\": 77", 0, false},
    {"http_error_status", R"({"controller": "QBXv1", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"http": {"port": 80, "status": 500}}}]})",
     network::configured, 1,
     "ERROR Fwupdate : downloadFFDC on QBXv1, HTTP status 500, archive removed", 1, "ffdc",
     "\"event\": \"request\", \"method\": \"GET\", \"path\": \"/ffdc.tgz\", \"status\": 500", 1,
     true},
    {"http_server_stalls", R"({"controller": "QBXv1", "ffdc": {"archive_size": 1048576},
         "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"http": {"port": 80, "stall_after": 65536}}}]})",
     network::configured, 1,
     "ERROR Fwupdate : downloadFFDC on QBXv1, transfer failed, archive removed", 1, "ffdc",
     "\"event\": \"stalled\"", 1, true},
    {"unsupported_controller", R"({"controller": "other", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"http": {"port": 80}}}]})",
     network::configured, 1, "DEBUG Fwupdate : downloadFFDC unsurpported platform 0", 1, "ffdc",
     "\"event\": \"request\"", 0, true},
    // No SFTP attempt without a login.
    {"credentials_refused", R"({"controller": "QBXv2", "ffdc": {"credentials_cc": 193},
         "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"sftp": {"port": 115}}}]})",
     network::configured, 1, "DEBUG Fwupdate : getSFTPCredential fail out", 1, "ffdc",
     "\"event\": \"connect\"", 0, true},
    {"credential_lengths_past_the_answer", R"({"controller": "QBXv2",
         "ffdc": {"credential_lengths": [8, 90]},
         "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"sftp": {"port": 115}}}]})",
     network::configured, 1,
     "ERROR Fwupdate : getSFTPCredential answer of 19 bytes does not hold the lengths it gives", 1,
     "ffdc", "\"event\": \"connect\"", 0, true},
    // Three attempts, each refused.
    {"wrong_login", R"({"controller": "QBXv2", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"sftp": {"port": 115, "password": "not-what-ipmi-says"}}}]})",
     network::configured, 1, "ERROR SFTP: Authentication by password failed.", 3, "ffdc",
     "\"event\": \"login_failed\"", 3, true},
    {"no_archive_listed", R"({"controller": "QBXv2", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"sftp": {"port": 115, "archives": []}}}]})",
     network::configured, 1, "DEBUG Fwupdate : downloadFFDC use sftp to download again  1", 1,
     "ffdc", "\"event\": \"login\"", 3, true},
    // A name that leaves the directory is never followed.
    {"archive_name_leaves_the_directory", R"({"controller": "QBXv2", "nodes": [{"qbx_ip": "@IP0@",
         "ffdc": {"sftp": {"port": 115, "listing": [".", "..", "../x.tgz", "ok_archive.tgz"]}}}]})",
     network::configured, 1,
     "ERROR SFTP: archive name ../x.tgz refused, it is not one file of the directory", 3, "ffdc",
     "\"event\": \"open\"", 0, true},
    // Each attempt gives up when a read is not answered within the call limit.
    {"sftp_server_stalls", R"({"controller": "QBXv2", "ffdc": {"archive_size": 1048576},
         "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"sftp": {"port": 115, "stall_after": 65536}}}]})",
     network::configured, 1, "ERROR SFTP: read of the archive failed (-9)", 3, "ffdc",
     "\"event\": \"stalled\"", 3, true},
};

class Fails : public FfdcTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Fails, AnswersStatusAndLog)
{
    const FailCase &c = GetParam();
    boot(c.scenario, c.net);
    const std::string old = std::string(kFfdcDir) + "ffdc20200101000000.tgz";
    root.write(old, "old");
    root.write(std::string(kFfdcDir) + "abcd", "keep");
    chmod(root.real(kFfdcDir).c_str(), 0755);

    auto sync = get_ffdc(true);
    EXPECT_TRUE(sync.status.ok()) << sync.status.message;
    EXPECT_EQ(sync.return_value.u, c.answer);
    ASSERT_NE(sync.out_arg("DestinationURI"), nullptr);

    const auto started = std::chrono::steady_clock::now();
    auto job = get_ffdc(false);
    ASSERT_EQ(job.return_value.u, 4096u) << job.status.message;
    auto end = wait_job(job_id(job));
    EXPECT_EQ(end.code, 3);
    EXPECT_EQ(end.state, 10);
    EXPECT_EQ(end.text, "0x3|Process Ended With Error");
    // Well within the design's limits (a stalled SFTP read: three times the 5-second floor
    // of the call limit), and never a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));

    EXPECT_EQ(root.count_logged(c.line), 2 * c.lines_per_run) << root.log();
    EXPECT_EQ(root.count_logged("ERROR Fwupdate :  GetFFDC method exited with error"), 1);
    EXPECT_EQ(count_events(c.event_kind, c.event), 2 * c.events_per_run) << c.event;
    // No partial archive: only what was there and is kept.
    auto names = folder();
    if (c.folder_cleared)
        EXPECT_EQ(names, std::vector<std::string>{"abcd"});
    else
        EXPECT_EQ(names, (std::vector<std::string>{"abcd", "ffdc20200101000000.tgz"}));
    expect_clean();
}

INSTANTIATE_TEST_SUITE_P(Ffdc, Fails, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailCase> &i) {
                             return std::string(i.param.name);
                         });

// The server shows another key than the one recorded on first use: no login is tried.
TEST_F(FfdcTest, ChangedHostKeyIsRefusedBeforeAnyLogin)
{
    boot(R"({"controller": "QBXv2", "nodes": [{"qbx_ip": "@IP0@",
             "ffdc": {"sftp": {"port": 115}}}]})");
    ASSERT_EQ(get_ffdc(true).return_value.u, 0u);
    EXPECT_EQ(count_events("ffdc", "\"event\": \"login\""), 1);
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "ffdc_rekey"})"));
    ASSERT_TRUE(sim->wait_for_events("ffdc", 1, "\"event\": \"rekeyed\""));

    auto job = get_ffdc(false);
    ASSERT_EQ(job.return_value.u, 4096u);
    auto end = wait_job(job_id(job));
    EXPECT_EQ(end.code, 3);
    EXPECT_EQ(end.state, 10);
    EXPECT_EQ(count_events("ffdc", "\"event\": \"login\""), 1);
    EXPECT_EQ(count_events("ffdc", "\"event\": \"login_failed\""), 0);
    const std::string log = root.log();
    size_t at =
        log.find("ERROR Fwupdate : host key of [" + qbx_ip() + "]:115 changed: known SHA256:");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(root.count_logged("DEBUG Fwupdate : downloadFFDC use sftp to download again  1"), 1);
    EXPECT_TRUE(folder().empty()) << ::testing::PrintToString(folder());
    expect_clean();
}

} // namespace
