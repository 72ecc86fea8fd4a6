// The state wait on a virtual clock: polls, the reopen of a completed transaction, the early
// ends and the give-up rule for a silent controller.
#include <gtest/gtest.h>

#include "clock.h"
#include "fake_flash.h"
#include "state_wait.h"

namespace {

using namespace fakeflash;

constexpr unsigned int H = 0x1A2B0001;

class StateWait : public ::testing::Test {
protected:
    // The fakes are members and so exist before the connection is opened here. A failed ASSERT in
    // SetUp makes googletest skip the test body.
    void SetUp() override { ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0); }
    void TearDown() override { disconnect_kcs(); }
    int wait(qbx_flash_states s, unsigned polls)
    {
        char fw[] = "qbx2";
        return wait_for_state(H, s, polls, fw);
    }
    // `flash` is built from `bmc` and `root`, so it must stay declared after them; destruction
    // then runs in the reverse order.
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    FakeFlash flash{bmc, root};
    fw::clock::ScopedVirtualClock clock;
};

TEST_F(StateWait, Outcomes)
{
    // The expected numbers follow one pattern: an initial query without a sleep, then one second
    // before each poll, so `queries` is one more than the number of sleeps. The last step of
    // `statuses` repeats once the list is used up. A result of 0 does not prove that the wanted
    // state was reached: a controller that answers with another state for the whole budget also
    // gives 0.
    const struct {
        const char *what;
        std::vector<Step> statuses;
        qbx_flash_states wanted;
        unsigned polls;
        int result;
        std::vector<double> sleeps;
        int queries;
    } cases[] = {
        {"already there: one query, no sleep", {Status{ready}}, ready, 30, 0, {}, 1},
        {"reached at the third poll",
         {Status{inactive}, Status{inactive}, Status{inactive}, Status{ready}},
         ready,
         30,
         0,
         {1, 1, 1},
         4},
        {"updating wanted, flashing already over",
         {Status{update_completed}},
         updating,
         200,
         0,
         {1},
         2},
        {"error at the second poll",
         {Status{inactive}, Status{inactive}, Status{error}},
         ready,
         30,
         -4,
         {1, 1},
         3},
        // The initial query does not look for error.
        {"error at once is still polled", {Status{error}}, ready, 30, -4, {1}, 2},
        {"silent controller: given up after the fourth failed query",
         {silent},
         ready,
         30,
         -2,
         {1, 1, 1},
         4},
        {"answers, wrong state for the whole budget",
         {Status{inactive}},
         ready,
         5,
         0,
         {1, 1, 1, 1, 1},
         6},
        {"failures need not be consecutive",
         {silent, Status{inactive}, silent, Status{inactive}, silent, silent},
         ready,
         30,
         -2,
         {1, 1, 1, 1, 1},
         6},
        {"zero budget, answered", {Status{inactive}}, ready, 0, 0, {}, 1},
        {"zero budget, silent", {silent}, ready, 0, -2, {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A clock of its own gives each case an empty list of sleeps; the fixture's clock would
        // add them up over the cases.
        fw::clock::ScopedVirtualClock local;
        flash.statuses = c.statuses;
        flash.status_queries = 0;
        flash.opcodes.clear();
        EXPECT_EQ(wait(c.wanted, c.polls), c.result);
        EXPECT_EQ(seconds_of(local->sleeps()), c.sleeps);
        EXPECT_EQ(flash.status_queries, c.queries);
        EXPECT_EQ(flash.count(open_transaction), 0);
    }
}

TEST_F(StateWait, ACompletedTransactionIsReopenedOnceWhenWaitingForReady)
{
    for (auto parked : {update_completed, transfer_completed}) {
        fw::clock::ScopedVirtualClock local;
        flash.statuses = {Status{parked}, Status{ready}};
        flash.status_queries = 0;
        flash.opcodes.clear();
        EXPECT_EQ(wait(ready, 30), 0);
        // The exact list fixes both the order and the count: one query sees the parked state, one
        // reopen follows, and the next query finds ready. The pause here is half a second, not the
        // one second of a normal poll.
        EXPECT_EQ(flash.opcodes, (std::vector<int>{get_status, open_transaction, get_status}));
        EXPECT_EQ(seconds_of(local->sleeps()), (std::vector<double>{0.5}));
    }
    // Not when waiting for another state.
    flash.statuses = {Status{update_completed}, Status{ready}};
    // The loop above left an open_transaction in the list, which would make the count below 1.
    flash.opcodes.clear();
    flash.status_queries = 0;
    EXPECT_EQ(wait(updating, 1), 0);
    EXPECT_EQ(flash.count(open_transaction), 0);
}

TEST_F(StateWait, TheGiveUpIsLogged)
{
    flash.statuses = {silent};
    EXPECT_EQ(wait(ready, 30), -2);
    // The logged count is 3 although four queries fail, the initial one and three polls. The
    // search covers spacing and line end, so a reworded message fails here.
    EXPECT_NE(root.log().find(" DEBUG Fwupdate : wait_for_state error failedTransportCount 3 \n"),
              std::string::npos);
}

} // namespace
