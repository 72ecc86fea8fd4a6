// The paths through the update besides the plain ones: SFTP/FTP alternation and the retry
// budget, reboot_option 0, several nodes, synchronous runs, admission and the active lock, and
// a network that is never configured.
#include "e2e_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <thread>

namespace {

using e2e::UpdateTest;

class Flows : public UpdateTest {
protected:
    // The flag of each first open (not the reopens) of node n, in order: 128 or 0 (none).
    std::vector<int> open_flags(int n)
    {
        std::vector<int> flags;
        for (auto &l : sim->events("transaction")) {
            if (l.find("\"what\": \"opened\"") == std::string::npos ||
                l.find("\"reopen\": false") == std::string::npos ||
                fwtest::json_int_field(l, "node").value_or(-1) != n)
                continue;
            flags.push_back(static_cast<int>(fwtest::json_int_field(l, "flag").value_or(0)));
        }
        return flags;
    }
    // Sequence number of the first event of `kind` holding `needle`; -1 when none.
    long long first_seq(const std::string &kind, const std::string &needle)
    {
        for (auto &l : sim->events(kind))
            if (l.find(needle) != std::string::npos)
                return fwtest::json_int_field(l, "seq").value_or(-1);
        return -1;
    }
};

TEST_F(Flows, OutsideSecureModeAFailedSftpPushIsFollowedByFtp)
{
    boot(R"({"secure_mode": "no", "flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"ftp": {"port": 21},
                                                      "sftp": {"port": 22, "refuse": true}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 0);
    // The first attempt asks for SFTP on the open, the second opens plainly and pushes by FTP.
    EXPECT_EQ(open_flags(0), (std::vector<int>{128, 0}));
    EXPECT_EQ(count_events("upload", "\"server\": \"ftp\", \"event\": \"complete\""), 1);
    EXPECT_GE(log_count("sftp: send sftp") + log_count("failed to connect!"), 1);
    expect_clean(payload);
}

TEST_F(Flows, EachNodeHasItsOwnBudgetAndAlternates)
{
    // Node 1 takes no upload at all: 10 + 3 attempts, alternating FTP and SFTP.
    boot(R"({"secure_mode": "no", "flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 0},
                        "upload": {"ftp": {"port": 21}, "sftp": {"port": 22}}},
                       {"qbx_ip": "@IP1@", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 0},
                        "upload": {"ftp": {"port": 21, "refuse": true}, "sftp": {"port": 22, "refuse": true}}}]})",
         2);
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r), std::chrono::seconds(150));
    EXPECT_EQ(end.code, 0x2a);
    EXPECT_EQ(open_flags(0), (std::vector<int>{128}));
    std::vector<int> expected;
    for (int i = 0; i < 14; ++i)
        expected.push_back(i % 2 == 0 ? 0 : 128); // the flag flipped on from node 0's attempt
    EXPECT_EQ(open_flags(1), expected);
    EXPECT_EQ(log_count("Fwupdate : update_firmware , loop  2:1:13 "), 1);
    EXPECT_EQ(log_count("Fwupdate : update_firmware , loop  2:1:0 "), 1);
    expect_clean(payload);
}

TEST_F(Flows, RebootOptionZeroFlashesWithoutActivating)
{
    boot(R"({"secure_mode": "yes", "fpga": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload, false, 0);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    // Not activated, torn down; the FPGA answer still decides the final code.
    EXPECT_EQ(wait_job(job_id(r)).code, 1);
    EXPECT_EQ(flash_requests("activate").size(), 0u);
    EXPECT_EQ(flash_requests("destroy_transaction").size(), 1u);
    EXPECT_EQ(count_events("restart", ""), 0);
    EXPECT_TRUE(root.exists("/etc/cim/zyl/nodemapping"));
    expect_clean(payload);
}

// An unanswered "reset_required" is not taken for "no": that attempt ends before the push, and
// the next one flashes and activates the image, which is uploaded once.
TEST_F(Flows, AnUnansweredRestartQuestionIsAskedAgainNotTakenForNo)
{
    boot(R"({"secure_mode": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}],
             "faults": [{"action": "no_answer", "opcode": 10, "state": "ready", "times": 1}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r));
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(log_count("Fwupdate : update_firmware , firmware_reboot_needed failed"), 1);
    EXPECT_EQ(flash_requests("create_transaction").size(), 2u);
    EXPECT_EQ(count_events("upload", "\"event\": \"complete\""), 1);
    EXPECT_EQ(flash_requests("activate").size(), 1u);
    EXPECT_EQ(count_events("transaction", "\"what\": \"activated\""), 1);
    expect_clean(payload);
}

// A QBX that never answered a job's teardown still holds its transaction and the firmware type
// it opened; the next job ends that transaction before it creates its own, instead of having
// every open refused for the type. The faults hit only the teardown of a completed flash, so an
// extra attempt of either job (an answer that came too late under load) is torn down as usual.
TEST_F(Flows, ATransactionWhoseTeardownWentUnansweredIsEndedByTheNextJob)
{
    boot(R"({"flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"ftp": {"port": 21}, "sftp": {"port": 22}}}],
             "faults": [{"action": "no_answer", "opcode": 14, "state": "update_completed", "times": 1},
                        {"action": "no_answer", "opcode": 4, "state": "update_completed", "times": 1},
                        {"action": "no_answer", "opcode": 2, "state": "update_completed", "times": 1}]})");
    // Handles of the transactions created, and of those destroyed, in order.
    auto handles = [this](const std::string &what) {
        std::vector<long long> out;
        for (auto &l : sim->events("transaction"))
            if (l.find("\"what\": \"" + what + "\"") != std::string::npos)
                out.push_back(fwtest::json_int_field(l, "handle").value_or(-1));
        return out;
    };
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto first = install(payload);
    ASSERT_EQ(first.return_value.u, 4096u) << first.status.message;
    EXPECT_EQ(wait_job(job_id(first)).code, 0);
    const auto first_created = handles("created");
    ASSERT_FALSE(first_created.empty());
    const long long left_open = first_created.back();
    auto destroyed = handles("destroyed");
    EXPECT_EQ(std::count(destroyed.begin(), destroyed.end(), left_open), 0);

    write_payload(payload, "qbx2"); // a completed job removes its payload
    auto second = install(payload);
    ASSERT_EQ(second.return_value.u, 4096u) << second.status.message;
    EXPECT_EQ(wait_job(job_id(second)).code, 0);
    // The first job's transaction is destroyed before the second job creates one; in the end
    // every transaction is.
    destroyed = handles("destroyed");
    const auto created = handles("created");
    ASSERT_GT(created.size(), first_created.size());
    const auto seq_of = [this](long long handle, const std::string &what) {
        return first_seq("transaction",
                         "\"handle\": " + std::to_string(handle) + ", \"what\": \"" + what + "\"");
    };
    const long long ended = seq_of(left_open, "destroyed");
    EXPECT_NE(ended, -1);
    EXPECT_LT(ended, seq_of(created[first_created.size()], "created"));
    std::vector<long long> a = created, b = destroyed;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    expect_clean(payload);
}

TEST_F(Flows, TwoNodesAreActivatedTogetherAtTheEnd)
{
    boot(R"({"secure_mode": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 0},
                        "upload": {"sftp": {"port": 22}}},
                       {"qbx_ip": "@IP1@", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 0},
                        "upload": {"sftp": {"port": 22}}}]})",
         2);
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r));
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(uploaded(0), (std::vector<std::string>{"firmware.img"}));
    EXPECT_EQ(uploaded(1), (std::vector<std::string>{"firmware.img"}));
    // One activation per node, both after the last push, through one activate_firmwares.
    EXPECT_EQ(count_events("transaction", "\"what\": \"activated\""), 2);
    long long last_push = -1;
    for (auto &l : sim->events("upload"))
        if (l.find("\"event\": \"complete\"") != std::string::npos)
            last_push = fwtest::json_int_field(l, "seq").value_or(-1);
    EXPECT_LT(last_push, first_seq("transaction", "\"what\": \"activated\""));
    EXPECT_EQ(log_count("Fwupdate : activate_firmwares enter"), 1);
    EXPECT_EQ(log_count("Fwupdate : update_firmware, need reset"), 0);
    EXPECT_GE(count_events("restart", "\"what\": \"up\""), 2);
    expect_clean(payload);
}

TEST_F(Flows, APartitionSmallerThanTheComplexIsNeverActivated)
{
    boot(R"({"secure_mode": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "local": {"is_standalone": 0, "logical_id": 0, "partition_id": 1},
                        "upload": {"sftp": {"port": 22}}},
                       {"qbx_ip": "@IP1@", "local": {"is_standalone": 0, "logical_id": 1, "partition_id": 1},
                        "upload": {"sftp": {"port": 22}}}],
             "complex": {"nodes": [{"logical_id": 0, "partition_id": 0}, {"logical_id": 1, "partition_id": 0},
                                   {"logical_id": 0, "partition_id": 1}, {"logical_id": 1, "partition_id": 1}]}})",
         2);
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 0);
    EXPECT_EQ(uploaded(1), (std::vector<std::string>{"firmware.img"}));
    EXPECT_EQ(flash_requests("activate").size(), 0u);
    EXPECT_EQ(flash_requests("destroy_transaction").size(), 2u);
    expect_clean(payload);
}

// One status query answered busy while the image is uploaded and one while it is flashed: both
// watches go on from the last state they saw, and the update goes through at the first try.
TEST_F(Flows, BusyStatusAnswersDuringTheUploadAndTheFlashAreRiddenOut)
{
    // skip 1: the first uploading answer ends the wait for the upload to start, the first
    // updating answer ends the wait for the flash to start; the next ones belong to the watches.
    boot(R"({"secure_mode": "yes", "flash": {"info": {"reset_required": "no"}},
             "faults": [{"action": "cc", "opcode": 9, "state": "uploading", "skip": 1},
                        {"action": "cc", "opcode": 9, "state": "updating", "skip": 1}],
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r));
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.text, "0x0|Process Completed");
    EXPECT_EQ(count_events("fault", "\"action\": \"cc\""), 2);
    EXPECT_EQ(flash_requests("create_transaction").size(), 1u);
    expect_clean(payload);
}

TEST_F(Flows, SynchronousRunsAnswerWithoutAJob)
{
    boot(R"({"secure_mode": "yes", "flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload, true);
    EXPECT_EQ(r.return_value.u, 0u) << r.status.message;
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(job_id(r), "");
    EXPECT_EQ(uploaded(0), (std::vector<std::string>{"firmware.img"}));
    // No status file, and the payload stays: only a job deletes it.
    EXPECT_TRUE(root.exists(payload));
    EXPECT_FALSE(root.exists("/tmp/sfcb/0.flashstat"));

    const std::string no_type = "/var/tmp/fw/notype.bin";
    root.write(no_type, "<?xml version=\"1.0\"?><payload><version>1</version></payload>......");
    r = install(no_type, true);
    EXPECT_EQ(r.return_value.u, 4u);
    EXPECT_EQ(r.status.message, "Fail to update software - Get software type error");
    expect_clean(payload);
}

TEST_F(Flows, OfTwoRequestsAtOnceExactlyOneIsAdmitted)
{
    boot(R"({"secure_mode": "yes", "flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    write_payload("/var/tmp/fw/a.bin", "qbx2");
    write_payload("/var/tmp/fw/b.bin", "qbx2");
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto one = std::async(std::launch::async, [&] {
        start.wait();
        return install("/var/tmp/fw/a.bin");
    });
    auto two = std::async(std::launch::async, [&] {
        start.wait();
        return install("/var/tmp/fw/b.bin");
    });
    go.set_value();
    auto ra = one.get();
    auto rb = two.get();
    int admitted = (ra.return_value.u == 4096u) + (rb.return_value.u == 4096u);
    ASSERT_EQ(admitted, 1);
    auto &refused = ra.return_value.u == 4096u ? rb : ra;
    auto &taken = ra.return_value.u == 4096u ? ra : rb;
    EXPECT_EQ(refused.return_value.u, 1u);
    EXPECT_EQ(refused.status.message, "An installation process is running");
    EXPECT_EQ(wait_job(job_id(taken)).code, 0);
    EXPECT_EQ(flash_requests("create_transaction").size(), 1u);
    expect_clean("/var/tmp/fw/a.bin");
}

TEST_F(Flows, APayloadLockedByAnotherRunIsRefusedWithStatus8)
{
    boot(
        R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    // Another process is updating the same payload: its lock file, held with its kernel lock.
    root.write(payload + "xfer_fw.!lock", "");
    int other = open(root.real(payload + "xfer_fw.!lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r));
    EXPECT_EQ(end.code, 8);
    EXPECT_EQ(end.text, "0x08|Get active lock failed");
    EXPECT_EQ(log_count("Fwupdate :  execute_update, can not get active lock. "), 1);
    EXPECT_TRUE(root.exists(payload + "xfer_fw.!lock")) << "the other run's lock was removed";
    EXPECT_TRUE(root.exists(payload));
    EXPECT_EQ(flash_requests("create_transaction").size(), 0u);
    // The slot is free again: once the other run is over, the same payload goes through.
    unlink(root.real(payload + "xfer_fw.!lock").c_str());
    close(other);
    r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 0);
    expect_clean(payload);
}

TEST_F(Flows, APayloadDirectlyUnderTheRootCanNeverBeLocked)
{
    boot(
        R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/fw.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 8);
    EXPECT_TRUE(root.exists(payload));
    expect_clean(payload);
}

TEST_F(Flows, NoOperationForABiosPayloadAskedForBoth)
{
    boot(
        R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/bios.bin";
    write_payload(payload, "bios");
    auto r = install(payload, false, -1, 2);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 0);
    EXPECT_EQ(flash_requests("set_transaction_attribute").size(), 0u);
    expect_clean(payload);
}

TEST_F(Flows, ANetworkThatIsNeverConfiguredEndsWithStatus6)
{
    boot(
        R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    // The configurator is gone: nobody answers the network flag.
    agent.reset();
    base_fds = e2e::fd_count();
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 6);
    EXPECT_EQ(log_count("Fwupdate :  cfgnetwork fail."), 1);
    EXPECT_TRUE(root.exists(payload));
    expect_clean(payload);
}

} // namespace
