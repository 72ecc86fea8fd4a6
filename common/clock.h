// All waiting and elapsed-time reading of the system goes through here.
//
// Durations handed to this module are the system's own ("pause 20 seconds"). When
// FWUPDATE_TIME_SCALE holds a positive number s, each sleep lasts s times its length and the
// monotonic clock runs 1/s times as fast, so that a 120-second wait takes 120*s real seconds
// and still reads as 120 seconds to the code that measures it. Wall-clock time is never scaled.
// Unit tests may install a virtual clock that never sleeps for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fw::clock {

using duration = std::chrono::nanoseconds;

// The scale factor in force: FWUPDATE_TIME_SCALE when positive, else 1.
double time_scale();

// Monotonic time in the system's own units (scaled when a time scale is set).
duration now();

// Sleep for a duration in the system's own units.
void sleep_for(duration d);

inline void sleep_seconds(unsigned s)
{
    sleep_for(std::chrono::seconds(s));
}
inline void sleep_ms(unsigned ms)
{
    sleep_for(std::chrono::milliseconds(ms));
}

// The real number of milliseconds to pass to poll() for a wait of `d` in the system's units,
// rounded up, never negative.
int real_timeout_ms(duration d);

// A clock that tests replace. The default one reads the monotonic clock and sleeps for real.
class Clock {
public:
    virtual ~Clock() = default;
    virtual duration now() = 0;
    virtual void sleep_for(duration d) = 0;
    virtual int real_timeout_ms(duration d) = 0;
};

// Installs `c` (nullptr restores the default) and returns the previous clock.
Clock *install(Clock *c);

// A clock whose time moves only when somebody sleeps on it; every sleep is recorded.
// real_timeout_ms counts the poll's wait as elapsed (the virtual time moves on by it) and
// answers 0, so that a poll in a test returns at once and a budget still runs out.
class VirtualClock : public Clock {
public:
    duration now() override;
    void sleep_for(duration d) override;
    int real_timeout_ms(duration d) override;
    void advance(duration d);
    std::vector<duration> sleeps();
    duration total_slept();

private:
    std::mutex mu_;
    duration now_{0};
    std::vector<duration> sleeps_;
};

// Installs a virtual clock for the lifetime of the guard.
class ScopedVirtualClock {
public:
    ScopedVirtualClock() : prev_(install(&clock_)) {}
    ~ScopedVirtualClock() { install(prev_); }
    ScopedVirtualClock(const ScopedVirtualClock &) = delete;
    ScopedVirtualClock &operator=(const ScopedVirtualClock &) = delete;
    VirtualClock &operator*() { return clock_; }
    VirtualClock *operator->() { return &clock_; }

private:
    VirtualClock clock_;
    Clock *prev_;
};

} // namespace fw::clock
