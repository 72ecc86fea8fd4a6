// Liveness probe, the wait for a restarted QBX on a virtual clock, and the FPGA query.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clock.h"
#include "fake_bmc.h"
#include "qbx/qbx_flash.h"
#include "sandbox_root.h"

namespace {

using namespace std::chrono_literals;
using bytes = std::vector<unsigned char>;
using fwtest::BmcReply;
using fwtest::BmcRequest;

// Casts to whole seconds and drops the fraction, so a 0.1 s pause would show as 0; the waits
// checked with it here are whole seconds.
std::vector<long> seconds_of(const std::vector<fw::clock::duration> &sleeps)
{
    std::vector<long> s;
    for (auto d : sleeps)
        s.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    return s;
}

// Members are built in the order they stand and destroyed in reverse, so the sandbox outlives the
// fake BMC and the clock. The virtual clock lets waits of over 1000 s be checked by the pauses it
// recorded.
class Reach : public ::testing::Test {
protected:
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    fw::clock::ScopedVirtualClock clock;
};

// Three outcomes are kept apart: 0 for completion code 0x00, whatever bytes follow it; -1 for a
// non-zero code or no answer at all; -2 when the device cannot be opened.
TEST_F(Reach, PingLooksOnlyAtTheCompletionCode)
{
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always({0x00, 1, 2, 3}));
    bmc.add_device(root.real("/dev/ipmi1"), fwtest::always({0xC0}));
    bmc.add_device(root.real("/dev/ipmi2"), fwtest::silent());

    EXPECT_EQ(ipmi_ping("/dev/ipmi0"), 0);
    ASSERT_EQ(bmc.requests.size(), 1u);
    EXPECT_EQ(bmc.requests[0].netfn, 0x06);
    EXPECT_EQ(bmc.requests[0].cmd, 0x08);
    EXPECT_TRUE(bmc.requests[0].data.empty());
    EXPECT_EQ(kcs_fd, -1);

    EXPECT_EQ(ipmi_ping("/dev/ipmi1"), -1);
    EXPECT_EQ(ipmi_ping("/dev/ipmi2"), -1);
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(ipmi_ping("/dev/ipmi9"), -2);
    // After a failed open only the sign is checked, while the pings that reached a device must
    // leave exactly -1.
    EXPECT_LT(kcs_fd, 0);
    EXPECT_EQ(bmc.open_fds(), 0);

    std::string log = root.log();
    EXPECT_NE(log.find(" DEBUG Fwupdate : IPMI ping  enter /dev/ipmi0\n"), std::string::npos);
    EXPECT_NE(log.find(" DEBUG Fwupdate : IPMI ping  OK out\n"), std::string::npos);
    EXPECT_NE(log.find(" DEBUG Fwupdate : IPMI ping fail out\n"), std::string::npos);
    EXPECT_NE(log.find(" DEBUG Fwupdate : IPMI ping  connect error out\n"), std::string::npos);
}

TEST_F(Reach, StartupWaitWhenTheQbxAnswersAtOnce)
{
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always({0x00}));
    EXPECT_EQ(check_qbx_startup_ready(0, "/dev/ipmi0", nullptr), 0);
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<long>{120}));

    EXPECT_EQ(check_qbx_startup_ready(1, "/dev/ipmi0", nullptr), 0);
    // The clock keeps the pauses of both calls: 120 from the first, then 120 and 600 from the
    // second. A first argument of 1 thus adds a 600 s pause once the QBX has answered.
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<long>{120, 120, 600}));
    EXPECT_NE(root.log().find(" DEBUG Fwupdate : check_qbx_startup_ready main out\n"),
              std::string::npos);
    EXPECT_NE(root.log().find(" DEBUG Fwupdate : check_qbx_startup_ready enter /dev/ipmi0\n"),
              std::string::npos);
}

TEST_F(Reach, StartupWaitRetriesEveryTwentySecondsUpToTheLimit)
{
    // The node appears after three failed tries.
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always({0x00}), 3);
    EXPECT_EQ(check_qbx_startup_ready(0, "/dev/ipmi0", nullptr), 0);
    // Three failed tries cost 20 s each and the fourth is answered, so no pause follows it: 120 +
    // 3 * 20 = 180 s.
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<long>{120, 20, 20, 20}));

    // A device that never appears: 120 s, then 20 s per try until more than 1000 s passed.
    auto before = clock->now();
    // The pauses of the first call are still in the list, so the second call is measured as a
    // difference.
    size_t sleeps_before = clock->sleeps().size();
    EXPECT_EQ(check_qbx_startup_ready(0, "/dev/ipmi5", nullptr), -4);
    // One opening pause and 45 retries. After 44 of them the total is exactly 1000 s, which is not
    // yet over the limit; the 45th brings it to 1020 s and ends the wait.
    EXPECT_EQ(clock->sleeps().size() - sleeps_before, 1u + 45u);
    EXPECT_EQ(clock->now() - before, 1020s);
    EXPECT_NE(root.log().find(" ERROR Fwupdate : check_qbx_startup_ready IPMI time out\n"),
              std::string::npos);
}

TEST_F(Reach, StartupWaitTimesOutEvenWhenTheLateAnswerSucceeds)
{
    // Missing for 44 tries (120 + 44 * 20 = 1000 s), then an answer that takes 5 s of poll.
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always({0x00}), 44);
    // The try that starts at 1000 s ends at 1005 s. The elapsed time is judged after the ping, so
    // the limit wins over a good answer and the result is -4.
    EXPECT_EQ(check_qbx_startup_ready(0, "/dev/ipmi0", nullptr), -4);
    EXPECT_EQ(bmc.requests.size(), 1u) << "the successful ping came after the limit";
}

TEST_F(Reach, SilentQbxCostsTheTransportTimeOutPerTry)
{
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::silent());
    EXPECT_EQ(check_qbx_startup_ready(0, "/dev/ipmi0", nullptr), -4);
    // 120 s, then 5 s of time-out plus 20 s per try: 120 + 25 * 36 = 1020 > 1000.
    EXPECT_EQ(bmc.requests.size(), 36u);
}

class Fpga : public Reach {
protected:
    // Sends one query against a node that gives the fixed answer. The request list and kcs_fd are
    // reset first so that a loop of cases can call it repeatedly; the checks after the query hold
    // for good and bad answers alike: descriptor closed, kcs_fd back at -1.
    int ask(bytes answer)
    {
        bmc.add_device(root.real("/dev/ipmi0"), fwtest::always(std::move(answer)));
        bmc.requests.clear();
        kcs_fd = -1;
        int rc = getQBXv2_FPGAstatus("/dev/ipmi0");
        EXPECT_EQ(bmc.open_fds(), 0);
        EXPECT_EQ(kcs_fd, -1);
        return rc;
    }
};

// Builds a well-formed answer: completion code, a zero byte, the payload size in two bytes with
// the high one first, a header byte, then the text. For "yes" that is 00 00 00 04 83 followed by
// the three letters. Passing `paysize` makes the announced size disagree with the text.
bytes fpga_answer(const std::string &text, int paysize = -1)
{
    // The payload counts the header byte as well as the text, hence the 1.
    if (paysize < 0)
        paysize = static_cast<int>(text.size()) + 1;
    // The top bit of the header byte marks a string and the low bits hold its length, so the text
    // must stay below 128 characters or it would run into the mark.
    bytes a{0x00, 0x00, static_cast<unsigned char>(paysize >> 8),
            static_cast<unsigned char>(paysize), static_cast<unsigned char>(0x80 | text.size())};
    for (char c : text)
        a.push_back(static_cast<unsigned char>(c));
    return a;
}

TEST_F(Fpga, SendsThePathRequest)
{
    ASSERT_EQ(ask(fpga_answer("no")), 2);
    ASSERT_EQ(bmc.requests.size(), 1u);
    EXPECT_EQ(bmc.requests[0].netfn, 0x3A);
    EXPECT_EQ(bmc.requests[0].cmd, 0xC4);
    std::string path = "/v2/zylc/dm/fw/fpga/activation_required";
    // The path has 39 characters: 0xA7 is 0x80 | 39, and 0x2B is 43, the 39 characters plus these
    // four leading bytes. The request's size therefore counts its whole header, unlike the payload
    // size in an answer.
    bytes expected{0x00, 0x00, 0x2B, 0xA7};
    expected.insert(expected.end(), path.begin(), path.end());
    EXPECT_EQ(bmc.requests[0].data, expected);
}

// The result is 1 for yes, 2 for no and -1 for everything else. Case does not matter, and
// "yesterday" counts as yes because only the beginning is compared. A non-zero second byte, a
// header without the string bit and a length beyond the received bytes all give -1, as does a
// payload of 3 for "yes", which needs 4 with its header.
TEST_F(Fpga, JudgesTheAnswer)
{
    const struct {
        bytes answer;
        int rc;
        const char *line;
    } cases[] = {
        {fpga_answer("yes"), 1, " DEBUG getQBXv2_FPGAstatus :  it is yes\n"},
        {fpga_answer("YeS"), 1, nullptr},
        {fpga_answer("yesterday"), 1, nullptr},
        {fpga_answer("No"), 2, nullptr},
        {fpga_answer("NO"), 2, nullptr},
        {fpga_answer("maybe"), -1, nullptr},
        {bytes{0xC1}, -1, " ERROR fail to get IPMI qbxv2 FPGA status, may be not support\n"},
        {bytes{0x00, 0x01, 0x00, 0x04, 0x83, 'y', 'e', 's'}, -1,
         " ERROR  getQBXv2_FPGAstatus  fail out\n"},
        {bytes{0x00, 0x00, 0x00, 0x04, 0x03, 'y', 'e', 's'}, -1,
         " ERROR getQBXv2_FPGAstatus : response_data is not string\n"},
        {fpga_answer("yes", 3), -1,
         " DEBUG getQBXv2_FPGAstatus :  (paysize<TLVlength+5)  3  , 3\n"},
        {bytes{0x00, 0x00, 0x00, 0x7F, 0xFF, 'y'}, -1, nullptr}, // claims more than it holds
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.answer.begin(), c.answer.end()));
        EXPECT_EQ(ask(c.answer), c.rc);
        if (c.line != nullptr) {
            // The log grows over all cases, so each expected line has to be one that no earlier
            // case writes.
            EXPECT_NE(root.log().find(c.line), std::string::npos) << root.log();
        }
    }
    // The size mismatch is logged as DEBUG only; an ERROR line for it in any of the cases would
    // fail here.
    EXPECT_EQ(root.log().find("ERROR getQBXv2_FPGAstatus :  (paysize"), std::string::npos);
}

TEST_F(Fpga, FailsWithoutDevice)
{
    // No device was added under this name. The failed open gives the same -1 as a bad answer,
    // where ipmi_ping has a separate -2.
    EXPECT_EQ(getQBXv2_FPGAstatus("/dev/ipmi3"), -1);
    EXPECT_NE(root.log().find(" ERROR getQBXv2_FPGAstatus : connect_ipmi fail /dev/ipmi3 \n"),
              std::string::npos);
}

} // namespace
