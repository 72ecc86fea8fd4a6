// The bound on calls running at once: a full lane holds only its own callers, the total holds
// all, and a refusal lets no waiter in while running calls go on.
#include "call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace cimhost::server;
using namespace std::chrono_literals;

namespace {

// A caller of enter() on a thread of its own; `result` is -1 while it waits.
struct Caller {
    Caller(CallGate &g, std::string lane) : lane(std::move(lane))
    {
        thread = std::thread([this, &g] { result = g.enter(this->lane) ? 1 : 0; });
    }
    ~Caller() { thread.join(); }
    bool decided_within(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (result.load() < 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return result.load() >= 0;
    }
    std::string lane;
    std::atomic<int> result{-1};
    std::thread thread;
};

} // namespace

TEST(CallGate, AFullLaneHoldsItsOwnCallersOnlyAndTheTotalHoldsAll)
{
    CallGate gate(3, 2);
    ASSERT_TRUE(gate.enter("ns:slow"));
    ASSERT_TRUE(gate.enter("ns:slow"));
    Caller third_slow(gate, "ns:slow");
    EXPECT_FALSE(third_slow.decided_within(50ms)) << "a third call entered a lane of two";
    ASSERT_TRUE(gate.enter("ns:fast")) << "another class waited behind the full lane";
    EXPECT_EQ(gate.running(), 3u);

    Caller over_total(gate, ""); // no lane: only the total of 3 holds it
    EXPECT_FALSE(over_total.decided_within(50ms));
    gate.leave("ns:fast");
    ASSERT_TRUE(over_total.decided_within(5s));
    EXPECT_EQ(over_total.result.load(), 1);
    EXPECT_EQ(third_slow.result.load(), -1) << "its lane is still full";

    gate.leave("");
    gate.leave("ns:slow");
    ASSERT_TRUE(third_slow.decided_within(5s));
    EXPECT_EQ(third_slow.result.load(), 1);
    gate.leave("ns:slow");
    gate.leave("ns:slow");
    EXPECT_EQ(gate.running(), 0u);
}

TEST(CallGate, ARefusalTurnsWaitersAwayAndTheStopWaitsForRunningCalls)
{
    CallGate gate(1, 1);
    ASSERT_TRUE(gate.enter("ns:a"));
    Caller waiting(gate, "ns:b");
    EXPECT_FALSE(waiting.decided_within(50ms));
    gate.refuse();
    ASSERT_TRUE(waiting.decided_within(5s));
    EXPECT_EQ(waiting.result.load(), 0) << "a waiting call was let in after the refusal";
    EXPECT_FALSE(gate.enter("ns:c"));
    EXPECT_FALSE(gate.wait_idle(20ms)) << "the running call was not waited for";

    std::thread ender([&] {
        std::this_thread::sleep_for(20ms);
        gate.leave("ns:a");
    });
    EXPECT_TRUE(gate.wait_idle(10s));
    ender.join();
    {
        GatePass refused(gate, "ns:d");
        EXPECT_FALSE(refused);
    }
    EXPECT_EQ(gate.running(), 0u) << "a refused pass left the gate";
}
