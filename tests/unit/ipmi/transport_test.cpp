// The request/response primitive on the driver backend, through the syscall seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>

#include "clock.h"
#include "fake_bmc.h"
#include "ipmi.h"
#include "sandbox_root.h"

using namespace std::chrono_literals;
using fwtest::BmcReply;
using fwtest::BmcRequest;
using fwtest::FakeBmc;
using bytes = std::vector<unsigned char>;

namespace {

// Time that moves only when the test says so; poll gets the real milliseconds it asks for.
class ManualClock : public fw::clock::Clock {
public:
    // Takes the place of the installed clock and remembers it, so clocks must be destroyed in the
    // reverse order of their creation.
    ManualClock() : prev_(fw::clock::install(this)) {}
    ~ManualClock() override { fw::clock::install(prev_); }
    fw::clock::duration now() override { return t; }
    // Returns at once; sleeping only moves the time forward.
    void sleep_for(fw::clock::duration d) override { t += d; }
    // Hands the remaining time on unchanged in milliseconds, 2s as 2000, so tests can compare the
    // recorded poll time-outs exactly.
    int real_timeout_ms(fw::clock::duration d) override
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    fw::clock::duration t{0};

private:
    fw::clock::Clock *prev_;
};

// A device whose poll lets the test move the clock before it answers.
class SlowBmc : public FakeBmc {
public:
    // Each poll uses up one entry of `advance` before the base class answers, so the time passes
    // even when that poll then fails with EINTR. Without a clock or with no entries left, it
    // behaves like the base class.
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override
    {
        if (clock != nullptr && !advance.empty()) {
            clock->t += advance.front();
            advance.pop_front();
        }
        return FakeBmc::poll(fds, nfds, timeout_ms);
    }
    // Not owned; it must outlive the polls made through this device.
    ManualClock *clock = nullptr;
    std::deque<fw::clock::duration> advance;
};

struct Exchange {
    // Neither of the results the tests expect, 0 and -1, so a value that was not filled in stands
    // out.
    int rc = -99;
    bytes data;
    unsigned short len = 0;
};

// The whole 300-byte buffer is kept, whatever the answer's length, so that tests can look for the
// 0xEE filler behind the answer. `cap` must therefore not exceed 300.
Exchange send(int fd, unsigned char cmd, bytes req, unsigned char netfn, unsigned short cap = 128)
{
    Exchange e;
    e.data.assign(300, 0xEE);
    e.len = cap;
    e.rc = send_kcs_IPMI_command(fd, cmd, req.empty() ? nullptr : req.data(),
                                 static_cast<unsigned short>(req.size()), e.data.data(), &e.len,
                                 netfn);
    return e;
}

class Transport : public ::testing::Test {
protected:
    // The device is registered under its path in the sandbox but opened by its logical path, so
    // the connection also depends on the mapping between the two. Registration has to come first.
    int open_device(fwtest::BmcHandler h)
    {
        bmc.add_device(root.real("/dev/ipmi0"), std::move(h));
        int fd = connect_ipmi("/dev/ipmi0");
        EXPECT_GE(fd, 0);
        return fd;
    }
    fwtest::SandboxRoot root{fwtest::device_folder};
    FakeBmc bmc;
};

TEST_F(Transport, FillsTheDriverRecordAndReturnsTheAnswer)
{
    int fd = open_device(fwtest::always({0x00, 0x11, 0x22}));
    EXPECT_EQ(bmc.opened, std::vector<std::string>{root.real("/dev/ipmi0")});
    EXPECT_EQ(bmc.open_flags[0] & O_ACCMODE, O_RDWR);

    Exchange e = send(fd, 0xF0, {0x01, 0x00, 0x00, 0x00}, 0x3A);
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(e.len, 3);
    EXPECT_EQ(bytes(e.data.begin(), e.data.begin() + 3), (bytes{0x00, 0x11, 0x22}));
    EXPECT_EQ(e.data[3], 0xEE) << "nothing copied past the answer";

    ASSERT_EQ(bmc.requests.size(), 1u);
    const BmcRequest &r = bmc.requests[0];
    EXPECT_EQ(r.addr_type, 0x0c);
    EXPECT_EQ(r.channel, 0x0f);
    EXPECT_EQ(r.lun, 0);
    EXPECT_EQ(r.addr_len, 8u);
    EXPECT_EQ(r.netfn, 0x3A);
    EXPECT_EQ(r.cmd, 0xF0);
    EXPECT_EQ(r.data, (bytes{0x01, 0x00, 0x00, 0x00}));
    ASSERT_EQ(bmc.poll_timeouts.size(), 1u);
    // This test runs without ManualClock, so a little of the 5000 ms may be gone before the poll;
    // up to 100 ms is tolerated.
    EXPECT_GT(bmc.poll_timeouts[0], 4900);
    EXPECT_LE(bmc.poll_timeouts[0], 5000);
    disconnect_ipmi(fd);
    EXPECT_EQ(bmc.open_fds(), 0);
}

TEST_F(Transport, EachRequestCarriesAFreshMessageId)
{
    int fd = open_device(fwtest::always({0x00}));
    ASSERT_EQ(send(fd, 0x08, {}, 0x06).rc, 0);
    ASSERT_EQ(send(fd, 0x08, {}, 0x06).rc, 0);
    ASSERT_EQ(bmc.requests.size(), 2u);
    EXPECT_GE(bmc.requests[0].msgid, 22444);
    // Consecutive ids let a late answer to one request be told from the answer to the next.
    EXPECT_EQ(bmc.requests[1].msgid, bmc.requests[0].msgid + 1);
    EXPECT_TRUE(bmc.requests[0].data.empty()) << "a request without data is valid";
    disconnect_ipmi(fd);
}

TEST_F(Transport, JudgesTheReceivedMessage)
{
    struct Case {
        const char *what;
        BmcReply rep;
        int rc;
    };
    BmcReply event = fwtest::reply({0x00});
    event.recv_type = 2;
    // An answer's netfn is the request's plus one: 0x3B would fit the 0x3A sent below, while 0x3A
    // is the request's own.
    BmcReply wrong_netfn = fwtest::reply({0x00});
    wrong_netfn.netfn = 0x3A;
    BmcReply wrong_cmd = fwtest::reply({0x00});
    wrong_cmd.cmd = 0xF1;
    BmcReply no_code = fwtest::reply({});
    const Case cases[] = {
        {"an asynchronous event", event, -1},
        {"the request's own netfn", wrong_netfn, -1},
        {"another command", wrong_cmd, -1},
        {"an answer without completion code", no_code, -1},
        {"a non-zero completion code", fwtest::reply({0xC1, 0x05}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeBmc local;
        local.add_device(root.real("/dev/ipmi0"),
                         [&](const BmcRequest &) { return std::vector<BmcReply>{c.rep}; });
        int fd = connect_ipmi("/dev/ipmi0");
        Exchange e = send(fd, 0xF0, {0x09}, 0x3A);
        // A non-zero completion code is still a delivered answer: the call returns 0 and the
        // caller finds 0xC1 as the first of two bytes.
        EXPECT_EQ(e.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(e.len, 2);
            EXPECT_EQ(e.data[0], 0xC1);
        }
        disconnect_ipmi(fd);
    }
}

TEST_F(Transport, FailsWithoutAnswerOrDevice)
{
    // A negative descriptor is refused before anything reaches a device.
    EXPECT_EQ(send(-1, 0x08, {}, 0x06).rc, -1);
    EXPECT_TRUE(bmc.requests.empty());
    EXPECT_LT(connect_ipmi("/dev/ipmi7"), 0);

    int fd = open_device(fwtest::silent());
    EXPECT_EQ(send(fd, 0x08, {}, 0x06).rc, -1);
    // Silence ends the request after one wait, without a second attempt.
    EXPECT_EQ(bmc.poll_timeouts.size(), 1u);
    disconnect_ipmi(fd);
}

TEST_F(Transport, RetriesInterruptedCallsWithinOneBudget)
{
    SlowBmc slow;
    ManualClock clock;
    slow.clock = &clock;
    slow.add_device(root.real("/dev/ipmi0"), fwtest::always({0x00, 0x42}));
    int fd = connect_ipmi("/dev/ipmi0");

    // A signal after 3 seconds of waiting: the wait goes on with the 2 seconds left, and an
    // interrupted receive is issued again.
    slow.advance = {3s, 0s};
    slow.poll_errnos = {EINTR};
    // Two interrupted receives and the one that succeeds make the three calls expected below.
    slow.receive_errnos = {EINTR, EINTR};
    Exchange e = send(fd, 0x08, {}, 0x06);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.data[1], 0x42);
    EXPECT_EQ(slow.poll_timeouts, (std::vector<int>{5000, 2000}));
    EXPECT_EQ(slow.receive_calls, 3);

    // Endless interruptions end after ten receive calls.
    slow.receive_calls = 0;
    // More interruptions than the limit allows. `advance` is empty by now and the clock stands
    // still, so it is the count of ten that ends the request, not the time budget.
    slow.receive_errnos = std::deque<int>(20, EINTR);
    EXPECT_EQ(send(fd, 0x08, {}, 0x06).rc, -1);
    EXPECT_EQ(slow.receive_calls, 10);
    disconnect_ipmi(fd);
}

TEST_F(Transport, DiscardsLeftoversOfEarlierRequests)
{
    SlowBmc slow;
    ManualClock clock;
    slow.clock = &clock;
    BmcReply stale = fwtest::reply({0x00, 0x01});
    // Below 22444, the least id the transport uses, so it cannot match a real request.
    stale.msgid = 7;
    slow.add_device(root.real("/dev/ipmi0"), [&](const BmcRequest &) {
        return std::vector<BmcReply>{stale, fwtest::reply({0x00, 0x02})};
    });
    int fd = connect_ipmi("/dev/ipmi0");
    // One second passes in each poll. The stale message uses up the first, and the second poll
    // gets 5000 - 1000 = 4000 ms.
    slow.advance = {1s, 1s};
    Exchange e = send(fd, 0xF0, {0x09}, 0x3A);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.data[1], 0x02) << "the answer with this request's id, not the stale one";
    EXPECT_EQ(slow.poll_timeouts, (std::vector<int>{5000, 4000}));

    // Leftovers alone: the request times out when the one budget is spent.
    slow.add_device(root.real("/dev/ipmi1"), [&](const BmcRequest &) {
        return std::vector<BmcReply>{stale, stale, stale};
    });
    int fd1 = connect_ipmi("/dev/ipmi1");
    // The record is shared by both devices, so the entries of the first exchange have to go.
    slow.poll_timeouts.clear();
    // The polls start at 0, 2 and 4 seconds and so ask for 5000, 3000 and 1000 ms. The third moves
    // the clock to 6 seconds, past the budget, and no fourth follows.
    slow.advance = {2s, 2s, 2s};
    EXPECT_EQ(send(fd1, 0xF0, {0x09}, 0x3A).rc, -1);
    EXPECT_EQ(slow.poll_timeouts, (std::vector<int>{5000, 3000, 1000}));
    disconnect_ipmi(fd);
    disconnect_ipmi(fd1);
}

TEST_F(Transport, TakesTruncatedMessagesAndCutsToTheCapacity)
{
    bytes big(300);
    // Each byte is its index modulo 256, so a shifted copy would show: byte 271 must read 0x0F.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i);
    big[0] = 0;
    int fd = open_device(fwtest::always(big));

    // A capacity of 280 lies above the driver's 272 and below the answer's 300, so the driver's
    // limit decides.
    Exchange e = send(fd, 0x50, {0, 0, 0xFF}, 0x30, 280);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.len, 272) << "the driver's buffer holds 272 bytes";
    EXPECT_EQ(e.data[271], 271 & 0xFF);
    EXPECT_EQ(e.data[272], 0xEE);
    EXPECT_EQ(bmc.receive_calls, 1) << "a cut message is taken, not received again";

    // Now the caller's capacity is the smaller limit, and byte 128 must still hold the filler.
    e = send(fd, 0x50, {0, 0, 0xFF}, 0x30, 128);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.len, 128);
    EXPECT_EQ(e.data[128], 0xEE);
    disconnect_ipmi(fd);
}

} // namespace
