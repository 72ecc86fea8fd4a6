// A payload path that names a FIFO, and a node mapping stamped ahead of the clock, through the
// real provider, the simulator and the network configurator.
#include "e2e_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using e2e::UpdateTest;
using namespace std::chrono_literals;

constexpr char SFTP_NODE[] =
    R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})";

class HostileInputs : public UpdateTest {};

TEST_F(HostileInputs, APayloadThatIsAFifoEndsWithStatus9)
{
    boot(SFTP_NODE);
    const std::string payload = "/var/tmp/fw/fifo.bin";
    ASSERT_EQ(mkfifo(root.real(payload).c_str(), 0666), 0);
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    e2e::JobEnd end = wait_job(job_id(r), 30s);
    if (end.code == 0xf1) {
        // Blocked reading the FIFO: give it a writer that closes at once, so the job can end.
        int w = open(root.real(payload).c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            close(w);
        end = wait_job(job_id(r), 30s);
        ADD_FAILURE() << "the job waited on the FIFO";
    }
    EXPECT_EQ(end.code, 9);
    EXPECT_EQ(end.text, "0x09|Get firmware type from firmware payload error");
    EXPECT_TRUE(uploaded().empty());
    expect_clean(payload);
}

TEST_F(HostileInputs, APayloadReachedThroughALinkIsUpdated)
{
    boot(SFTP_NODE);
    write_payload("/var/tmp/fw/real.bin", "qbx2");
    const std::string payload = "/var/tmp/fw/link.bin";
    ASSERT_EQ(symlink(root.real("/var/tmp/fw/real.bin").c_str(), root.real(payload).c_str()), 0);
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 0);
    expect_clean(payload);
}

TEST_F(HostileInputs, AMappingStampedAheadOfTheClockIsConfiguredAgain)
{
    boot(SFTP_NODE);
    // A mapping "written" a day from now that points the node at an address where no QBX is:
    // taken as recent, the job would use it and never reach the QBX.
    const long ahead = static_cast<long>(time(nullptr)) + 86400;
    root.write("/etc/cim/zyl/nodemapping",
               "QBX IN-Band Network Mappings: " + std::to_string(ahead) +
                   "\nNode LogicID DevPath NIC ESXiIP QBXIP\n0 0 /dev/ipmi0 vusb0 127.0.0.1 " +
                   qbx_ip(3) + "\n");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(wait_job(job_id(r)).code, 0);
    EXPECT_EQ(log_count("DEBUG cfgnetwork :  need recfg"), 1);
    EXPECT_EQ(uploaded().size(), 1u);
    expect_clean(payload);
}

} // namespace
