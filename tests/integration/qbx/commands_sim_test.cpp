// The flash-manager commands, the controller queries and the reachability checks against the
// simulated QBX, whose event log judges each request byte by byte.
#include "sim_env.h"

#include <cstring>
#include <memory>

#include "clock.h"
#include "qbx/qbx_flash.h"

namespace {

using namespace std::chrono_literals;

// Fixture that owns the sandbox root, the time scale and the simulator. Besides its own checks,
// each test that started a simulator also fails in TearDown if any request was judged malformed.
class SimQbx : public ::testing::Test {
protected:
    // A failed ASSERT in here leaves only this helper; the test body goes on.
    void start(const std::string &scenario)
    {
        sim = std::make_unique<fwtest::SimProcess>(root.dir(), scenario);
        ASSERT_TRUE(sim->ok()) << sim->error();
    }
    void TearDown() override
    {
        // Runs even if the test body stopped early, so an open device does not carry over into the
        // next test.
        disconnect_kcs();
        // Empty when a test ended before start().
        if (sim) {
            EXPECT_EQ(fwtest::count_events(*sim, "malformed", ""), 0)
                << "the QBX found a request malformed";
        }
    }
    qbx_flash_states status(unsigned int h)
    {
        flash_state st{};
        // A marker that is no real state: if the query succeeds without filling in the field, the
        // caller sees this value and not a plausible zero.
        st.status = invalid_state;
        EXPECT_EQ(get_flash_status(h, &st), qbx_flash_ok);
        return st.status;
    }
    static constexpr qbx_flash_states invalid_state = static_cast<qbx_flash_states>(0xEE);
    // Members are destroyed in reverse order, so the root, declared first, outlives the simulator
    // that works in its directory.
    fwtest::SandboxRoot root{fwtest::device_folder};
    // Large enough that a loaded machine answers within the scaled 5-second budget.
    fwtest::TimeScale scale{"0.05"};
    std::unique_ptr<fwtest::SimProcess> sim;
};

TEST_F(SimQbx, RunsATransactionThroughItsLife)
{
    // The numbers say how many status queries are answered in a state before the next one. With
    // "open" at 1 the first query gives inactive and the second ready; with "updating" at 2 the
    // third gives update_completed. An additional status(h) call would therefore shift the states
    // that follow.
    start(R"({"secure_mode": "YES", "flash": {"queries": {"open": 1, "upload_init": 1,
             "uploading": 2, "upload_completed": 1, "updating": 2}}})");
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    int type = -1, secure = -1;
    EXPECT_EQ(get_bmc_type(&type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(get_secure_mode(&secure), 0);
    EXPECT_EQ(secure, 1);
    qbx_flash_mgr_api_version ver{};
    EXPECT_EQ(get_api_ver(&ver), 0);
    EXPECT_EQ(ver.major, 1);

    unsigned int h = QBX_FLASH_NO_HANDLE;
    ASSERT_EQ(create_ipmi_transaction(&h), 0);
    EXPECT_EQ(h, 0x1A2B0001u);
    // A refused component must leave the transaction usable, as the next open uses the same
    // handle.
    EXPECT_EQ(open_ipmi_transaction(h, "nosuch", 0), qbx_flash_ipmi_error);
    ASSERT_EQ(open_ipmi_transaction(h, "qbx2", 1), 0);
    EXPECT_EQ(status(h), inactive);
    EXPECT_EQ(status(h), ready);
    EXPECT_EQ(set_update_operations(h, "primary"), 0);
    EXPECT_EQ(set_update_operations(h, "sideways"), qbx_flash_ipmi_error);

    char info[272] = {};
    ASSERT_EQ(get_flash_information(h, "reset_required", info), 0);
    EXPECT_STREQ(info, "yes");
    // Clears the previous answer: "45" written over "yes" without a terminator would otherwise
    // read as "45s".
    std::memset(info, 0, sizeof info);
    ASSERT_EQ(get_flash_information(h, "reset_delay", info), 0);
    EXPECT_STREQ(info, "45");
    std::memset(info, 0, sizeof info);
    ASSERT_EQ(get_flash_information(h, "upload_creds", info), 0);
    EXPECT_STREQ(info, "fwuser:fwpass:21");
    // The caller gets the credentials in full, but the password must not reach the log.
    EXPECT_EQ(root.log().find("fwpass"), std::string::npos);

    ASSERT_EQ(upload_firmware_begin(h, 123456), 0);
    EXPECT_EQ(status(h), upload_initialization);
    EXPECT_EQ(status(h), uploading);
    // The scenario allows two uploading answers and only one was used: this call, not the query
    // count, moves the transaction on.
    ASSERT_EQ(upload_firmware_end(h), 0);
    EXPECT_EQ(status(h), upload_completed);
    EXPECT_EQ(status(h), updating);
    EXPECT_EQ(status(h), updating);
    EXPECT_EQ(status(h), update_completed);

    EXPECT_EQ(cancel_ipmi_transaction(h), 0);
    EXPECT_EQ(close_ipmi_transaction(h), 0);
    // Kept because destroy resets h; the old number is needed to show that the QBX no longer knows
    // it.
    unsigned int old = h;
    ASSERT_EQ(destroy_ipmi_transaction(&h), 0);
    EXPECT_EQ(h, QBX_FLASH_NO_HANDLE);
    EXPECT_EQ(close_ipmi_transaction(old), qbx_flash_ipmi_error) << "the QBX forgot the handle";

    // Exactly one: the open with a last argument of 1 carries the flag, the earlier one with 0
    // does not.
    EXPECT_EQ(fwtest::count_events(*sim, "transaction", "\"flag\": 128"), 1) << "open sent 0x80";
    EXPECT_EQ(fwtest::count_events(*sim, "transaction", "\"upload_begin\", \"size\": 123456"), 1);
    EXPECT_EQ(fwtest::count_events(*sim, "transaction", "\"client\": \"VAVADU\""), 1);
}

TEST_F(SimQbx, ControllerTypesAndRefusals)
{
    start(R"({"controller": "QBXv1"})");
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    int type = -1;
    EXPECT_EQ(get_bmc_type(&type), 0);
    EXPECT_EQ(type, 1);
    // Changes the running simulator. The next query must report the new value, so the type may not
    // be remembered from the first call.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set", "key": "controller", "value": "other"})"));
    EXPECT_EQ(get_bmc_type(&type), 0);
    EXPECT_EQ(type, 0);
    ASSERT_TRUE(sim->control_ok(
        R"({"cmd": "fault", "action": "cc", "cc": 193, "netfn": 58, "match_cmd": 193})"));
    // A value that none of the queries here returns, so an output overwritten on failure would be
    // noticed.
    type = 9;
    EXPECT_EQ(get_bmc_type(&type), -1);
    EXPECT_EQ(type, 9);

    unsigned int h = QBX_FLASH_NO_HANDLE;
    ASSERT_EQ(create_ipmi_transaction(&h), 0);
    // A fault given without a repeat count hits one matching request, so later queries work again.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "fault", "action": "not_accepted", "opcode": 9})"));
    flash_state st{};
    EXPECT_EQ(get_flash_status(h, &st), qbx_flash_ipmi_error);
    // Unlike the refusal above, a failed completion code makes get_flash_status return 0 and leave
    // the structure as it was. The return value alone does not show that the state is fresh; a
    // caller has to preset the field to tell.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "fault", "action": "cc", "cc": 193, "opcode": 9})"));
    st.status = uploading;
    EXPECT_EQ(get_flash_status(h, &st), 0);
    EXPECT_EQ(st.status, uploading) << "a failed completion code leaves the snapshot alone";
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set_state", "state": "dead"})"));
    EXPECT_EQ(status(h), dead);
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "fault", "action": "no_answer", "opcode": 2})"));
    EXPECT_EQ(destroy_ipmi_transaction(&h), qbx_flash_ipmi_error);
    // Without an answer it is unknown whether the QBX dropped the transaction, so the handle is
    // kept and not reset.
    EXPECT_NE(h, QBX_FLASH_NO_HANDLE);
}

TEST_F(SimQbx, PingAndFpgaQuery)
{
    // The mixed case checks that the answer is compared without regard to case.
    start(R"({"fpga": "YeS"})");
    EXPECT_EQ(ipmi_ping("/dev/ipmi0"), 0);
    // The ping opens the device for itself and must close it again.
    EXPECT_EQ(kcs_fd, -1);
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "fault", "action": "cc", "cc": 192, "netfn": 6})"));
    // -1 stands for a device that is there but answers with a failure, -2 for one that cannot be
    // reached at all.
    EXPECT_EQ(ipmi_ping("/dev/ipmi0"), -1);
    EXPECT_EQ(ipmi_ping("/dev/ipmi3"), -2);

    EXPECT_EQ(getQBXv2_FPGAstatus("/dev/ipmi0"), 1);
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set", "key": "fpga", "value": "NO"})"));
    EXPECT_EQ(getQBXv2_FPGAstatus("/dev/ipmi0"), 2);
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set", "key": "fpga", "value": "later"})"));
    // The result is 1 for yes, 2 for no and -1 for any other text, so it must not be used as a
    // plain truth value.
    EXPECT_EQ(getQBXv2_FPGAstatus("/dev/ipmi0"), -1);
}

// Elapsed time in the system's units (the clock runs 1/scale times as fast).
template <class F>
long system_seconds(F &&f)
{
    // With a scale of 0.01, one real second counts as 100 seconds here.
    auto t0 = fw::clock::now();
    f();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(fw::clock::now() - t0).count());
}

TEST_F(SimQbx, StartupWaitFollowsARestart)
{
    fwtest::TimeScale faster{"0.01"}; // about 20 s of real time for the three waits
    start("");
    // Down for three requests: three failed pings of 5 s time-out and 20 s pause each.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "restart", "after_requests": 0, "down_requests": 3})"));
    int rc = -9;
    long s = system_seconds([&] { rc = check_qbx_startup_ready(0, "/dev/ipmi0", nullptr); });
    EXPECT_EQ(rc, 0);
    EXPECT_GE(s, 195);
    EXPECT_LT(s, 260);
    EXPECT_EQ(fwtest::count_events(*sim, "dropped", "\"restarting\""), 3);

    s = system_seconds([&] { rc = check_qbx_startup_ready(1, "/dev/ipmi0", nullptr); });
    EXPECT_EQ(rc, 0);
    EXPECT_GE(s, 720);
    EXPECT_LT(s, 760);

    ASSERT_TRUE(sim->control_ok(R"({"cmd": "down"})"));
    s = system_seconds([&] { rc = check_qbx_startup_ready(0, "/dev/ipmi0", nullptr); });
    EXPECT_EQ(rc, qbx_flash_wait_state_error);
    // Forty rounds of a 5 s time-out and a 20 s pause reach the limit almost exactly, and the
    // count is cut to whole seconds.
    EXPECT_GE(s, 1000);
    EXPECT_LT(s, 1060);
    EXPECT_NE(root.log().find(" ERROR Fwupdate : check_qbx_startup_ready IPMI time out\n"),
              std::string::npos);
}

} // namespace
