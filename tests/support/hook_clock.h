// A virtual clock that runs a hook after each sleep: it plays a host agent or a QBX that acts
// while the provider waits.
#pragma once

#include <functional>
#include <mutex>

#include "clock.h"

namespace fwtest {

// All the counters sit behind mu_, so a test can read them from one thread while the provider
// sleeps in another.
class HookClock : public fw::clock::Clock {
public:
    using hook_fn = std::function<void(fw::clock::duration now)>;

    // hook_ is declared before prev_ and so is set first: install(this) makes the clock visible
    // only when the mutex, the counters and the hook are ready.
    explicit HookClock(hook_fn hook = {}) : hook_(std::move(hook)), prev_(fw::clock::install(this))
    {}
    // Puts back the clock saved in prev_, so nested clocks must end in the reverse order of their
    // creation.
    ~HookClock() override { fw::clock::install(prev_); }

    fw::clock::duration now() override
    {
        std::lock_guard<std::mutex> g(mu_);
        return now_;
    }
    void sleep_for(fw::clock::duration d) override
    {
        fw::clock::duration reached;
        {
            std::lock_guard<std::mutex> g(mu_);
            now_ += d;
            slept_ += d;
            ++sleeps_;
            reached = now_;
        }
        // Runs after mu_ is released: the mutex is not recursive, and a hook that calls now() or
        // sleep_for() would deadlock.
        if (hook_)
            hook_(reached);
    }
    // Moves the time on without a hook or a counted sleep: after sleep_for(2 s) and
    // real_timeout_ms(3 s), now() is 5 s and slept() 2 s.
    int real_timeout_ms(fw::clock::duration d) override
    {
        std::lock_guard<std::mutex> g(mu_);
        now_ += d;
        return 0;
    }
    fw::clock::duration slept()
    {
        std::lock_guard<std::mutex> g(mu_);
        return slept_;
    }
    int sleeps()
    {
        std::lock_guard<std::mutex> g(mu_);
        return sleeps_;
    }

private:
    std::mutex mu_;
    fw::clock::duration now_{0};
    fw::clock::duration slept_{0};
    int sleeps_ = 0;
    hook_fn hook_;
    fw::clock::Clock *prev_;
};

} // namespace fwtest
