/*
 * Sends time readings and waits through one atomic pointer, which starts at a clock built on
 * steady_clock and nanosleep. That clock converts at the edge, dividing readings by the scale and
 * multiplying waits by it, while the virtual clock keeps its own time under a mutex and never
 * blocks for a wait.
 */
#include "clock.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace fw::clock {

namespace {

class RealClock : public Clock {
public:
    duration now() override
    {
        auto real = std::chrono::steady_clock::now().time_since_epoch();
        return duration(
            static_cast<duration::rep>(static_cast<double>(real.count()) / time_scale()));
    }

    void sleep_for(duration d) override
    {
        if (d <= duration::zero())
            return;
        double real_ns = static_cast<double>(d.count()) * time_scale();
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(real_ns / 1e9);
        ts.tv_nsec = static_cast<long>(std::fmod(real_ns, 1e9));
        // A signal must not shorten a specified wait.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    int real_timeout_ms(duration d) override
    {
        if (d <= duration::zero())
            return 0;
        // Rounding up keeps a positive wait from becoming timeout 0, which would make poll()
        // return at once and a waiting loop spin: 1 ns at scale 1 gives 1 ms.
        double ms = std::ceil(static_cast<double>(d.count()) * time_scale() / 1e6);
        if (ms > 2147483647.0)
            return 2147483647;
        return static_cast<int>(ms);
    }
};

RealClock real_clock;
std::atomic<Clock *> current{&real_clock};

} // namespace

double time_scale()
{
    const char *s = std::getenv("FWUPDATE_TIME_SCALE");
    if (s == nullptr || *s == '\0')
        return 1.0;
    char *end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !(v > 0.0) || !std::isfinite(v))
        return 1.0;
    return v;
}

duration now()
{
    return current.load()->now();
}
void sleep_for(duration d)
{
    current.load()->sleep_for(d);
}
int real_timeout_ms(duration d)
{
    return current.load()->real_timeout_ms(d);
}

// The default clock is reported as nullptr, so the result can be handed back to install() as it
// is. The pointer is not owned: `c` must outlive its installation.
Clock *install(Clock *c)
{
    Clock *prev = current.exchange(c != nullptr ? c : &real_clock);
    return prev == &real_clock ? nullptr : prev;
}

duration VirtualClock::now()
{
    std::lock_guard<std::mutex> g(mu_);
    return now_;
}

void VirtualClock::sleep_for(duration d)
{
    std::lock_guard<std::mutex> g(mu_);
    // Zero and negative waits are recorded too, though they do not move the time.
    sleeps_.push_back(d);
    if (d > duration::zero())
        now_ += d;
}

int VirtualClock::real_timeout_ms(duration d)
{
    std::lock_guard<std::mutex> g(mu_);
    if (d > duration::zero())
        now_ += d;
    return 0;
}

void VirtualClock::advance(duration d)
{
    std::lock_guard<std::mutex> g(mu_);
    now_ += d;
}

std::vector<duration> VirtualClock::sleeps()
{
    std::lock_guard<std::mutex> g(mu_);
    return sleeps_;
}

duration VirtualClock::total_slept()
{
    std::lock_guard<std::mutex> g(mu_);
    duration t{0};
    for (auto s : sleeps_)
        t += s;
    return t;
}

} // namespace fw::clock
