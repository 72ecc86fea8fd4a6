// Whole updates that succeed: FTP to a QBXv1, SFTP to a QBXv2 in secure mode, and a payload
// whose activation restarts the QBX.
#include "e2e_fixture.h"

namespace {

using e2e::UpdateTest;

class Happy : public UpdateTest {};

TEST_F(Happy, QbxV1ByFtp)
{
    boot(R"({"controller": "QBXv1",
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"ftp": {"port": 21}, "sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/bios.bin";
    write_payload(payload, "bios");
    const std::string image = root.read(payload);

    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    std::string id = job_id(r);
    auto end = wait_job(id);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.text, "0x0|Process Completed");
    EXPECT_EQ(end.state, 7);

    // The image reached the FTP server whole; the open carried no flag, no operation was set.
    EXPECT_EQ(root.read("/qbxsim/node0/upload/firmware.img"), image);
    EXPECT_EQ(count_events("upload", "\"server\": \"sftp\", \"event\": \"login\""), 0);
    auto opens = flash_requests("open_transaction");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(flash_requests("set_transaction_attribute").size(), 0u);
    EXPECT_EQ(flash_requests("activate").size(), 0u);
    // The transaction was torn down and the payload is gone after the successful job.
    EXPECT_EQ(flash_requests("destroy_transaction").size(), 1u);
    EXPECT_FALSE(root.exists(payload));
    EXPECT_GE(log_count("Fwupdate : update_firmware , BMC  type is QBXv1"), 1);
    expect_clean(payload);
}

TEST_F(Happy, QbxV2InSecureModeBySftp)
{
    boot(R"({"controller": "QBXv2", "secure_mode": "yes",
             "flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"ftp": {"port": 21}, "sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2", 300 * 1024);
    const std::string image = root.read(payload);

    auto r = install(payload, false, -1, 1);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r));
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(root.read("/qbxsim/node0/upload/firmware.img"), image);
    EXPECT_GE(count_events("upload", "\"server\": \"sftp\", \"event\": \"login\""), 1);
    EXPECT_EQ(count_events("upload", "\"server\": \"ftp\", \"event\": \"login\""), 0);
    // Secure mode: the open never asks for SFTP itself; "backup" is the operation for 1.
    auto opens = flash_requests("open_transaction");
    ASSERT_EQ(opens.size(), 1u);
    // (The SFTP flag is a dword item 0x80; the line's time stamp may hold "128" too.)
    EXPECT_EQ(opens[0].find("{\"dword\": [128]}"), std::string::npos) << opens[0];
    auto attrs = flash_requests("set_transaction_attribute");
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_NE(attrs[0].find("backup"), std::string::npos);
    // The host key was recorded on first use.
    EXPECT_NE(root.read("/etc/cim/zyl/known_hosts").find(qbx_ip()), std::string::npos);
    expect_clean(payload);
}

// Activation, the wait for the QBX to go down and come back, and the final code from the
// FPGA answer.
class Restart : public UpdateTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(Restart, ActivatesWaitsAndReadsTheFpga)
{
    const std::string fpga = GetParam();
    boot(
        R"({"controller": "QBXv2", "secure_mode": "yes", "fpga": ")" + fpga +
        R"(", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}, "rekey_on_restart": true}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r));
    const bool restart_system = fpga == "yes";
    EXPECT_EQ(end.code, restart_system ? 1 : 0);
    EXPECT_EQ(end.text, restart_system ? "0x1|Completed, need restart system to active FPGA."
                                       : "0x0|Process Completed");
    EXPECT_EQ(flash_requests("activate").size(), 1u);
    EXPECT_GE(count_events("restart", "\"what\": \"down\""), 1);
    EXPECT_GE(count_events("restart", "\"what\": \"up\""), 1);
    EXPECT_GE(log_count("Fwupdate : update_firmware,  QBX is rebooted"), 1);
    // The activation dropped the mapping (the next job configures the network again) and
    // forgot the QBX's host key, which the restart changes.
    EXPECT_FALSE(root.exists("/etc/cim/zyl/nodemapping"));
    EXPECT_EQ(root.read("/etc/cim/zyl/known_hosts").find(qbx_ip()), std::string::npos);
    EXPECT_FALSE(root.exists(payload));
    expect_clean(payload);
}

INSTANTIATE_TEST_SUITE_P(Fpga, Restart, ::testing::Values("yes", "no"));

// The broker's own thread runs the whole update, activation and restart included; the QBX's
// host key is forgotten on that thread too.
TEST_F(Happy, SynchronousSftpUpdateWithActivation)
{
    boot(R"({"controller": "QBXv2", "secure_mode": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}, "rekey_on_restart": true}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    const std::string image = root.read(payload);

    auto r = install(payload, true);
    EXPECT_EQ(r.return_value.u, 0u) << r.status.message;
    EXPECT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(job_id(r), "");
    EXPECT_EQ(root.read("/qbxsim/node0/upload/firmware.img"), image);
    EXPECT_EQ(flash_requests("activate").size(), 1u);
    EXPECT_GE(count_events("restart", "\"what\": \"up\""), 1);
    EXPECT_EQ(root.read("/etc/cim/zyl/known_hosts").find(qbx_ip()), std::string::npos);
    // No job: no status file, and the payload stays; the FPGA question, whose answer only
    // picks the job's final code, is not asked.
    EXPECT_FALSE(root.exists("/tmp/sfcb/0.flashstat"));
    EXPECT_TRUE(root.exists(payload));
    EXPECT_EQ(count_events("request", "\"cmd\": 196"), 0);
    expect_clean(payload);
}

} // namespace
