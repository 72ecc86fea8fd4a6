// The transport's validation and time-outs against the simulator's device socket.
#include "sim_env.h"

#include "ipmi.h"

namespace {

using bytes = std::vector<unsigned char>;

// The data is empty unless rc is 0, so check rc before indexing.
struct Answer {
    int rc;
    bytes data;
};

Answer ask(int fd, unsigned char netfn, unsigned char cmd, bytes req = {})
{
    bytes buf(128, 0);
    // Goes in as the capacity of buf and comes back as the length of the answer, to which buf is
    // then cut.
    unsigned short len = 128;
    int rc =
        send_kcs_IPMI_command(fd, cmd, req.empty() ? nullptr : req.data(),
                              static_cast<unsigned short>(req.size()), buf.data(), &len, netfn);
    buf.resize(rc == 0 ? len : 0);
    return {rc, buf};
}

class SimTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.ok()) << sim.error();
        fd = connect_ipmi("/dev/ipmi0");
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { disconnect_ipmi(fd); }
    // The order of these members matters: sim is built from root.dir(), so root must be
    // constructed first and destroyed last.
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::TimeScale scale{"0.05"}; // the 5-second budget lasts 250 ms
    fwtest::SimProcess sim{root.dir(), R"({"controller": "QBXv1"})"};
    int fd = -1;
};

TEST_F(SimTransport, ValidatesWhatComesBack)
{
    Answer a = ask(fd, 0x3A, 0xC1);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.data[0], 0x00);
    EXPECT_EQ(a.data[1] & 0x80, 0x80);

    // A wrong netfn, a wrong command or an event in place of the answer fails the call. A
    // completion code is still a valid answer: 192 comes back as 0xC0 in the first byte, with rc
    // 0.
    const struct {
        const char *fault;
        int rc;
    } cases[] = {
        {R"({"cmd": "fault", "action": "wrong_netfn", "times": 1})", -1},
        {R"({"cmd": "fault", "action": "wrong_cmd", "times": 1})", -1},
        {R"({"cmd": "fault", "action": "event", "recv_type": 2, "then_answer": true, "times": 1})",
         -1},
        {R"({"cmd": "fault", "action": "cc", "cc": 192, "times": 1})", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        // Each fault applies once, so it is used up by the request below and does not reach the
        // next case.
        ASSERT_TRUE(sim.control_ok(c.fault));
        Answer got = ask(fd, 0x06, 0x08);
        EXPECT_EQ(got.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(got.data[0], 0xC0);
        }
    }
}

TEST_F(SimTransport, NoAnswerCostsTheScaledBudget)
{
    ASSERT_TRUE(sim.control_ok(R"({"cmd": "fault", "action": "no_answer", "times": 1})"));
    int rc = 0;
    long ms = fwtest::real_ms([&] { rc = ask(fd, 0x06, 0x08).rc; });
    EXPECT_EQ(rc, -1);
    // 5 s * 0.05 is 250 ms, less 10 ms of tolerance. The upper bound stays below the unscaled 5 s,
    // so a wait that ignores the scale fails here.
    EXPECT_GE(ms, 240);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(ask(fd, 0x06, 0x08).rc, 0) << "the device answers again afterwards";
}

TEST_F(SimTransport, ALateAnswerIsNotTakenForTheNextOne)
{
    // The first FPGA query is answered "no" only after the second was sent, which by then
    // should be answered "yes": the stale answer has the same netfn and command.
    const bytes fpga_query = [] {
        std::string path = "/v2/zylc/dm/fw/fpga/activation_required";
        bytes q{0x00, 0x00, 0x2B, 0xA7};
        for (char c : path)
            q.push_back(static_cast<unsigned char>(c));
        return q;
    }();
    // In decimal, 58 is netfn 0x3A and 196 is command 0xC4, as sent below.
    ASSERT_TRUE(sim.control_ok(
        R"({"cmd": "fault", "action": "late", "netfn": 58, "match_cmd": 196, "times": 1})"));
    EXPECT_EQ(ask(fd, 0x3A, 0xC4, fpga_query).rc, -1);
    // Changed only after the first query has timed out, so the text alone tells the stale answer
    // from the fresh one.
    ASSERT_TRUE(sim.control_ok(R"({"cmd": "set", "key": "fpga", "value": "yes"})"));
    Answer a = ask(fd, 0x3A, 0xC4, fpga_query);
    ASSERT_EQ(a.rc, 0);
    // Fatal, because the next check reads bytes 5 to 7.
    ASSERT_GE(a.data.size(), 8u);
    EXPECT_EQ(std::string(a.data.begin() + 5, a.data.begin() + 8), "yes");
    EXPECT_EQ(fwtest::count_events(sim, "response", "\"cmd\": 196"), 2)
        << "both answers were sent; the stale one was dropped by the client";
}

} // namespace
