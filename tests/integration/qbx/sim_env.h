// What every simulator test needs: a fresh root, a small time scale, and the simulator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "sim_process.h"
#include "sandbox_root.h"

namespace fwtest {

// Sets FWUPDATE_TIME_SCALE for the lifetime of the object.
class TimeScale {
public:
    explicit TimeScale(const char *scale) { setenv("FWUPDATE_TIME_SCALE", scale, 1); }
    ~TimeScale() { unsetenv("FWUPDATE_TIME_SCALE"); }
};

inline long count_events(const SimProcess &sim, const std::string &kind, const std::string &needle)
{
    auto ev = sim.events(kind);
    return std::count_if(ev.begin(), ev.end(),
                         [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

// Real milliseconds spent by `f`.
template <class F>
long real_ms(F &&f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

} // namespace fwtest
